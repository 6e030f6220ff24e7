/*
 * Escapes text into JSON string literals and builds the error reply around one.
 */
#include "json_text.h"

#include <cstdio>

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // Unsigned, because UTF-8 bytes from 0x80 up could otherwise compare as negative, hence below
    // 0x20; they pass through unchanged.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string ErrorEnvelope(int code, std::string_view message) {
  std::string out = "{\"error\": {\"code\": " + std::to_string(code) + ", \"message\": ";
  AppendJsonString(out, message);
  out += "}}";
  return out;
}
