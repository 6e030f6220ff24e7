// Hand-written JSON output: the replies are large (the guide of thousands of channels) and their
// shape is fixed, so a document tree would only cost time.
#pragma once

#include <string>
#include <string_view>

void AppendJsonString(std::string& out, std::string_view text);

// {"error": {"code": N, "message": "..."}}
std::string ErrorEnvelope(int code, std::string_view message);
