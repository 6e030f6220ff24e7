#include "epg_reply.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Where a value sits in a guide reply; everything else is skipped over.
enum class Level { kRoot, kGuide, kChannel, kList, kProgramme, kError, kSkip };
// What the member whose name was just read is.
enum class Slot { kNone, kGuide, kChannel, kList, kTitle, kStart, kEnd, kError, kCode };

// A channel member's name: the decimal text of an id as the service writes it ("5", "-3"), and
// nothing else ("05", "+5", " 5", beyond 32 bits).
bool ParseChannelId(const char* text, size_t length, int32_t& id) {
  size_t i = 0;
  const bool negative = length > 0 && text[0] == '-';
  i = negative ? 1 : 0;
  if (i == length || length - i > 10 || (text[i] == '0' && length - i > 1) ||
      (negative && text[i] == '0'))
    return false;
  long long value = 0;
  for (; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    value = value * 10 + (text[i] - '0');
  }
  value = negative ? -value : value;
  if (value < INT_MIN || value > INT_MAX)
    return false;
  id = static_cast<int32_t>(value);
  return true;
}

// A time, as the guide reads one: a number from 0 to 2^31 - 1, a fraction cut.
bool TimeOf(double seconds, int32_t& time) {
  // NaN fails both comparisons.
  if (!(seconds >= 0 && seconds < static_cast<double>(INT_MAX) + 1))
    return false;
  time = static_cast<int32_t>(seconds);
  return true;
}

// The parse events of one reply, kept to the paths the guide reads.
class GuideHandler {
 public:
  // `day`: an "epg" reply (root -> "epg" -> programmes), else "epg3" (root -> "epg3" -> channel
  // -> "epg" -> programmes).
  GuideHandler(bool day, int32_t dayChannel) : m_day(day), m_channel(dayChannel) {
    m_levels.reserve(8);
  }
  virtual ~GuideHandler() = default;

  bool Null() { return Scalar(ScalarKind::kOther, 0, nullptr, 0); }
  bool Bool(bool b) { return Scalar(ScalarKind::kText, 0, b ? "true" : "false", b ? 4 : 5); }
  bool Int(int i) { return Number(i, true); }
  bool Uint(unsigned u) { return u <= INT_MAX ? Number(u, true) : Big(std::to_string(u)); }
  bool Int64(int64_t i) { return Big(std::to_string(i)); }
  bool Uint64(uint64_t u) { return Big(std::to_string(u)); }
  bool Double(double d) { return Scalar(ScalarKind::kReal, d, nullptr, 0); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return Scalar(ScalarKind::kString, 0, s, n);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool);
  bool StartObject() { return Open(true); }
  bool EndObject(rapidjson::SizeType);
  bool StartArray() { return Open(false); }
  bool EndArray(rapidjson::SizeType) {
    m_levels.pop_back();
    m_slot = Slot::kNone;
    return true;
  }

  ReplyStatus Status(bool parsed) const {
    ReplyStatus status;
    status.isJson = parsed;
    status.isError = parsed && m_error;
    status.errorCode = m_errorCode;
    return status;
  }
  // The reply held what it was asked for.
  bool Found() const { return m_found && !m_error; }

 protected:
  // `lasting`: the title lies in the reply itself, not in a text of the handler's own.
  virtual void Programme(int32_t channelId, int32_t start, bool hasEnd, int32_t end,
                         const char* title, size_t length, bool lasting) = 0;

 private:
  // kText: a boolean's or an integer's text, beyond 32 bits (no time, no code).
  enum class ScalarKind { kString, kText, kReal, kInteger, kOther };
  bool Number(double value, bool isInt);
  bool Big(std::string digits) {
    m_bigText = std::move(digits);
    return Scalar(ScalarKind::kText, 0, m_bigText.c_str(), m_bigText.size());
  }
  bool Scalar(ScalarKind kind, double number, const char* text, size_t length);
  bool Open(bool object);
  Level Top() const { return m_levels.empty() ? Level::kSkip : m_levels.back(); }

