// pvr-host serve against the stand-in: /epg.xml from the warm cache against the same bytes served
// from memory over a plain socket (interleaved), first byte of /stream/ID against the add-on's own
// first byte in-process and the stand-in's own (warmed, order alternated). The cost per viewer is
// bench_gateway_viewers'.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "addon_instance.h"
#include "bench_report.h"
#include "formats.h"
#include "gateway_process.h"
#include "lineup.h"
#include "zarvo_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kPassword[] = "bench-pw";

// A goal of 0 or less means the figure has no target and is printed alone. With a goal, lower is
// better and the limit itself passes: 1.50 against a goal of 1.5 prints "ok". A miss is only
// printed and does not change the exit status.
void Line(const char* label, double value, const char* unit, double goal) {
  if (goal > 0)
    printf("%s: %.2f %s  (goal: <= %g)  %s\n", label, value, unit, goal,
           value <= goal ? "ok" : "MISSED");
  else
    printf("%s: %.2f %s\n", label, value, unit);
  fflush(stdout);
}

// libcurl takes the returned count as the bytes consumed and aborts the transfer if it differs
// from what it delivered, so the full size must be returned. The total goes into the size_t that
// FetchMs resets before the transfer.
size_t Discard(char*, size_t size, size_t count, void* bytes) {
  *static_cast<size_t*>(bytes) += size * count;
  return size * count;
}

// Returning 0 for a chunk that holds data makes libcurl end the transfer with a write error, so
// curl_easy_perform comes back as soon as the first body bytes arrive. FirstByteFigure expects
// that error and does not look at the result code.
size_t StopAtFirstByte(char*, size_t, size_t, void*) {
  return 0;
}

class Bench {
 public:
  explicit Bench(EmulatorOptions options) {
    options.password = kPassword;
    options.quiet = true;
    m_standIn = std::make_unique<ZarvoEmulator>(options);
    if (!m_standIn->Start()) {
      fprintf(stderr, "bench_gateway: %s\n", m_standIn->LastError().c_str());
      exit(1);
    }
    // These are for the add-on that Addon() loads into this process; the gateway gets its own copy
    // in StartGateway. Each figure makes a new Bench, so the values of the one before have to be
    // overwritten.
    setenv("ZARVO_API_URL", m_standIn->BaseUrl().c_str(), 1);
    setenv("ZARVO_SITE_URL", m_standIn->BaseUrl().c_str(), 1);
  }

  void StartGateway() {
    // Port 0 lets the kernel choose a free port, so the address has to be read back from what the
    // gateway prints.
    m_gateway = std::make_unique<Subprocess>(
        std::vector<std::string>{PVR_HOST_BINARY, "serve", "--listen", "127.0.0.1:0"},
        std::map<std::string, std::string>{{"ZARVO_API_URL", m_standIn->BaseUrl()},
                                           {"ZARVO_SITE_URL", m_standIn->BaseUrl()},
                                           {"ZARVO_LOGIN", "demo"},
                                           {"ZARVO_PASSWORD", kPassword}});
    std::smatch match;
    // `match` keeps iterators into the searched string, so the text is held here, where it
    // outlives the use of match[1] below; a temporary would leave them dangling.
    std::string err;
    if (!m_gateway->WaitForErr("SIGTERM stops", 120s) ||
        !std::regex_search(err = m_gateway->Err(), match,
                           std::regex("serving on (http://[0-9.]+:[0-9]+)"))) {
      fprintf(stderr, "bench_gateway: the gateway did not start:\n%s\n", m_gateway->Err().c_str());
      exit(1);
    }
    m_base = match[1];
    std::this_thread::sleep_for(300ms);  // its spare worker logs in
  }

  const std::string& Base() const { return m_base; }
  pid_t GatewayPid() const { return m_gateway->Pid(); }
  ZarvoEmulator& StandIn() { return *m_standIn; }

  // Created on the first call and kept for the later ones. The figures call it before their clocks
  // start, so creation is not part of a measurement.
  AddonInstance& Addon() {
    if (!m_addon) {
      m_addon = std::make_unique<AddonInstance>(ZARVO_ADDON_LIBRARY, ZARVO_HELPER_DIR);
      if (!m_addon->Create(AccountSettings{"demo", kPassword, false, true, 0})) {
        fprintf(stderr, "bench_gateway: the add-on would not start\n");
        exit(1);
      }
    }
    return *m_addon;
  }

