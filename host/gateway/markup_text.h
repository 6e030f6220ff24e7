// Text made safe for the formats the gateway writes.
#pragma once

#include <string>

// XML character data and attribute values: markup characters escaped, control characters
// XML does not allow dropped.
void AppendXmlEscaped(std::string& out, const std::string& text);
std::string XmlEscaped(const std::string& text);
// The text as valid UTF-8: each byte that is not part of a valid sequence becomes U+FFFD.
std::string RepairedUtf8(const std::string& text);
// An M3U title (after the comma): the name exactly, on one line.
std::string M3uText(const std::string& text);
// An M3U attribute value: one line, its double quotes as &quot; (the value ends at a quote).
std::string M3uAttribute(const std::string& text);
// A value for a URL's query part.
std::string UrlEncoded(const std::string& text);
