/*
 * Writes notes and timed traces to standard error, as far as one verbosity level shared by the
 * whole process allows. Note and Trace print their text as it is given; hiding secret values in a
 * URL is a separate step, RedactUrl, which the caller has to take first.
 */
#include "tool_log.h"

#include <iostream>

#include "human_format.h"

namespace {

Verbosity g_verbosity = Verbosity::kNormal;

bool IsSecretName(const std::string& name) {
  // The comparison is exact, letter case included.
  return name == "pass" || name == "password" || name == "sid" || name == "token" || name == "ZSID";
}

}  // namespace

void SetVerbosity(Verbosity verbosity) {
  g_verbosity = verbosity;
}

bool IsVerbose() {
  return g_verbosity == Verbosity::kVerbose;
}

bool IsQuiet() {
  return g_verbosity == Verbosity::kQuiet;
}

void Note(const std::string& text) {
  if (!IsQuiet())
    std::cerr << "pvr-host: " << text << std::endl;
}

void Trace(const std::string& text, std::chrono::steady_clock::duration took) {
  if (IsVerbose()) {
    std::cerr << "pvr-host: [" << FormatSeconds(std::chrono::duration<double>(took).count()) << "] "
              << text << std::endl;
  }
}

std::string RedactUrl(const std::string& url) {
  size_t query = url.find('?');
  if (query == std::string::npos)
    return url;
  std::string out = url.substr(0, query + 1);
  size_t at = query + 1;
  // The test is <= so that a URL ending in "?" or "&" runs once more with an empty pair and leaves
  // through the break; substr accepts a start equal to the size.
  while (at <= url.size()) {
    size_t end = url.find_first_of("&", at);
    if (end == std::string::npos)
      end = url.size();
    std::string pair = url.substr(at, end - at);
    // The first "=" ends the name, so a value that holds another one is hidden whole: "token=a=b"
    // becomes "token=***".
    size_t equals = pair.find('=');
    if (equals != std::string::npos && IsSecretName(pair.substr(0, equals)))
      pair = pair.substr(0, equals + 1) + "***";
    out += pair;
    if (end == url.size())
      break;
    out += '&';
    at = end + 1;
  }
  return out;
}
