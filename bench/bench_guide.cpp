// The week's guide of every channel delivered to the host through the loaded add-on, against two
// floors over the same seven replies, interleaved with it: jsoncpp alone parsing them, and the
// same cache built the plain way with RapidJSON's fastest API (in place, into a document). Then
// the memory: the peak while the week is fetched and what the cache keeps, per programme; and
// how the work grows from 1000 to 2000 channels. Replies look like the service's: Cyrillic
// titles, nearly every one its own (episode names, series with episode numbers), 20 to 40
// programmes per channel and day, each day's span holding the programme that runs into it and
// the first one after it.
#include <httplib.h>
#include <json/json.h>
#include <malloc.h>
#include <rapidjson/document.h>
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
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "addon_library.h"
#include "bench_report.h"
#include "in_process_host.h"
#include "zarvo_tv.h"

// --- heap use of the measuring thread while counting (the server's threads count apart)

namespace {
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

const double kJsoncppGoal = 0.25;
const double kFloorGoal = 1.5;
const double kPeakGoal = 40;
const double kGrowthGoal = 2.05;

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
// Episode names and subjects: three of them make a programme's title its own.
const char* const kWords[] = {
    "Тайна",   "старого",  "маяка",   "Возвращение", "домой",   "Последний", "рейс",
    "Зимняя",  "сказка",   "Первая",  "любовь",      "Опасные", "связи",     "Северный",
    "ветер",   "Красная",  "площадь", "Золотой",     "ключик",  "Белые",     "ночи",
    "Большая", "перемена", "Тихий",   "Дон",         "Летний",  "дождь",     "Чужие",
    "письма",  "Дальняя",  "дорога",  "Ночной",      "дозор",   "Весёлые",   "ребята",
    "Горячий", "снег",     "Морской", "бой",         "Новая",   "жизнь",     "Свой",
    "среди",   "чужих",    "Три",     "тополя",      "Осенний", "марафон",   "Городок",
    "Вокзал",  "для",      "двоих",   "Служебный",   "роман",   "Мимино",    "Кин-дза-дза",
    "Гараж",   "Сталкер",  "Солярис", "Зеркало"};
const size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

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
                std::to_string(1 + (seed >> 16) % 2000) + "-я серия";
      } else {
        title = std::string(kShows[(seed >> 8) % (sizeof(kShows) / sizeof(kShows[0]))]) + ". " +
                kWords[(seed >> 24) % kWordCount] + " " + kWords[(seed >> 32) % kWordCount] + " " +
                kWords[(seed >> 40) % kWordCount];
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
  size_t titles = 0;              // distinct titles among them
  size_t largestReply = 0;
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
  std::set<std::string> titles;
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
        if (sent.insert(p.start).second)
          titles.insert(p.title);
        if (p.start >= to)
          break;
      }
      reply += "]}";
    }
    // Every programme sent has a successor but the last.
    guide.programmes += sent.size() - 1;
  }
  for (std::string& reply : guide.days) {
    reply += "}}";
    guide.largestReply = std::max(guide.largestReply, reply.size());
  }
  guide.titles = titles.size();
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

// The cache the plain way, as a programmer with RapidJSON would write it: each reply parsed in
// place into a document (its fastest way to a tree), the catalogue's channels looked up by name,
// titles interned through a hash map, everything sorted at the end, the first of those that start
// at once kept, each programme ending at the next start.
struct PlainGuide {
  struct Programme {
    int32_t start;
    int32_t end;
    uint32_t title;
  };
  std::string titles;
  std::vector<std::pair<int32_t, std::vector<Programme>>> channels;
  size_t programmes = 0;
};

