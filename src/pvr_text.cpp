#include "pvr_text.h"

#include <string.h>

namespace {

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest prefix of at most `limit` bytes that ends before a character, not inside one.
size_t CutLength(const std::string& text, size_t limit) {
  if (text.size() <= limit)
    return text.size();
  // A UTF-8 character has at most three continuation bytes; beyond that the text is not
  // UTF-8 there and a plain byte cut is as good as any.
  for (size_t back = 0; back <= 3 && back <= limit; ++back) {
    if (!IsContinuationByte(text[limit - back]))
      return limit - back;
  }
  return limit;
}

}  // namespace

void CopyPvrText(char* field, size_t size, const std::string& text) {
  if (size == 0)
    return;
  size_t length = CutLength(text, size - 1);
  memcpy(field, text.data(), length);
  field[length] = '\0';
}
