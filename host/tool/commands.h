// The subcommands of pvr-host, their options and their help.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "command_line.h"

struct Command {
  std::string name;
  std::string arguments;  // synopsis after the name: "CHANNEL [-o FILE|-]"
  std::string summary;    // one line for the command list
  std::string details;    // what `pvr-host NAME --help` explains
  std::vector<OptionSpec> options;
  bool usesAccount;  // takes the account and add-on settings options
  size_t minArgs;
  size_t maxArgs;
  int (*run)(const ParsedArgs& args);
};

const std::vector<Command>& Commands();
const Command* FindCommand(const std::string& name);
// Everything a command accepts: its own options, then the shared ones.
std::vector<OptionSpec> OptionsOf(const Command& command);

void PrintGeneralHelp(std::ostream& out);
void PrintCommandHelp(const Command& command, std::ostream& out);
void PrintVersion(std::ostream& out);

int RunDemo(const ParsedArgs& args);
int RunChannels(const ParsedArgs& args);
int RunGroups(const ParsedArgs& args);
int RunMembers(const ParsedArgs& args);
int RunGuide(const ParsedArgs& args);
int RunPlay(const ParsedArgs& args);
int RunServe(const ParsedArgs& args);
