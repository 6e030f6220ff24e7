// The line on a terminal that shows how a stream copy is going: bytes, rate, elapsed time.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>

class ProgressLine {
 public:
  // Shows nothing unless standard error is a terminal, nor with --quiet.
  ProgressLine();
  ~ProgressLine() { Finish(); }
  // Redrawn at most a few times a second.
  void Update(int64_t bytes, double seconds, const std::string& note);
  // Ends the line so that later messages start on a line of their own.
  void Finish();

 private:
  bool m_enabled;
  bool m_drawn = false;
  std::chrono::steady_clock::time_point m_lastDraw;
};
