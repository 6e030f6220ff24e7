// The live-stream buffers as the client sees them, and the one that reads the network directly.
#pragma once

#include <stdint.h>

#include <exception>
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

 private:
  CHelper_libXBMC_addon* m_addonHelper;
  void* m_streamHandle;
  PLATFORM::CMutex m_mutex;
};
