#include "http_transport.h"

#include <curl/curl.h>

#include "platform.h"
#include "zarvo_tv.h"  // its write callback collects the reply

std::string HttpGet(const std::string& url, const std::string& cookieText) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr)
    return std::string();

  std::string response;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ZarvoTV::CurlWriteData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_COOKIE, cookieText.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kHttpConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kHttpStallSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kHttpTransferTimeoutSeconds);
  // Time-outs must not be signalled: host threads call in concurrently.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  long responseCode = 0;
  for (int attempt = 1;; ++attempt) {
    response.clear();
    CURLcode result = curl_easy_perform(curl);
    responseCode = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &responseCode);
    // A transfer that failed half-way (a bound hit, a refused redirect) carries no reply,
    // whatever status its headers had.
    if (result != CURLE_OK)
      responseCode = 0;
    if (responseCode != 503 || attempt >= kHttpMaxAttempts)
      break;
    PLATFORM::CEvent pause;
    pause.Wait(kHttpBusyRetryMs);
  }
  if (responseCode != 200)
    response.clear();
  curl_easy_cleanup(curl);
  return response;
}

std::string CookieText(const ParamList& cookies) {
  std::string text;
  for (const auto& cookie : cookies) {
    if (!text.empty())
      text += "; ";
    text += cookie.first + "=" + cookie.second;
  }
  return text;
}

namespace {

void AppendPercentEncoded(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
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
