// Waiting for an event in a test. A wait has one deadline, and it means "stuck", never "slow"
// (kStuck). A failure says what was awaited and what was seen last.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "stuck_deadline.h"

// Checks `done` until it holds, or `limit` has passed; `seen` describes the state when it did not.
template <typename Done, typename Seen>
testing::AssertionResult WaitFor(const std::string& what, Done done, Seen seen,
                                 std::chrono::milliseconds limit = kStuck) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (done())
      return testing::AssertionSuccess();
    auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= limit) {
      // Once more: the last check may have come just before the event.
      if (done())
        return testing::AssertionSuccess();
      return testing::AssertionFailure()
             << "waited " << std::chrono::duration_cast<std::chrono::seconds>(waited).count()
             << " s for " << what << "; saw " << seen();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

template <typename Done>
testing::AssertionResult WaitFor(const std::string& what, Done done,
                                 std::chrono::milliseconds limit = kStuck) {
  return WaitFor(
      what, done, [] { return std::string("it did not happen"); }, limit);
}
