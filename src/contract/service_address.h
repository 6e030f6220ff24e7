// Where the service lives. The defaults are the real service; ZARVO_API_URL and ZARVO_SITE_URL
// (scheme, host and optional port, no path) point the add-on elsewhere, e.g. at the stand-in.
#pragma once

#include <string>

// "http://" + API host + "/v2.0/json/"
std::string ZarvoApiBase();

// "http://" + web-site host, without a trailing slash.
std::string ZarvoSiteBase();
