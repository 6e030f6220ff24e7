/*
 * Registers the server's routes and answers the API route itself. HandleApi records the call, then
 * tries the armed faults in a fixed order: a failing status, a replaced reply, and last a stall on
 * the real reply. Delayed and replaced bodies go through SendStalled. The handlers hold a
 * reference to the EmulatorState, so it must outlive the server.
 */
#include "http_routes.h"

#include <httplib.h>

#include <cctype>
#include <cstring>

#include "emulator_state.h"

namespace {

const char* const kJson = "application/json; charset=utf-8";

// A 16x16 blue square: every channel's icon on the stand-in's web site.
const unsigned char kIcon[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x91, 0x68,
    0x36, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xd0, 0xca, 0xdf, 0x4f,
    0x12, 0x62, 0x18, 0xd5, 0x30, 0xaa, 0x61, 0xf8, 0x6a, 0x00, 0x00, 0x4c, 0xe2, 0x58, 0x10, 0x91,
    0x0f, 0x6f, 0xdf, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Stream addresses go out with the host the client used, when it is a plain host name.
std::string StreamHost(const httplib::Request& req, const EmulatorState& state) {
  std::string host = req.get_header_value("Host");
  // The header comes from the client and ends up in stream addresses, so it is used only if short
  // and made of host characters. "localhost:8080" and "[::1]:8080" pass; anything else falls back
  // to LocalHost().
  bool plain = !host.empty() && host.size() < 256;
  for (char c : host) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr(".-:[]", c));
  }
  return plain ? host : state.LocalHost();
}

// Headers go out at once; the body follows after the stall, or never when the stand-in stops.
void SendStalled(httplib::Response& res, std::string body, std::chrono::milliseconds stall,
                 const StopSignal& stop) {
  // The provider runs after the handler has returned, so it shares ownership of the text. `stop`
  // is held by reference and has to live as long.
  auto text = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(text->size(), kJson,
                           [text, stall, &stop](size_t offset, size_t, httplib::DataSink& sink) {
                             // The provider may be called again for the rest of the body, so only
                             // the call at offset 0 waits. Returning false gives up the response.
                             if (offset == 0 && !stop.SleepFor(stall)) {
                               return false;
                             }
                             return sink.write(text->data() + offset, text->size() - offset);
                           });
}

void HandleApi(EmulatorState& state, const httplib::Request& req, httplib::Response& res) {
  std::string function = req.matches[1];
  // Recorded ahead of the faults, so failed and replaced calls show up in /control/requests as
  // well.
  state.Record(function);
  std::string line = req.params.empty() ? function : function + " " + DescribeParams(req.params);
  if (state.faults.Take503()) {
    res.status = state.faults.FailStatus();
    res.set_content(res.status == 503 ? "Service Unavailable\n" : "Failed\n", "text/plain");
    state.log.Request(line + " -> " + std::to_string(res.status) + " (fault)");
    return;
  }
  std::string replaced;
  std::chrono::milliseconds replacedStall(0);
  // Returns before the real call, so a replaced function has no effect on sessions or tokens and
  // uses up no armed stall.
  if (state.faults.Replacement(function, &replaced, &replacedStall)) {
    state.log.Request(line + " -> 200, replaced reply (fault)");
    SendStalled(res, std::move(replaced), replacedStall, state.stop);
    return;
  }
  ApiRequest request{function, req.params, req.get_header_value("Cookie"), StreamHost(req, state)};
  ApiReply reply = state.api.Call(request);
  line += " -> 200";
  // An API error still goes out with HTTP status 200; the code and note are added only to the log
  // line here.
  if (reply.errorCode != 0) {
    line += ", error " + std::to_string(reply.errorCode) + " (" + reply.note + ")";
  }
  // Taken only once a real reply exists, so the count covers just those replies.
  std::chrono::milliseconds stall = state.faults.TakeStall();
  if (stall.count() > 0) {
    state.log.Request(line + ", body stalled " + std::to_string(stall.count()) + " ms (fault)");
    SendStalled(res, std::move(reply.body), stall, state.stop);
    return;
  }
  state.log.Request(line);
  res.set_content(reply.body, kJson);
}

}  // namespace

void InstallApiRoute(httplib::Server& server, EmulatorState& state) {
  server.Get(R"(/v2\.0/json/([^/]*))",
             [&state](const httplib::Request& req, httplib::Response& res) {
               HandleApi(state, req, res);
             });
}

void InstallRoutes(httplib::Server& server, EmulatorState& state) {
  InstallApiRoute(server, state);
  InstallStreamRoute(server, state);
  InstallControlRoute(server, state);
  // Any number gets the same picture, whether or not a channel has that id.
  server.Get(R"(/img/ico/\d+\.png)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(reinterpret_cast<const char*>(kIcon), sizeof kIcon, "image/png");
  });
  // Only unrouted paths: handlers answer their own errors with a body.
  server.set_error_handler([&state](const httplib::Request& req, httplib::Response& res) {
    // The empty body is what tells an unrouted path from a 404 a handler has already explained;
    // other statuses are left alone.
    if (res.status == 404 && res.body.empty()) {
      state.log.Request(req.method + " " + req.path + " -> 404 (no such path)");
      res.set_content("Not Found\n", "text/plain");
    }
  });
}
