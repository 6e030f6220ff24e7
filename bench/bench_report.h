// One line per figure, as every benchmark prints them:
//   "label: value unit  (goal: <= X)  ok"   or  "... MISSED";  no goal, no verdict.
// bench/run --check fails when any line says MISSED.
#pragma once

#include <stdio.h>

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
