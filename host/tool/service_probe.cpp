/*
 * Asks the service over HTTP and sorts each outcome into a ProbeAnswer kind, which is then worded
 * for the user. Call runs Get for the transfer, parses the body, and looks for an error reply or,
 * after a login, a session. The session cookie is the shared state: a login sets it, later
 * requests send it, and the destructor logs out if it is there. LoginFailure drives the whole path
 * once and turns the answer into a ToolError with a fitting exit code.
 */
#include "service_probe.h"

#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <memory>

#include "service_address.h"
#include "tool_error.h"
#include "tool_log.h"
#include "utf8_text.h"

namespace {

using Clock = std::chrono::steady_clock;

const long kConnectSeconds = 5;
// Limits the whole transfer, connecting included, so a slow connect of 4 s leaves 6 s for the
// answer.
const long kAnswerSeconds = 10;
// Far above any error reply or login answer; the probe never needs a whole catalogue.
const size_t kBodyLimit = 1 << 20;

// Receives the body piece by piece. The full size is returned even when part is dropped, since
// libcurl takes any other count for a write error and aborts. With 10 bytes of room and a piece of
// 100, 10 are kept and 100 returned.
size_t Keep(char* data, size_t size, size_t count, void* context) {
  auto* body = static_cast<std::string*>(context);
  size_t bytes = size * count;
  if (body->size() < kBodyLimit)
    body->append(data, std::min(bytes, kBodyLimit - body->size()));
  return bytes;
}

std::string Escaped(CURL* curl, const std::string& text) {
  char* escaped = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
  // A failed escape yields an empty string; curl_free accepts the null pointer.
  std::string result = escaped != nullptr ? escaped : "";
  curl_free(escaped);
  return result;
}

bool ParseJson(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Nesting past the reader's limit throws: that reply is as unreadable as any other.
  try {
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception&) {
    // Clears whatever was parsed before the throw, so the caller does not see half a reply.
    root = Json::Value();
    return false;
  }
}

}  // namespace

std::string MemberText(const Json::Value& object, const char* name) {
  if (!object.isObject() || !object.isMember(name))
    return "";
  const Json::Value& member = object[name];
  // Null, arrays and objects give empty text; asString would throw on the latter two. Numbers are
  // let through, so a numeric session id works as well.
  return member.isString() || member.isNumeric() || member.isBool() ? member.asString() : "";
}

ServiceProbe::ServiceProbe() : m_apiBase(ZarvoApiBase()) {
  size_t path = m_apiBase.find('/', m_apiBase.find("://") + 3);
  m_origin = path == std::string::npos ? m_apiBase : m_apiBase.substr(0, path);
}

ServiceProbe::~ServiceProbe() {
  // The outcome is ignored, as nobody is left to report it to.
  if (!m_cookie.empty())
    Call("logout");
}

// Does one GET and judges the transfer and the HTTP status, not the content. The answer starts as
// kOk and keeps that kind only for status 200. body must not be null, since Keep writes through
// it.
ProbeAnswer ServiceProbe::Get(const std::string& function, const Params& params,
                              std::string* body) {
  ProbeAnswer answer;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    answer.kind = ProbeAnswer::kUnreachable;
    answer.detail = "no HTTP transfer could be set up";
    return answer;
  }
  std::string url = m_apiBase + function;
  // The first parameter follows "?", the others "&". The map sorts by name, so a login's query has
  // "login" before "pass".
  char separator = '?';
  for (const auto& [name, value] : params) {
    url += separator + Escaped(curl.get(), name) + "=" + Escaped(curl.get(), value);
    separator = '&';
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, body);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kAnswerSeconds);
  // Keeps libcurl from using signals for its time-outs, which could get in the way of the tool's
  // own signal handling.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  if (!m_cookie.empty())
    curl_easy_setopt(curl.get(), CURLOPT_COOKIE, m_cookie.c_str());
  Clock::time_point start = Clock::now();
  CURLcode result = curl_easy_perform(curl.get());
  // Read after failed transfers too; it is 0 when no response came.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.httpStatus);
  std::string outcome =
      result != CURLE_OK ? curl_easy_strerror(result) : "HTTP " + std::to_string(answer.httpStatus);
  // The URL passes through RedactUrl because a login's query holds the password.
  Trace("service check: GET " + RedactUrl(url) + " -> " + outcome, Clock::now() - start);
  // A time-out gets its own kind and no detail; Describe states the limit in seconds instead.
  if (result == CURLE_OPERATION_TIMEDOUT) {
    answer.kind = ProbeAnswer::kTimedOut;
  } else if (result != CURLE_OK) {
    answer.kind = ProbeAnswer::kUnreachable;
    answer.detail = curl_easy_strerror(result);
  } else if (answer.httpStatus != 200) {
    answer.kind = ProbeAnswer::kHttpStatus;
  }
  return answer;
}

