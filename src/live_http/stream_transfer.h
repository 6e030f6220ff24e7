// A live HTTP stream read with libcurl's multi interface on the reader's own thread, so that
// whoever ends it can end it at once: a blocked read is cut short by Cancel. The add-on reads its
// streams with it (the host's file layer offers no way to cut a blocked read short), and the
// in-process host serves its HTTP files with it.
#pragma once

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class StreamTransfer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kConnectTimeout{10000};

  explicit StreamTransfer(std::chrono::milliseconds connectTimeout = kConnectTimeout);
  ~StreamTransfer();
  StreamTransfer(const StreamTransfer&) = delete;
  StreamTransfer& operator=(const StreamTransfer&) = delete;

  // Starts the request; true once the server answered 200 (redirects followed). Waits until
  // then, a failure, Cancel, or `deadline`.
  bool Open(const std::string& url, Clock::time_point deadline);
  // Up to `size` bytes into `buffer`; waits until some arrive, the stream ends, Cancel, or
  // `deadline` (then 0). One thread reads at a time.
  size_t Read(unsigned char* buffer, size_t size, Clock::time_point deadline);
  // No more bytes will come: the stream ended, failed or was cancelled.
  bool Ended() const { return m_ended.load(); }

  // Any thread: the wait in Open or Read returns now, and every later one at once.
  void Cancel();

 private:
  // Moves the transfer on until bytes wait, it ends, it is cancelled, or `deadline` passes.
  void Drive(Clock::time_point deadline, bool untilAnswer);
  size_t OnHeader(const char* line, size_t size);
  size_t OnBody(const char* data, size_t size);
  // Keeps bytes for a later Read.
  void Stash(const char* data, size_t size);
  static size_t HeaderThunk(char* line, size_t size, size_t count, void* self);
  static size_t BodyThunk(char* data, size_t size, size_t count, void* self);

  const std::chrono::milliseconds m_connectTimeout;
  void* m_multi = nullptr;
  void* m_easy = nullptr;
  bool m_added = false;
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_ended{false};
  // Keeps Cancel's wake-up apart from the handle's end.
  std::mutex m_wakeMutex;

  // The reading thread's alone: filled inside libcurl's calls on that thread.
  enum class Answer { kPending, kOk, kFailed } m_answer = Answer::kPending;
  std::vector<unsigned char> m_pending;
  size_t m_pendingStart = 0;
  bool m_paused = false;
  // The caller's buffer during a Read with nothing pending: libcurl's bytes go straight there,
  // only what does not fit waits in m_pending.
  unsigned char* m_target = nullptr;
  size_t m_targetRoom = 0;
  size_t m_targetFilled = 0;
};

// Ends the transfers entered in it, and each one entered later, once cancelled: the add-on's
// end reaches a stream being opened that no buffer holds yet.
class StreamCancel {
 public:
  // An entered transfer must be taken out before it goes.
  void Enter(StreamTransfer* transfer);
  void TakeOut(StreamTransfer* transfer);
  void Cancel();
  void Resume();

 private:
  std::mutex m_mutex;
  bool m_cancelled = false;
  std::set<StreamTransfer*> m_transfers;
};
