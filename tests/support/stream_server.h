// A loopback HTTP server (127.0.0.1, ephemeral port) that serves live-stream-like bodies: a
// known byte pattern, sent as fast as the client takes it, with pauses, stalls and drops.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stuck_deadline.h"

// The byte at `offset` of the stream with pattern `seed`; no short period, so a byte that is
// lost, repeated or moved shows up.
void FillStreamBytes(uint32_t seed, uint64_t offset, unsigned char* out, size_t count);
std::string StreamBytes(uint32_t seed, uint64_t offset, size_t count);

// A loopback URL on which nothing listens: connecting is refused.
std::string RefusedUrl();

struct StreamStep {
  enum Kind { kSend, kPause, kStall };
  Kind kind;
  uint64_t bytes;                  // kSend: body bytes, following on from the previous ones
  std::chrono::milliseconds time;  // kPause: how long nothing is sent

  static StreamStep Send(uint64_t bytes) { return {kSend, bytes, {}}; }
  static StreamStep Pause(std::chrono::milliseconds time) { return {kPause, 0, time}; }
  // Nothing more is sent, the connection held open, until ReleaseStalls or the server ends.
  static StreamStep Stall() { return {kStall, 0, {}}; }
};

// The answer to one path. After the last step the server drops the connection.
struct StreamPlan {
  int status = 200;
  uint32_t seed = 1;
  std::vector<StreamStep> steps;
};

class StreamServer {
 public:
  // The name of the server's threads, so that measurements can leave them out.
  static constexpr const char* kThreadName = "stream-server";

  StreamServer();
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  // "http://127.0.0.1:PORT/path"
  std::string Url(const std::string& path) const;
  // Paths without a plan answer 404.
  void Serve(const std::string& path, StreamPlan plan);
  void ReleaseStalls();

  uint64_t BytesSent() const { return m_bytesSent.load(); }
  int Connections() const { return m_connections.load(); }
  int OpenConnections() const { return m_open.load(); }
  // True once no more than `count` connections are being served.
  bool WaitForOpenConnectionsAtMost(int count, std::chrono::milliseconds timeout = kStuck) const;

 private:
  void AcceptLoop();
  void ServeConnection(int fd);
  bool RunStep(int fd, const StreamPlan& plan, const StreamStep& step, uint64_t& offset);
  bool SendBody(int fd, uint32_t seed, uint64_t bytes, uint64_t& offset);
  // Waits `time` (or, with `untilReleased`, until a release) while watching for the peer's
  // close; false when the connection should end.
  bool Hold(int fd, std::chrono::milliseconds time, bool untilReleased);
  StreamPlan PlanFor(const std::string& path) const;

  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<uint64_t> m_bytesSent{0};
  std::atomic<int> m_connections{0};
  std::atomic<int> m_open{0};

  mutable std::mutex m_mutex;  // guards the plans, the release count and the workers
  std::map<std::string, StreamPlan> m_plans;
  uint64_t m_releases = 0;
  std::vector<std::thread> m_workers;
  std::thread m_acceptor;
};
