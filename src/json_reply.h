// Reading the service's JSON replies without ever letting the JSON library throw: a member
// that is absent, null or of another type than the reader expects reads as missing.
#pragma once

#include <json/json.h>

#include <string>

// Parses the whole text; false when it is not JSON (an empty text included).
bool ParseJsonReply(const std::string& text, Json::Value& root);

// The member `name` of an object; a null value when `value` is no object or lacks it.
const Json::Value& JsonMember(const Json::Value& value, const char* name);

// The value as text: a string as it is, a number as its decimal text, a boolean as "true" or
// "false"; the empty text for null, arrays and objects.
std::string JsonText(const Json::Value& value);

// The value as a 32-bit signed integer when it is a number that fits one; `fallback` otherwise.
int JsonInt(const Json::Value& value, int fallback);

// True for the service's error envelope: an object with an "error" member.
bool IsErrorReply(const Json::Value& root);
