// Where the account's password comes from: never the command line, where every user of the
// machine could read it.
#pragma once

#include <string>

// The first line of `passwordFile` if one is given, else $ZARVO_PASSWORD, else a prompt on the
// terminal with echo off; throws ToolError when none of them yields one.
std::string ReadPassword(const std::string& passwordFile, const std::string& login);