 private:
  std::unique_ptr<ZarvoEmulator> m_standIn;
  std::unique_ptr<Subprocess> m_gateway;
  std::unique_ptr<AddonInstance> m_addon;
  std::string m_base;
};

// A fresh handle for each call means a fresh connection, so its cost is in every sample, for the
// gateway and the floor alike. The transfer's result is not returned; `bytes` tells the caller how
// much arrived.
double FetchMs(const std::string& url, size_t& bytes) {
  bytes = 0;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
  Clock::time_point start = Clock::now();
  curl_easy_perform(curl);
  double ms = MsSince(start);
  curl_easy_cleanup(curl);
  return ms;
}

// The plainest server of a fixed body: one connection at a time, the request read up to its
// blank line, then the headers and the body from memory.
class PlainSocketServer {
 public:
  // The port is left at 0 for the kernel to choose, and getsockname writes the chosen one back
  // into `address` for the URL. The thread starts last, once the listener and the URL are set.
  explicit PlainSocketServer(std::string body) : m_body(std::move(body)) {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listener, 4) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fprintf(stderr, "bench_gateway: no plain socket on 127.0.0.1\n");
      exit(1);
    }
    m_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/epg.xml";
    m_thread = std::thread([this] { Serve(); });
  }
  // On Linux, shutdown wakes an accept that is blocked on the listener, and the failed accept ends
  // Serve; close alone would leave it waiting and the join would hang. A reply under way is
  // finished first.
  ~PlainSocketServer() {
    m_stop = true;
    shutdown(m_listener, SHUT_RDWR);
    close(m_listener);
    m_thread.join();
  }
  const std::string& Url() const { return m_url; }

 private:
  void Serve() {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
        std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n";
    while (!m_stop) {
      int client = accept(m_listener, nullptr, nullptr);
      if (client < 0)
        break;
      std::string request;
      char piece[4096];
      ssize_t n;
      // The request can arrive in pieces and the blank line can be split between two of them, so
      // the search runs over all the text gathered so far.
      while (request.find("\r\n\r\n") == std::string::npos &&
             (n = recv(client, piece, sizeof(piece), 0)) > 0)
        request.append(piece, static_cast<size_t>(n));
      // The cast gives both pointers one type, which the braced list needs.
      for (const std::string* part : {&head, static_cast<const std::string*>(&m_body)}) {
        for (size_t sent = 0; sent < part->size();) {
          // send may take only part of the data, hence the running offset. MSG_NOSIGNAL turns a
          // client that has left into an error instead of a SIGPIPE that would kill the benchmark.
          n = send(client, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
          if (n <= 0)
            break;
          sent += static_cast<size_t>(n);
        }
      }
      close(client);
    }
  }

  std::string m_body;
  int m_listener = -1;
  std::string m_url;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A failed transfer is not reported: the result is then empty or cut short.
std::string Fetch(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The plus turns the lambda into a plain function pointer, which is needed because
  // curl_easy_setopt is variadic and does no conversion.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* text) {
        static_cast<std::string*>(text)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return body;
}

void GuideFigure() {
  EmulatorOptions options;
  options.tvChannels = 1000;
  options.radioChannels = 0;
  Bench bench(options);
  bench.StartGateway();
  time_t now = time(nullptr);
  GuideSnapshot snapshot = ReadGuide(bench.Addon(), now - 2 * 3600, now + 7 * 24 * 3600);
  std::vector<double> written, served, plain;
  size_t bytes = 0;
  // The gateway's cache is warm after the first request; the floor serves those very bytes.
  PlainSocketServer floor(Fetch(bench.Base() + "/epg.xml"));
  size_t floorBytes = 0;
  // Taking one sample of each kind per round spreads any change in the machine's load over all
  // three. Seven is odd, so each median is a real sample.
  for (int i = 0; i < 7; ++i) {
    Clock::time_point start = Clock::now();
    if (XmltvGuide(snapshot).empty())
      return;
    written.push_back(MsSince(start));
    served.push_back(FetchMs(bench.Base() + "/epg.xml", bytes));
    plain.push_back(FetchMs(floor.Url(), floorBytes));
  }
  // Unequal sizes would make the ratio meaningless; this warns, and the figures are still printed.
  if (floorBytes != bytes)
    fprintf(stderr, "bench_gateway: the floor served %zu bytes, the gateway %zu\n", floorBytes,
            bytes);
  printf("gateway /epg.xml rounds interleaved with the floor, medians of 7; load %s\n",
         LoadAverage().c_str());
  Line(
      "gateway /epg.xml 7 days x 1000 channels, warm cache / the same bytes from memory over a "
      "plain socket, ratio",
      Median(served) / Median(plain), "", 1.5);
  Line("gateway /epg.xml served", Median(served), "ms", 0);
  Line("plain socket serving the same bytes from memory", Median(plain), "ms", 0);
  Line("gateway XMLTV written in-process", Median(written), "ms", 0);
  Line("gateway /epg.xml size", static_cast<double>(bytes) / (1 << 20), "MiB", 0);
}

// A plain text search, so it depends on the exact spacing of the status JSON. A failed fetch gives
// an empty text and counts as not free.
bool TunersFree(const std::string& base) {
  return Fetch(base + "/status").find("\"tunersInUse\" : 0") != std::string::npos;
}

// Milliseconds until the first byte of `url` (curl leaves at once).
double FirstByteMs(const std::string& url) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, StopAtFirstByte);
  Clock::time_point start = Clock::now();
  curl_easy_perform(curl);
  double ms = MsSince(start);
  curl_easy_cleanup(curl);
  return ms;
}

