// A live-stream buffer that records the stream into local cache files on a worker thread, so
// the player can pause and seek within what is kept of the recording.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "direct_buffer.h"
#include "platform.h"

class TimeshiftCache;
class TimeshiftRecorder;

class TimeshiftBuffer : public InputBuffer {
 public:
  // What is kept of the recording unless the host's setting says otherwise: two hours of a
  // 4.5 Mbit/s stream.
  static const uint64_t kDefaultMaxCacheBytes = uint64_t(4) << 30;

  TimeshiftBuffer(CHelper_libXBMC_addon* addonHelper, const std::string& streamUrl,
                  const std::string& cachePath, uint64_t maxCacheBytes = kDefaultMaxCacheBytes);
  ~TimeshiftBuffer() override;

  int64_t GetLength() const override;
  int64_t GetPosition() const override;
  int32_t Read(unsigned char* buffer, uint32_t size) override;
  int64_t Seek(int64_t position, int32_t whence) const override;
  bool SwitchStream(const std::string& url) override;
  void Abandon() override;

  // Whether bytes are still being recorded from a source.
  bool IsRecording() const;
  // The host path of the first cache segment file.
  const std::string& CachePath() const;

 private:
  // Tells the current recorder to stop and forgets it; it ends in the background.
  void StopRecorder();

  CHelper_libXBMC_addon* m_addonHelper;
  std::shared_ptr<TimeshiftCache> m_cache;
  // Keeps the player's copies apart: held while bytes are copied, never while they are awaited.
  mutable std::mutex m_readMutex;
  mutable std::atomic<int64_t> m_position{0};
  std::atomic<bool> m_abandoned{false};

  // Guards the recorder pointer only.
  PLATFORM::CMutex m_mutex;
  std::shared_ptr<TimeshiftRecorder> m_recorder;
  std::atomic<uint64_t> m_switches{0};
};
