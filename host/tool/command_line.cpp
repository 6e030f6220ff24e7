/*
 * Turns a list of arguments into a ParsedArgs and answers typed questions about it. ParseArgs goes
 * from left to right, looks up each option in the specs it was given and stores the value under
 * the option's long name, so commands ask only for that name. Values stay text until a command
 * calls Number or Integer, which is when a malformed or out-of-range number is found. Mistakes by
 * the user leave as a thrown UsageError.
 */
#include "command_line.h"

#include <stdlib.h>

#include <cmath>

#include "tool_error.h"

namespace {

// The result points into `specs`, so it lasts only as long as that vector is unchanged. The first
// match wins.
const OptionSpec* FindSpec(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const OptionSpec& spec : specs) {
    if (spec.name == name || (!spec.shortName.empty() && spec.shortName == name))
      return &spec;
  }
  return nullptr;
}

// Called only after FindSpec found nothing. The password options get their own text because no
// spec lists them.
std::string UnknownOptionMessage(const std::string& name) {
  if (name == "--password" || name == "-p") {
    return "the password is never taken from the command line; use --password-file FILE, "
           "ZARVO_PASSWORD or the prompt";
  }
  return "unknown option " + name;
}

std::string FormatNumber(double value) {
  char text[32];
  snprintf(text, sizeof(text), "%g", value);
  return text;
}

}  // namespace

bool ParseNumber(const std::string& text, double& value) {
  if (text.empty())
    return false;
  char* end = nullptr;
  value = strtod(text.c_str(), &end);
  // strtod must have used the whole text: "12s" stops at the "s" and fails. The isfinite test
  // turns away "inf", "nan" and "1e999", which strtod itself accepts. `value` may have been
  // changed even when the result is false.
  return end != nullptr && *end == '\0' && std::isfinite(value);
}

std::string ParsedArgs::Text(const std::string& name, const std::string& fallback) const {
  auto it = m_values.find(name);
  return it == m_values.end() ? fallback : it->second;
}

std::vector<std::string> ParsedArgs::Texts(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [option, value] : m_all) {
    if (option == name)
      values.push_back(value);
  }
  return values;
}

double ParsedArgs::Number(const std::string& name, double fallback, double min, double max) const {
  auto it = m_values.find(name);
  // The fallback is returned without a range check, so a caller can pass one outside [min, max] to
  // recognise an absent option.
  if (it == m_values.end())
    return fallback;
  double value = 0;
  if (!ParseNumber(it->second, value) || value < min || value > max) {
    throw UsageError(name + " wants a number from " + FormatNumber(min) + " to " +
                     FormatNumber(max) + ", not \"" + it->second + "\"");
  }
  return value;
}

int64_t ParsedArgs::Integer(const std::string& name, int64_t fallback, int64_t min,
                            int64_t max) const {
  double value = Number(name, static_cast<double>(fallback), static_cast<double>(min),
                        static_cast<double>(max));
  // "1e3" passes as 1000, while "2.5" differs from its floor, 2, and is refused.
  if (value != std::floor(value))
    throw UsageError(name + " wants a whole number");
  return static_cast<int64_t>(value);
}

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is a value (standard output), not an option.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.AddPositional(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    size_t equals = arg.find('=');
    // Without "=", `equals` is npos and substr gives the whole argument. "--hours=6" gives the
    // name "--hours" and, further down, the value "6".
    std::string name = arg.substr(0, equals);
    const OptionSpec* spec = FindSpec(specs, name);
    if (spec == nullptr)
      throw UsageError(UnknownOptionMessage(name));
    if (spec->valueName.empty()) {
      if (equals != std::string::npos)
        throw UsageError(spec->name + " takes no value");
      // Stored under the long name even if the short one was typed: "-o" ends up as "--output".
      parsed.Set(spec->name, "");
    } else if (equals != std::string::npos) {
      parsed.Set(spec->name, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, which is how "-o -" gets its "-".
      // Advancing i keeps it from being parsed again as an argument of its own.
      parsed.Set(spec->name, args[++i]);
    } else {
      throw UsageError(spec->name + " needs a value (" + spec->valueName + ")");
    }
  }
  return parsed;
}
