// What the gateway's benchmarks share: pvr-host serve on a stand-in, curl viewers that count
// what each got, CPU and thread counts read from /proc, and connections from any 127/8 address.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway_process.h"
#include "zarvo_emulator.h"

// The stand-in's options with the account every benchmark's serve logs in with.
EmulatorOptions BenchStandInOptions(EmulatorOptions options);

// pvr-host serve on 127.0.0.1 (a free port), logged in to a stand-in of its own, or to one of
// the caller's (made with BenchStandInOptions) that several gateways share.
struct GatewayUnderTest {
  std::unique_ptr<ZarvoEmulator> standIn;  // null on a shared one
  std::unique_ptr<Subprocess> process;
  std::string base;  // "http://127.0.0.1:PORT"
  int port = 0;

  GatewayUnderTest(EmulatorOptions options, const std::vector<std::string>& extraArgs = {});
  GatewayUnderTest(const ZarvoEmulator& shared, const std::vector<std::string>& extraArgs);
  pid_t Pid() const { return process->Pid(); }

 private:
  void StartServe(const std::string& standInUrl, const std::vector<std::string>& extraArgs);
};

// CPU seconds used so far by every thread of `pid` (the scheduler's own count, in ns).
double ProcessCpuSeconds(pid_t pid);
// The same for `pid` and its children (serve and its tuner workers).
double ProcessTreeCpuSeconds(pid_t pid);
// CPU seconds used so far by the thread `tid` of this process.
double ThreadCpuSeconds(pid_t tid);
size_t ThreadCount(pid_t pid);
double RssMiB(pid_t pid);

// The descriptor limit raised to at least `wanted` (up to the hard limit): false when it cannot.
bool RaiseDescriptorLimit(size_t wanted);

// A TCP connection to 127.0.0.1:`port` from `source` (host order; any 127/8 address is this
// machine's); -1 when it failed.
int ConnectFrom(int port, uint32_t source);

// GET url: the body; empty when it failed.
std::string Fetch(const std::string& url);
// GET base/status: milliseconds to the whole reply; -1 when it failed (told on stderr).
double StatusMs(const std::string& base);
// A number field of a flat JSON text ("name" : 12); -1 when it is not there.
long long JsonNumber(const std::string& json, const std::string& name);

// `count` curl clients reading `url` on threads of their own, discarding; each one's bytes are
// counted as they come.
class CurlViewers {
 public:
  CurlViewers(const std::string& url, int count);
  ~CurlViewers();  // Stop()
  void Stop();
  // Waits until every viewer got bytes; false after `seconds`.
  bool WaitAllStreaming(double seconds) const;
  std::vector<long long> Bytes() const;
  int Ended() const { return m_ended; }

 private:
  struct Slot {
    CurlViewers* owner = nullptr;
    std::atomic<long long> bytes{0};
  };
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_ended{0};
  std::vector<std::unique_ptr<Slot>> m_slots;
  std::vector<std::thread> m_threads;
};

// Waits (bounded) until serve has no tuner in use and its spare worker is ready again.
void WaitForFreeTuners(const std::string& base);
