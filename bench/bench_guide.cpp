// The whole week's guide of N channels delivered to the host through the loaded add-on,
// against the time jsoncpp alone needs to parse the same seven replies; and the heap the
// guide cache keeps per entry.
#include <httplib.h>
#include <json/json.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "addon_library.h"
#include "in_process_host.h"
#include "zarvo_tv.h"

// --- heap use of the measuring thread while counting (the server's threads count apart)

namespace {
// Off while timing, so the count costs the timed runs nothing.
std::atomic<bool> g_counting{false};
thread_local long long t_liveBytes = 0;
thread_local long long t_peakBytes = 0;

void* Allocate(size_t size) {
  void* block = malloc(size == 0 ? 1 : size);
  if (block == nullptr)
    throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    t_liveBytes += static_cast<long long>(malloc_usable_size(block));
    t_peakBytes = std::max(t_peakBytes, t_liveBytes);
  }
  return block;
}

void Release(void* block) {
  if (block == nullptr)
    return;
  if (g_counting.load(std::memory_order_relaxed)) {
    t_liveBytes -= static_cast<long long>(malloc_usable_size(block));
  }
  free(block);
}
}  // namespace

void* operator new(size_t size) {
  return Allocate(size);
}
void* operator new[](size_t size) {
  return Allocate(size);
}
void operator delete(void* block) noexcept {
  Release(block);
}
void operator delete[](void* block) noexcept {
  Release(block);
}
void operator delete(void* block, size_t) noexcept {
  Release(block);
}
void operator delete[](void* block, size_t) noexcept {
  Release(block);
}

