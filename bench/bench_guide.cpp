// The week's guide of every channel delivered to the host through the loaded add-on, against
// jsoncpp alone parsing the same seven replies; the memory the guide cache keeps per programme;
// and how the work grows from 1000 to 2000 channels. Replies look like the service's: Cyrillic
// titles (series with episode numbers among them), 20 to 40 programmes per channel and day, and
// each day's span holding the programme that runs into it and the first one after it.
#include <httplib.h>
#include <json/json.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addon_library.h"
#include "in_process_host.h"
#include "zarvo_tv.h"

// --- heap use of the measuring thread while counting (the server's threads count apart)

namespace {
std::atomic<bool> g_counting{false};
thread_local long long t_liveBytes = 0;

void* Allocate(size_t size) {
  void* block = malloc(size == 0 ? 1 : size);
  if (block == nullptr)
    throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed))
    t_liveBytes += static_cast<long long>(malloc_usable_size(block));
  return block;
}

void Release(void* block) {
  if (block == nullptr)
    return;
  if (g_counting.load(std::memory_order_relaxed))
    t_liveBytes -= static_cast<long long>(malloc_usable_size(block));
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
const int kRounds = 5;

const double kCpuGoal = 1.2;
const double kMemoryGoal = 100;
const double kGrowthGoal = 2.1;

const char* const kShows[] = {
    "Новости",
    "Доброе утро",
    "Время",
    "Погода",
    "Вечерний Ургант",
    "Пусть говорят",
    "Поле чудес",
    "Что? Где? Когда?",
    "Футбол. Премьер-лига. Обзор тура",
    "Жди меня",
    "Модный приговор",
    "Давай поженимся!",
    "Мужское / Женское",
    "Тайны следствия",
    "Документальный фильм «Байкал»",
    "Художественный фильм «Москва слезам не верит»",
    "Спокойной ночи, малыши!",
    "Ералаш",
    "Смак",
    "Играй, гармонь любимая!",
    "Вести. Местное время",
    "Кто хочет стать миллионером?",
    "Голос. Дети",
    "Михаил Зощенко. Рассказы",
    "Концерт симфонического оркестра",
    "Большие гонки",
    "Контрольная закупка",
    "Первая студия",
    "Ночные новости",
};
const char* const kSeries[] = {"Склифосовский", "Улицы разбитых фонарей",
                               "Кухня",         "Морозко и другие сказки",
                               "След",          "Глухарь"};

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct Programme {
  int32_t start;
  int32_t end;
  std::string title;
};

// A channel's programmes over the week and the day after, 20 to 40 a day.
std::vector<Programme> Timeline(int channel) {
  std::vector<Programme> timeline;
  uint64_t seed = Mix(static_cast<uint64_t>(channel));
  int32_t start = kWeekStart - 3600;
  for (int day = -1; day <= kDays; ++day) {
    const int32_t dayEnd = kWeekStart + (day + 1) * kDay;
    seed = Mix(seed);
    const int perDay = 20 + static_cast<int>(seed % 21);
    const int32_t average = kDay / perDay;
    while (start < dayEnd) {
      seed = Mix(seed);
      int32_t length =
          std::max<int32_t>(300, (average / 2 + static_cast<int32_t>(seed % average)) / 300 * 300);
      std::string title;
      if (seed % 10 < 3) {
        title = std::string("«") + kSeries[(seed >> 8) % 6] + "». " +
                std::to_string(1 + (seed >> 16) % 120) + "-я серия";
      } else {
        title = kShows[(seed >> 8) % (sizeof(kShows) / sizeof(kShows[0]))];
      }
      timeline.push_back(Programme{start, start + length, title});
      start += length;
    }
  }
  return timeline;
}

void AppendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
}

// The service's replies for one catalogue size, generated once.
struct Guide {
  int channels = 0;
  std::string catalogue;
  std::vector<std::string> days;  // the "epg3" reply for each day of the week
  size_t programmes = 0;          // what the host is to receive
};

