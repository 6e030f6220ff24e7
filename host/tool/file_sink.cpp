#include "file_sink.h"

#include <errno.h>
#include <string.h>

#include "tool_error.h"

FileSink::FileSink(const std::string& path)
    : m_file(path == "-" ? stdout : fopen(path.c_str(), "wb")),
      m_owned(path != "-"),
      m_name(path == "-" ? "standard output" : path) {
  if (m_file == nullptr) {
    throw ToolError(kExitFailure, "cannot write " + path + ": " + strerror(errno));
  }
}

FileSink::~FileSink() {
  if (m_owned) {
    fclose(m_file);
  } else {
    fflush(m_file);
  }
}

bool FileSink::Write(const unsigned char* data, size_t size) {
  if (m_open && fwrite(data, 1, size, m_file) != size) {
    m_open = false;
    m_error = errno;
  }
  return m_open;
}
