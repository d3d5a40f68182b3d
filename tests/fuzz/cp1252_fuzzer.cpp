// The conversions at the edge over any bytes. Every CP1252 text comes back unchanged through
// UTF-8, the UTF-8 made is valid, and what comes from any UTF-8 (valid or not) is stable.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text/cp1252.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string utf8 = text::cp1252_to_utf8(bytes);
    check(text::is_valid_utf8(utf8));
    check(text::utf8_to_cp1252(utf8) == bytes);

    const std::string cp1252 = text::utf8_to_cp1252(bytes);
    check(cp1252.size() <= bytes.size());
    check(text::utf8_to_cp1252(text::cp1252_to_utf8(cp1252)) == cp1252);
    // No character may come out of nowhere: an over-long or broken sequence is replaced,
    // never read as the ASCII character it hides (C0 B1 as "1", C0 80 as a zero byte).
    size_t in_count[0x80] = {};
    size_t out_count[0x80] = {};
    for (unsigned char b : bytes) {
        in_count[b & 0x7F] += b < 0x80 ? 1 : 0;
    }
    for (unsigned char b : cp1252) {
        out_count[b & 0x7F] += b < 0x80 ? 1 : 0;
    }
    for (int c = 0; c < 0x80; ++c) {
        check(c == '?' || out_count[c] <= in_count[c]);
    }
    return 0;
}
