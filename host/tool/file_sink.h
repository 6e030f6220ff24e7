// Where `play` writes the stream: a file, or standard output for a player reading a pipe. Only
// whole transport packets are written, so the output ends on a packet boundary however pvr-host
// ends, a forced exit on a signal included.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "stream_pump.h"

class ForcedExitStep;

class FileSink : public ByteSink {
 public:
  // "-" is standard output. Throws ToolError when the file cannot be created.
  explicit FileSink(const std::string& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool Write(const unsigned char* data, size_t size) override;
  // False once a write failed: the reader of a pipe went away, or the disk is full.
  bool IsOpen() const;
  // Why the last write failed.
  int Error() const;
  bool IsStandardOutput() const { return !m_owned; }
  // "standard output" or the path, for messages.
  const std::string& Name() const { return m_name; }

 private:
  // Stops all writing: after this nothing more reaches the output.
  void Seal();

  int m_fd;
  bool m_owned;
  std::string m_name;
  mutable std::timed_mutex m_mutex;  // guards everything below; held across a write
  std::string m_partial;             // the start of a packet not yet whole
  bool m_open = true;
  int m_error = 0;
  std::unique_ptr<ForcedExitStep> m_forcedExit;
};