PlainGuide PlainBuild(const Guide& guide, std::vector<std::string>& buffers) {
  struct Start {
    int32_t channel;
    int32_t start;
    uint32_t title;
    uint32_t order;
  };
  std::vector<Start> starts;
  PlainGuide plain;
  // Keys point into the parsed buffers, which outlive the build.
  std::unordered_map<std::string_view, uint32_t> interned;
  for (std::string& text : buffers) {
    rapidjson::Document root;
    root.ParseInsitu(&text[0]);
    if (root.HasParseError() || !root.IsObject() || !root.HasMember("epg3"))
      continue;
    const rapidjson::Value& epg3 = root["epg3"];
    for (int channel = 1; channel <= guide.channels; ++channel) {
      const std::string id = std::to_string(channel);
      auto member = epg3.FindMember(rapidjson::StringRef(id.c_str(), id.size()));
      if (member == epg3.MemberEnd() || !member->value.IsObject())
        continue;
      auto list = member->value.FindMember("epg");
      if (list == member->value.MemberEnd() || !list->value.IsArray())
        continue;
      for (const rapidjson::Value& p : list->value.GetArray()) {
        auto time = p.FindMember("ut_start");
        auto name = p.FindMember("progname");
        if (time == p.MemberEnd() || !time->value.IsInt() || time->value.GetInt() < 0)
          continue;
        std::string title =
            name != p.MemberEnd() && name->value.IsString()
                ? std::string(name->value.GetString(), name->value.GetStringLength())
                : std::string();
        auto known = interned.emplace(title, static_cast<uint32_t>(plain.titles.size()));
        if (known.second) {
          plain.titles += title;
          plain.titles += '\0';
        }
        starts.push_back(Start{channel, time->value.GetInt(), known.first->second,
                               static_cast<uint32_t>(starts.size())});
      }
    }
  }
  std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
    return a.channel != b.channel ? a.channel < b.channel
           : a.start != b.start   ? a.start < b.start
                                  : a.order < b.order;
  });
  starts.erase(std::unique(starts.begin(), starts.end(),
                           [](const Start& a, const Start& b) {
                             return a.channel == b.channel && a.start == b.start;
                           }),
               starts.end());
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    if (starts[i].channel != starts[i + 1].channel)
      continue;
    if (plain.channels.empty() || plain.channels.back().first != starts[i].channel)
      plain.channels.emplace_back(starts[i].channel, std::vector<PlainGuide::Programme>());
    plain.channels.back().second.push_back(
        PlainGuide::Programme{starts[i].start, starts[i + 1].start, starts[i].title});
    ++plain.programmes;
  }
  return plain;
}

// CPU of the plain build from the replies as they arrived (copied into buffers of its own, as a
// transfer would have filled them: the copy is outside the clock).
double PlainFloor(const Guide& guide) {
  std::vector<std::string> buffers = guide.days;
  const double start = ThreadCpu();
  const PlainGuide plain = PlainBuild(guide, buffers);
  const double cpu = ThreadCpu() - start;
  if (plain.programmes != guide.programmes) {
    fprintf(stderr, "bench_guide: the plain build holds %zu programmes, not %zu\n",
            plain.programmes, guide.programmes);
    exit(1);
  }
  return cpu;
}

struct CacheHeap {
  double peak;        // the most the fetch held at once, the reply being read not counted
  double peakTitles;  // of which the title text
  double kept;        // everything the cache keeps
  double keptTitles;  // of which the title text
};

// The heap of the fetch and of the week's cache, per programme. Counting starts before the
// service client exists, so every block it frees was counted.
CacheHeap MeasureCache(const Guide& guide) {
  g_counting = true;
  CacheHeap heap = {0, 0, 0, 0};
  {
    ZarvoTV tv(nullptr, "viewer", "secret");
    tv.GetChannelList();
    const long long before = t_liveBytes;
    t_peakBytes = t_liveBytes;
    std::shared_ptr<const EpgGuide> cache = tv.GetEpgGuide(kWeekStart, kWeekStart + kDays * kDay);
    const long long kept = t_liveBytes - before;
    const long long peak = t_peakBytes - before - static_cast<long long>(guide.largestReply);
    if (!cache || cache->ProgrammeCount() != guide.programmes) {
      fprintf(stderr, "bench_guide: the cache holds %zu programmes, not %zu\n",
              cache ? cache->ProgrammeCount() : 0, guide.programmes);
      exit(1);
    }
    const double programmes = static_cast<double>(cache->ProgrammeCount());
    heap.peak = peak / programmes;
    heap.kept = kept / programmes;
    heap.keptTitles = heap.peakTitles = cache->TitleTextBytes() / programmes;
  }
  g_counting = false;
  return heap;
}

