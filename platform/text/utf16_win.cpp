/*
 * Converts between UTF-8 and UTF-16 through the system's own calls, each used twice: once to
 * measure, once to fill a string of that size. Failure has no channel of its own and comes back as
 * an empty string. windows_error_text() builds on the second conversion and falls back to the bare
 * number.
 */
#include "platform/text/utf16_win.h"

#include <windows.h>

#include <climits>

namespace text {

std::wstring utf8_to_utf16(const std::string& utf8) {
    // The system call takes its length as an int and treats 0 as an error, so both cases end here.
    if (utf8.empty() || utf8.size() > INT_MAX) {
        return {};
    }
    const int in = static_cast<int>(utf8.size());
    // With an explicit length no terminator is counted: the three bytes of a euro sign give n = 1.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
    }
    return out;
}

std::string utf16_to_utf8(const std::wstring& utf16) {
    if (utf16.empty() || utf16.size() > INT_MAX) {
        return {};
    }
    const int in = static_cast<int>(utf16.size());
    // CP_UTF8 demands null for the last two arguments; the call fails otherwise.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, out.data(), n, nullptr, nullptr);
    }
    return out;
}

std::string windows_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer of its own in `buffer`, hence the cast; the
    // text is copied out before LocalFree().
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // The system ends its sentences with a full stop and CR LF; ours go into a longer line.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(code) : utf16_to_utf8(text);
}

}  // namespace text
