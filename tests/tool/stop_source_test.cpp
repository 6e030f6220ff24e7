// The host side's stop: every waiter ends on Raise, whichever way it waits, and only then.
#include "stop_source.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A pipe, closed at the end of the test.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

const auto kFar = std::chrono::hours(1);

TEST(StopSource, RaiseWakesEveryWaiterWhateverItWaitsOn) {
  StopSource stop;
  Pipe quiet;  // nothing is ever written: only the stop ends the polls
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  waiters.emplace_back([&] {
    stop.Wait();
    ++woken;
  });
  waiters.emplace_back([&] {
    if (stop.WaitFor(kFar))
      ++woken;
  });
  waiters.emplace_back([&] {
    struct pollfd fd = {quiet.fds[0], POLLIN, 0};
    if (stop.Poll(&fd, 1) == StopSource::Woken::kStopped && fd.revents == 0)
      ++woken;
  });
  waiters.emplace_back([&] {
    // A plain poll() of the caller's own, with the stop's descriptor among its own.
    struct pollfd fds[2] = {{quiet.fds[0], POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
    if (PollUntil(fds, 2, kNoDeadline) == 1 && fds[1].revents == POLLIN)
      ++woken;
  });
  EXPECT_FALSE(stop.Raised());
  stop.Raise();
  for (std::thread& waiter : waiters)
    waiter.join();
  EXPECT_EQ(woken, 4);
  EXPECT_TRUE(stop.Raised());
}

TEST(StopSource, RaisedBeforeTheWaitEndsItAtOnceAndStaysRaised) {
  StopSource stop;
  stop.Raise();
  stop.Raise();  // twice is once
  Pipe ready;
  ASSERT_EQ(write(ready.fds[1], "x", 1), 1);
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(stop.WaitFor(kFar));
    EXPECT_TRUE(stop.WaitUntil(StopClock::now()));
    stop.Wait();
    // The stop wins over a descriptor that is ready too: a loop on it ends.
    struct pollfd fd = {ready.fds[0], POLLIN, 0};
    EXPECT_EQ(stop.Poll(&fd, 1), StopSource::Woken::kStopped);
    struct pollfd own = {stop.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&own, 1, 0), 1) << "round " << round;
  }
}

TEST(StopSource, WithoutRaiseAWaitLastsUntilItsDeadline) {
  StopSource stop;
  const auto span = std::chrono::milliseconds(30);
  StopClock::time_point deadline = StopClock::now() + span;
  EXPECT_FALSE(stop.WaitUntil(deadline));
  EXPECT_GE(StopClock::now(), deadline);

  deadline = StopClock::now() + span;
  Pipe quiet;
  struct pollfd fd = {quiet.fds[0], POLLIN, 0};
  EXPECT_EQ(stop.Poll(&fd, 1, deadline), StopSource::Woken::kDeadline);
  EXPECT_GE(StopClock::now(), deadline);
  EXPECT_EQ(fd.revents, 0);

  // A deadline that has passed: one look, no wait.
  EXPECT_FALSE(stop.WaitUntil(StopClock::now() - std::chrono::seconds(1)));
  EXPECT_FALSE(stop.Raised());
}

TEST(StopSource, PollHandsOnTheDescriptorsThatAreReady) {
  StopSource stop;
  Pipe quiet, busy;
  ASSERT_EQ(write(busy.fds[1], "x", 1), 1);
  struct pollfd fds[2] = {{quiet.fds[0], POLLIN, POLLIN}, {busy.fds[0], POLLIN, 0}};
  EXPECT_EQ(stop.Poll(fds, 2, StopClock::now() + kFar), StopSource::Woken::kReady);
  EXPECT_EQ(fds[0].revents, 0);  // what the caller left there is not taken for an answer
  EXPECT_EQ(fds[1].revents, POLLIN);

  // A writer that went away is an event too, not a wait until the stop.
  close(busy.fds[1]);
  busy.fds[1] = -1;
  char byte;
  ASSERT_EQ(read(busy.fds[0], &byte, 1), 1);
  struct pollfd hung = {busy.fds[0], POLLIN, 0};
  EXPECT_EQ(stop.Poll(&hung, 1), StopSource::Woken::kReady);
  EXPECT_NE(hung.revents & POLLHUP, 0);
}

TEST(StopSource, ManyDescriptorsAreWatchedAsFewAre) {
  StopSource stop;
  std::vector<Pipe> pipes(12);
  std::vector<struct pollfd> fds;
  for (Pipe& pipe : pipes)
    fds.push_back(pollfd{pipe.fds[0], POLLIN, 0});
  ASSERT_EQ(write(pipes.back().fds[1], "x", 1), 1);
  EXPECT_EQ(stop.Poll(fds.data(), fds.size()), StopSource::Woken::kReady);
  EXPECT_EQ(fds.back().revents, POLLIN);
  std::thread raiser([&] { stop.Raise(); });
  char byte;
  ASSERT_EQ(read(pipes.back().fds[0], &byte, 1), 1);
  EXPECT_EQ(stop.Poll(fds.data(), fds.size()), StopSource::Woken::kStopped);
  raiser.join();
}

// Signal handlers for the two cases below: one raises the stop, one only interrupts.
std::atomic<StopSource*> g_handlerStop{nullptr};
std::atomic<int> g_interruptions{0};

void RaiseFromHandler(int) {
  g_handlerStop.load()->Raise();
}

void CountInterruption(int) {
  ++g_interruptions;
}

// Installs a handler for SIGUSR1 without SA_RESTART, so that it interrupts a poll(); the old
// one comes back at the end.
class HandlerFor {
 public:
  explicit HandlerFor(void (*handler)(int)) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &m_old);
  }
  ~HandlerFor() { sigaction(SIGUSR1, &m_old, nullptr); }

 private:
  struct sigaction m_old;
};

TEST(StopSource, ASignalHandlerCanRaiseIt) {
  StopSource stop;
  g_handlerStop = &stop;
  HandlerFor handler(RaiseFromHandler);
  std::thread waiter([&] { stop.Wait(); });
  ASSERT_EQ(pthread_kill(waiter.native_handle(), SIGUSR1), 0);
  waiter.join();
  EXPECT_TRUE(stop.Raised());
  g_handlerStop = nullptr;
}

TEST(StopSource, AnInterruptedPollGoesOnUntilItsEvent) {
  StopSource stop;
  HandlerFor handler(CountInterruption);
  g_interruptions = 0;
  Pipe data;
  std::atomic<bool> done{false};
  StopSource::Woken woken = StopSource::Woken::kFailed;
  std::thread waiter([&] {
    struct pollfd fd = {data.fds[0], POLLIN, 0};
    woken = stop.Poll(&fd, 1);
    done = true;
  });
  // Interruptions while it waits (under qemu-user a child's end does the same) do not end it.
  for (int sent = 0; sent < 20 && !done; ++sent) {
    ASSERT_EQ(pthread_kill(waiter.native_handle(), SIGUSR1), 0);
    while (g_interruptions <= sent && !done)
      std::this_thread::yield();
  }
  EXPECT_FALSE(done) << "an interruption ended the wait";
  ASSERT_EQ(write(data.fds[1], "x", 1), 1);
  waiter.join();
  EXPECT_EQ(woken, StopSource::Woken::kReady);
}

}  // namespace
