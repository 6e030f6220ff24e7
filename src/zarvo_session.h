// The session with the service: the API gate with its single-flight renewal, login, logout and
// the account's stream server. Host threads call it at once: no lock is held across a request;
// the session is copied out for each one, and a renewal runs once for all callers that saw the
// session expire.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "http_transport.h"
#include "json_reply.h"
#include "service_types.h"

// The first login of a new session was refused.
class AuthFailedException : public std::exception {};

class ZarvoSession {
 public:
  // How long a caller waits for another caller's login or fetch. Those are bounded themselves
  // (each request by its deadline); this only keeps a waiter from outliving a stuck one.
  static constexpr std::chrono::seconds kSharedWait{4 * kHttpDeadlineSeconds};
  // The goodbye at destruction: one attempt, no renewal, and never long, since the add-on is
  // going away while the host waits.
  static constexpr long kLogoutDeadlineSeconds = 2;

  // Reads a reply into its caller's result; called again for the repeated request after a
  // renewal, so it starts over each time. The text is the reader's to change.
  typedef std::function<ReplyStatus(std::string& text)> ReplyReader;

  ZarvoSession(const std::string& login, const std::string& password);
  ZarvoSession(const ZarvoSession&) = delete;
  ZarvoSession& operator=(const ZarvoSession&) = delete;

  // False when the service refused (the session is then empty).
  bool Login();
  void Logout();
  void LoadSettings();
  void SetStreamerId(int32_t streamerId);

  // The raw reply text of one API function; renews an expired session once.
  std::string CallApiFunction(const std::string& name, const ParamList& params);
  // The same parsed; false when the reply is not JSON (`root` is then null).
  bool CallApiFunction(const std::string& name, const ParamList& params, JsonDocument& root);
  // The same read by `read` from `buffer` (whose capacity a caller fetching a run of large
  // replies reuses); the reader's verdict on the JSON.
  bool CallApiFunction(const std::string& name, const ParamList& params, std::string& buffer,
                       const ReplyReader& read);

  void CancelRequests();
  void ResumeRequests();

 private:
  struct Current {
    ParamList cookies;
    uint64_t generation = 0;
  };
  Current CurrentSession();
  // Logs in again unless another caller already did since `generation`, or is doing it now (then
  // waits for it).
  void RenewSession(uint64_t generation);
  // A login's own reply never renews, nor does the goodbye.
  bool Call(const std::string& name, const ParamList& params, std::string& buffer,
            const ReplyReader& read, bool mayRenew, const HttpBounds& bounds = HttpBounds());

  const std::string m_login;
  const std::string m_password;
  HttpCancel m_cancel;

  // Guards everything below; never held across a request.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  ParamList m_sessionCookies;
  uint64_t m_sessionGeneration = 0;  // counts completed logins
  bool m_loginRunning = false;
  int32_t m_streamerId = 0;
};
