/*
 * Keeps each connection's place in one list that owns it, and links waiting places into two more,
 * one for all and one per address. Every entry goes to the back, so the front of each list has
 * waited longest. A place moves between Busy() and Idle() until Leave() destroys it.
 */
#include "waiting_room.h"

#include <sys/socket.h>

WaitingRoom::Place* WaitingRoom::Enter(int fd, const std::string& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_places.emplace_front();
  Place& place = m_places.front();
  place.fd = fd;
  place.address = address;
  place.self = m_places.begin();
  Add(place);
  // Let go by shutting the socket: its server sees it end and closes it as its own.
  auto letGo = [this](Place* oldest) {
    // Only the waiting links go; the place itself stays in m_places, so its holder's pointer is
    // good until Leave().
    Remove(*oldest);
    shutdown(oldest->fd, SHUT_RDWR);
    ++m_letGo;
  };
  auto mine = m_waitingByAddress.find(address);
  // The newcomer is already counted: with a limit of 2, the third from one address pushes out the
  // first.
  if (mine != m_waitingByAddress.end() && mine->second.size() > m_mostPerAddress)
    letGo(mine->second.front());
  if (m_waiting.size() > m_most)
    letGo(m_waiting.front());
  Clock::time_point expired = Clock::now() - m_deadline;
  while (!m_waiting.empty() && m_waiting.front()->since < expired)
    letGo(m_waiting.front());
  return &place;
}

void WaitingRoom::Leave(Place* place) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Remove(*place);
  m_places.erase(place->self);
}

void WaitingRoom::Busy(Place* place) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Remove(*place);
}

void WaitingRoom::Idle(Place* place) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Add(*place);
}

size_t WaitingRoom::Waiting() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waiting.size();
}

int64_t WaitingRoom::LetGo() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_letGo;
}

void WaitingRoom::Remove(Place& place) {
  // Lets Leave() or Busy() follow a let-go without erasing stale iterators.
  if (!place.waiting)
    return;
  place.waiting = false;
  m_waiting.erase(place.inAll);
  auto list = m_waitingByAddress.find(place.address);
  list->second.erase(place.inAddress);
  if (list->second.empty())
    m_waitingByAddress.erase(list);
}

void WaitingRoom::Add(Place& place) {
  if (place.waiting)
    return;
  place.waiting = true;
  place.since = Clock::now();
  m_waiting.push_back(&place);
  place.inAll = std::prev(m_waiting.end());
  std::list<Place*>& mine = m_waitingByAddress[place.address];
  mine.push_back(&place);
  place.inAddress = std::prev(mine.end());
}
