/*
 * Converts between int and decimal text without throwing: formatting goes through a fixed buffer,
 * parsing through a clamped accumulator.
 */
#include "helpers.h"

#include <climits>
#include <cstdio>

std::string to_string(int value) {
  // The longest result, "-2147483648", takes 11 characters and a NUL.
  char text[15];
  snprintf(text, sizeof(text), "%d", value);
  return text;
}

namespace {
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

int stoi(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i]))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate towards the sign so INT_MIN is reachable; clamp instead of overflowing.
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping after each digit keeps the next multiplication far inside long long. "-99999999999"
    // stops at 2147483648 and negates to INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) {
      value = static_cast<long long>(INT_MAX) + 1;
    }
  }
  if (negative)
    return static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}
