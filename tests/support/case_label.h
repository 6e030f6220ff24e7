// Short names for table cases, so CTest lists "…/groups_empty" instead of raw bytes.
#pragma once

#include <ostream>
#include <string>

// Letters, digits and brackets of `text`, every other run as one '_', at most 40 characters.
inline std::string CaseLabel(const std::string& text) {
  std::string label;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '{' || c == '}' || c == '[' || c == ']';
    if (plain) {
      label += static_cast<char>(c);
    } else if (!label.empty() && label.back() != '_') {
      label += '_';
    }
    if (label.size() >= 40)
      break;
  }
  return label.empty() ? "empty" : label;
}
