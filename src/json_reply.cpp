#include "json_reply.h"

#include <cstring>
#include <exception>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of a "\uXXXX" escape at `at` (the backslash), or -1.
int EscapedUnit(const std::string& text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
    return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int digit = HexValue(text[i]);
    if (digit < 0)
      return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The text with each escaped UTF-16 surrogate that has no partner replaced by U+FFFD: the
// reader refuses the whole reply for one, and one bad title would empty the guide.
std::string WithLoneSurrogatesReplaced(const std::string& text, bool& changed) {
  std::string out;
  out.reserve(text.size());
  changed = false;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!inString) {
      inString = c == '"';
      out += c;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    int unit = EscapedUnit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = EscapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\ufffd";
      changed = true;
      i += 5;
      continue;
    }
    // Any other escape: copied whole, so that an escaped backslash is not read as one.
    out.append(text, i, 2);
    ++i;
  }
  return out;
}

bool ParseRange(const char* begin, const char* end, Json::Value& root) {
  try {
    Json::Reader reader;
    if (reader.parse(begin, end, root, false))
      return true;
  } catch (const std::exception&) {
    // Nesting deeper than the reader's limit: not a reply this client can read.
  }
  root = Json::Value();
  return false;
}

}  // namespace

bool ParseJsonReply(const std::string& text, Json::Value& root) {
  root = Json::Value();
  // The range form parses in place; the text form would copy a large guide reply first.
  if (ParseRange(text.data(), text.data() + text.size(), root))
    return true;
  bool changed = false;
  std::string repaired = WithLoneSurrogatesReplaced(text, changed);
  return changed && ParseRange(repaired.data(), repaired.data() + repaired.size(), root);
}

const Json::Value& JsonMember(const Json::Value& value, const char* name) {
  static const Json::Value null;
  if (!value.isObject())
    return null;
  const Json::Value* member = value.find(name, name + strlen(name));
  return member != nullptr ? *member : null;
}

std::string JsonText(const Json::Value& value) {
  switch (value.type()) {
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
      return value.asString();
    default:
      return std::string();
  }
}

int JsonInt(const Json::Value& value, int fallback) {
  return value.isInt() ? value.asInt() : fallback;
}

bool IsErrorReply(const Json::Value& root) {
  return root.isObject() && root.isMember("error");
}
