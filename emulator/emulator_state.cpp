/*
 * Wires the shared parts together, keeps a mutex-guarded list of recorded function names and forms
 * the address that local clients use.
 */
#include "emulator_state.h"

// Members are built in the header's declaration order, which has to keep log and stop ahead of
// clips, as ClipCache holds references to both.
EmulatorState::EmulatorState(const EmulatorOptions& options)
    : options(options),
      log(options.quiet, options.logSink),
      catalogue(options.tvChannels, options.radioChannels, options.channelNames),
      guide(options.programmesPerDay, options.programmeTitles),
      sessions(std::chrono::seconds(options.sessionLifetimeSeconds)),
      api(Account{options.login, options.password}, catalogue, guide, sessions, tokens),
      clips(options.clipFolder, options.ffmpeg, log, stop) {
  if (options.tvChannels > Catalogue::kLastTvId) {
    log.Error("TV channel ids stop at " + std::to_string(Catalogue::kLastTvId) + "; the other " +
              std::to_string(options.tvChannels - Catalogue::kLastTvId) +
              " channels are served as radio channels");
  }
}

void EmulatorState::Record(const std::string& function) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back(function);
}

std::vector<std::string> EmulatorState::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::string EmulatorState::LocalHost() const {
  const std::string& bind = options.bindAddress;
  // A wildcard address is for listening, not for connecting, so IPv4 loopback replaces it.
  bool wildcard = bind.empty() || bind == "0.0.0.0" || bind == "::";
  std::string host = wildcard ? "127.0.0.1" : bind;
  // An IPv6 address needs brackets to keep its colons apart from the port: ::1 with port 8080
  // gives [::1]:8080.
  if (host.find(':') != std::string::npos) {
    host = "[" + host + "]";
  }
  return host + ":" + std::to_string(port);
}
