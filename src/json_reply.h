// Reading the service's JSON replies (RapidJSON, headers only, so the add-on needs no JSON
// library at run time): a member that is absent, null or of another type than the reader
// expects reads as missing. Small replies become a document; the guide is read as it parses.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <stddef.h>

#include <string>

typedef rapidjson::Document JsonDocument;
typedef rapidjson::Value JsonValue;

// Nothing the service sends nests deeper than a few levels; deeper input is no reply, and the
// parser's recursion stays bounded on the host's thread.
const int kJsonMaxDepth = 64;

// The error code the service puts in an "error" envelope: the root object's "error" member, its
// "code" read as an integer; 0 when the envelope has none.
struct ReplyStatus {
  bool isJson = false;   // the whole text is one JSON value
  bool isError = false;  // the root is an object with an "error" member
  int errorCode = 0;
};

// Parses the whole text; false when it is not JSON (an empty text, a NUL byte, nesting beyond
// kJsonMaxDepth included). `root` is then null.
bool ParseJsonReply(const std::string& text, JsonDocument& root);
// What the gate needs to know of a parsed reply.
ReplyStatus StatusOf(const JsonDocument& root, bool isJson);

// Parses the text with a RapidJSON handler (text must not hold a NUL byte; the caller checks
// with HasNulByte). The text is decoded in place: strings handed to the handler point into it.
template <typename Handler>
bool ParseJsonInPlace(std::string& text, Handler& handler) {
  if (text.empty())
    return false;
  rapidjson::InsituStringStream stream(&text[0]);
  rapidjson::Reader reader;
  return !reader.Parse<rapidjson::kParseInsituFlag>(stream, handler).IsError();
}
bool HasNulByte(const std::string& text);

// Mends, in place and at the same length, what one bad text would otherwise cost a whole reply
// (a day of the guide, the whole catalogue): an escaped UTF-16 surrogate without its partner
// becomes U+FFFD, a raw control character inside a string a space. NUL bytes and anything else
// that is not JSON are left for the parser to refuse.
void MendJsonText(std::string& text);

// The member `name` of an object; a null value when `value` is no object or lacks it (the last
// one when it is there twice).
const JsonValue& JsonMember(const JsonValue& value, const char* name);

// The value as text: a string as it is, a number as its decimal text, a boolean as "true" or
// "false"; the empty text for null, arrays and objects.
std::string JsonText(const JsonValue& value);
// A number as the service's readers take it: a double with its digits, ".0" for whole ones.
std::string DoubleText(double value);

// The value as a 32-bit signed integer when it is a number that is one (also written as a whole
// real, 11.0); `fallback` otherwise.
int JsonInt(const JsonValue& value, int fallback);

// Calls `visit` for each item of a list: an array's elements or an object's member values;
// nothing for anything else.
template <typename Visit>
void ForEachItem(const JsonValue& list, Visit visit) {
  if (list.IsArray()) {
    for (const JsonValue& item : list.GetArray())
      visit(item);
  } else if (list.IsObject()) {
    for (const auto& member : list.GetObject())
      visit(member.value);
  }
}

// A reply that answers the function: an object, no error envelope, and the list `name` it was
// asked for (an array, or an object whose member values are the items); null otherwise.
const JsonValue* ListOf(const JsonValue& root, const char* name);

// True for the service's error envelope: an object with an "error" member.
bool IsErrorReply(const JsonValue& root);
