// How the demo tells a newcomer what happens: numbered steps, plain sentences, and the calls
// that the add-on made to the service meanwhile.
#pragma once

#include <string>

class TextTable;
class StandIn;

class DemoNarrator {
 public:
  explicit DemoNarrator(const StandIn& standIn) : m_standIn(standIn) {}

  void Step(const std::string& title);
  void Say(const std::string& text);
  void Show(const TextTable& table);
  // "service calls: login, settings" for the calls since the last report.
  void ServiceCalls();

 private:
  const StandIn& m_standIn;
  size_t m_reportedCalls = 0;
  int m_step = 0;
};
