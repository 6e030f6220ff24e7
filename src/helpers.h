// Number <-> text conversions for API parameters and reply fields. They never fail.
// Call them qualified (::stoi) where a std::string argument would bring std::stoi in.
#pragma once

#include <string>

// Decimal text of a 32-bit signed integer.
std::string to_string(int value);

// The leading decimal number of the text (white space skipped, optional sign); 0 when there is
// none. Numbers beyond 32 bits saturate.
int stoi(const std::string& text);
