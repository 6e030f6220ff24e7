// The service's API functions: what each one answers for its parameters and session.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "catalogue.h"
#include "guide.h"
#include "request_log.h"
#include "sessions.h"

namespace api_error {
const int kUnknownFunction = 2;
const int kBadParameter = 3;
const int kUnknownChannel = 4;
const int kSessionRejected = 11;  // the add-on logs in again on this one
const int kWrongAccount = 12;
}  // namespace api_error

struct ApiRequest {
  std::string function;
  QueryParams params;
  std::string cookie;      // the Cookie header as sent
  std::string streamHost;  // "host:port" that stream addresses are handed out with
};

struct ApiReply {
  std::string body;
  int errorCode = 0;  // 0 when the function succeeded
  std::string note;   // why it failed, for the log; never a secret
};

struct Account {
  std::string login;
  std::string password;
};

class ApiService {
 public:
  static constexpr const char* kSessionCookie = "ZSID";

  ApiService(Account account, const Catalogue& catalogue, const Guide& guide,
             SessionStore& sessions, StreamTokens& tokens);

  ApiReply Call(const ApiRequest& request);
  int StreamerId() const { return m_streamer; }

 private:
  using Handler = ApiReply (ApiService::*)(const ApiRequest&);
  struct Function {
    Handler handler;
    bool needsSession;
  };

  ApiReply Login(const ApiRequest& request);
  ApiReply Logout(const ApiRequest& request);
  ApiReply Settings(const ApiRequest& request);
  ApiReply SettingsSet(const ApiRequest& request);
  ApiReply ChannelList(const ApiRequest& request);
  ApiReply Epg3(const ApiRequest& request);
  ApiReply Epg(const ApiRequest& request);
  ApiReply GetUrl(const ApiRequest& request);
  ApiReply Favorites(const ApiRequest& request);

  ApiReply CheckSession(const ApiRequest& request);
  bool ChannelParam(const ApiRequest& request, int* id, ApiReply* error) const;

  Account m_account;
  const Catalogue& m_catalogue;
  const Guide& m_guide;
  SessionStore& m_sessions;
  StreamTokens& m_tokens;
  std::atomic<int> m_streamer{1};
  std::map<std::string, Function> m_functions;
};

// Whole decimal text only (an optional minus, at most 18 digits): "12abc" is refused.
bool ParseDecimal(const std::string& text, int64_t* value);

// The value of cookie `name` in a Cookie header ("a=1; b=2"), empty when absent.
std::string CookieValue(const std::string& header, const std::string& name);
