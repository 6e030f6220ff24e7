/*
 * Builds a repeatable programme guide by computation alone. AppendDay cuts one UTC day of a
 * channel into programmes with a chain of hashes seeded from channel and day, so nothing has to be
 * stored between calls. AppendWindow strings such days together for a span of time, and the two
 * JSON methods write the results as text. ParseUtcDay turns a date into the day number that
 * DayJson takes.
 */
#include "guide.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "json_text.h"

namespace {

const char* const kTitles[] = {
    "Новости",
    "Доброе утро",
    "Погода",
    "Football Live",
    "Документальный фильм",
    "Кино: Летят журавли",
    "Cartoon Time",
    "Вечерний выпуск",
    "Ток-шоу",
    "Music Hits",
    "Спортивный обзор",
    "Wildlife Diaries",
    "Сериал «Участок»",
    "Время",
    "Top Gear",
    "Что? Где? Когда?",
    "World Business",
    "Детский час",
    "Концерт",
    "Science Now",
};
const size_t kTitleCount = sizeof kTitles / sizeof kTitles[0];

uint64_t Mix(uint64_t x) {  // splitmix64 finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Rounds toward minus infinity, where C++ division rounds toward zero, so times before 1970 fall
// in the right day: FloorDiv(-1, 86400) is 0 - 1 = -1. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

void AppendInt(std::string& out, int64_t value) {
  // An int64_t needs at most 20 characters with its sign, so to_chars cannot run out of room and
  // its error code is not checked.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the nth month after March: April, n = 1, gives
  // 155 / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01 the first two terms are 584388 + 135080 = 719468,
  // so the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The items of an "epg" array; "ut_end" only where the function sends it.
void AppendProgrammes(std::string& out, const std::vector<Programme>& programmes, bool withEnd) {
  for (size_t p = 0; p < programmes.size(); ++p) {
    out += p == 0 ? "{\"progname\": " : ", {\"progname\": ";
    AppendJsonString(out, programmes[p].title);
    out += ", \"ut_start\": ";
    AppendInt(out, programmes[p].start);
    if (withEnd) {
      out += ", \"ut_end\": ";
      AppendInt(out, programmes[p].end);
    }
    out += '}';
  }
}

}  // namespace

Guide::Guide(int programmesPerDay, std::map<int, std::string> titles)
    : m_titles(std::move(titles)) {
  // The clamp keeps the divisor above zero and the average between 60 and 86400 seconds, so m_unit
  // is never longer than the average.
  m_average = kDay / std::clamp(programmesPerDay, 1, 1440);
  m_unit = m_average >= 1200 ? 300 : 60;
}

void Guide::AppendDay(int channelId, int64_t day, std::vector<Programme>& out) const {
  const int64_t dayStart = day * kDay;
  const int64_t dayEnd = dayStart + kDay;
  uint64_t seed = Mix((static_cast<uint64_t>(channelId) << 32) ^ static_cast<uint64_t>(day));
  auto titled = m_titles.find(channelId);
  for (int64_t start = dayStart; start < dayEnd;) {
    seed = Mix(seed);
    // Draws from half the average to just under one and a half times it: an average of 1800 gives
    // 900 to 2699, rounded down to 900 to 2400 in steps of 300.
    int64_t length = m_average / 2 + static_cast<int64_t>(seed % static_cast<uint64_t>(m_average));
    // Rounding down can give 0 (an average of 60 may draw 30); at least one unit keeps the loop
    // moving.
    length = std::max(m_unit, length / m_unit * m_unit);
    int64_t end = std::min(dayEnd, start + length);
    // A title from m_titles is handed out as a pointer, so the programmes must not outlive this
    // Guide.
    const char* title =
        titled != m_titles.end() ? titled->second.c_str() : kTitles[(seed >> 32) % kTitleCount];
    out.push_back(Programme{start, end, title});
    start = end;
  }
}

void Guide::AppendWindow(int channelId, int64_t from, int64_t to,
                         std::vector<Programme>& out) const {
  std::vector<Programme> day;
  // Has no end condition of its own: a day always yields programmes, so one that starts at or
  // after `to` turns up and returns.
  for (int64_t d = FloorDiv(from, kDay);; ++d) {
    day.clear();
    AppendDay(channelId, d, day);
    for (const Programme& programme : day) {
      if (programme.end <= from) {
        continue;
      }
      out.push_back(programme);
      // Tested after the push, so that programme is included; its start tells where the one before
      // ends, as Epg3Json sends no end times.
      if (programme.start >= to) {
        return;
      }
    }
  }
}

std::string Guide::Epg3Json(const std::vector<int>& channelIds, int64_t from, int hours) const {
  const int64_t to = from + int64_t{hours} * 3600;
  // An estimate for the reserve below: 24 hours at an average of 1800 seconds make 48 + 2
  // programmes.
  const size_t perChannel = static_cast<size_t>(hours * 3600 / m_average + 2);
  std::string out;
  out.reserve(channelIds.size() * (perChannel * 64 + 32) + 16);
  out = "{\"epg3\": {";
  std::vector<Programme> programmes;
  for (size_t c = 0; c < channelIds.size(); ++c) {
    out += c == 0 ? "\"" : ", \"";
    AppendInt(out, channelIds[c]);
    out += "\": {\"epg\": [";
    programmes.clear();
    AppendWindow(channelIds[c], from, to, programmes);
    AppendProgrammes(out, programmes, false);
    out += "]}";
  }
  out += "}}";
  return out;
}

std::string Guide::DayJson(int channelId, int64_t day) const {
  std::vector<Programme> programmes;
  AppendDay(channelId, day, programmes);
  std::string out = "{\"epg\": [";
  AppendProgrammes(out, programmes, true);
  out += "]}";
  return out;
}

bool ParseUtcDay(const std::string& ddmmyy, int64_t* day) {
  if (ddmmyy.size() != 6 || !std::all_of(ddmmyy.begin(), ddmmyy.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    return false;
  }
  auto pair = [&](size_t at) {
    return static_cast<unsigned>((ddmmyy[at] - '0') * 10 + ddmmyy[at + 1] - '0');
  };
  unsigned d = pair(0), m = pair(2), yy = pair(4);
  // Years 70 to 99 are 19xx and 00 to 69 are 20xx, so the day number is never negative.
  int64_t year = yy < 70 ? 2000 + yy : 1900 + yy;
  // The month is checked first because DaysInMonth indexes its table with it. "290224" passes and
  // "290223" does not; *day is left alone on failure.
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(year, m)) {
    return false;
  }
  *day = DaysFromCivil(year, m, d);
  return true;
}
