// pvr-host: drives the add-on as XBMC does, from the command line.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "tool_error.h"
#include "tool_log.h"

namespace {

// -v, -q and --version go with any command, anywhere on the line; taken out before the rest.
bool TakeGeneralOptions(std::vector<std::string>& args, bool& version) {
  Verbosity verbosity = Verbosity::kNormal;
  bool both = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Keeps the "--" itself, so the later parsing still sees it and a -v behind it stays an
      // ordinary argument.
      rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (arg == "-v" || arg == "--verbose") {
      // Once both kinds were seen, as in `-v -q -v`, this stays set; a repeated -v alone does not
      // set it.
      both = both || verbosity == Verbosity::kQuiet;
      verbosity = Verbosity::kVerbose;
    } else if (arg == "-q" || arg == "--quiet") {
      both = both || verbosity == Verbosity::kVerbose;
      verbosity = Verbosity::kQuiet;
    } else if (arg == "--version") {
      version = true;
    } else {
      rest.push_back(arg);
    }
  }
  args = rest;
  SetVerbosity(verbosity);
  return !both;
}

// Tells whether the next word is this option's value. The command is not known yet, so the options
// of every command are searched; `--seconds=5` carries its value already and takes no further
// word.
bool TakesValue(const std::string& arg) {
  if (arg.find('=') != std::string::npos)
    return false;
  for (const Command& command : Commands()) {
    for (const OptionSpec& option : OptionsOf(command)) {
      if ((option.name == arg || option.shortName == arg) && !option.valueName.empty()) {
        return true;
      }
    }
  }
  return false;
}

// The index of the command's name: the first word that is neither an option nor its value.
size_t CommandIndex(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // A lone "-" or an empty word counts as the name here. With `--output x.ts play 5` the
    // option's value is skipped and the result is 2; if no word qualifies it is args.size().
    if (args[i].size() < 2 || args[i][0] != '-')
      return i;
    if (TakesValue(args[i]))
      ++i;
  }
  return args.size();
}

bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h")
      return true;
  }
  return false;
}

int RunHelp(const std::vector<std::string>& topics) {
  if (topics.empty()) {
    PrintGeneralHelp(std::cout);
    return kExitOk;
  }
  const Command* command = FindCommand(topics[0]);
  if (command == nullptr)
    throw UsageError("no command \"" + topics[0] + "\"");
  PrintCommandHelp(*command, std::cout);
  return kExitOk;
}

void CheckArgumentCount(const Command& command, const ParsedArgs& args) {
  size_t count = args.Positionals().size();
  if (count < command.minArgs) {
    // Names the first word of the argument list; without a space, find gives npos and substr takes
    // it all.
    throw UsageError(command.name + " needs " +
                     command.arguments.substr(0, command.arguments.find(' ')));
  }
  if (count > command.maxArgs) {
    throw UsageError("too many arguments for " + command.name + ": " + args.Positionals().back());
  }
}

// `commandName` is an output that keeps its value through a throw: Main puts it into the hint at
// --help. It is therefore cleared where no command's own help would fit, for `help` and for an
// unknown name.
int Run(std::vector<std::string> args, std::string& commandName) {
  bool version = false;
  if (!TakeGeneralOptions(args, version))
    throw UsageError("--verbose and --quiet do not go together");
  if (version) {
    PrintVersion(std::cout);
    return kExitOk;
  }
  size_t index = CommandIndex(args);
  // Help that was asked for is a success on standard output; a line without a command gets the
  // same text on standard error and the usage code.
  if (index == args.size()) {
    PrintGeneralHelp(AsksForHelp(args) ? std::cout : std::cerr);
    return AsksForHelp(args) ? kExitOk : kExitUsage;
  }
  commandName = args[index];
  // Only the name goes: options written before it stay and are parsed with the rest.
  args.erase(args.begin() + static_cast<long>(index));
  if (commandName == "help") {
    commandName.clear();
    return RunHelp(args);
  }
  const Command* command = FindCommand(commandName);
  if (command == nullptr) {
    std::string unknown = commandName;
    commandName.clear();
    throw UsageError("no command \"" + unknown + "\"");
  }
  ParsedArgs parsed = ParseArgs(args, OptionsOf(*command));
  // Comes before the count check, so `play --help` works without a channel.
  if (parsed.Has("--help")) {
    PrintCommandHelp(*command, std::cout);
    return kExitOk;
  }
  CheckArgumentCount(*command, parsed);
  return command->run(parsed);
}

int Main(int argc, char** argv) {
  std::string commandName;
  try {
    int code = Run(std::vector<std::string>(argv + 1, argv + argc), commandName);
    // A signal during the last steps: the work is done, the exit code says it was cut short.
    if (!IsSignalNormalEnd())
      ThrowIfInterrupted();
    return code;
  } catch (const ToolError& error) {
    std::cerr << "pvr-host: " << error.what();
    if (error.Code() == kExitUsage) {
      std::cerr << " (see pvr-host " << (commandName.empty() ? "" : commandName + " ") << "--help)";
    }
    std::cerr << std::endl;
    return error.Code();
  } catch (const std::exception& error) {
    std::cerr << "pvr-host: " << error.what() << std::endl;
    return kExitFailure;
  }
}

}  // namespace

// `interrupts` is declared outside the try so that it lives through Main and the flush. It is made
// before either, as threads started later inherit the blocked signals.
int main(int argc, char** argv) {
  std::unique_ptr<InterruptHandler> interrupts;
  try {
    interrupts = std::make_unique<InterruptHandler>();
  } catch (const std::exception& error) {
    std::cerr << "pvr-host: cannot take the stop signals: " << error.what() << std::endl;
    return kExitFailure;
  }
  int code = Main(argc, argv);
  std::cout.flush();
  return code;
}
