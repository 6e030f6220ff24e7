// The live-stream buffer that hands the stream on as it comes, keeping nothing. The add-on
// fetches the stream itself (as the timeshift recorder does), not through the host's file layer:
// a close, a switch or the add-on's end then cuts a read or an open that waits on the source
// short at once, where a read inside the host would return only when the host's does.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

#include "input_buffer.h"
#include "platform.h"

class CHelper_libXBMC_addon;
class StreamCancel;
class StreamTransfer;

class DirectBuffer : public InputBuffer {
 public:
  // `cancel`, when given, can cut the opening of the stream short.
  DirectBuffer(CHelper_libXBMC_addon* addonHelper, const std::string& streamUrl,
               StreamCancel* cancel = nullptr);
  ~DirectBuffer() override;

  int64_t GetLength() const override;
  int64_t GetPosition() const override;
  int32_t Read(unsigned char* buffer, uint32_t size) override;
  int64_t Seek(int64_t position, int32_t whence) const override;
  bool SwitchStream(const std::string& url) override;
  void Close() override;

 private:
  // One open stream, let go of by whoever holds it last, so that a read still inside it keeps
  // it while a switch or a close goes on without it.
  struct Source;
  std::shared_ptr<Source> Open(const std::string& url);
  std::shared_ptr<Source> CurrentStream();

  StreamCancel* m_cancel;
  // Guards what follows; never held across a wait.
  PLATFORM::CMutex m_mutex;
  bool m_closed = false;
  // Counts switches: a switch overtaken by a later one leaves the stream to it.
  uint64_t m_tune = 0;
  std::shared_ptr<Source> m_streamHandle;
  // The source a switch is opening, so that a close or a later switch can cut it short.
  std::shared_ptr<Source> m_opening;
};