Guide MakeGuide(int channels) {
  Guide guide;
  guide.channels = channels;
  guide.catalogue = "{\"groups\":[";
  for (int channel = 1; channel <= channels; ++channel) {
    if (channel > 1)
      guide.catalogue += ",";
    guide.catalogue += "{\"name\":\"Группа " + std::to_string(channel / 50) +
                       "\",\"channels\":[{\"id\":\"" + std::to_string(channel) +
                       "\",\"name\":\"Канал " + std::to_string(channel) +
                       "\",\"icon\":\"/img/ico/" + std::to_string(channel) + ".png\"}]}";
  }
  guide.catalogue += "]}";
  guide.days.assign(kDays, "{\"epg3\":{");
  for (int channel = 1; channel <= channels; ++channel) {
    const std::vector<Programme> timeline = Timeline(channel);
    std::set<int32_t> sent;
    for (int day = 0; day < kDays; ++day) {
      const int32_t from = kWeekStart + day * kDay;
      const int32_t to = from + kDay;
      std::string& reply = guide.days[day];
      if (channel > 1)
        reply += ",";
      reply += "\"" + std::to_string(channel) + "\":{\"epg\":[";
      bool first = true;
      for (const Programme& p : timeline) {
        if (p.end <= from)
          continue;
        reply += first ? "{\"progname\":\"" : ",{\"progname\":\"";
        first = false;
        AppendEscaped(reply, p.title);
        reply += "\",\"ut_start\":" + std::to_string(p.start) + "}";
        sent.insert(p.start);
        if (p.start >= to)
          break;
      }
      reply += "]}";
    }
    // Every programme sent has a successor but the last.
    guide.programmes += sent.size() - 1;
  }
  for (std::string& reply : guide.days)
    reply += "}}";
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

// The host's side kept to a minimum, so what is measured is the add-on: each tag is counted and
// its title read, as a host must, but not stored.
class CountingHost : public InProcessHost {
 public:
  void TransferEpgEntry(const ADDON_HANDLE, const EPG_TAG& tag) override {
    ++m_tags;
    m_titleBytes += tag.title != nullptr ? strlen(tag.title) : 0;
  }
  size_t Tags() const { return m_tags; }

 private:
  size_t m_tags = 0;
  size_t m_titleBytes = 0;
};

// CPU seconds of the calling thread: the service's threads are not counted.
double ThreadCpu() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// One host asking the freshly created add-on for every channel's week, as a host does after
// loading the channels: the add-on's CPU on the host's thread, the fetch included.
double DeliverGuide(const Guide& guide) {
  CountingHost host;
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

  const double start = ThreadCpu();
  PVR_CHANNEL channel;
  for (int id = 1; id <= guide.channels; ++id) {
    memset(&channel, 0, sizeof(channel));
    channel.uniqueId = static_cast<uint32_t>(id);
    pvr.GetEPGForChannel(&handle, &channel, kWeekStart, kWeekStart + kDays * kDay);
    if (id == 1 && getenv("BENCH_SPLIT"))
      fprintf(stderr, "first %.0f ms\n", (ThreadCpu() - start) * 1000);
  }
  const double cpu = ThreadCpu() - start;
  if (host.Tags() != guide.programmes) {
    fprintf(stderr, "bench_guide: the host got %zu tags, not %zu\n", host.Tags(), guide.programmes);
    exit(1);
  }
  library.Destroy();
  return cpu;
}

// The same seven replies parsed by jsoncpp alone, each tree released before the next.
double ParseAlone(const Guide& guide) {
  const double start = ThreadCpu();
  for (const std::string& day : guide.days) {
    Json::Value root;
    Json::Reader reader;
    reader.parse(day.data(), day.data() + day.size(), root, false);
  }
  return ThreadCpu() - start;
}

struct CacheHeap {
  double perProgramme;  // everything the cache keeps
  double beyondTitles;  // less the title text it keeps
  double titleTextPerProgramme;
};

// The heap the week's cache keeps. Counting starts before the service client exists, so every
// block it frees was counted.
CacheHeap MeasureCache(const Guide& guide) {
  g_counting = true;
  CacheHeap heap = {0, 0, 0};
  {
    ZarvoTV tv(nullptr, "viewer", "secret");
    tv.GetChannelList();
    const long long before = t_liveBytes;
    std::shared_ptr<const EpgGuide> cache = tv.GetEpgGuide(kWeekStart, kWeekStart + kDays * kDay);
    const long long kept = t_liveBytes - before;
    if (!cache || cache->ProgrammeCount() != guide.programmes) {
      fprintf(stderr, "bench_guide: the cache holds %zu programmes, not %zu\n",
              cache ? cache->ProgrammeCount() : 0, guide.programmes);
      exit(1);
    }
    const double programmes = static_cast<double>(cache->ProgrammeCount());
    heap.perProgramme = kept / programmes;
    heap.titleTextPerProgramme = cache->TitleTextBytes() / programmes;
    heap.beyondTitles = (kept - static_cast<long long>(cache->TitleTextBytes())) / programmes;
  }
  g_counting = false;
  return heap;
}

struct Figures {
  double addon;   // CPU of delivering the week
  double parsed;  // CPU of parsing the replies alone
};

// The best of several rounds of each.
Figures Measure(const Guide& guide) {
  GuideServer server(guide);
  Figures best = {1e9, 1e9};
  for (int round = 0; round < kRounds; ++round) {
    best.addon = std::min(best.addon, DeliverGuide(guide));
    best.parsed = std::min(best.parsed, ParseAlone(guide));
  }
  return best;
}

void PrintFigure(const char* label, double value, const char* unit, double goal) {
  printf("%s: %.2f%s%s  (goal: <= %g)  %s\n", label, value, *unit ? " " : "", unit, goal,
         value <= goal ? "ok" : "MISSED");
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

  PrintFigure(
      "guide ratio: 7-day guide, 1000 channels, add-on CPU / plain jsoncpp parse of the "
      "same replies",
      a.addon / a.parsed, "", kCpuGoal);
  PrintFigure("guide ratio: 7-day guide, 2000 channels / 1000 channels, add-on CPU",
              b.addon / a.addon, "", kGrowthGoal);
  PrintFigure("guide cache memory per programme beyond the title text", heap.beyondTitles, "bytes",
              kMemoryGoal);
  printf("guide cache memory per programme, title text included: %.1f bytes (title text %.1f)\n",
         heap.perProgramme, heap.titleTextPerProgramme);
  printf("guide ratio: 7-day guide, 2000 channels, add-on CPU / plain jsoncpp parse: %.2f\n",
         b.addon / b.parsed);
  for (const auto& row : {std::make_pair(&small, a), std::make_pair(&large, b)}) {
    printf(
        "guide 7 days, %d channels, %zu programmes: add-on %.0f ms CPU, jsoncpp parse %.0f ms "
        "CPU, replies %.1f MB\n",
        row.first->channels, row.first->programmes, row.second.addon * 1000,
        row.second.parsed * 1000, [&] {
          size_t bytes = 0;
          for (const std::string& day : row.first->days)
            bytes += day.size();
          return bytes / 1e6;
        }());
  }
  return 0;
}
