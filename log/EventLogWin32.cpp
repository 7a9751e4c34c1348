// The event log on Windows: the shell's desktop folder, OutputDebugString,
// the user's regional date and time formats, and the ANSI code page in the
// file. Folder names are UTF-8 like every other text of the program.

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "log/EventLog.h"
#include "log/EventLogPlatform.h"
#include "platform/WinText.h"

namespace fota {

std::string DesktopFolder() {
    // The wide path: a user name outside the ANSI code page stays whole (the
    // narrow calls turn it into question marks, and the file cannot be opened).
    PWSTR path = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DEFAULT, nullptr, &path);
    std::wstring wide = SUCCEEDED(hr) && path ? std::wstring(path) : std::wstring();
    ::CoTaskMemFree(path);  // also on failure; null is allowed
    if (wide.empty()) {
        throw std::runtime_error("SHGetPathFromIDList failed : invalid pidl");
    }
    while (wide.size() > 3 && wide.back() == L'\\') {
        wide.pop_back();
    }
    return win::Utf8(wide);
}

namespace eventlog::platform {

void debugOutput(const std::string& text) {
    ::OutputDebugStringW(win::Widen(text).c_str());
}

std::string formatStamp(std::chrono::system_clock::time_point t) {
    // FILETIME counts 100 ns from 1601-01-01 UTC.
    constexpr std::int64_t kUnixEpochIn1601 = 116444736000000000;
    const std::int64_t ticks =
        std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
            t.time_since_epoch())
            .count() +
        kUnixEpochIn1601;
    FILETIME utcFile{static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu),
                     static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (ticks < 0 || !::FileTimeToSystemTime(&utcFile, &utc) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return {};
    }
    std::array<wchar_t, 128> date{};
    std::array<wchar_t, 128> time{};
    const int nd = ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr,
                                    date.data(), static_cast<int>(date.size()));
    const int nt = ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &local, nullptr, time.data(),
                                    static_cast<int>(time.size()));
    // The counts include the terminating null.
    std::wstring stamp(date.data(), nd > 0 ? static_cast<std::size_t>(nd - 1) : 0);
    stamp += L' ';
    stamp.append(time.data(), nt > 0 ? static_cast<std::size_t>(nt - 1) : 0);
    return win::Utf8(stamp);
}

std::string fileText(const std::string& line) {
    return win::ToAnsi(win::Widen(line));
}

}  // namespace eventlog::platform

}  // namespace fota
