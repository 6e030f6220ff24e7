// How a name that a user typed is matched against channel and group names, most of them
// Cyrillic: letter case aside, in any script.
#pragma once

#include <string>

bool SameTextIgnoringCase(const std::string& a, const std::string& b);
