// Command-line options: what an option looks like, and the parsed result of one command line.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct OptionSpec {
  std::string name;       // "--seconds"
  std::string shortName;  // "-o", or empty
  std::string valueName;  // "S"; empty for an option that takes no value
  std::string help;
};

class ParsedArgs {
 public:
  bool Has(const std::string& name) const { return m_values.count(name) != 0; }
  std::string Text(const std::string& name, const std::string& fallback = "") const;
  // The option's value as a number within [min, max], or `fallback` when it is absent.
  double Number(const std::string& name, double fallback, double min, double max) const;
  int64_t Integer(const std::string& name, int64_t fallback, int64_t min, int64_t max) const;
  // Every value of an option given more than once, in order (Text() is the last).
  std::vector<std::string> Texts(const std::string& name) const;
  const std::vector<std::string>& Positionals() const { return m_positionals; }

  void Set(const std::string& name, const std::string& value) {
    m_values[name] = value;
    m_all.emplace_back(name, value);
  }
  void AddPositional(const std::string& value) { m_positionals.push_back(value); }

 private:
  std::map<std::string, std::string> m_values;  // options without a value map to ""
  std::vector<std::pair<std::string, std::string>> m_all;
  std::vector<std::string> m_positionals;
};

// Accepts "--name value", "--name=value", "-o value" and "--" before positionals; throws a
// usage ToolError for an option that is not in `specs` or lacks its value.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);

// A number as a user wrote it; false for anything else (trailing text included).
bool ParseNumber(const std::string& text, double& value);
