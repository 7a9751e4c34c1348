// The event log on Linux and other POSIX systems: the XDG desktop folder,
// standard error as the debugger output, the C library's locale formats for
// the time stamp, and UTF-8 text in the file.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "log/EventLog.h"
#include "log/EventLogPlatform.h"

namespace fota {

namespace {

// True only for a non-empty path that stat resolves to a directory; stat follows symbolic links,
// so a link to a directory counts.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// HOME wins when set and non-empty; otherwise the password entry of the real user id; empty when
// neither is known, and the log then has no folder.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return {};
}

// XDG_DESKTOP_DIR="$HOME/Desktop" from ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs.
std::string xdgDesktopFromUserDirs(const std::string& home) {
    std::string config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        config = x;
    } else if (!home.empty()) {
        config = home + "/.config";
    } else {
        return {};
    }
    // A missing or unreadable file leaves the stream failed, so the loop reads nothing and the
    // result is empty.
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=";
    while (std::getline(in, line)) {
        // A prefix test: only lines that begin with the key count, and the first such line
        // decides.
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // With home "/home/u", "$HOME/Desktop" becomes "/home/u/Desktop".
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        }
        // An empty or relative value gives empty, so DesktopFolder falls back to home +
        // "/Desktop".
        return value.empty() || value.front() != '/' ? std::string() : value;
    }
    return {};
}

}  // namespace

std::string DesktopFolder() {
    const std::string home = homeFolder();
    std::string desktop = xdgDesktopFromUserDirs(home);
    if (desktop.empty() && !home.empty()) {
        desktop = home + "/Desktop";
    }
    // Trailing slashes go, but a lone "/" stays: "/home/u/Desktop/" becomes "/home/u/Desktop".
    while (desktop.size() > 1 && desktop.back() == '/') {
        desktop.pop_back();
    }
    // When the desktop is no directory, the home folder is returned, which may be empty.
    return isDirectory(desktop) ? desktop : home;
}

namespace eventlog::platform {

void debugOutput(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::string formatStamp(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[128];
    // strftime gives 0 when the text does not fit in 128 bytes, and the stamp is then empty.
    const std::size_t n = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, n);
}

std::string fileText(const std::string& line) {
    return line;
}

}  // namespace eventlog::platform

}  // namespace fota
