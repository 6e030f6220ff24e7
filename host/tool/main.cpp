// pvr-host: drives the add-on as XBMC does, from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "tool_error.h"

namespace {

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
    throw UsageError(command.name + " needs " +
                     command.arguments.substr(0, command.arguments.find(' ')));
  }
  if (count > command.maxArgs) {
    throw UsageError("too many arguments for " + command.name + ": " + args.Positionals().back());
  }
}

int Run(std::vector<std::string> args, std::string& commandName) {
  size_t index = CommandIndex(args);
  if (index == args.size()) {
    PrintGeneralHelp(AsksForHelp(args) ? std::cout : std::cerr);
    return AsksForHelp(args) ? kExitOk : kExitUsage;
  }
  commandName = args[index];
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
  if (parsed.Has("--help")) {
    PrintCommandHelp(*command, std::cout);
    return kExitOk;
  }
  CheckArgumentCount(*command, parsed);
  return command->run(parsed);
}

}  // namespace

int main(int argc, char** argv) {
  InstallInterruptHandler();
  std::string commandName;
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc), commandName);
  } catch (const ToolError& error) {
    std::cerr << "pvr-host: " << error.what();
    if (error.Code() == kExitUsage) {
      std::cerr << " (see pvr-host " << (commandName.empty() ? "" : commandName + " ") << "--help)";
    }
    std::cerr << '\n';
    return error.Code();
  } catch (const std::exception& error) {
    std::cerr << "pvr-host: " << error.what() << '\n';
    return kExitFailure;
  }
}
