// The gateway's HTTP paths and the checks every request passes first (method, Host, address,
// token).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "access_rules.h"
#include "gateway_options.h"
#include "viewer_book.h"

class HttpServer;
class ServedGuide;
class TunerPool;

struct GatewayContext {
  const GatewayOptions& options;
  ServedGuide& guide;
  TunerPool& tuners;
  std::function<void(const std::string&)> log;
  std::string deviceId;
  std::string deviceUuid;
  AccessRules access;
  ViewerBook viewers{};  // the addresses of who is watching what
  HttpServer* server = nullptr;
  int listenPort = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> viewersServed{0};
  std::atomic<int64_t> refused{0};
  std::atomic<int64_t> refusedHosts{0};
  std::atomic<int64_t> refusedAddresses{0};
  time_t startedAt = 0;
};

void InstallRoutes(HttpServer& server, GatewayContext& context);
