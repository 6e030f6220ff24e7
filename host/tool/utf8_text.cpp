/*
 * Makes foreign bytes printable. ValidUtf8 walks the text with SequenceLength, copying good
 * sequences and replacing bad bytes, and OneLine builds on its result, which lets it find
 * character boundaries by looking at single bytes.
 */
#include "utf8_text.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or 0 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
size_t SequenceLength(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80)
    return 1;
  size_t length = 0;
  // Only the second byte has a range that depends on the lead: E0 80 would be overlong, ED A0 a
  // surrogate, F4 90 above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (at + length > text.size())
    return 0;
  if (byte(at + 1) < low || byte(at + 1) > high)
    return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80)
      return 0;
  }
  return length;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t length = SequenceLength(text, at);
    if (length == 0) {
      out += kReplacement;
      // Moves on by one byte only, so a good character right after a broken one is kept; a cut-off
      // E2 82 gives two replacements.
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

std::string OneLine(const std::string& text, size_t maxBytes) {
  std::string valid = ValidUtf8(text);
  for (char& c : valid) {
    // Bytes of multi-byte characters are all 0x80 or more, so this cannot damage them.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = ' ';
  }
  if (valid.size() <= maxBytes)
    return valid;
  size_t cut = maxBytes;
  // Steps back while the first byte to be dropped is a continuation byte. With D0 94 D0 B0 and a
  // limit of 3, the cut moves from 3 to 2 and leaves one whole letter. The dots come on top of
  // maxBytes.
  while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80)
    --cut;
  return valid.substr(0, cut) + "...";
}
