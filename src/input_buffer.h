// The live-stream buffers as the client sees them.
#pragma once

#include <stdint.h>

#include <chrono>
#include <exception>
#include <string>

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
  // later ones answer 0 at once, and the buffer's own threads are told to stop (its destructor
  // waits for them).
  virtual void Close() {}
  // Once closed: waits until no thread of the buffer is inside the host's file layer (where
  // destroying the buffer would wait for the host), or `deadline`; true when none is.
  virtual bool LeaveHost(std::chrono::steady_clock::time_point /*deadline*/) { return true; }
};
