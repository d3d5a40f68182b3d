#pragma once
// Windows only: paths and texts are UTF-8 inside the program, and the system's W functions take
// UTF-16. These convert at that edge, and say a system error code for a person.

#include <string>

namespace text {

// Bytes that are not UTF-8 become U+FFFD (the system's own conversion rules).
std::wstring utf8_to_utf16(const std::string& utf8);
// A lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(const std::wstring& utf16);

// The system's sentence for GetLastError()'s `code`, in UTF-8, without the line end it comes
// with; "error N" when the system has none.
std::string windows_error_text(unsigned long code);

}  // namespace text
