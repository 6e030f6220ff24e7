// A fetch that callers share: the first caller runs it, the others asking for the same wait for
// its result instead of asking the service again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

template <typename T>
struct SharedFetch {
  bool done = false;
  std::shared_ptr<const T> result;  // null when it failed
};

// Waits, at most `bound`, for another caller's fetch; its result (null when it failed or took
// too long). `lock` holds the mutex that guards the fetch and that `changed` is signalled under.
template <typename T>
std::shared_ptr<const T> AwaitFetch(std::unique_lock<std::mutex>& lock,
                                    std::condition_variable& changed,
                                    const std::shared_ptr<SharedFetch<T>>& fetch,
                                    std::chrono::seconds bound) {
  if (!changed.wait_for(lock, bound, [&] { return fetch->done; }))
    return nullptr;
  return fetch->result;
}

// Runs `build` (a failure, out of memory included, gives null), then publishes its result to
// the waiters under `lock`, which the caller has released for the build and gets back held.
template <typename T, typename Build>
std::shared_ptr<const T> RunFetch(std::unique_lock<std::mutex>& lock,
                                  std::condition_variable& changed,
                                  const std::shared_ptr<SharedFetch<T>>& fetch, Build build) {
  std::shared_ptr<const T> result;
  try {
    result = build();
  } catch (...) {
    // Out of memory while building: a failure like any other, and the waiters learn of it.
  }
  lock.lock();
  fetch->done = true;
  fetch->result = result;
  changed.notify_all();
  return result;
}
