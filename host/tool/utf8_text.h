// Text from the service is whatever bytes it sent; what pvr-host prints is valid UTF-8.
#pragma once

#include <string>

// `text` with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);
// ValidUtf8, control characters replaced by blanks, cut to `maxBytes` on a character boundary:
// for a service's message inside one of pvr-host's lines.
std::string OneLine(const std::string& text, size_t maxBytes = 200);
