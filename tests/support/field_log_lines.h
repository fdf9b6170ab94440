#pragma once
// How many lines of the field log hold a text (after what was logged so far
// reached the file).
#include <fstream>
#include <string>

#include "base/field_log.h"

namespace orvanta::test {

inline int fieldLogLinesWith(const std::string& text) {
  orvanta_field_log_flush();
  std::ifstream in(orvanta_field_log_path());
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace orvanta::test
