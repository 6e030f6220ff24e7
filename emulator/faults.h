// Faults that tests switch on at run time; every accessor is thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class Faults {
 public:
  void Fail503(int nextRequests);
  bool Take503();  // true when this request is one of the failing ones
  // Fail503 with another status (500, ...); FailStatus() is what the failing ones answer.
  void FailHttp(int nextRequests, int status);
  int FailStatus();

  void Stall(int nextRequests, std::chrono::milliseconds stall);
  std::chrono::milliseconds TakeStall();  // zero when this request is not stalled

  void DropStreamsAfter(int64_t bytes) { m_dropAfter = bytes > 0 ? bytes : 0; }
  int64_t DropAfter() const { return m_dropAfter; }

  // The live streams open now send nothing more; their connections stay open until the
  // stand-in stops. Streams opened later are not touched.
  void SilenceOpenStreams() { ++m_silenced; }
  uint64_t Silenced() const { return m_silenced; }

  void RefuseStreams(bool refuse) { m_refuse = refuse; }
  bool Refusing() const { return m_refuse; }

  // API `function` (any name) answers `body` instead of its own reply, after its headers and a
  // stall of `stall` (an empty body ends that).
  void ReplaceReply(const std::string& function, const std::string& body,
                    std::chrono::milliseconds stall = std::chrono::milliseconds(0));
  bool Replacement(const std::string& function, std::string* body,
                   std::chrono::milliseconds* stall);

 private:
  std::mutex m_mutex;
  int m_failing = 0;
  int m_failStatus = 503;
  std::map<std::string, std::pair<std::string, std::chrono::milliseconds>> m_replies;
  int m_stalling = 0;
  std::chrono::milliseconds m_stall{0};
  std::atomic<int64_t> m_dropAfter{0};
  std::atomic<bool> m_refuse{false};
  std::atomic<uint64_t> m_silenced{0};
};
