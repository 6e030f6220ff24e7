/*
 * Turns byte counts, rates and times into short text. The number functions choose unit or layout
 * by size and format into a local buffer with a bounded call; FormatSeconds hands over to
 * FormatElapsed from a minute on.
 */
#include "human_format.h"

#include <stdio.h>

std::string FormatBytes(int64_t bytes) {
  char text[32];
  // Negative counts end up here too, so -5000 gives "-5000 B".
  if (bytes < 1000) {
    snprintf(text, sizeof(text), "%lld B", static_cast<long long>(bytes));
  } else if (bytes < 1000 * 1000) {
    snprintf(text, sizeof(text), "%.1f kB", bytes / 1e3);
  } else if (bytes < 1000LL * 1000 * 1000) {
    snprintf(text, sizeof(text), "%.2f MB", bytes / 1e6);
  } else {
    snprintf(text, sizeof(text), "%.2f GB", bytes / 1e9);
  }
  return text;
}

std::string FormatBitRate(double bytesPerSecond) {
  char text[32];
  // 250000 bytes per second are 2000000 bits, shown as "2.00 Mbit/s"; 100000 give "800 kbit/s".
  double bits = bytesPerSecond * 8;
  if (bits < 1e6) {
    snprintf(text, sizeof(text), "%.0f kbit/s", bits / 1e3);
  } else {
    snprintf(text, sizeof(text), "%.2f Mbit/s", bits / 1e6);
  }
  return text;
}

std::string FormatSeconds(double seconds) {
  char text[32];
  if (seconds < 1) {
    snprintf(text, sizeof(text), "%.0f ms", seconds * 1000);
  } else if (seconds < 60) {
    snprintf(text, sizeof(text), "%.1f s", seconds);
  } else {
    return FormatElapsed(seconds);
  }
  return text;
}

std::string FormatElapsed(double seconds) {
  // Cuts off fractions and takes negative times as 0. 3723.9 becomes 3723: 1 hour, 62 % 60 = 2
  // minutes and 3 seconds, so "1:02:03".
  long total = seconds < 0 ? 0 : static_cast<long>(seconds);
  char text[32];
  if (total >= 3600) {
    snprintf(text, sizeof(text), "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    snprintf(text, sizeof(text), "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

std::string FormatLocalTime(time_t when, const char* pattern) {
  struct tm local;
  localtime_r(&when, &local);
  char text[64];
  // strftime returns 0 when the text does not fit, and building the string by length then yields
  // an empty one.
  size_t length = strftime(text, sizeof(text), pattern, &local);
  return std::string(text, length);
}
