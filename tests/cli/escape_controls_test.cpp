// What the command line's text output makes of control characters: layout stays, anything a
// terminal would take as a command is shown as \xNN, and ordinary text is untouched.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "cli/session.h"

namespace {

TEST(EscapeControls, OnlyControlCharactersOtherThanLayoutAreEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"line one\nline two\tcolumn", "line one\nline two\tcolumn"},
        {"\x1B[2J", "\\x1B[2J"},
        {"bell\x07", "bell\\x07"},
        {"back\rover", "back\\x0Dover"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7F", "del\\x7F"},
        {"c1 \xC2\x90 \xC2\x9F", "c1 \\x90 \\x9F"},  // DCS and APC, as UTF-8
        // Ordinary text: the German message, and characters whose UTF-8 holds 0x80-0x9F
        // bytes after a lead byte other than C2.
        {"Dieser Sensortyp wird noch nicht von der Software unterst\xC3\xBCtzt!",
         "Dieser Sensortyp wird noch nicht von der Software unterst\xC3\xBCtzt!"},
        {"\xE2\x82\xAC \xC3\x84 \xC2\xA0", "\xE2\x82\xAC \xC3\x84 \xC2\xA0"},
        {"cut \xC2", "cut \xC2"},
    };
    for (const auto& [in, shown] : cases) {
        EXPECT_EQ(cli::escape_controls(in), shown) << in;
    }
}

TEST(EscapeControls, AFieldOfALineHasItsLayoutEscapedToo) {
    EXPECT_EQ(cli::escape_controls("v1\t\n5\t05 03\x1B \xC3\xBC", cli::Layout::kEscaped),
              "v1\\x09\\x0A5\\x0905 03\\x1B \xC3\xBC");
}

}  // namespace
