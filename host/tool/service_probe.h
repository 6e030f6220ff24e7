// The add-on tells its host only that something failed. To tell the user what, pvr-host asks
// the service itself the same questions, with the same account, and reports the answer: no
// answer at all, an HTTP status, a time-out, a reply that is not JSON, or an error reply with
// its code and message.
#pragma once

#include <json/value.h>

#include <map>
#include <string>

#include "tool_error.h"

struct ProbeAnswer {
  enum Kind { kOk, kUnreachable, kTimedOut, kHttpStatus, kNotJson, kApiError, kNoSession };
  Kind kind = kOk;
  long httpStatus = 0;
  int errorCode = 0;
  std::string detail;  // the transfer library's words, or the service's error message
};

class ServiceProbe {
 public:
  using Params = std::map<std::string, std::string>;

  // The service where the add-on finds it (ZARVO_API_URL, read now, as the add-on reads it).
  ServiceProbe();
  // Logs out if it logged in.
  ~ServiceProbe();
  ServiceProbe(const ServiceProbe&) = delete;
  ServiceProbe& operator=(const ServiceProbe&) = delete;

  // kOk with a session kept for the calls after it; kNoSession for a reply without one.
  ProbeAnswer Login(const std::string& login, const std::string& password);
  // `reply`, when given, gets the parsed reply of a kOk answer.
  ProbeAnswer Call(const std::string& function, const Params& params = Params(),
                   Json::Value* reply = nullptr);

  // "the Zarvo.TV service at http://host refused login: error 12 (wrong login or password)".
  std::string Describe(const std::string& function, const ProbeAnswer& answer) const;
  // "http://host:port": the service's address without its API path.
  const std::string& Origin() const { return m_origin; }

 private:
  ProbeAnswer Get(const std::string& function, const Params& params, std::string* body);

  std::string m_apiBase;
  std::string m_origin;
  std::string m_cookie;  // "name=value" once logged in
};

// Why the add-on's login failed, as the service answers the same login now: a refused login
// (exit 3) or a service that fails (exit 4). A session it gets is logged out again.
ToolError LoginFailure(const std::string& login, const std::string& password);

// "error 12 (wrong login or password)": the code and message of a kApiError answer.
std::string DescribeErrorReply(const ProbeAnswer& answer);
// "-3 (server error)": a PVR error code as the add-on answered it.
std::string DescribePvrError(int error);

// A member of a reply object as text (a number as its digits); empty when missing or not plain.
std::string MemberText(const Json::Value& object, const char* name);
