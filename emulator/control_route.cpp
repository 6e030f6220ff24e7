/*
 * Lets a client on the same machine arm faults, expire sessions or read the recorded API calls
 * while the server runs, through GET /control/<name>. HandleControl turns away other clients,
 * answers "requests" itself and passes the remaining names to Apply. The sentence Apply returns is
 * both the reply text and the sign of success: an empty one becomes status 400 with the usage
 * line. Changes go into the shared EmulatorState, where the API handler finds them.
 */
#include <httplib.h>

#include "emulator_state.h"
#include "http_routes.h"
#include "json_text.h"

namespace {

bool FromLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// False when the parameter is missing, is not a number or is negative. Zero passes, because n=0 is
// how an armed fault is switched off.
bool Number(const httplib::Request& req, const char* name, int64_t* value) {
  return req.has_param(name) && ParseDecimal(req.get_param_value(name), value) && *value >= 0;
}

std::string RequestsJson(const EmulatorState& state) {
  std::string out = "[";
  for (const std::string& function : state.Requests()) {
    // The opening bracket is one character, so a longer text means an item is already there and
    // needs a separator.
    if (out.size() > 1) {
      out += ", ";
    }
    AppendJsonString(out, function);
  }
  return out + "]\n";
}

// Arms the fault `name` from the query; returns what it did, or empty for a bad request.
std::string Apply(EmulatorState& state, const std::string& name, const httplib::Request& req) {
  int64_t n = 0;
  int64_t ms = 0;
  if (name == "fail503" && Number(req, "n", &n)) {
    state.faults.Fail503(static_cast<int>(n));
    return "the next " + std::to_string(n) + " API requests answer 503";
  }
  int64_t status = 0;
  // When a parameter fails its check, the name matches none of the later tests either and control
  // reaches the empty return, hence a 400.
  if (name == "failhttp" && Number(req, "n", &n) && Number(req, "status", &status) &&
      status >= 400 && status <= 599) {
    state.faults.FailHttp(static_cast<int>(n), static_cast<int>(status));
    return "the next " + std::to_string(n) + " API requests answer " + std::to_string(status);
  }
  if (name == "stall" && Number(req, "n", &n) && Number(req, "ms", &ms)) {
    state.faults.Stall(static_cast<int>(n), std::chrono::milliseconds(ms));
    return "the next " + std::to_string(n) + " API replies stall " + std::to_string(ms) + " ms";
  }
  if (name == "drop" && Number(req, "bytes", &n)) {
    state.faults.DropStreamsAfter(n);
    return n > 0 ? "live streams close after " + std::to_string(n) + " bytes"
                 : "live streams no longer drop";
  }
  if (name == "refuse" && Number(req, "on", &n)) {
    state.faults.RefuseStreams(n != 0);
    return n != 0 ? "the stream server answers 403" : "the stream server serves again";
  }
  if (name == "expire") {
    state.sessions.ExpireAll();
    return "every current session now answers error 11";
  }
  return "";
}

const char* const kUsage =
    "control: fail503?n=N  failhttp?n=N&status=S  stall?n=N&ms=MS  drop?bytes=N  refuse?on=0|1  "
    "expire  requests\n";

void HandleControl(EmulatorState& state, const httplib::Request& req, httplib::Response& res) {
  std::string name = req.matches[1];
  std::string line = "control " + name;
  if (!req.params.empty()) {
    line += " " + DescribeParams(req.params);
  }
  // Comes before Apply, so a refused client changes nothing.
  if (!FromLoopback(req.remote_addr)) {
    res.status = 403;
    res.set_content("control endpoints answer loopback clients only\n", "text/plain");
  } else if (name == "requests") {
    res.status = 200;
    res.set_content(RequestsJson(state), "application/json");
  } else {
    std::string done = Apply(state, name, req);
    res.status = done.empty() ? 400 : 200;
    res.set_content(done.empty() ? kUsage : "ok: " + done + "\n", "text/plain");
  }
  // Shared by all three branches, so refused and malformed requests are logged too.
  state.log.Request(line + " -> " + std::to_string(res.status));
}

}  // namespace

void InstallControlRoute(httplib::Server& server, EmulatorState& state) {
  server.Get(R"(/control/(\w*))", [&state](const httplib::Request& req, httplib::Response& res) {
    HandleControl(state, req, res);
  });
}
