#include "demo_narrator.h"

#include <iostream>

#include "stand_in.h"
#include "text_table.h"

namespace {

const char kIndent[] = "   ";
const size_t kLineWidth = 92;

// Words of `text` in lines of at most kLineWidth characters, each after kIndent.
std::string Wrapped(const std::string& text) {
  std::string out = kIndent;
  size_t width = sizeof(kIndent) - 1;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos)
      end = text.size();
    std::string word = text.substr(at, end - at);
    // The second test keeps a word wider than a line from leaving an empty line before it; such a
    // word stays uncut.
    if (width + 1 + DisplayWidth(word) > kLineWidth && width > sizeof(kIndent) - 1) {
      out += "\n" + std::string(kIndent);
      width = sizeof(kIndent) - 1;
    } else if (at > 0) {
      out += ' ';
      ++width;
    }
    out += word;
    width += DisplayWidth(word);
    at = end + 1;
  }
  return out;
}

}  // namespace

void DemoNarrator::Step(const std::string& title) {
  std::cout << '\n' << ++m_step << ". " << title << std::endl;
}

void DemoNarrator::Say(const std::string& text) {
  std::cout << Wrapped(text) << std::endl;
}

void DemoNarrator::Show(const TextTable& table) {
  table.Print(std::cout, std::string(kIndent) + "  ");
  std::cout.flush();
}

void DemoNarrator::ServiceCalls() {
  std::vector<std::string> calls = m_standIn.Requests();
  std::string text;
  // The list is taken to hold the calls from the very start: with 3 reported and 5 in it, entries
  // 3 and 4 are named.
  for (size_t i = m_reportedCalls; i < calls.size(); ++i) {
    text += (text.empty() ? "" : ", ") + calls[i];
  }
  m_reportedCalls = calls.size();
  Say(text.empty() ? "(no call to the service)" : "service calls: " + text);
}
