/*
 * Runs the service's API requests under one cookie session shared by host threads. Every request
 * goes through Call, which copies the cookies with their generation, sends, lets the reader judge
 * the reply, and on the expiry code renews the session and repeats the request once. The
 * generation tells a late caller that the session it used has already been replaced. The mutex is
 * released before a request goes out, since Call takes it itself.
 */
#include "zarvo_session.h"

#include "helpers.h"
#include "service_address.h"

namespace {

// The service's error code for a session cookie it no longer accepts.
const int kSessionExpired = 11;

// The session goes into every request's cookie header as it is: a line break, a ';' or another
// control character would let a reply add headers or cookies of its own.
bool IsSafeCookieText(const std::string& text) {
  // Bytes are read as unsigned: as a signed char, 0xC3 would be -61, count as below 0x20 and get
  // UTF-8 text refused. Empty text passes, so Login tests for that itself.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == ';')
      return false;
  }
  return true;
}

// Reads a reply into a document.
ZarvoSession::ReplyReader IntoDocument(JsonDocument& root) {
  return [&root](std::string& text) { return StatusOf(root, ParseJsonReply(text, root)); };
}

}  // namespace

ZarvoSession::ZarvoSession(const std::string& login, const std::string& password)
    : m_login(login), m_password(password) {}

void ZarvoSession::CancelRequests() {
  m_cancel.Cancel();
  // Taking the mutex before notifying closes the gap in which a waiter in RenewSession has tested
  // its condition but is not asleep yet, and would miss the wake-up.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_changed.notify_all();
}

void ZarvoSession::ResumeRequests() {
  m_cancel.Resume();
}

ZarvoSession::Current ZarvoSession::CurrentSession() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Current{m_sessionCookies, m_sessionGeneration};
}

std::string ZarvoSession::CallApiFunction(const std::string& name, const ParamList& params) {
  JsonDocument root;
  std::string text;
  Call(name, params, text, IntoDocument(root), true);
  return text;
}

bool ZarvoSession::CallApiFunction(const std::string& name, const ParamList& params,
                                   JsonDocument& root) {
  std::string text;
  return Call(name, params, text, IntoDocument(root), true);
}

bool ZarvoSession::CallApiFunction(const std::string& name, const ParamList& params,
                                   std::string& buffer, const ReplyReader& read) {
  return Call(name, params, buffer, read, true);
}

bool ZarvoSession::Call(const std::string& name, const ParamList& params, std::string& buffer,
                        const ReplyReader& read, bool mayRenew, const HttpBounds& bounds) {
  const std::string url = ZarvoApiBase() + name + QueryText(params);
  Current session = CurrentSession();
  HttpGet(url, CookieText(session.cookies), &m_cancel, buffer, bounds);
  ReplyStatus status = read(buffer);
  if (mayRenew && status.isJson && status.isError && status.errorCode == kSessionExpired) {
    RenewSession(session.generation);
    HttpGet(url, CookieText(CurrentSession().cookies), &m_cancel, buffer, bounds);
    status = read(buffer);
  }
  return status.isJson;
}

void ZarvoSession::RenewSession(uint64_t generation) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_sessionGeneration != generation)
    return;  // renewed since this caller's request went out
  // Say two callers got the expiry code at generation 4: the first logs in, the second waits here.
  // The login makes it 5, and both go back to Call and repeat with the new cookies. After a
  // timeout or a cancel the waiter returns the same way, without logging in itself.
  if (m_loginRunning) {
    m_changed.wait_for(lock, kSharedWait, [&] {
      return !m_loginRunning || m_sessionGeneration != generation || m_cancel.IsCancelled();
    });
    return;
  }
  m_loginRunning = true;
  lock.unlock();
  try {
    Login();
  } catch (...) {
    // The flag has to fall on a throw too, or later callers would only wait here and no renewal
    // would run again.
    lock.lock();
    m_loginRunning = false;
    m_changed.notify_all();
    throw;
  }
  lock.lock();
  m_loginRunning = false;
  m_changed.notify_all();
}

bool ZarvoSession::Login() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionCookies.clear();
  }
  ParamList params;
  params["login"] = m_login;
  params["pass"] = m_password;

  JsonDocument root;
  std::string text;
  // No renewal for this request: an expiry code in its reply would otherwise lead through
  // RenewSession back into Login.
  const bool isJson = Call("login", params, text, IntoDocument(root), false);
  const std::string sid = isJson ? JsonText(JsonMember(root, "sid")) : std::string();
  const std::string sidName = isJson ? JsonText(JsonMember(root, "sid_name")) : std::string();
  const bool granted =
      !sid.empty() && !sidName.empty() && IsSafeCookieText(sid) && IsSafeCookieText(sidName);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (granted)
    m_sessionCookies[sidName] = sid;
  // Refused logins count as well, so callers that shared this one, or arrive late with the old
  // generation, do not start another.
  ++m_sessionGeneration;
  return granted;
}

void ZarvoSession::Logout() {
  HttpBounds once;
  once.deadlineSeconds = kLogoutDeadlineSeconds;
  once.maxAttempts = 1;
  std::string text;
  Call(
      "logout", ParamList(), text, [](std::string&) { return ReplyStatus(); }, false, once);
}

void ZarvoSession::LoadSettings() {
  JsonDocument root;
  if (!CallApiFunction("settings", ParamList(), root))
    return;
  const int32_t streamerId = ::stoi(JsonText(JsonMember(JsonMember(root, "settings"), "streamer")));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_streamerId = streamerId;
}

void ZarvoSession::SetStreamerId(int32_t streamerId) {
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
