// The connections that have no request yet (a head still coming, or kept alive for the next):
// bounded per address and in all, the oldest let go first, and none kept past its deadline once
// others come.
#pragma once

#include <stdint.h>

#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <string>

class WaitingRoom {
  using Clock = std::chrono::steady_clock;

 public:
  // A connection's place; the room's to read and change.
  struct Place {
    int fd = -1;
    std::string address;
    std::list<Place>::iterator self;
    bool waiting = false;
    Clock::time_point since;
    std::list<Place*>::iterator inAll;
    std::list<Place*>::iterator inAddress;
  };

  WaitingRoom(size_t most, size_t mostPerAddress, std::chrono::milliseconds deadline)
      : m_most(most), m_mostPerAddress(mostPerAddress), m_deadline(deadline) {}

  // A new connection from `address`, waiting from now; past a limit the oldest are let go.
  // Its place until Leave().
  Place* Enter(int fd, const std::string& address);
  void Leave(Place* place);
  // It has a request now / it waits for its next one.
  void Busy(Place* place);
  void Idle(Place* place);

  size_t Waiting() const;
  int64_t LetGo() const;

 private:
  // With m_mutex held, as the two below.
  void Remove(Place& place);
  void Add(Place& place);

  const size_t m_most;
  const size_t m_mostPerAddress;
  const std::chrono::milliseconds m_deadline;
  mutable std::mutex m_mutex;  // guards everything below
  std::list<Place> m_places;
  std::list<Place*> m_waiting;  // oldest first
  std::map<std::string, std::list<Place*>> m_waitingByAddress;
  int64_t m_letGo = 0;
};
