// Texts for the host's fixed-size record fields.
#pragma once

#include <stddef.h>

#include <string>

// Copies `text` into `field` (`size` bytes), NUL-terminated. A text that does not fit is cut at
// a UTF-8 character boundary, so the host never receives half a character.
void CopyPvrText(char* field, size_t size, const std::string& text);

template <size_t N>
void CopyPvrText(char (&field)[N], const std::string& text) {
  CopyPvrText(field, N, text);
}
