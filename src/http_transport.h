// The one way the add-on talks HTTP to the service: a GET of a complete URL with the session
// cookies, the reply body back as text.
#pragma once

#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "service_types.h"

// Bounds of one request. Its whole exchange, every 503 retry and redirect included, ends by
// kHttpDeadlineSeconds: a host thread never waits minutes for one reply, while a day's guide
// of 2000 channels (about 5 MB) still arrives over a 2 Mbit/s line. A server
// that answers 503 is asked again once a second while the deadline allows, at most
// kHttpMaxAttempts times; a connection must be made within the connect time-out and a
// transfer that moves no byte for kHttpStallSeconds is dropped. A reply larger than
// kHttpMaxReplyBytes (far above the largest real guide span) is no reply.
const int kHttpMaxAttempts = 10;
const unsigned kHttpBusyRetryMs = 1000;
const long kHttpConnectTimeoutSeconds = 10;
const long kHttpStallSeconds = 20;
const long kHttpDeadlineSeconds = 30;
const long kHttpMaxRedirects = 5;
const size_t kHttpMaxReplyBytes = 64u << 20;

// A request's own bounds where the defaults above do not fit (a goodbye that must be quick).
struct HttpBounds {
  long deadlineSeconds = kHttpDeadlineSeconds;
  int maxAttempts = kHttpMaxAttempts;
};

// Set to end every request in flight at once (and fail the ones that start after), the 503
// pause included; used when the add-on goes away while host threads are still inside a call.
class HttpCancel {
 public:
  void Cancel();
  void Resume();
  bool IsCancelled() const { return m_cancelled; }
  // Waits `ms` or until cancelled; false when cancelled.
  bool Pause(unsigned ms) const;

 private:
  std::atomic<bool> m_cancelled{false};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
};

// The reply body when the final answer is 200, else the empty text (no answer, a transfer cut
// short by the bounds above or by `cancel`, any other status, or 503 to the last attempt).
// Only http and https are spoken. Redirects are followed only within the request's own origin
// (scheme may rise from http to https), so neither the session cookie nor the query's password
// ever goes to another host. Never throws.
std::string HttpGet(const std::string& url, const std::string& cookieText,
                    const HttpCancel* cancel = nullptr);
// The same into `reply`, whose capacity is kept: a caller fetching a run of large replies
// reuses one buffer instead of growing a new one after each freed parse.
void HttpGet(const std::string& url, const std::string& cookieText, const HttpCancel* cancel,
             std::string& reply, const HttpBounds& bounds = HttpBounds());

// libcurl write callback: appends to the std::string behind `userdata`; refuses (ending the
// transfer) what would take the reply past kHttpMaxReplyBytes.
size_t HttpCollectReply(void* data, size_t size, size_t count, void* userdata);

// "name=value" pairs in the list's (ascending) order, joined by "; "; empty for no cookies.
std::string CookieText(const ParamList& cookies);

// "?name=value&..." in the list's (ascending) order, names and values percent-encoded
// (everything but RFC 3986's unreserved characters); empty for no parameters.
std::string QueryText(const ParamList& params);

// "scheme://host[:port]" of an absolute http(s) URL, lower case; empty for anything else (a
// URL with user information included, which could hide the real host).
std::string UrlOrigin(const std::string& url);
