/*
 * Writes log lines to a sink or standard error, and turns request parameters into text for them.
 * Request and Error both end in Write, whose mutex keeps lines from different threads apart.
 */
#include "request_log.h"

#include <iostream>
#include <set>

RequestLog::RequestLog(bool quiet, Sink sink) : m_quiet(quiet), m_sink(std::move(sink)) {}

void RequestLog::Request(const std::string& line) {
  if (!m_quiet) {
    Write(line);
  }
}

void RequestLog::Error(const std::string& line) {
  Write(line);
}

void RequestLog::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_sink) {
    // The sink runs under the lock, so it must not log through this object: the mutex isn't
    // recursive.
    m_sink(line);
  } else {
    std::cerr << "zarvo-emulator: " << line << std::endl;
  }
}

std::string DescribeParams(const QueryParams& params) {
  static const std::set<std::string> kSecret = {"pass", "password", "sid", "token", "ZSID"};
  const size_t kLongest = 40;
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) {
      out += ' ';
    }
    out += name + '=';
    if (kSecret.count(name)) {
      out += "***";
    } else if (value.size() > kLongest) {
      out += value.substr(0, kLongest) + "...";
    } else {
      out += value;
    }
  }
  return out;
}
