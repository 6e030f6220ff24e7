// ZarvoTV's session: construction and destruction, the API gate, login and its single-flight
// renewal, logout and the account's stream server.
#include "zarvo_tv.h"

#include <chrono>
#include <utility>

#include "helpers.h"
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
  return HttpCollectReply(data, size, count, userdata);
}

void ZarvoTV::CancelRequests() {
  m_cancel.Cancel();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_changed.notify_all();
}

void ZarvoTV::ResumeRequests() {
  m_cancel.Resume();
}

std::string ZarvoTV::SendHttpRequest(const std::string& url, const ParamList& cookies) const {
  return HttpGet(url, CookieText(cookies), &m_cancel);
}

void ZarvoTV::SendHttpRequest(const std::string& url, const ParamList& cookies,
                              std::string& reply) const {
  HttpGet(url, CookieText(cookies), &m_cancel, reply);
}

std::string ZarvoTV::CallApiFunction(const std::string& name, const ParamList& params) {
  Json::Value root;
  std::string text;
  CallApiFunction(name, params, root, &text);
  return text;
}

ZarvoTV::Session ZarvoTV::CurrentSession() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Session{m_sessionCookies, m_sessionGeneration};
}

bool ZarvoTV::CallApiFunction(const std::string& name, const ParamList& params, Json::Value& root,
                              std::string* text, bool mayRenew) {
  const std::string url = ZarvoApiBase() + name + QueryText(params);
  std::string local;
  std::string& reply = text != nullptr ? *text : local;
  Session session = CurrentSession();
  SendHttpRequest(url, session.cookies, reply);
  bool isJson = ParseJsonReply(reply, root);
  if (mayRenew && isJson &&
      JsonInt(JsonMember(JsonMember(root, "error"), "code"), 0) == kSessionExpired) {
    RenewSession(session.generation);
    SendHttpRequest(url, CurrentSession().cookies, reply);
    isJson = ParseJsonReply(reply, root);
  }
  return isJson;
}

void ZarvoTV::RenewSession(uint64_t generation) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_sessionGeneration != generation)
    return;  // renewed since this caller's request went out
  if (m_loginRunning) {
    m_changed.wait_for(lock, kSharedWait, [&] {
      return !m_loginRunning || m_sessionGeneration != generation || m_cancel.IsCancelled();
    });
    return;
  }
  m_loginRunning = true;
  lock.unlock();
  try {
    Login(m_login, m_password);
  } catch (...) {
    lock.lock();
    m_loginRunning = false;
    m_changed.notify_all();
    throw;
  }
  lock.lock();
  m_loginRunning = false;
  m_changed.notify_all();
}

bool ZarvoTV::Login(const std::string& login, const std::string& password) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionCookies.clear();
  }
  ParamList params;
  params["login"] = login;
  params["pass"] = password;

  Json::Value root;
  const bool isJson = CallApiFunction("login", params, root, nullptr, false);
  const std::string sid = isJson ? JsonText(JsonMember(root, "sid")) : std::string();
  const std::string sidName = isJson ? JsonText(JsonMember(root, "sid_name")) : std::string();
  const bool granted =
      !sid.empty() && !sidName.empty() && IsSafeCookieText(sid) && IsSafeCookieText(sidName);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (granted)
    m_sessionCookies[sidName] = sid;
  ++m_sessionGeneration;
  return granted;
}

void ZarvoTV::Logout() {
  CallApiFunction("logout", ParamList());
}

void ZarvoTV::LoadSettings() {
  Json::Value root;
  if (!CallApiFunction("settings", ParamList(), root))
    return;
  const int32_t streamerId = ::stoi(JsonText(JsonMember(JsonMember(root, "settings"), "streamer")));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_streamerId = streamerId;
}

void ZarvoTV::SetStreamerId(int32_t streamerId) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (streamerId == m_streamerId)
      return;
    m_streamerId = streamerId;
  }
  ParamList params;
  params["streamer"] = to_string(streamerId);
  CallApiFunction("settings_set", params);
}
