#pragma once
// a * b / c, rounded down, without a 128-bit type (32-bit targets have none): exact whenever
// the quotient fits 64 bits, as stream clocks do long after their products stop fitting.
#include <cstdint>

inline uint64_t MulDiv64(uint64_t a, uint64_t b, uint64_t c) {
  if (b == 0 || a <= UINT64_MAX / b)
    return a * b / c;
  const uint64_t mask = 0xFFFFFFFFu;
  uint64_t ll = (a & mask) * (b & mask), lh = (a & mask) * (b >> 32);
  uint64_t hl = (a >> 32) * (b & mask), hh = (a >> 32) * (b >> 32);
  uint64_t mid = (ll >> 32) + (lh & mask) + (hl & mask);
  uint64_t low = (mid << 32) | (ll & mask);
  uint64_t high = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  // Long division of the 128-bit product, one bit at a time; the remainder stays below 2c.
  uint64_t quotient = 0, remainder = 0;
  for (int bit = 127; bit >= 0; --bit) {
    bool carry = (remainder >> 63) != 0;
    remainder = (remainder << 1) | (((bit >= 64 ? high >> (bit - 64) : low >> bit)) & 1);
    quotient <<= 1;
    if (carry || remainder >= c) {
      remainder -= c;
      quotient |= 1;
    }
  }
  return quotient;
}
