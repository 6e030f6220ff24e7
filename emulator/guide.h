// A made-up but repeatable programme guide: each channel's day is cut into programmes of varying
// length drawn from a hash of channel and day, so every request for the same time agrees.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Programme {
  int64_t start;  // seconds since 1970 UTC
  int64_t end;
  const char* title;
};

class Guide {
 public:
  Guide(const Guide&) = delete;  // its programmes point at its titles
  Guide& operator=(const Guide&) = delete;
  static constexpr int64_t kDay = 86400;

  // `titles`: every programme of the channels it has is titled so.
  explicit Guide(int programmesPerDay, std::map<int, std::string> titles = {});

  // `day` counts days since 1970-01-01 UTC; programmes never cross midnight.
  void AppendDay(int channelId, int64_t day, std::vector<Programme>& out) const;
  // The programmes of [from, to) plus the first one that starts at or after `to`.
  void AppendWindow(int channelId, int64_t from, int64_t to, std::vector<Programme>& out) const;

  // {"epg3": {"<id>": {"epg": [{"progname", "ut_start"}, ...]}, ...}}
  std::string Epg3Json(const std::vector<int>& channelIds, int64_t from, int hours) const;
  // {"epg": [{"progname", "ut_start", "ut_end"}, ...]}
  std::string DayJson(int channelId, int64_t day) const;

 private:
  int64_t m_average;                    // seconds per programme on average
  int64_t m_unit;                       // programme lengths are whole multiples of this
  std::map<int, std::string> m_titles;  // Programme::title points into it
};

// "%d%m%y" (UTC day, month, two-digit year) to days since 1970; false when it names no date.
bool ParseUtcDay(const std::string& ddmmyy, int64_t* day);
