// Everything a running stand-in keeps, shared by its request handlers. Built once per
// ZarvoEmulator and kept across Start/Stop, so faults can be armed before the first Start.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "api_service.h"
#include "catalogue.h"
#include "clip_cache.h"
#include "faults.h"
#include "guide.h"
#include "request_log.h"
#include "sessions.h"
#include "stop_signal.h"
#include "ts_file_loop.h"
#include "zarvo_emulator.h"

class EmulatorState {
 public:
  explicit EmulatorState(const EmulatorOptions& options);

  void Record(const std::string& function);
  std::vector<std::string> Requests() const;
  // "host:port" as a client on this machine reaches the stand-in.
  std::string LocalHost() const;

  const EmulatorOptions options;
  RequestLog log;
  const Catalogue catalogue;
  const Guide guide;
  SessionStore sessions;
  StreamTokens tokens;
  Faults faults;
  ApiService api;
  StopSignal stop;
  ClipCache clips;
  TsFileInfo tsFile;  // empty path: generated streams
  int port = 0;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
};
