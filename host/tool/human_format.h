// Numbers and times as a person reads them.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>

// "940 B", "12.3 kB", "1.94 MB" (powers of 1000).
std::string FormatBytes(int64_t bytes);
// "2.00 Mbit/s".
std::string FormatBitRate(double bytesPerSecond);
// "12 ms", "2.5 s", "1:05" (as FormatElapsed from a minute on).
std::string FormatSeconds(double seconds);
// "0:07", "12:03", "1:02:03".
std::string FormatElapsed(double seconds);
// Local time with a strftime pattern, e.g. "%H:%M".
std::string FormatLocalTime(time_t when, const char* pattern);
