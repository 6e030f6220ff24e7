/*
 * Runs a GET through libcurl under one overall deadline and builds the cookie, query and origin
 * texts that go with such requests. HttpGet loops over redirects and 503 retries on a single
 * handle. While a transfer runs, libcurl calls back HttpCollectReply with body bytes and
 * AbortWhenCancelled to ask whether to go on. HttpCancel is the state shared between threads: once
 * cancelled it stays so, and requests keep failing until Resume.
 */
#include "http_transport.h"

#include <ctype.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// A non-zero return makes libcurl end the transfer with an error, which HttpGet turns into an
// empty reply. A null `cancel` means the request cannot be cancelled.
int AbortWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancel != nullptr && static_cast<const HttpCancel*>(cancel)->IsCancelled() ? 1 : 0;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Within the request's origin, or the same host and port moving from http to https.
bool MayFollow(const std::string& from, const std::string& to) {
  const std::string a = UrlOrigin(from);
  const std::string b = UrlOrigin(to);
  // Without this test two unusable URLs would compare equal as empty texts and the redirect would
  // pass.
  if (a.empty() || b.empty())
    return false;
  return a == b || (a.compare(0, 7, "http://") == 0 && b.compare(0, 8, "https://") == 0 &&
                    a.substr(7) == b.substr(8));
}

// Zero or negative once the deadline has passed; a fraction of a millisecond is cut.
long long MillisecondsLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

}  // namespace

void HttpCancel::Cancel() {
  // The flag changes under the mutex so that a Pause between testing it and going to sleep cannot
  // miss the notification.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cancelled = true;
  m_changed.notify_all();
}

void HttpCancel::Resume() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cancelled = false;
}

bool HttpCancel::Pause(unsigned ms) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The wait yields the predicate's value: true for cancelled, at once if the flag is already set,
  // and false when the time ran out. Hence the negation.
  return !m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                             [this] { return m_cancelled.load(); });
}

std::string HttpGet(const std::string& url, const std::string& cookieText,
                    const HttpCancel* cancel) {
  std::string response;
  HttpGet(url, cookieText, cancel, response);
  return response;
}

void HttpGet(const std::string& url, const std::string& cookieText, const HttpCancel* cancel,
             std::string& response, const HttpBounds& bounds) {
  response.clear();
  if (cancel != nullptr && cancel->IsCancelled())
    return;
  CURL* curl = curl_easy_init();
  if (curl == nullptr)
    return;

  // A steady clock, so setting the system time neither shortens nor stretches the request.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(bounds.deadlineSeconds);
  std::string target = url;
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpCollectReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  // No cookie, no header: libcurl 8 sends an empty "Cookie:" for an empty text.
  curl_easy_setopt(curl, CURLOPT_COOKIE, cookieText.empty() ? nullptr : cookieText.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed below, where their target's origin is checked first.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kHttpConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kHttpStallSeconds);
  // Refuses a reply whose announced length is too large; HttpCollectReply holds the same bound as
  // the bytes arrive, for replies that announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kHttpMaxReplyBytes));
  // A day's guide is megabytes: fewer, larger reads.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L << 10);
  // libcurl leaves the progress callback uncalled unless this option is switched off.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<HttpCancel*>(cancel));
  // Time-outs must not be signalled: host threads call in concurrently.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  long responseCode = 0;
  int attempts = 0;
  int redirects = 0;
  for (;;) {
    const long long left = MillisecondsLeft(deadline);
    // Must come before the time-out is set, since libcurl takes a time-out of 0 as no limit.
    if (left <= 0) {
      responseCode = 0;
      break;
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    // Drops the body of the redirect or 503 before, which would otherwise stand in front of this
    // answer.
    response.clear();
    CURLcode result = curl_easy_perform(curl);
    responseCode = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &responseCode);
    // A transfer that failed half-way (a bound hit, a cancel) carries no reply, whatever
    // status its headers had.
    if (result != CURLE_OK)
      responseCode = 0;
    if (IsRedirect(responseCode)) {
      char* location = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      // Each target is checked against the first URL, not the previous hop, so a chain cannot
      // drift away from the request's origin. With a limit of 5 the sixth redirect ends the
      // request without a reply.
      if (location == nullptr || ++redirects > kHttpMaxRedirects || !MayFollow(url, location)) {
        responseCode = 0;
        break;
      }
      // The location text belongs to the curl handle, so it is copied before the handle is used
      // again.
      target = location;
      curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
      continue;
    }
    // Redirects do not count as attempts. With `maxAttempts` 1 the first 503 is final.
    if (responseCode != 503 || ++attempts >= bounds.maxAttempts)
      break;
    // Another attempt only while there is time left for it to answer.
    if (MillisecondsLeft(deadline) < static_cast<long long>(kHttpBusyRetryMs) + 1000)
      break;
    // Stands in for a null `cancel`: nobody can signal it, so the pause lasts its full time.
    const HttpCancel never;
    if (!(cancel != nullptr ? *cancel : never).Pause(kHttpBusyRetryMs))
      break;
  }
  // Error pages and partly received bodies are dropped here, so callers see either a whole 200
  // body or an empty text.
  if (responseCode != 200)
    response.clear();
  curl_easy_cleanup(curl);
}

size_t HttpCollectReply(void* data, size_t size, size_t count, void* userdata) {
  const size_t length = size * count;
  std::string* reply = static_cast<std::string*>(userdata);
  // Subtracting from the limit avoids a sum that could wrap, and the min keeps the difference from
  // going below zero. A reply 100 bytes short of the limit accepts 100 more and refuses 101.
  if (length > kHttpMaxReplyBytes - std::min(reply->size(), kHttpMaxReplyBytes))
    return 0;  // a short count ends the transfer, which then yields no reply
  // An exception, such as one for lack of memory, must not travel through libcurl's C code.
  try {
    reply->append(static_cast<const char*>(data), length);
  } catch (...) {
    return 0;
  }
  return length;
}

// Names and values go in as they are, without escaping: a=1 and b=2 give "a=1; b=2".
std::string CookieText(const ParamList& cookies) {
  std::string text;
  for (const auto& cookie : cookies) {
    if (!text.empty())
      text += "; ";
    text += cookie.first + "=" + cookie.second;
  }
  return text;
}

std::string UrlOrigin(const std::string& url) {
  std::string lower;
  // The cast matters because tolower is undefined for negative char values other than EOF.
  for (char c : url)
    lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t schemeEnd = lower.find("://");
  if (schemeEnd == std::string::npos)
    return std::string();
  const std::string scheme = lower.substr(0, schemeEnd);
  if (scheme != "http" && scheme != "https")
    return std::string();
  const size_t hostStart = schemeEnd + 3;
  const size_t hostEnd = lower.find_first_of("/?#", hostStart);
  const std::string authority = lower.substr(
      hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  // URL parsers disagree on whether a backslash ends the host, so such a URL gets no origin and
  // MayFollow refuses it.
  if (authority.empty() || authority.find('@') != std::string::npos ||
      authority.find('\\') != std::string::npos)
    return std::string();
  return scheme + "://" + authority;
}

namespace {

void AppendPercentEncoded(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Taken as unsigned, bytes above 127 shift to an index from 8 to 15. The encoding works byte by
  // byte: a space becomes "%20", a two-byte UTF-8 character two escapes.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

}  // namespace

std::string QueryText(const ParamList& params) {
  std::string query;
  for (const auto& param : params) {
    query += query.empty() ? '?' : '&';
    AppendPercentEncoded(query, param.first);
    query += '=';
    AppendPercentEncoded(query, param.second);
  }
  return query;
}
