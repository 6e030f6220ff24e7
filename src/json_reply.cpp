#include "json_reply.h"

#include <cstring>
#include <exception>

bool ParseJsonReply(const std::string& text, Json::Value& root) {
  root = Json::Value();
  try {
    Json::Reader reader;
    // The range form parses in place; the text form would copy a large guide reply first.
    if (reader.parse(text.data(), text.data() + text.size(), root, false))
      return true;
  } catch (const std::exception&) {
    // Nesting deeper than the reader's limit: not a reply this client can read.
  }
  root = Json::Value();
  return false;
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
