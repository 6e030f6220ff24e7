#include "json_reply.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Hands a document its parse events, refusing to open a level beyond kJsonMaxDepth.
class DepthLimited {
 public:
  explicit DepthLimited(JsonDocument& document) : m_document(document) {}
  bool Null() { return m_document.Null(); }
  bool Bool(bool b) { return m_document.Bool(b); }
  bool Int(int i) { return m_document.Int(i); }
  bool Uint(unsigned u) { return m_document.Uint(u); }
  bool Int64(int64_t i) { return m_document.Int64(i); }
  bool Uint64(uint64_t u) { return m_document.Uint64(u); }
  bool Double(double d) { return m_document.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    return m_document.RawNumber(s, n, copy);
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return m_document.String(s, n, copy);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return m_document.Key(s, n, copy); }
  bool StartObject() { return ++m_depth <= kJsonMaxDepth && m_document.StartObject(); }
  bool EndObject(rapidjson::SizeType n) {
    --m_depth;
    return m_document.EndObject(n);
  }
  bool StartArray() { return ++m_depth <= kJsonMaxDepth && m_document.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    --m_depth;
    return m_document.EndArray(n);
  }

 private:
  JsonDocument& m_document;
  int m_depth = 0;
};

// The UTF-16 unit of the "\\uXXXX" escape at `p` (its backslash), or -1.
int EscapedUnit(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
    return -1;
  int unit = 0;
  for (int i = 2; i < 6; ++i) {
    const char c = p[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0)
      return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The escape at `p` (a backslash inside a string), with a lone surrogate replaced; returns its
// length, so that an escaped backslash is never taken for the start of another escape.
size_t MendEscape(char* p, const char* end) {
  if (end - p < 2)
    return static_cast<size_t>(end - p);
  const int unit = EscapedUnit(p, end);
  if (unit < 0)
    return 2;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    const int next = EscapedUnit(p + 6, end);
    if (next >= 0xDC00 && next <= 0xDFFF)
      return 12;
  }
  if (unit >= 0xD800 && unit <= 0xDFFF)
    memcpy(p, "\\ufffd", 6);
  return 6;
}

bool HasControlByte(const char* p, size_t n) {
  // Whole blocks without an early exit, so that the compiler can vectorise the scan.
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    unsigned char found = 0;
    for (size_t k = 0; k < 64; ++k)
      found |= static_cast<unsigned char>(p[i + k]) < 0x20;
    if (found)
      return true;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) < 0x20)
      return true;
  }
  return false;
}

}  // namespace

void MendJsonText(std::string& text) {
  if (text.empty())
    return;
  char* p = &text[0];
  char* const end = p + text.size();
  if (!HasControlByte(p, text.size())) {
    // A compact reply: backslashes stand only inside strings.
    while ((p = static_cast<char*>(memchr(p, '\\', static_cast<size_t>(end - p)))) != nullptr)
      p += MendEscape(p, end);
    return;
  }
  bool inString = false;
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!inString) {
      inString = c == '"';
      ++p;
    } else if (c == '"') {
      inString = false;
      ++p;
    } else if (c == '\\') {
      p += MendEscape(p, end);
    } else {
      if (c < 0x20 && c != 0)
        *p = ' ';
      ++p;
    }
  }
}

bool HasNulByte(const std::string& text) {
  return memchr(text.data(), '\0', text.size()) != nullptr;
}

bool ParseJsonReply(const std::string& text, JsonDocument& root) {
  root.SetNull();
  // JSON has no place for a raw NUL; the parser would take one for the end of the text.
  if (text.empty() || HasNulByte(text))
    return false;
  bool parsed = false;
  auto generate = [&](JsonDocument& document) {
    rapidjson::MemoryStream memory(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    DepthLimited handler(document);
    rapidjson::Reader reader;
    parsed = !reader.Parse(stream, handler).IsError();
    return parsed;
  };
  root.Populate(generate);
  if (!parsed) {
    std::string mended = text;
    MendJsonText(mended);
    if (mended != text)
      return ParseJsonReply(mended, root);
    root.SetNull();
  }
  return parsed;
}

ReplyStatus StatusOf(const JsonDocument& root, bool isJson) {
  ReplyStatus status;
  status.isJson = isJson;
  status.isError = isJson && IsErrorReply(root);
  if (status.isError)
    status.errorCode = JsonInt(JsonMember(JsonMember(root, "error"), "code"), 0);
  return status;
}

const JsonValue& JsonMember(const JsonValue& value, const char* name) {
  static const JsonValue null;
  if (!value.IsObject())
    return null;
  const JsonValue* found = &null;
  const size_t length = strlen(name);
  for (const auto& member : value.GetObject()) {
    if (member.name.GetStringLength() == length &&
        memcmp(member.name.GetString(), name, length) == 0)
      found = &member.value;
  }
  return *found;
}

std::string DoubleText(double value) {
  if (!isfinite(value))
    return std::string();
  char text[32];
  snprintf(text, sizeof(text), "%.17g", value);
  if (strpbrk(text, ".e") == nullptr)
    strcat(text, ".0");
  return text;
}

std::string JsonText(const JsonValue& value) {
  char text[32];
  if (value.IsString())
    return std::string(value.GetString(), value.GetStringLength());
  if (value.IsBool())
    return value.GetBool() ? "true" : "false";
  if (value.IsInt()) {
    snprintf(text, sizeof(text), "%d", value.GetInt());
  } else if (value.IsUint64()) {
    snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(value.GetUint64()));
  } else if (value.IsInt64()) {
    snprintf(text, sizeof(text), "%lld", static_cast<long long>(value.GetInt64()));
  } else if (value.IsDouble()) {
    return DoubleText(value.GetDouble());
  } else {
    return std::string();
  }
  return text;
}

int JsonInt(const JsonValue& value, int fallback) {
  if (value.IsInt())
    return value.GetInt();
  if (value.IsDouble()) {
    const double d = value.GetDouble();
    if (d >= INT_MIN && d <= INT_MAX && d == floor(d))
      return static_cast<int>(d);
  }
  return fallback;
}

bool IsErrorReply(const JsonValue& root) {
  if (!root.IsObject())
    return false;
  for (const auto& member : root.GetObject()) {
    if (strcmp(member.name.GetString(), "error") == 0 && member.name.GetStringLength() == 5)
      return true;
  }
  return false;
}

const JsonValue* ListOf(const JsonValue& root, const char* name) {
  if (!root.IsObject() || IsErrorReply(root))
    return nullptr;
  const JsonValue& list = JsonMember(root, name);
  return list.IsArray() || list.IsObject() ? &list : nullptr;
}
