// CP1252 <-> UTF-8 on Windows, which has no iconv: the system's own code page 1252 gives the
// characters of the 256 bytes once, and the conversions run on that table. UTF-8 is decoded
// here as strictly as the C library decodes it on Linux, so that both builds turn the same
// bytes into the same text.

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/text/cp1252.h"

namespace text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_undefined_cp1252(unsigned char b) {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

struct Table {
    std::array<char32_t, 256> to_unicode{};
    std::unordered_map<char32_t, unsigned char> from_unicode;
};

// The characters of the 256 bytes as Windows has them. The five bytes CP1252 leaves undefined
// are the C1 controls of the same value, whatever the code page's table says for them, so
// that any bytes a sensor sends survive the round trip.
const Table& table() {
    static const Table t = [] {
        Table built;
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            wchar_t wide = 0;
            char32_t c = static_cast<char32_t>(b);
            if (!is_undefined_cp1252(static_cast<unsigned char>(b)) &&
                ::MultiByteToWideChar(1252, 0, &byte, 1, &wide, 1) == 1) {
                c = static_cast<char32_t>(wide);
            }
            built.to_unicode[static_cast<std::size_t>(b)] = c;
            built.from_unicode.emplace(c, static_cast<unsigned char>(b));
        }
        return built;
    }();
    return t;
}

void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character that starts at text[at] and its length, or nothing (length 0) when no valid
// sequence starts there: an over-long form, a surrogate, a value above U+10FFFF, a stray
// continuation byte, a sequence cut off.
struct Decoded {
    char32_t c = 0;
    std::size_t length = 0;
};

Decoded decode_at(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (at + length > text.size()) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return {};
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return {};
    }
    return {c, length};
}

}  // namespace

std::string cp1252_to_utf8(const std::string& cp1252) {
    const Table& t = table();
    std::string out;
    out.reserve(cp1252.size());
    for (const char b : cp1252) {
        append_utf8(t.to_unicode[static_cast<unsigned char>(b)], out);
    }
    return out;
}

std::string utf8_to_cp1252(const std::string& utf8) {
    const Table& t = table();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const Decoded d = decode_at(utf8, at);
        // A byte that starts no valid sequence stands for one unknown character.
        const char32_t c = d.length == 0 ? kReplacement : d.c;
        at += d.length == 0 ? 1 : d.length;
        const auto found = t.from_unicode.find(c);
        out += found == t.from_unicode.end() ? '?' : static_cast<char>(found->second);
    }
    return out;
}

bool is_valid_utf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode_at(text, at);
        if (d.length == 0) {
            return false;
        }
        at += d.length;
    }
    return true;
}

}  // namespace text
