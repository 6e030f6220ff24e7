/*
 * Redraws one status line in place on standard error and wipes it on Finish; m_drawn tells whether
 * there is a line to wipe.
 */
#include "progress_line.h"

#include <stdio.h>
#include <unistd.h>

#include "human_format.h"
#include "tool_log.h"

ProgressLine::ProgressLine() : m_enabled(isatty(STDERR_FILENO) == 1 && !IsQuiet()) {}

void ProgressLine::Update(int64_t bytes, double seconds, const std::string& note) {
  auto now = std::chrono::steady_clock::now();
  // The first update, also after Finish, draws at once; later ones wait 250 ms.
  if (!m_enabled || (m_drawn && now - m_lastDraw < std::chrono::milliseconds(250)))
    return;
  m_lastDraw = now;
  m_drawn = true;
  std::string rate = seconds > 0.1 ? FormatBitRate(bytes / seconds) : "-";
  // The closing escape clears the rest of a longer earlier line.
  fprintf(stderr, "\r  %s  %s  %s  %s\033[K", FormatBytes(bytes).c_str(), rate.c_str(),
          FormatElapsed(seconds).c_str(), note.c_str());
  fflush(stderr);
}

void ProgressLine::Finish() {
  if (!m_drawn)
    return;
  m_drawn = false;
  fputs("\r\033[K", stderr);
  fflush(stderr);
}
