#include "platform/text/cp1252.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace text {
namespace {

// The five bytes that CP1252 leaves undefined. The C library refuses them; they pass through
// as the C1 control of the same value (U+0081, ...), as Windows does, so that any bytes a
// sensor sends survive the round trip to UTF-8 and back.
bool is_undefined_cp1252(unsigned char b) {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

// One conversion descriptor per thread and direction: opening one loads the C library's
// conversion module and costs far more than a conversion, and a descriptor is not to be
// shared between threads.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("no conversion from ") + from + " to " + to);
        }
    }
    ~Converter() { ::iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much of [*in, *in + *left) as it can onto `out`. Returns 0 when all of it
    // went, else the errno that stopped it (EILSEQ, EINVAL) with *in at the byte concerned.
    int convert(const char** in, size_t* left, std::string& out) {
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (*left > 0) {
            char buf[1024];
            char* to = buf;
            size_t room = sizeof buf;
            const size_t rc = ::iconv(cd_, const_cast<char**>(in), left, &to, &room);
            out.append(buf, static_cast<size_t>(to - buf));
            if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
                return errno;
            }
        }
        return 0;
    }

  private:
    iconv_t cd_;
};

// UTF-8 decoded strictly by the C library, which refuses over-long forms, surrogates and
// code points above U+10FFFF, as UTF-32LE. A byte that starts no valid sequence becomes
// U+FFFD.
std::string decode_utf8(const std::string& utf8) {
    thread_local Converter to_utf32("UTF-32LE", "UTF-8");
    std::string utf32;
    utf32.reserve(4 * utf8.size());
    const char* in = utf8.data();
    size_t left = utf8.size();
    while (left > 0) {
        if (to_utf32.convert(&in, &left, utf32) != 0) {
            utf32.append("\xFD\xFF\x00\x00", 4);
            ++in;
            --left;
        }
    }
    return utf32;
}

}  // namespace

std::string cp1252_to_utf8(const std::string& cp1252) {
    thread_local Converter to_utf8("UTF-8", "CP1252");
    std::string out;
    out.reserve(cp1252.size());
    const char* in = cp1252.data();
    size_t left = cp1252.size();
    while (left > 0) {
        if (to_utf8.convert(&in, &left, out) != 0) {
            // Only the five undefined bytes stop a CP1252 decode; U+0080..U+009F in UTF-8.
            out += static_cast<char>(0xC2);
            out += *in;
            ++in;
            --left;
        }
    }
    return out;
}

std::string utf8_to_cp1252(const std::string& utf8) {
    thread_local Converter to_cp1252("CP1252", "UTF-32LE");
    const std::string utf32 = decode_utf8(utf8);
    std::string out;
    out.reserve(utf8.size());
    const char* in = utf32.data();
    size_t left = utf32.size();
    while (left > 0) {
        if (to_cp1252.convert(&in, &left, out) != 0) {
            // A character CP1252 has not: '?', unless it is one of the C1 controls that stand
            // for the five undefined bytes.
            const auto* b = reinterpret_cast<const unsigned char*>(in);
            const bool c1 = b[1] == 0 && b[2] == 0 && b[3] == 0 && is_undefined_cp1252(b[0]);
            out += c1 ? static_cast<char>(b[0]) : '?';
            in += 4;
            left -= 4;
        }
    }
    return out;
}

bool is_valid_utf8(const std::string& text) {
    thread_local Converter to_utf32("UTF-32LE", "UTF-8");
    const char* in = text.data();
    size_t left = text.size();
    std::string ignored;
    return to_utf32.convert(&in, &left, ignored) == 0;
}

}  // namespace text
