// One line per figure, as every benchmark prints them:
//   "label: value unit  (goal: <= X)  ok"   or  "... MISSED";  no goal, no verdict.
// bench/run --check fails when any line says MISSED.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

enum class Goal { kNone, kAtMost, kAtLeast };

inline void PrintFigure(const char* label, double value, const char* unit, Goal goal = Goal::kNone,
                        double bound = 0, int decimals = 2) {
  printf("%s: %.*f%s%s", label, decimals, value, unit[0] ? " " : "", unit);
  if (goal == Goal::kNone) {
    printf("\n");
  } else {
    const bool met = goal == Goal::kAtMost ? value <= bound : value >= bound;
    printf("  (goal: %s %.*f)  %s\n", goal == Goal::kAtMost ? "<=" : ">=", decimals, bound,
           met ? "ok" : "MISSED");
  }
  fflush(stdout);
}

inline double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The machine's load averages over 1, 5 and 15 minutes, printed beside the figures it moves.
inline std::string LoadAverage() {
  char text[128] = "";
  if (FILE* file = fopen("/proc/loadavg", "r")) {
    if (fgets(text, sizeof(text), file) == nullptr)
      text[0] = '\0';
    fclose(file);
  }
  std::string load = text;
  size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field)
    end = load.find(' ', end == 0 ? 0 : end + 1);
  return load.substr(0, end);
}
