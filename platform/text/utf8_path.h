#pragma once
// Paths are UTF-8 inside the program. std::filesystem::path takes a narrow string in the
// system's code page, which on Windows is the ANSI one and cannot hold every name: there the
// conversions go through the wide (UTF-16) forms. On Linux a path's bytes are its name.
//
//   std::ofstream out(text::utf8_path(file));  // "C:\Users\Jörg\log.txt" whole on Windows too

#include <filesystem>
#include <string>

#ifdef _WIN32
#include "platform/text/utf16_win.h"
#endif

namespace text {

inline std::filesystem::path utf8_path(const std::string& utf8) {
#ifdef _WIN32
    return {utf8_to_utf16(utf8)};
#else
    return {utf8};
#endif
}

inline std::string path_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    return utf16_to_utf8(path.native());
#else
    return path.native();
#endif
}

}  // namespace text