ProbeAnswer ServiceProbe::Call(const std::string& function, const Params& params,
                               Json::Value* reply) {
  std::string body;
  ProbeAnswer answer = Get(function, params, &body);
  // Later checks need a body that came with status 200, so a failed transfer is returned as it is.
  if (answer.kind != ProbeAnswer::kOk)
    return answer;
  Json::Value root;
  if (!ParseJson(body, root)) {
    answer.kind = ProbeAnswer::kNotJson;
    return answer;
  }
  // An error reply arrives with status 200 too, so it shows only in the body. A code that is
  // missing or no integer becomes 0.
  if (root.isObject() && root.isMember("error")) {
    const Json::Value& error = root["error"];
    answer.kind = ProbeAnswer::kApiError;
    answer.errorCode = error.isObject() && error["code"].isInt() ? error["code"].asInt() : 0;
    answer.detail = MemberText(error, "message");
    return answer;
  }
  if (function == "login") {
    std::string sid = MemberText(root, "sid");
    std::string name = MemberText(root, "sid_name");
    // Both parts are needed, because the service names the cookie itself. Without them nothing is
    // stored, and no logout follows.
    if (sid.empty() || name.empty()) {
      answer.kind = ProbeAnswer::kNoSession;
      return answer;
    }
    m_cookie = name + "=" + sid;
  }
  if (reply != nullptr)
    *reply = std::move(root);
  return answer;
}

ProbeAnswer ServiceProbe::Login(const std::string& login, const std::string& password) {
  // An old session is forgotten first, so it is not sent with the new login and does not remain if
  // that login fails.
  m_cookie.clear();
  return Call("login", {{"login", login}, {"pass", password}});
}

std::string ServiceProbe::Describe(const std::string& function, const ProbeAnswer& answer) const {
  std::string service = "the Zarvo.TV service at " + m_origin;
  switch (answer.kind) {
    case ProbeAnswer::kOk:
      return service + " answered " + function + " normally";
    case ProbeAnswer::kUnreachable:
      return "cannot reach " + service + " (" + answer.detail + ")";
    case ProbeAnswer::kTimedOut:
      return service + " did not answer " + function + " within " + std::to_string(kAnswerSeconds) +
             " s";
    case ProbeAnswer::kHttpStatus:
      return service + " answers HTTP " + std::to_string(answer.httpStatus) + " to " + function;
    case ProbeAnswer::kNotJson:
      return service + " answers " + function + " with something that is not JSON";
    case ProbeAnswer::kNoSession:
      return service + " answers " + function + " without a session";
    // The one kind that leaves the switch; the wording below depends on whether a login or another
    // function met the error.
    case ProbeAnswer::kApiError:
      break;
  }
  std::string verb = function == "login" ? " refused " : " failed ";
  return service + verb + function + ": " + DescribeErrorReply(answer);
}

std::string DescribeErrorReply(const ProbeAnswer& answer) {
  return "error " + std::to_string(answer.errorCode) +
         (answer.detail.empty() ? "" : " (" + OneLine(answer.detail) + ")");
}

std::string DescribePvrError(int error) {
  static const char* const kNames[] = {
      "no error", "unknown error",   "not implemented",    "server error",      "server time-out",
      "rejected", "already present", "invalid parameters", "recording running", "failed"};
  // The codes run downwards from 0, so the sign is turned to get the index: -3 picks "server
  // error". The range test keeps the index within the ten names.
  std::string name = error <= 0 && error >= -9 ? kNames[-error] : "unknown error";
  return std::to_string(error) + " (" + name + ")";
}

ToolError LoginFailure(const std::string& login, const std::string& password) {
  // Lives until the function returns, so a session granted here is logged out by its destructor.
  ServiceProbe probe;
  ProbeAnswer answer = probe.Login(login, password);
  switch (answer.kind) {
    case ProbeAnswer::kApiError:
      return ToolError(kExitLoginRefused, "the Zarvo.TV service at " + probe.Origin() +
                                              " refused the login of \"" + login +
                                              "\": " + DescribeErrorReply(answer) +
                                              "; check --login and the password");
    // The service accepts the login now, so the account is not to blame, and the message advises
    // another try.
    case ProbeAnswer::kOk:
      return ToolError(kExitServiceFailed,
                       "the add-on's login failed, yet " + probe.Origin() +
                           " granted the same login a moment later: a passing fault of the "
                           "service; try again");
    // The service gave no usable verdict on the login, so the exit code blames the service and
    // Describe tells what happened.
    default:
      return ToolError(kExitServiceFailed, probe.Describe("login", answer));
  }
}
