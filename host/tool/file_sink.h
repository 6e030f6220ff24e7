// Where `play` writes the stream: a file, or standard output for a player reading a pipe.
#pragma once

#include <stdio.h>

#include <string>

#include "stream_pump.h"

class FileSink : public ByteSink {
 public:
  // "-" is standard output. Throws ToolError when the file cannot be created.
  explicit FileSink(const std::string& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool Write(const unsigned char* data, size_t size) override;
  // False once a write failed: the reader of a pipe went away, or the disk is full.
  bool IsOpen() const { return m_open; }
  // Why the last write failed.
  int Error() const { return m_error; }
  bool IsStandardOutput() const { return !m_owned; }
  // "standard output" or the path, for messages.
  const std::string& Name() const { return m_name; }

 private:
  FILE* m_file;
  bool m_owned;
  bool m_open = true;
  int m_error = 0;
  std::string m_name;
};