  const bool m_day;
  int32_t m_channel;
  std::vector<Level> m_levels;
  Slot m_slot = Slot::kNone;
  bool m_found = false;
  bool m_error = false;
  int m_errorCode = 0;
  // The programme being read; the last of a member named twice counts.
  bool m_hasStart = false;
  bool m_hasEnd = false;
  int32_t m_start = 0;
  int32_t m_end = 0;
  const char* m_title = "";
  size_t m_titleLength = 0;
  std::string m_titleText;  // a title that was no string, as text
  std::string m_bigText;
};

bool GuideHandler::Open(bool object) {
  if (m_levels.size() >= static_cast<size_t>(kJsonMaxDepth))
    return false;
  Level level = Level::kSkip;
  const Slot slot = m_slot;
  m_slot = Slot::kNone;
  if (m_levels.empty()) {
    level = object ? Level::kRoot : Level::kSkip;
  } else if (Top() == Level::kList) {
    level = object ? Level::kProgramme : Level::kSkip;
    if (object) {
      m_hasStart = m_hasEnd = false;
      m_title = "";
      m_titleLength = 0;
    }
  } else {
    switch (slot) {
      case Slot::kGuide:
        m_found = object;
        level = object ? Level::kGuide : Level::kSkip;
        break;
      case Slot::kChannel:
        level = object ? Level::kChannel : Level::kSkip;
        break;
      case Slot::kList:
        if (m_day)
          m_found = !object;
        level = object ? Level::kSkip : Level::kList;
        break;
      case Slot::kError:
        level = object ? Level::kError : Level::kSkip;
        break;
      case Slot::kTitle:
        m_title = "";  // an array or object is no title
        m_titleLength = 0;
        break;
      case Slot::kStart:
        m_hasStart = false;
        break;
      case Slot::kEnd:
        m_hasEnd = false;
        break;
      case Slot::kCode:
        m_errorCode = 0;
        break;
      case Slot::kNone:
        break;
    }
  }
  m_levels.push_back(level);
  return true;
}

bool GuideHandler::Key(const char* s, rapidjson::SizeType n, bool) {
  m_slot = Slot::kNone;
  auto is = [&](const char* name) { return n == strlen(name) && memcmp(s, name, n) == 0; };
  switch (Top()) {
    case Level::kRoot:
      if (is("error")) {
        m_error = true;
        m_errorCode = 0;
        m_slot = Slot::kError;
      } else if (is(m_day ? "epg" : "epg3")) {
        m_slot = m_day ? Slot::kList : Slot::kGuide;
      }
      break;
    case Level::kGuide:
      if (ParseChannelId(s, n, m_channel))
        m_slot = Slot::kChannel;
      break;
    case Level::kChannel:
      if (is("epg"))
        m_slot = Slot::kList;
      break;
    case Level::kProgramme:
      if (is("progname"))
        m_slot = Slot::kTitle;
      else if (is("ut_start"))
        m_slot = Slot::kStart;
      else if (m_day && is("ut_end"))
        m_slot = Slot::kEnd;
      break;
    case Level::kError:
      if (is("code"))
        m_slot = Slot::kCode;
      break;
    default:
      break;
  }
  return true;
}

bool GuideHandler::Number(double value, bool isInt) {
  return Scalar(isInt ? ScalarKind::kInteger : ScalarKind::kReal, value, nullptr, 0);
}