// The same for the plain build, its replies (which it parses in place and keeps) not counted.
CacheHeap MeasurePlain(const Guide& guide) {
  std::vector<std::string> buffers = guide.days;
  CacheHeap heap = {0, 0, 0, 0};
  g_counting = true;
  {
    const long long before = t_liveBytes;
    t_peakBytes = t_liveBytes;
    const PlainGuide plain = PlainBuild(guide, buffers);
    const double programmes = static_cast<double>(plain.programmes);
    heap.peak = (t_peakBytes - before) / programmes;
    heap.kept = (t_liveBytes - before) / programmes;
    heap.keptTitles = heap.peakTitles = plain.titles.size() / programmes;
  }
  g_counting = false;
  return heap;
}

struct Figures {
  double addon;    // CPU of delivering the week
  double jsoncpp;  // CPU of jsoncpp parsing the replies alone
  double plain;    // CPU of the plain RapidJSON build of the same cache
};

// The best of several rounds of each, interleaved.
Figures Measure(const Guide& guide) {
  GuideServer server(guide);
  Figures best = {1e9, 1e9, 1e9};
  for (int round = 0; round < kRounds; ++round) {
    best.addon = std::min(best.addon, DeliverGuide(guide));
    best.jsoncpp = std::min(best.jsoncpp, ParseAlone(guide));
    best.plain = std::min(best.plain, PlainFloor(guide));
  }
  return best;
}

}  // namespace

int main() {
  const Guide small = MakeGuide(1000);
  const Figures a = Measure(small);
  const std::string loadA = LoadAverage();
  CacheHeap heap;
  {
    GuideServer server(small);
    heap = MeasureCache(small);
  }
  const CacheHeap plainHeap = MeasurePlain(small);
  const Guide large = MakeGuide(2000);
  const Figures b = Measure(large);
  const std::string loadB = LoadAverage();

  size_t replyBytes = 0;
  for (const std::string& day : small.days)
    replyBytes += day.size();
  printf(
      "guide 7 days, 1000 channels: %zu programmes, %zu distinct titles, replies %.1f MB "
      "(largest %.1f MB); load %s\n",
      small.programmes, small.titles, replyBytes / 1e6, small.largestReply / 1e6, loadA.c_str());
  printf(
      "guide 1000 channels: add-on %.0f ms CPU, jsoncpp parse %.0f ms, plain RapidJSON "
      "build %.0f ms\n",
      a.addon * 1000, a.jsoncpp * 1000, a.plain * 1000);
  printf(
      "guide 2000 channels: add-on %.0f ms CPU, jsoncpp parse %.0f ms, plain RapidJSON "
      "build %.0f ms; load %s\n",
      b.addon * 1000, b.jsoncpp * 1000, b.plain * 1000, loadB.c_str());
  PrintFigure(
      "guide ratio: 7-day guide, 1000 channels, add-on CPU / jsoncpp parse of the same "
      "replies",
      a.addon / a.jsoncpp, "", Goal::kAtMost, kJsoncppGoal);
  PrintFigure(
      "guide ratio: 7-day guide, 1000 channels, add-on CPU / plain RapidJSON build of "
      "the same cache",
      a.addon / a.plain, "", Goal::kAtMost, kFloorGoal);
  PrintFigure("guide ratio: 7-day guide, 2000 channels / 1000 channels, add-on CPU",
              b.addon / a.addon, "", Goal::kAtMost, kGrowthGoal);
  PrintFigure(
      "guide peak memory during the fetch per programme, beyond the reply being read and "
      "the title text",
      heap.peak - heap.peakTitles, "bytes", Goal::kAtMost, kPeakGoal, 1);
  printf(
      "guide peak memory during the fetch per programme beyond the reply being read: %.1f "
      "bytes (title text %.1f); floor, the plain RapidJSON build beyond its replies: %.1f "
      "bytes (title text %.1f)\n",
      heap.peak, heap.peakTitles, plainHeap.peak, plainHeap.peakTitles);
  printf(
      "guide cache kept per programme: %.1f bytes (title text %.1f, the rest %.1f); floor, the "
      "plain build's: %.1f bytes\n",
      heap.kept, heap.keptTitles, heap.kept - heap.keptTitles, plainHeap.kept);
  return 0;
}
