// ZarvoTV's session: construction and destruction, the API gate, login, logout and the
// account's stream server.
#include "zarvo_tv.h"

#include <utility>

#include "helpers.h"
#include "http_transport.h"
#include "json_reply.h"
#include "service_address.h"

namespace {

// The service's error code for a session cookie it no longer accepts.
const int kSessionExpired = 11;

// The session goes into every request's cookie header as it is: a line break, a ';' or another
// control character would let a reply add headers or cookies of its own.
bool IsSafeCookieText(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == ';')
      return false;
  }
  return true;
}

// Marks a login in progress for as long as it lasts.
class LoginScope {
 public:
  explicit LoginScope(bool& flag) : m_flag(flag) { m_flag = true; }
  ~LoginScope() { m_flag = false; }
  LoginScope(const LoginScope&) = delete;
  LoginScope& operator=(const LoginScope&) = delete;

 private:
  bool& m_flag;
};

}  // namespace

ZarvoTV::ZarvoTV(CHelper_libXBMC_addon* addonHelper, const std::string& login,
                 const std::string& password)
    : m_addonHelper(addonHelper), m_login(login), m_password(password) {
  if (!Login(m_login, m_password))
    throw AuthFailedException();
  LoadSettings();
}

ZarvoTV::~ZarvoTV() {
  try {
    Logout();
  } catch (...) {
    // Out of memory while saying goodbye: the session simply expires on the service's side.
  }
}

size_t ZarvoTV::CurlWriteData(void* data, size_t size, size_t count, void* userdata) {
  const size_t length = size * count;
  try {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), length);
  } catch (...) {
    return 0;  // a short count ends the transfer, which then yields no reply
  }
  return length;
}

std::string ZarvoTV::SendHttpRequest(const std::string& url, const ParamList& cookies) const {
  return HttpGet(url, CookieText(cookies));
}

std::string ZarvoTV::CallApiFunction(const std::string& name, const ParamList& params) {
  Json::Value root;
  std::string text;
  CallApiFunction(name, params, root, &text);
  return text;
}

bool ZarvoTV::CallApiFunction(const std::string& name, const ParamList& params, Json::Value& root,
                              std::string* text) {
  const std::string url = ZarvoApiBase() + name + QueryText(params);
  std::string reply = SendHttpRequest(url, m_sessionCookies);
  bool isJson = ParseJsonReply(reply, root);
  // A login's own reply never starts a renewal, so renewals cannot nest.
  if (isJson && !m_loginInProgress &&
      JsonInt(JsonMember(JsonMember(root, "error"), "code"), 0) == kSessionExpired) {
    Login(m_login, m_password);
    reply = SendHttpRequest(url, m_sessionCookies);
    isJson = ParseJsonReply(reply, root);
  }
  if (text != nullptr)
    *text = std::move(reply);
  return isJson;
}

bool ZarvoTV::Login(const std::string& login, const std::string& password) {
  m_sessionCookies.clear();
  ParamList params;
  params["login"] = login;
  params["pass"] = password;

  Json::Value root;
  bool isJson;
  {
    LoginScope scope(m_loginInProgress);
    isJson = CallApiFunction("login", params, root);
  }
  if (!isJson)
    return false;

  const std::string sid = JsonText(JsonMember(root, "sid"));
  const std::string sidName = JsonText(JsonMember(root, "sid_name"));
  if (sid.empty() || sidName.empty() || !IsSafeCookieText(sid) || !IsSafeCookieText(sidName))
    return false;
  m_sessionCookies[sidName] = sid;
  return true;
}

void ZarvoTV::Logout() {
  CallApiFunction("logout", ParamList());
}

void ZarvoTV::LoadSettings() {
  Json::Value root;
  if (!CallApiFunction("settings", ParamList(), root))
    return;
  m_streamerId = ::stoi(JsonText(JsonMember(JsonMember(root, "settings"), "streamer")));
}

void ZarvoTV::SetStreamerId(int32_t streamerId) {
  if (streamerId == m_streamerId)
    return;
  m_streamerId = streamerId;
  ParamList params;
  params["streamer"] = to_string(streamerId);
  CallApiFunction("settings_set", params);
}
