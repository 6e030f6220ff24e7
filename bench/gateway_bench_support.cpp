#include "gateway_bench_support.h"

#include <curl/curl.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "bench_report.h"

using namespace std::chrono_literals;

namespace {

const char kPassword[] = "bench-pw";

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

double TasksCpuNs(const std::string& taskDir) {
  double ns = 0;
  DIR* tasks = opendir(taskDir.c_str());
  for (dirent* task; tasks != nullptr && (task = readdir(tasks)) != nullptr;) {
    if (!isdigit(static_cast<unsigned char>(task->d_name[0])))
      continue;
    std::ifstream file(taskDir + "/" + task->d_name + "/schedstat");
    double onCpu = 0;
    if (file >> onCpu)
      ns += onCpu;
  }
  if (tasks != nullptr)
    closedir(tasks);
  return ns;
}

}  // namespace

EmulatorOptions BenchStandInOptions(EmulatorOptions options) {
  options.password = kPassword;
  options.quiet = true;
  return options;
}

GatewayUnderTest::GatewayUnderTest(EmulatorOptions options,
                                   const std::vector<std::string>& extraArgs) {
  standIn = std::make_unique<ZarvoEmulator>(BenchStandInOptions(options));
  if (!standIn->Start()) {
    fprintf(stderr, "bench: %s\n", standIn->LastError().c_str());
    exit(1);
  }
  StartServe(standIn->BaseUrl(), extraArgs);
}

GatewayUnderTest::GatewayUnderTest(const ZarvoEmulator& shared,
                                   const std::vector<std::string>& extraArgs) {
  StartServe(shared.BaseUrl(), extraArgs);
}

void GatewayUnderTest::StartServe(const std::string& standInUrl,
                                  const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args{PVR_HOST_BINARY, "serve", "--listen", "127.0.0.1:0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  process = std::make_unique<Subprocess>(
      args, std::map<std::string, std::string>{{"ZARVO_API_URL", standInUrl},
                                               {"ZARVO_SITE_URL", standInUrl},
                                               {"ZARVO_LOGIN", "demo"},
                                               {"ZARVO_PASSWORD", kPassword}});
  std::smatch match;
  std::string err;
  if (!process->WaitForErr("SIGTERM stops", 120s) ||
      !std::regex_search(err = process->Err(), match,
                         std::regex("serving on (http://[0-9.]+:([0-9]+))"))) {
    fprintf(stderr, "bench: the gateway did not start:\n%s\n", process->Err().c_str());
    exit(1);
  }
  base = match[1];
  port = std::stoi(match[2]);
  WaitForFreeTuners(base);  // its spare worker logs in
}

double ProcessCpuSeconds(pid_t pid) {
  return TasksCpuNs("/proc/" + std::to_string(pid) + "/task") / 1e9;
}

double ProcessTreeCpuSeconds(pid_t pid) {
  double seconds = 0;
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0])))
      continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long parent = 0;
    fields >> state >> parent;  // after the name: state ppid ...
    if (std::stol(entry->d_name) == pid || parent == pid)
      seconds += ProcessCpuSeconds(static_cast<pid_t>(std::stol(entry->d_name)));
  }
  if (proc != nullptr)
    closedir(proc);
  return seconds;
}

double ThreadCpuSeconds(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  file >> ns;
  return ns / 1e9;
}

size_t ThreadCount(pid_t pid) {
  size_t count = 0;
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  for (dirent* task; tasks != nullptr && (task = readdir(tasks)) != nullptr;)
    count += isdigit(static_cast<unsigned char>(task->d_name[0])) ? 1 : 0;
  if (tasks != nullptr)
    closedir(tasks);
  return count;
}

double RssMiB(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0)
      return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

bool RaiseDescriptorLimit(size_t wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return false;
  if (limit.rlim_cur >= wanted)
    return true;
  if (limit.rlim_max < wanted)
    return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int ConnectFrom(int port, uint32_t source) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0)
    return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
      connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

std::string Fetch(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* text) {
        static_cast<std::string*>(text)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(curl) != CURLE_OK)
    body.clear();
  curl_easy_cleanup(curl);
  return body;
}

double StatusMs(const std::string& base) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, (base + "/status").c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  double ms = MsSince(start);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK || status != 200)
    fprintf(stderr, "bench: /status: %s, HTTP %ld after %.0f ms\n", curl_easy_strerror(code),
            status, ms);
  return code == CURLE_OK && status == 200 ? ms : -1;
}

long long JsonNumber(const std::string& json, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + name + "\"\\s*:\\s*(-?[0-9]+)")))
    return -1;
  return std::stoll(match[1]);
}

CurlViewers::CurlViewers(const std::string& url, int count) {
  for (int i = 0; i < count; ++i) {
    m_slots.push_back(std::make_unique<Slot>());
    Slot* slot = m_slots.back().get();
    slot->owner = this;
    m_threads.emplace_back([url, slot] {
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, slot);
      curl_easy_setopt(
          curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* data) -> size_t {
            auto* mine = static_cast<Slot*>(data);
            if (mine->owner->m_stop)
              return 0;
            mine->bytes += static_cast<long long>(size * count);
            return size * count;
          });
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
      ++slot->owner->m_ended;
    });
  }
}

CurlViewers::~CurlViewers() {
  Stop();
}

void CurlViewers::Stop() {
  m_stop = true;
  for (std::thread& thread : m_threads)
    thread.join();
  m_threads.clear();
}

bool CurlViewers::WaitAllStreaming(double seconds) const {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  for (;;) {
    bool all = true;
    for (const auto& slot : m_slots)
      all = all && slot->bytes > 0;
    if (all)
      return true;
    if (MsSince(start) > seconds * 1000)
      return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<long long> CurlViewers::Bytes() const {
  std::vector<long long> bytes;
  for (const auto& slot : m_slots)
    bytes.push_back(slot->bytes);
  return bytes;
}

void WaitForFreeTuners(const std::string& base) {
  for (int wait = 0; wait < 500; ++wait) {
    std::string status = Fetch(base + "/status");
    if (JsonNumber(status, "tunersInUse") == 0 && JsonNumber(status, "spareWorkerPid") > 0)
      break;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(200ms);
}