double InProcessFirstByteMs(AddonInstance& addon, uint32_t uid) {
  PVR_CHANNEL channel = {};
  channel.uniqueId = uid;
  unsigned char buffer[188];
  Clock::time_point start = Clock::now();
  bool opened = addon.OpenLiveStream(channel);
  while (opened && addon.ReadLiveStream(buffer, sizeof(buffer)) <= 0) {
  }
  double ms = MsSince(start);
  addon.CloseLiveStream();
  return ms;
}

void WaitForFreeTuners(const std::string& base) {
  // The tuner is freed and a spare worker logged in again before the next tune.
  for (int wait = 0; wait < 100 && !TunersFree(base); ++wait)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);
}

// Each channel is tuned once every way before the figures (the first tune of a channel is the
// stand-in's cold one), and the order alternates, so that no side always meets a cold cache.
void FirstByteFigure() {
  EmulatorOptions options;
  options.bitrateKbps = 8000;
  Bench bench(options);
  bench.StartGateway();
  AddonInstance& addon = bench.Addon();
  const int kChannels = 10;
  auto streamUrl = [&](uint32_t uid) { return bench.Base() + "/stream/" + std::to_string(uid); };
  for (uint32_t uid = 1; uid <= kChannels; ++uid) {
    InProcessFirstByteMs(addon, uid);
    FirstByteMs(bench.StandIn().StreamUrl(static_cast<int>(uid)));
    FirstByteMs(streamUrl(uid));
    WaitForFreeTuners(bench.Base());
  }
  std::vector<double> inProcess, gateway, standIn;
  for (int i = 0; i < 21; ++i) {
    uint32_t uid = static_cast<uint32_t>(1 + i % kChannels);
    std::string direct = bench.StandIn().StreamUrl(static_cast<int>(uid));
    if (i % 2 == 0) {
      gateway.push_back(FirstByteMs(streamUrl(uid)));
      inProcess.push_back(InProcessFirstByteMs(addon, uid));
      standIn.push_back(FirstByteMs(direct));
    } else {
      standIn.push_back(FirstByteMs(direct));
      inProcess.push_back(InProcessFirstByteMs(addon, uid));
      gateway.push_back(FirstByteMs(streamUrl(uid)));
    }
    WaitForFreeTuners(bench.Base());
  }
  printf("gateway first byte: channels warmed first, order alternated, medians of 21; load %s\n",
         LoadAverage().c_str());
  Line("gateway first byte of /stream/ID / the add-on's first byte in-process, ratio",
       Median(gateway) / Median(inProcess), "", 1.2);
  Line("gateway first byte of /stream/ID / the stand-in's own first byte, ratio",
       Median(gateway) / Median(standIn), "", 0);
  Line("gateway first byte of /stream/ID", Median(gateway), "ms", 0);
  Line("gateway add-on first byte in-process", Median(inProcess), "ms", 0);
  Line("gateway stand-in's own first byte (its stream URL fetched directly)", Median(standIn), "ms",
       0);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  GuideFigure();
  FirstByteFigure();
  curl_global_cleanup();
  return 0;
}
