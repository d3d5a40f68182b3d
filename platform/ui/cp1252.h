#pragma once
// Text is CP1252 inside the program; the edges (the Qt window, the command line, the JSON
// files) speak UTF-8.

#include <string>

namespace ui {

std::string cp1252_to_utf8(const std::string& cp1252);
// Characters that CP1252 cannot hold become '?'.
std::string utf8_to_cp1252(const std::string& utf8);

}  // namespace ui
