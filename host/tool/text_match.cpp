/*
 * Compares two UTF-8 strings letter by letter without regard to case: both are decoded to code
 * points, and each pair is lowered and compared. Decoding comes first because the C library lowers
 * whole characters, not bytes.
 */
#include "text_match.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace {

std::vector<wchar_t> CodePoints(const std::string& utf8) {
  std::vector<wchar_t> points;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // For D0 94 that leaves 0x10, and the next byte makes it 0x414.
    wchar_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// C.UTF-8 knows the case of every script; it is built into the C library.
locale_t Utf8Locale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

wint_t Lower(wchar_t point) {
  locale_t locale = Utf8Locale();
  // Without C.UTF-8 the result depends on the locale the process has set.
  return locale != static_cast<locale_t>(0) ? towlower_l(point, locale) : towlower(point);
}

}  // namespace

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  std::vector<wchar_t> left = CodePoints(a);
  std::vector<wchar_t> right = CodePoints(b);
  // Lowering maps one code point to one, so texts of different length cannot match: "ß" does not
  // equal "SS".
  if (left.size() != right.size())
    return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (Lower(left[i]) != Lower(right[i]))
      return false;
  }
  return true;
}
