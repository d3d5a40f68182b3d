#pragma once
// Text is CP1252 inside the program; the edges (the Qt window, the command line, the JSON
// files) speak UTF-8.

#include <string>

namespace text {

// Every byte has a character: the five bytes CP1252 leaves undefined become the C1 controls
// of the same value, so that utf8_to_cp1252(cp1252_to_utf8(x)) == x for any bytes x.
std::string cp1252_to_utf8(const std::string& cp1252);
// Characters that CP1252 cannot hold become '?'. So does every byte that starts no valid
// UTF-8 sequence (an over-long form such as C0 B1, a surrogate, a cut-off sequence): it is
// never read as the character it would hide.
std::string utf8_to_cp1252(const std::string& utf8);

// Whether the text is UTF-8 as the standard has it: no over-long forms, no surrogates, nothing
// above U+10FFFF, no sequence cut off.
bool is_valid_utf8(const std::string& text);

}  // namespace text
