// The stand-in's log: one line per request on standard error (or a sink the embedder gives).
// Secrets never reach it: parameter values that carry them are masked here.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

using QueryParams = std::multimap<std::string, std::string>;

class RequestLog {
 public:
  using Sink = std::function<void(const std::string&)>;
  RequestLog(bool quiet, Sink sink);

  void Request(const std::string& line);  // silent when quiet
  void Error(const std::string& line);    // always written

 private:
  void Write(const std::string& line);

  bool m_quiet;
  Sink m_sink;
  std::mutex m_mutex;
};

// "name=value name2=***": parameters for a log line, secrets masked, long values shortened.
std::string DescribeParams(const QueryParams& params);
