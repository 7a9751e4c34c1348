#include "platform/WinText.h"

#include <windows.h>

#include <climits>

namespace fota::win {

namespace {

int clampedSize(std::size_t n) {
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int in = clampedSize(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
    return out;
}

namespace {

std::string narrow(UINT codePage, DWORD flags, std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int in = clampedSize(wide.size());
    const int n =
        ::WideCharToMultiByte(codePage, flags, wide.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, flags, wide.data(), in, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

std::string Utf8(std::wstring_view wide) {
    return narrow(CP_UTF8, 0, wide);
}

unsigned long NarrowingFlags(unsigned codePage) {
    // These code pages take no flags (UTF-8 and GB18030 would also take
    // WC_ERR_INVALID_CHARS): with any other the conversion fails with
    // ERROR_INVALID_FLAGS. Elsewhere no "best fit" look-alikes: a character
    // the code page lacks becomes the default character.
    const bool noFlags = codePage == 42 || codePage == 52936 || codePage == 54936 ||
                         codePage == 65000 || codePage == CP_UTF8 ||
                         (codePage >= 50220 && codePage <= 50229) ||
                         (codePage >= 57002 && codePage <= 57011);
    return noFlags ? 0 : WC_NO_BEST_FIT_CHARS;
}

std::string ToCodePage(unsigned codePage, std::wstring_view wide) {
    std::string out = narrow(codePage, NarrowingFlags(codePage), wide);
    if (!out.empty() || wide.empty()) {
        return out;
    }
    out = narrow(codePage, 0, wide);
    if (!out.empty()) {
        return out;
    }
    // No conversion at all (a code page the system does not have): the text
    // keeps its ASCII, and every other character shows as '?'.
    for (const wchar_t c : wide) {
        if (c >= 0xDC00 && c <= 0xDFFF) {
            continue;  // the second half of a pair already counted
        }
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

std::string ToAnsi(std::wstring_view wide) {
    return ToCodePage(::GetACP(), wide);
}

std::string ErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text) {
        out = Utf8(std::wstring_view(text, n));
    }
    if (text) {
        ::LocalFree(text);
    }
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    return out.empty() ? "error " + std::to_string(code) : out;
}

}  // namespace fota::win
