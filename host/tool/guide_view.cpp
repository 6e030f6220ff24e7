/*
 * Fetches a channel's programmes for a time window, sorts them by start and answers what is on and
 * what comes next. MakeGuideWindow sets the span, Programmes fills the list, and OnAt and
 * NextAfter search it. They return pointers into the list, so it must outlive their results, and
 * NextAfter needs the start order.
 */
#include "guide_view.h"

#include <algorithm>

#include "addon_session.h"
#include "human_format.h"

namespace {
const int kLookBackHours = 4;
}  // namespace

GuideWindow MakeGuideWindow(time_t now, double hours) {
  // At 18:20 UTC with 6 hours, start is 14:00, end 01:00 and shownUntil 00:20. The added hour
  // makes up for the minutes cut off here, so end does not fall before shownUntil.
  time_t hour = now - now % 3600;
  time_t ahead = static_cast<time_t>(hours * 3600);
  return GuideWindow{now, hour - kLookBackHours * 3600, hour + ahead + 3600, now + ahead};
}

std::vector<GuideItem> Programmes(AddonSession& session, const PVR_CHANNEL& channel,
                                  const GuideWindow& window) {
  std::vector<GuideItem> programmes;
  session.ForEachEpgTag(channel, window.start, window.end, [&](const EPG_TAG& tag) {
    programmes.push_back(GuideItem{tag.startTime, tag.endTime, tag.title ? tag.title : ""});
  });
  std::sort(programmes.begin(), programmes.end(),
            [](const GuideItem& a, const GuideItem& b) { return a.start < b.start; });
  return programmes;
}

const GuideItem* OnAt(const std::vector<GuideItem>& programmes, time_t when) {
  for (const GuideItem& programme : programmes) {
    // The end is exclusive: at 19:00 a programme of 18:00-19:00 is over and one starting at 19:00
    // is on, which NextAfter therefore skips.
    if (programme.start <= when && when < programme.end)
      return &programme;
  }
  return nullptr;
}

const GuideItem* NextAfter(const std::vector<GuideItem>& programmes, time_t when) {
  for (const GuideItem& programme : programmes) {
    if (programme.start > when)
      return &programme;
  }
  return nullptr;
}

std::string TimeSpan(const GuideItem& programme) {
  return FormatLocalTime(programme.start, "%H:%M") + "-" + FormatLocalTime(programme.end, "%H:%M");
}

std::string Describe(const GuideItem* programme) {
  return programme == nullptr ? "-" : TimeSpan(*programme) + "  " + programme->title;
}
