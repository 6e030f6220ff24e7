/*
 * Escapes or repairs text byte by byte for XML, M3U and URLs. The XML and repair paths share one
 * UTF-8 check, which decides whether a sequence is copied whole or its first byte replaced, while
 * the M3U functions pass bytes above ASCII through unchanged.
 */
#include "markup_text.h"

#include <ctype.h>

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 (overlong forms, surrogates and code
// points past U+10FFFF are not valid).
size_t Utf8Length(const std::string& text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms,
  // and 0xF5 upwards would pass U+10FFFF, so all of these give 0.
  size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || at + length > text.size())
    return 0;
  unsigned char second = static_cast<unsigned char>(text[at + 1]);
  // These leads narrow the range of the second byte: ED A0 80 would be the surrogate U+D800, and
  // is refused as 0xA0 is above 0x9F.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
      return 0;
  }
  return length;
}

}  // namespace

void AppendXmlEscaped(std::string& out, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // Bytes that are not UTF-8 would make the whole guide unreadable: each is U+FFFD.
      size_t length = Utf8Length(text, i);
      // Only this byte is replaced and the next is tried afresh: E2 82 41 gives two U+FFFD and
      // then "A".
      if (length == 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(text, i, length);
        // The loop's own ++i makes the last step.
        i += length - 1;
      }
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (byte >= 0x20 || c == '\t' || c == '\n' || c == '\r')
          out += c;
    }
  }
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendXmlEscaped(out, text);
  return out;
}

std::string RepairedUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i];
      continue;
    }
    size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, i, length);
      i += length - 1;
    }
  }
  return out;
}

std::string M3uText(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '\r' || c == '\n' ? ' ' : c;
  return out;
}

std::string M3uAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"')
      out += "&quot;";
    else
      out += c == '\r' || c == '\n' ? ' ' : c;
  }
  return out;
}

std::string UrlEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum() is undefined for negative values and the shift must index kHex:
  // the bytes C3 A9 become %C3%A9.
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
