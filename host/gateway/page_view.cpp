/*
 * Copies the guide, tuners and viewers out of the running gateway into one plain view, and holds
 * the small calculations and reply parts that pages share. Only ViewOf reaches into the running
 * parts; the rest work from their arguments. The lookups return pointers into the caller's data,
 * which must outlive them.
 */
#include "page_view.h"

#include <algorithm>

#include "gateway_routes.h"
#include "served_guide.h"
#include "tuner_pool.h"
#include "viewer_book.h"

GatewayView ViewOf(GatewayContext& context) {
  GatewayView view;
  std::shared_ptr<const GuideDocuments> documents = context.guide.Current();
  if (documents)
    view.guide = documents->snapshot;
  std::map<uint32_t, std::vector<std::string>> viewers = context.viewers.ByChannel();
  // Indexing the local map gives a tuner without listed viewers an empty list.
  for (const TunerState& state : context.tuners.States())
    view.tuners.push_back(TunerView{state.uid, state.since, viewers[state.uid]});
  view.tunerCount = context.tuners.Capacity();
  return view;
}

NowNext FindNowNext(const std::vector<GuideEntry>& entries, time_t now) {
  NowNext found;
  // The first programme that starts after `now`; the one before it is on if it has not ended.
  auto after =
      std::upper_bound(entries.begin(), entries.end(), now,
                       [](time_t when, const GuideEntry& entry) { return when < entry.start; });
  // The search needs entries sorted by start. With programmes 20:00 to 20:30 and 21:00 to 22:00,
  // 20:45 falls in the gap: nothing is on and the 21:00 one is next.
  if (after != entries.begin() && std::prev(after)->end > now)
    found.now = &*std::prev(after);
  if (after != entries.end())
    found.next = &*after;
  return found;
}

const ChannelGuide* GuideOf(const GuideSnapshot& snapshot, size_t index, uint32_t uid) {
  // There is no search: a guide at another place than `index` gives null.
  if (index < snapshot.guides.size() && snapshot.guides[index].uid == uid)
    return &snapshot.guides[index];
  return nullptr;
}

std::string PageLink(const PageRequest& request, const std::string& path) {
  GatewayAddress local{std::string(), request.address.token};
  return local.Url(path);
}

std::string ClockText(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  char text[16];
  snprintf(text, sizeof(text), "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

int PercentThrough(const GuideEntry& entry, time_t now) {
  if (entry.end <= entry.start || now <= entry.start)
    return 0;
  if (now >= entry.end)
    return 100;
  // Multiplying first keeps the fraction: 600 s into 1800 s is 60000 / 1800 = 33.
  return static_cast<int>((now - entry.start) * 100 / (entry.end - entry.start));
}

void AddPageHeaders(PageReply& reply) {
  // With default-src 'none', a new kind of resource needs its own entry here. Media Source
  // playback uses blob: URLs, and data: is named because * does not cover it.
  reply.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; script-src 'self'; style-src 'self'; "
                             "img-src * data:; media-src 'self' blob:; connect-src 'self'; "
                             "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

PageReply TextReply(int status, const std::string& text) {
  PageReply reply;
  reply.status = status;
  reply.type = "text/plain; charset=utf-8";
  reply.body = text + "\n";
  return reply;
}
