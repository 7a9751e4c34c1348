#pragma once
// Text at the Win32 boundary (Windows builds only). The program's strings are
// UTF-8; Win32's wide functions take UTF-16; files meant for the user's other
// programs hold the ANSI code page. A byte sequence that is not UTF-8 becomes
// U+FFFD; a character the ANSI code page lacks becomes its default character.

#include <string>
#include <string_view>

namespace fota::win {

std::wstring Widen(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
std::string ToAnsi(std::wstring_view wide);

// The conversion behind ToAnsi, for any code page: never empty for a text
// that is not (a code page the system lacks keeps the ASCII characters and
// shows the others as '?').
std::string ToCodePage(unsigned codePage, std::wstring_view wide);
// The flags WideCharToMultiByte accepts for that code page.
unsigned long NarrowingFlags(unsigned codePage);

// The system's message for a Win32 error code, in UTF-8, without the
// trailing line break; "error N" when the system has none.
std::string ErrorText(unsigned long code);

}  // namespace fota::win
