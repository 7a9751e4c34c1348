#pragma once
// What the event log asks of the operating system (EventLogPosix.cpp,
// EventLogWin32.cpp). DesktopFolder, declared in EventLog.h, is one of them.

#include <chrono>
#include <string>

namespace fota::eventlog::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// Hands one message text to the debugger output.
void debugOutput(const std::string& text);

// The time stamp text of a calendar time: the user's short date, one space,
// the user's long time.
std::string formatStamp(std::chrono::system_clock::time_point t);

// A log line (UTF-8) as the bytes the file holds.
std::string fileText(const std::string& line);

}  // namespace fota::eventlog::platform
