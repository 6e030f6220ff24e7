// What `pvr-host serve` is told: where to listen, how many tuners, the guide's span, the
// access token, the add-on and the account it logs in with.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct AccountSettings {
  std::string login;
  std::string password;
  bool timeshift = false;
  bool favorites = true;
  int streamer = 0;  // the service's stream server (1 = the first); 0 keeps the account's
};

struct GatewayOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: a free one
  int tuners = 2;
  int guideDays = 7;
  std::string token;  // empty: no token asked for
  // Networks let in without the token ("192.168.1.0/24"); loopback always is.
  std::vector<std::string> allow;
  // "http://tv.home:8089": the base of the URLs handed out; empty: the address listened on.
  std::string publicUrl;
  int maxConnections = 512;  // requests and viewers answered at once
  int headDeadlineMs = 10000;
  std::string addonLibrary;
  std::string helperDir;
  std::string workerPath;  // the tuner worker executable
  AccountSettings account;
  int guideRefreshSeconds = 3600;
  // HDHomeRun's UDP discovery, answered when listening beyond loopback (hdhr_discovery.h).
  bool discovery = true;
  int discoveryPort = 65001;
  // Where log lines go (one line each, no newline); standard error when empty.
  std::function<void(const std::string&)> log;
};
