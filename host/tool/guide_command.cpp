// guide: what the add-on hands XBMC's programme guide, as now/next and the hours ahead.
#include <iostream>

#include "addon_session.h"
#include "commands.h"
#include "guide_view.h"
#include "human_format.h"
#include "listing_output.h"
#include "session_options.h"
#include "utf8_text.h"

namespace {

// No programme becomes JSON null, so the keys "now" and "next" are present even in a gap of the
// guide. The start goes out as a number for scripts and once more as local text.
Json::Value ProgrammeJson(const GuideItem* programme) {
  if (programme == nullptr)
    return Json::Value();
  Json::Value json(Json::objectValue);
  json["start"] = static_cast<Json::Int64>(programme->start);
  json["end"] = static_cast<Json::Int64>(programme->end);
  json["startLocal"] = FormatLocalTime(programme->start, "%Y-%m-%d %H:%M");
  json["title"] = ValidUtf8(programme->title);
  return json;
}

// Relies on `programmes` being in start order, as Programmes returns it: NextAfter takes the first
// later start, and the day headings follow the changes of date.
void PrintChannelGuide(const PVR_CHANNEL& channel, const std::vector<GuideItem>& programmes,
                       const GuideWindow& window) {
  // Points into `programmes`; the loop below finds the running programme by comparing addresses,
  // so the vector must not change in between.
  const GuideItem* now = OnAt(programmes, window.now);
  std::cout << ValidUtf8(ChannelLabel(channel)) << '\n'
            << "  now   " << ValidUtf8(Describe(now)) << '\n'
            << "  next  " << ValidUtf8(Describe(NextAfter(programmes, window.now))) << "\n\n"
            << "Until " << FormatLocalTime(window.shownUntil, "%H:%M") << " (local time, "
            << FormatLocalTime(window.now, "%Z") << "):\n";
  std::string day = FormatLocalTime(window.now, "%a %d %b");
  size_t shown = 0;
  for (const GuideItem& programme : programmes) {
    // Keeps what overlaps the span from now to shownUntil. At 18:10 a programme that ends at 18:10
    // is left out, and one that began at 17:30 and still runs stays in.
    if (programme.end <= window.now || programme.start >= window.shownUntil)
      continue;
    std::string programmeDay = FormatLocalTime(programme.start, "%a %d %b");
    // A programme already running gets no heading for the day it began. At 00:30 on Tuesday one
    // from 23:50 on Monday is listed plainly, and the first heading comes with Wednesday.
    if (programmeDay != day && programme.start > window.now) {
      day = programmeDay;
      std::cout << "  " << day << '\n';
    }
    std::cout << "  " << TimeSpan(programme) << "  " << ValidUtf8(programme.title)
              << (&programme == now ? "   <- now" : "") << '\n';
    ++shown;
  }
  if (shown == 0)
    std::cout << "  (the guide has nothing for this time)\n";
}

int GuideOfOneChannel(AddonSession& session, const std::string& name, const GuideWindow& window,
                      bool json) {
  PVR_CHANNEL channel = session.FindChannel(name);
  std::vector<GuideItem> programmes = Programmes(session, channel, window);
  if (!json) {
    PrintChannelGuide(channel, programmes, window);
    return kExitOk;
  }
  Json::Value document(Json::objectValue);
  document["channel"] = ChannelJson(InfoOf(channel));
  document["now"] = ProgrammeJson(OnAt(programmes, window.now));
  // Sought in everything fetched, which reaches past shownUntil, so "next" can name a programme
  // that is not in the list below.
  document["next"] = ProgrammeJson(NextAfter(programmes, window.now));
  document["programmes"] = Json::Value(Json::arrayValue);
  for (const GuideItem& programme : programmes) {
    if (programme.end > window.now && programme.start < window.shownUntil) {
      document["programmes"].append(ProgrammeJson(&programme));
    }
  }
  PrintJson(document, std::cout);
  return kExitOk;
}

int GuideOfAllChannels(AddonSession& session, const GuideWindow& window, bool json) {
  Listing listing({{"ID", TextTable::kRight}, {"CHANNEL"}, {"NOW"}, {"NEXT"}}, json);
  for (const ChannelInfo& channel : session.AllChannels()) {
    // Each channel is fetched on its own. `now` and `next` point into this vector and hold for
    // this round only, so Add gets texts and JSON made from them.
    std::vector<GuideItem> programmes = Programmes(session, ChannelRecord(channel), window);
    const GuideItem* now = OnAt(programmes, window.now);
    const GuideItem* next = NextAfter(programmes, window.now);
    Json::Value element(Json::objectValue);
    element["channel"] = ChannelJson(channel);
    element["now"] = ProgrammeJson(now);
    element["next"] = ProgrammeJson(next);
    // The cells follow the order of the columns above; Add makes them valid UTF-8, so they are
    // passed as they came.
    listing.Add({std::to_string(channel.id), channel.name, Describe(now), Describe(next)}, element);
  }
  listing.Finish();
  return kExitOk;
}

}  // namespace

int RunGuide(const ParsedArgs& args) {
  double hours = args.Number("--hours", 6, 1, 168);
  std::unique_ptr<AddonSession> session = OpenSession(args);
  // The time is taken once, after the session is open, so the opening does not age it and all
  // channels are judged at the same moment.
  GuideWindow window = MakeGuideWindow(time(nullptr), hours);
  bool json = args.Has("--json");
  if (args.Positionals().empty())
    return GuideOfAllChannels(*session, window, json);
  return GuideOfOneChannel(*session, args.Positionals()[0], window, json);
}
