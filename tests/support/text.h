#pragma once
// Text that tests compare: a file read whole, as bytes, and text cut into its lines.
//
//   EXPECT_EQ(test_support::lines_of(test_support::file_text(report)).at(0), "time,port,...");

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The whole file, byte for byte; empty for a file that cannot be read.
inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines without their line breaks; a last line without one counts too.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace test_support
