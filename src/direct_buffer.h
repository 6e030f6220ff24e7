// The live-stream buffers as the client sees them, and the one that reads the network directly.
#pragma once

#include <stdint.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "platform.h"

class CHelper_libXBMC_addon;

// A buffer could not open what it needs.
class InputBufferException : public std::exception {};

class InputBuffer {
 public:
  virtual ~InputBuffer() {}
  virtual int64_t GetLength() const = 0;
  virtual int64_t GetPosition() const = 0;
  virtual int32_t Read(unsigned char* buffer, uint32_t size) = 0;
  virtual int64_t Seek(int64_t position, int32_t whence) const = 0;
  virtual bool SwitchStream(const std::string& url) = 0;
  // The stream is being closed while a read may still hold the buffer: reads that wait return,
  // later ones answer 0 at once.
  virtual void Abandon() {}
};

// One open handle of the host's file layer, closed by whoever lets go of it last, so that a
// read blocked in the host keeps its handle while a switch or a close goes on without it.
class HostStream {
 public:
  // Null when the host cannot open `url`.
  static std::shared_ptr<HostStream> Open(CHelper_libXBMC_addon* addonHelper,
                                          const std::string& url);
  HostStream(CHelper_libXBMC_addon* addonHelper, void* handle)
      : m_addonHelper(addonHelper), m_handle(handle) {}
  ~HostStream();
  HostStream(const HostStream&) = delete;
  HostStream& operator=(const HostStream&) = delete;

  // One host read, straight into `buffer`; reads of one handle never overlap.
  unsigned int Read(unsigned char* buffer, uint32_t size);

 private:
  CHelper_libXBMC_addon* m_addonHelper;
  void* m_handle;
  std::mutex m_readMutex;
};

class DirectBuffer : public InputBuffer {
 public:
  DirectBuffer(CHelper_libXBMC_addon* addonHelper, const std::string& streamUrl);
  ~DirectBuffer() override;

  int64_t GetLength() const override;
  int64_t GetPosition() const override;
  int32_t Read(unsigned char* buffer, uint32_t size) override;
  int64_t Seek(int64_t position, int32_t whence) const override;
  bool SwitchStream(const std::string& url) override;
  void Abandon() override;

 private:
  std::shared_ptr<HostStream> CurrentStream();

  CHelper_libXBMC_addon* m_addonHelper;
  // Guards the pointer only; never held across a host call.
  PLATFORM::CMutex m_mutex;
  std::shared_ptr<HostStream> m_streamHandle;
};

// Waits up to `bound` for the stream readers that switches and closes left to end in the
// background; true when none remains. The add-on calls it before its helpers go away.
bool WaitForBackgroundReaders(std::chrono::milliseconds bound);
