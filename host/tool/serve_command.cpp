// serve: the add-on as a local IPTV gateway for other players (M3U, XMLTV, HDHomeRun, streams).
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "access_rules.h"
#include "commands.h"
#include "gateway.h"
#include "interrupt.h"
#include "private_temp.h"
#include "service_probe.h"
#include "session_options.h"
#include "tool_error.h"
#include "worker_process.h"

namespace {

// An address as a URL's host: IPv6 in brackets.
std::string UrlHost(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

const int kDefaultPort = 8089;

// Looks beside the running executable, so the current folder does not matter. If the link cannot
// be read, the bare name is returned.
std::string TunerWorkerPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0)
    return "pvr-host-tuner";
  // readlink writes no terminating zero; the size passed to it left one byte free for this.
  path[length] = '\0';
  return (std::filesystem::path(path).parent_path() / "pvr-host-tuner").string();
}

// "ADDR:PORT", "ADDR", ":PORT" or "[V6ADDR]:PORT".
void ParseListen(const std::string& text, std::string& address, int& port) {
  // Text without a colon or bracket is an address alone, and portText stays empty.
  std::string host = text, portText;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos)
      throw UsageError("--listen: no ] after the IPv6 address in \"" + text + "\"");
    // The brackets are dropped: "[::1]:9000" gives the address "::1" and the port text "9000".
    // RunServe puts brackets back when it prints the address.
    host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':')
      portText = text.substr(close + 2);
  } else if (text.find(':') != std::string::npos) {
    host = text.substr(0, text.rfind(':'));
    portText = text.substr(text.rfind(':') + 1);
  }
  // Missing parts leave the caller's values alone, so ":9000" changes the port only and empty text
  // changes nothing.
  if (!host.empty())
    address = host;
  if (!portText.empty()) {
    double value = 0;
    // The range is tested before the cast, which keeps the cast within int. A fraction such as
    // 80.5 fails the last test, as 80 differs from it. Port 0 is accepted.
    if (!ParseNumber(portText, value) || value < 0 || value > 65535 || value != (int)value)
      throw UsageError("--listen wants ADDR:PORT with a port from 0 to 65535, not \"" + text +
                       "\"");
    port = static_cast<int>(value);
  }
}

// Picks the exit code by the kind of failure. A failed login is tried once more by LoginFailure to
// learn the reason from the service; the other cases carry the gateway's own text.
ToolError StartFailure(const Gateway& gateway, const std::string& login,
                       const std::string& password) {
  switch (gateway.Failure()) {
    case GatewayFailure::kLoginFailed:
      return LoginFailure(login, password);
    case GatewayFailure::kNoChannels:
      return ToolError(kExitNotFound, gateway.Error());
    case GatewayFailure::kBadOptions:
      return UsageError(gateway.Error());
    default:
      return ToolError(kExitFailure, gateway.Error());
  }
}

}  // namespace

int RunServe(const ParsedArgs& args) {
  // The gateway's add-on instances keep their files under TMPDIR: an unusable one is told now.
  { PrivateTempDir usable; }
  GatewayOptions options;
  options.port = kDefaultPort;
  ParseListen(args.Text("--listen"), options.address, options.port);
  options.tuners = static_cast<int>(args.Integer("--tuners", 2, 1, 32));
  options.guideDays = static_cast<int>(args.Integer("--guide-days", 7, 1, 14));
  options.token = args.Text("--token");
  if (args.Has("--token") && options.token.empty())
    throw UsageError("--token wants a value");
  options.allow = args.Texts("--allow");
  options.publicUrl = args.Text("--public-url");
  options.maxConnections = static_cast<int>(args.Integer("--max-connections", 512, 1, 8192));
  options.discovery = !args.Has("--no-discovery");
  AddonLocation location = LocationFromArgs(args);
  options.addonLibrary = location.library;
  options.helperDir = location.helpers;
  options.workerPath = TunerWorkerPath();
  AddonSettings settings = SettingsFromArgs(args, location);
  options.account = AccountSettings{settings.login, settings.password, settings.timeshift,
                                    settings.favorites, settings.streamer};

  // Leaving past the grace after a signal, no tuner worker is left behind.
  ForcedExitStep killWorkers([] { KillEveryWorker(); });
  Gateway gateway(options);
  if (!gateway.Start())
    throw StartFailure(gateway, settings.login, settings.password);
  std::string base = "http://" +
                     (options.address.find(':') != std::string::npos ? "[" + options.address + "]"
                                                                     : options.address) +
                     ":" + std::to_string(gateway.Port());
  std::string handedOut = base;
  if (!options.publicUrl.empty())
    handedOut = options.publicUrl.back() == '/'
                    ? options.publicUrl.substr(0, options.publicUrl.size() - 1)
                    : options.publicUrl;
  std::string token = options.token.empty() ? "" : "?token=YOUR_TOKEN";
  // Listening on every address: "0.0.0.0" is no address to paste into a player, so the line
  // names the machine's own.
  std::string reachable;
  bool anyV4 = options.address == "0.0.0.0", anyV6 = options.address == "::";
  if (anyV4 || anyV6) {
    std::string port = std::to_string(gateway.Port());
    std::vector<std::string> addresses = ReachableAddresses(anyV6);
    if (options.publicUrl.empty() && !addresses.empty())
      handedOut = "http://" + UrlHost(addresses.front()) + ":" + port;
    for (const std::string& address : addresses)
      reachable += (reachable.empty() ? "" : ", ") +
                   ("http://" + UrlHost(address) + ":" + port + "/playlist.m3u" + token);
    if (!reachable.empty())
      reachable = "pvr-host: players reach it at " + reachable + "\n";
  }
  // One write: std::cerr sends each piece on its own, and whoever waits for this line (a script,
  // the tests) could read "serving on " before the address.
  std::string line = "pvr-host: serving on " + base + "/ with " + std::to_string(options.tuners) +
                     " tuners; playlist " + handedOut + "/playlist.m3u" + token + ", guide " +
                     handedOut + "/epg.xml" + token + "; Ctrl-C or SIGTERM stops\n" + reachable;
  if (!gateway.DiscoveryNote().empty())
    line += "pvr-host: " + gateway.DiscoveryNote() + "\n";
  std::cerr << line << std::flush;
  // Stopping the tuners and logging each out takes a while; the signal is how serve ends.
  SetShutdownGrace(15);
  Interruption().Wait();
  SignalIsNormalEnd();
  gateway.Stop();
  return kExitOk;
}
