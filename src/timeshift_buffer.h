// A live-stream buffer that records the stream into a local cache file on a worker thread, so
// the player can pause and seek within everything recorded so far.
#pragma once

#include <stdint.h>

#include <string>

#include "direct_buffer.h"
#include "platform.h"

class TimeshiftBuffer : public InputBuffer, public PLATFORM::CThread {
 public:
  TimeshiftBuffer(CHelper_libXBMC_addon* addonHelper, const std::string& streamUrl,
                  const std::string& cachePath);
  ~TimeshiftBuffer() override;

  int64_t GetLength() const override;
  int64_t GetPosition() const override;
  int32_t Read(unsigned char* buffer, uint32_t size) override;
  int64_t Seek(int64_t position, int32_t whence) const override;
  bool SwitchStream(const std::string& url) override;

 private:
  void* Process() override;
  // Waits for the worker's end, so no handle is closed while the worker is inside it.
  void StopWorker();
  bool StartWorker();
  void CloseSource();
  void CloseHandles();
  // Releases what construction opened, then throws InputBufferException.
  [[noreturn]] void Fail(bool deleteCache);

  CHelper_libXBMC_addon* m_addonHelper;
  std::string m_cachePath;
  void* m_streamHandle;
  void* m_cacheReadHandle;
  void* m_cacheWriteHandle;
  PLATFORM::CMutex m_mutex;
};
