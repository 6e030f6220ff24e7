#include "service_probe.h"

#include <curl/curl.h>

namespace {
size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}
}  // namespace

bool ServiceAnswers(const std::string& url, std::string& reason) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    reason = "no HTTP transfer could be set up";
    return false;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (status != 0)
    return true;
  reason = curl_easy_strerror(result);
  return false;
}
