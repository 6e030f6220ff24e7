// One open file of the in-process host's file layer: a local file or an HTTP stream.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

class HostFile {
 public:
  virtual ~HostFile() = default;
  // Bytes placed in `buffer`; 0 when nothing is available now.
  virtual unsigned int Read(void* buffer, int64_t size) = 0;
  // Bytes appended, or -1.
  virtual int Write(const void* buffer, int64_t size) = 0;
  // whence: 0 from the start, 1 from the current position, 2 from the end. -1 on failure.
  virtual int64_t Seek(int64_t offset, int whence) = 0;
  virtual int64_t GetPosition() = 0;
  virtual int64_t GetLength() = 0;
};

// A local file for reading; reads see bytes that another handle appends meanwhile.
std::unique_ptr<HostFile> OpenLocalFile(const std::string& path);

// A local file for writing, emptied first when `overwrite` is set.
std::unique_ptr<HostFile> OpenLocalFileForWrite(const std::string& path, bool overwrite);

// An http(s) stream; null unless the server answered 200.
std::unique_ptr<HostFile> OpenHttpStream(const std::string& url);

bool IsHttpUrl(const std::string& path);
