#include "service_address.h"

#include <stdlib.h>

namespace {

// The variable's value without trailing slashes, "http://" put in front when it names no
// scheme; the default when the variable is unset or empty.
std::string Origin(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  std::string origin = value != nullptr && *value != '\0' ? value : fallback;
  while (!origin.empty() && origin.back() == '/')
    origin.pop_back();
  if (origin.find("://") == std::string::npos)
    origin = "http://" + origin;
  return origin;
}

}  // namespace

std::string ZarvoApiBase() {
  return Origin("ZARVO_API_URL", "http://api.zarvo.tv") + "/v2.0/json/";
}

std::string ZarvoSiteBase() {
  return Origin("ZARVO_SITE_URL", "http://zarvo.tv");
}
