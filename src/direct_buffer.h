// The live-stream buffer that reads the network through the host's file layer, on demand.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

#include "input_buffer.h"
#include "platform.h"

class CHelper_libXBMC_addon;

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

  // One host read, straight into `buffer`; reads of one handle never overlap. A count above
  // `size` (a failed read, as the host's unsigned count carries it) reads as 0.
  uint32_t Read(unsigned char* buffer, uint32_t size);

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
  void Close() override;

 private:
  std::shared_ptr<HostStream> CurrentStream();

  CHelper_libXBMC_addon* m_addonHelper;
  // Guards the pointer only; never held across a host call.
  PLATFORM::CMutex m_mutex;
  std::shared_ptr<HostStream> m_streamHandle;
};
