// The one way the add-on talks HTTP to the service: a GET of a complete URL with the session
// cookies, the reply body back as text.
#pragma once

#include <string>

#include "service_types.h"

// Bounds of one request. A server that answers 503 is asked again once a second, at most
// kHttpMaxAttempts times in all; a connection must be made within the connect time-out, a
// transfer that moves no byte for kHttpStallSeconds is dropped, and none lasts longer than
// kHttpTransferTimeoutSeconds (generous enough for a whole day's guide of every channel).
const int kHttpMaxAttempts = 10;
const unsigned kHttpBusyRetryMs = 1000;
const long kHttpConnectTimeoutSeconds = 10;
const long kHttpStallSeconds = 30;
const long kHttpTransferTimeoutSeconds = 300;
const long kHttpMaxRedirects = 5;

// The reply body when the final answer is 200, else the empty text (no answer, a transfer cut
// short by the bounds above, any other status, or 503 to the last attempt). Only http and
// https are spoken, for the request and for the redirects it follows. Never throws.
std::string HttpGet(const std::string& url, const std::string& cookieText);

// "name=value" pairs in the list's (ascending) order, joined by "; "; empty for no cookies.
std::string CookieText(const ParamList& cookies);

// "?name=value&..." in the list's (ascending) order, names and values percent-encoded
// (everything but RFC 3986's unreserved characters); empty for no parameters.
std::string QueryText(const ParamList& params);