bool GuideHandler::Scalar(ScalarKind kind, double number, const char* text, size_t length) {
  const Slot slot = m_slot;
  m_slot = Slot::kNone;
  if (m_levels.empty())
    return true;  // a root that is no object: no guide
  switch (slot) {
    case Slot::kGuide:
      m_found = false;
      break;
    case Slot::kList:
      if (m_day)
        m_found = false;
      break;
    case Slot::kTitle:
      if (kind == ScalarKind::kString) {
        m_title = text;
        m_titleLength = length;
      } else if (kind == ScalarKind::kText) {
        m_titleText.assign(text, length);
        m_title = m_titleText.c_str();
        m_titleLength = m_titleText.size();
      } else if (kind == ScalarKind::kInteger) {
        char digits[16];
        snprintf(digits, sizeof(digits), "%d", static_cast<int>(number));
        m_titleText = digits;
        m_title = m_titleText.c_str();
        m_titleLength = m_titleText.size();
      } else if (kind == ScalarKind::kReal) {
        m_titleText = DoubleText(number);
        m_title = m_titleText.c_str();
        m_titleLength = m_titleText.size();
      } else {
        m_title = "";
        m_titleLength = 0;
      }
      break;
    case Slot::kStart:
      m_hasStart =
          (kind == ScalarKind::kInteger || kind == ScalarKind::kReal) && TimeOf(number, m_start);
      break;
    case Slot::kEnd:
      m_hasEnd =
          (kind == ScalarKind::kInteger || kind == ScalarKind::kReal) && TimeOf(number, m_end);
      break;
    case Slot::kCode:
      m_errorCode = 0;
      if ((kind == ScalarKind::kInteger || kind == ScalarKind::kReal) && number >= INT_MIN &&
          number <= INT_MAX && number == static_cast<double>(static_cast<long long>(number)))
        m_errorCode = static_cast<int>(number);
      break;
    default:
      break;
  }
  return true;
}

bool GuideHandler::EndObject(rapidjson::SizeType) {
  const Level level = Top();
  m_levels.pop_back();
  m_slot = Slot::kNone;
  if (level == Level::kProgramme && m_hasStart)
    Programme(m_channel, m_start, m_hasEnd, m_end, m_title, m_titleLength,
              m_title != m_titleText.c_str());
  return true;
}

class SpanHandler : public GuideHandler {
 public:
  explicit SpanHandler(EpgGuideBuilder& builder) : GuideHandler(false, 0), m_builder(builder) {}

 private:
  void Programme(int32_t channelId, int32_t start, bool, int32_t, const char* title, size_t length,
                 bool lasting) override {
    m_builder.Add(channelId, start, title, length, lasting);
  }
  EpgGuideBuilder& m_builder;
};

class DayHandler : public GuideHandler {
 public:
  DayHandler(int32_t channelId, EpgEntryList& entries)
      : GuideHandler(true, channelId), m_entries(entries) {}

 private:
  void Programme(int32_t channelId, int32_t start, bool hasEnd, int32_t end, const char* title,
                 size_t length, bool /*lasting*/) override {
    if (!hasEnd || end <= start)
      return;
    ZarvoEpgEntry entry;
    entry.ChannelId = channelId;
    entry.Title.assign(title, length);
    entry.StartTime = start;
    entry.EndTime = end;
    m_entries.push_back(std::move(entry));
  }
  EpgEntryList& m_entries;
};

template <typename Handler>
ReplyStatus Read(std::string& text, Handler& handler, bool& found) {
  MendJsonText(text);
  const bool parsed = !HasNulByte(text) && ParseJsonInPlace(text, handler);
  found = parsed && handler.Found();
  return handler.Status(parsed);
}

}  // namespace

ReplyStatus ReadEpgSpan(std::string& text, EpgGuideBuilder& builder, bool& hasGuide) {
  const size_t mark = builder.Mark();
  SpanHandler handler(builder);
  const ReplyStatus status = Read(text, handler, hasGuide);
  // The titles point into `text`, which the next reply reuses.
  if (hasGuide)
    builder.Flush();
  else
    builder.Rollback(mark);
  return status;
}

ReplyStatus ReadEpgDay(std::string& text, int32_t channelId, EpgEntryList& entries, bool& hasList) {
  entries.clear();
  DayHandler handler(channelId, entries);
  const ReplyStatus status = Read(text, handler, hasList);
  if (!hasList)
    entries.clear();
  return status;
}