namespace {

const int32_t kWeekStart = 1700006400;  // 2023-11-15 00:00 UTC
const int32_t kDay = 86400;
const int kDays = 7;
const int kProgrammesPerDay = 30;
const int kRounds = 5;

// The service's replies for one catalogue size, generated once.
struct Guide {
  int channels = 0;
  std::string catalogue;
  std::vector<std::string> days;  // the "epg3" reply for each day of the week
  size_t entries = 0;             // what the add-on makes of them
};

std::string Title(int channel, int day, int programme) {
  static const char* const kShows[] = {"News",
                                       "Weather",
                                       "Film: The Long Journey Home",
                                       "Documentary: Oceans of the World",
                                       "Sport Tonight",
                                       "Late Show with Guests",
                                       "Cartoons",
                                       "Music Hour"};
  return std::string(kShows[(channel + day + programme) % 8]) + " " + std::to_string(programme);
}

std::string DayReply(int channels, int day) {
  std::string reply = "{\"epg3\":{";
  const int32_t spacing = kDay / kProgrammesPerDay;
  for (int channel = 1; channel <= channels; ++channel) {
    if (channel > 1)
      reply += ",";
    reply += "\"" + std::to_string(channel) + "\":{\"epg\":[";
    for (int p = 0; p < kProgrammesPerDay; ++p) {
      int32_t start = kWeekStart + day * kDay + p * spacing;
      if (p > 0)
        reply += ",";
      reply += "{\"progname\":\"" + Title(channel, day, p) +
               "\",\"ut_start\":" + std::to_string(start) +
               ",\"ut_end\":" + std::to_string(start + spacing) + "}";
    }
    reply += "]}";
  }
  return reply + "}}";
}

Guide MakeGuide(int channels) {
  Guide guide;
  guide.channels = channels;
  guide.catalogue = "{\"groups\":[";
  for (int channel = 1; channel <= channels; ++channel) {
    if (channel > 1)
      guide.catalogue += ",";
    guide.catalogue += "{\"name\":\"Group " + std::to_string(channel / 50) +
                       "\",\"channels\":[{\"id\":\"" + std::to_string(channel) +
                       "\",\"name\":\"Channel " + std::to_string(channel) +
                       "\",\"icon\":\"/img/ico/" + std::to_string(channel) + ".png\"}]}";
  }
  guide.catalogue += "]}";
  for (int day = 0; day < kDays; ++day)
    guide.days.push_back(DayReply(channels, day));
  // The last programme of each day's list has no successor there.
  guide.entries = static_cast<size_t>(channels) * kDays * (kProgrammesPerDay - 1);
  return guide;
}

// The service on 127.0.0.1, answering from one Guide.
class GuideServer {
 public:
  explicit GuideServer(const Guide& guide) {
    m_server.Get("/v2.0/json/(\\w+)", [&guide](const httplib::Request& request,
                                               httplib::Response& response) {
      const std::string function = request.matches[1];
      if (function == "login") {
        response.set_content("{\"sid\":\"s\",\"sid_name\":\"SID\"}", "application/json");
      } else if (function == "channel_list") {
        response.set_content(guide.catalogue, "application/json");
      } else if (function == "epg3") {
        int day = (atoi(request.get_param_value("dtime").c_str()) - kWeekStart) / kDay;
        response.set_content(day >= 0 && day < kDays ? guide.days[day] : "{}", "application/json");
      } else {
        response.set_content("{}", "application/json");
      }
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    setenv("ZARVO_API_URL", ("http://127.0.0.1:" + std::to_string(m_port)).c_str(), 1);
  }
  ~GuideServer() {
    m_server.stop();
    m_thread.join();
  }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Delivery {
  double total;
  double firstRequest;  // the one that fetches the week for every channel
};

// (a) One host asking the freshly created add-on for every channel's week, as a host does
// after loading the channels.
Delivery DeliverGuide(const Guide& guide) {
  InProcessHost host;
  host.SetSetting("login", "viewer");
  host.SetSetting("password", "secret");
  AddonLibrary library;
  PVR_PROPERTIES properties = {"", ""};
  if (!library.IsLoaded() || library.Create(host.Handle(), &properties) != ADDON_STATUS_OK) {
    fprintf(stderr, "bench_guide: cannot create the add-on: %s\n", library.Error().c_str());
    exit(1);
  }
  PVRClient pvr = {};
  library.GetAddon(&pvr);
  ADDON_HANDLE_STRUCT handle = {};
  pvr.GetChannels(&handle, false);

  Delivery delivery = {0, 0};
  auto start = std::chrono::steady_clock::now();
  PVR_CHANNEL channel;
  for (int id = 1; id <= guide.channels; ++id) {
    memset(&channel, 0, sizeof(channel));
    channel.uniqueId = static_cast<uint32_t>(id);
    pvr.GetEPGForChannel(&handle, &channel, kWeekStart, kWeekStart + kDays * kDay);
    if (id == 1)
      delivery.firstRequest = Seconds(start);
  }
  delivery.total = Seconds(start);
  if (host.EpgTags().size() != guide.entries) {
    fprintf(stderr, "bench_guide: the host got %zu tags, not %zu\n", host.EpgTags().size(),
            guide.entries);
    exit(1);
  }
  library.Destroy();
  return delivery;
}

// (b) The same seven replies parsed by jsoncpp alone, each tree released before the next
// reply as any reader of them must; `keepTrees` releases them after the clock instead.
double ParseAlone(const Guide& guide, bool keepTrees) {
  std::vector<Json::Value> kept(keepTrees ? guide.days.size() : 0);
  auto start = std::chrono::steady_clock::now();
  for (size_t day = 0; day < guide.days.size(); ++day) {
    Json::Value root;
    Json::Reader reader;
    reader.parse(guide.days[day], root, false);
    if (keepTrees)
      kept[day].swap(root);
  }
  return Seconds(start);
}

struct CacheHeap {
  double keptPerEntry;
  double peakPerEntry;
};

// The heap the week's cache keeps, and the most the fetch held at once, per entry. Counting
// starts before the service client exists, so every block it frees was counted.
CacheHeap MeasureCache(const Guide& guide) {
  g_counting = true;
  CacheHeap heap;
  {
    ZarvoTV tv(nullptr, "viewer", "secret");
    tv.GetChannelList();
    long long before = t_liveBytes;
    t_peakBytes = t_liveBytes;
    tv.GetEpg(1, kWeekStart, kWeekStart + kDays * kDay);
    double entries = static_cast<double>(guide.entries);
    heap = CacheHeap{(t_liveBytes - before) / entries, (t_peakBytes - before) / entries};
  }
  g_counting = false;
  return heap;
}

struct Figures {
  double delivered;
  double fetched;        // the first request of (a)
  double parsed;         // parse and release of each tree
  double parsedKeeping;  // parse alone, the trees released after the clock
};

// The best of several rounds; each round measures all three, so a busy moment of the machine
// weighs on them alike.
Figures Measure(const Guide& guide) {
  GuideServer server(guide);
  Figures best = {1e9, 1e9, 1e9, 1e9};
  for (int round = 0; round < kRounds; ++round) {
    Delivery delivery = DeliverGuide(guide);
    best.delivered = std::min(best.delivered, delivery.total);
    best.fetched = std::min(best.fetched, delivery.firstRequest);
    best.parsed = std::min(best.parsed, ParseAlone(guide, false));
    best.parsedKeeping = std::min(best.parsedKeeping, ParseAlone(guide, true));
  }
  return best;
}

}  // namespace

int main() {
  const Guide small = MakeGuide(1000);
  const Figures a = Measure(small);
  CacheHeap heap;
  {
    GuideServer server(small);
    heap = MeasureCache(small);
  }
  const Guide large = MakeGuide(2000);
  const Figures b = Measure(large);

  printf("guide ratio a/b 1000 channels: %.2f (goal <= 1.5)\n", a.delivered / a.parsed);
  printf("guide ratio a/b 2000 channels: %.2f (goal <= 1.5)\n", b.delivered / b.parsed);
  printf("guide time ratio 2000/1000 channels: %.2f (goal about 2, not 4)\n",
         b.delivered / a.delivered);
  printf("guide ratio a/b without releasing the trees in b, 1000 channels: %.2f\n",
         a.delivered / a.parsedKeeping);
  printf("guide ratio a/b without releasing the trees in b, 2000 channels: %.2f\n",
         b.delivered / b.parsedKeeping);
  for (const auto& row : {std::make_pair(&small, a), std::make_pair(&large, b)}) {
    const Guide& guide = *row.first;
    const Figures& f = row.second;
    printf("guide (a) delivered to host %d channels, %zu entries: %.0f ms\n", guide.channels,
           guide.entries, f.delivered * 1000);
    printf("guide (a) of which the first request, the fetch, %d channels: %.0f ms\n",
           guide.channels, f.fetched * 1000);
    printf("guide (b) jsoncpp parse and release %d channels: %.0f ms\n", guide.channels,
           f.parsed * 1000);
    printf("guide jsoncpp parse, trees kept, %d channels: %.0f ms\n", guide.channels,
           f.parsedKeeping * 1000);
  }
  printf("guide cache kept: %.0f bytes/entry\n", heap.keptPerEntry);
  printf("guide cache peak while fetching: %.0f bytes/entry\n", heap.peakPerEntry);
  return 0;
}
