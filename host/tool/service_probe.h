// Tells an unreachable service from a refused login: the add-on reports both the same way.
#pragma once

#include <string>

// Whether a GET of `url` gets any HTTP answer within a few seconds; if not, `reason` gets the
// transfer library's words for what went wrong.
bool ServiceAnswers(const std::string& url, std::string& reason);
