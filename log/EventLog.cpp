#include "log/EventLog.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

#include "log/EventLogPlatform.h"
#include "platform/Clock.h"
#include "platform/FilePath.h"

namespace fota {

namespace {

struct Settings {
    std::mutex mutex;  // one line at a time reaches the file
    std::optional<std::string> folder;
    const Clock* clock = nullptr;
    std::function<void(const std::string&)> observer;
    bool debugOutput = true;
};

Settings& settings() {
    static Settings s;
    return s;
}

std::string folderNow() {
    {
        std::lock_guard lock(settings().mutex);
        if (settings().folder) {
            return *settings().folder;
        }
    }
    return DesktopFolder();
}

std::string pathIn(const std::string& folder) {
    return eventlog::filePathIn(folder);
}

}  // namespace

std::string LogTimeStamp() {
    const Clock* clock = nullptr;
    {
        std::lock_guard lock(settings().mutex);
        clock = settings().clock;
    }
    return eventlog::platform::formatStamp(clock ? clock->wallNow()
                                                 : std::chrono::system_clock::now());
}

void AppendLogLine(const std::string& line) {
    std::string folder;
    try {
        folder = folderNow();
    } catch (const std::exception& e) {
        // The desktop folder is unknown: the line is lost, and a developer
        // watching the debugger output learns why.
        eventlog::platform::debugOutput(e.what());
        return;
    }
    if (folder.empty()) {
        return;  // no folder to write to: the line is lost
    }
    const std::string path = pathIn(folder);
    const std::string bytes = eventlog::platform::fileText(line);
    std::lock_guard lock(settings().mutex);
    // Open, append, flush and close on every call: between calls the file is
    // free to be read, moved or deleted (a deleted file is created again).
    std::FILE* f = OpenFile(path, "ab");
    if (!f) {
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fwrite("\r\n", 1, 2, f);
    std::fflush(f);
    std::fclose(f);
}

void WriteLog(const std::string& text) {
    std::function<void(const std::string&)> observer;
    bool debug = true;
    {
        std::lock_guard lock(settings().mutex);
        observer = settings().observer;
        debug = settings().debugOutput;
    }
    if (debug) {
        eventlog::platform::debugOutput(text);
    }
    if (observer) {
        observer(text);
    }
    AppendLogLine(LogTimeStamp() + " " + text);
}

namespace eventlog {

void setFolder(std::optional<std::string> folder) {
    std::lock_guard lock(settings().mutex);
    settings().folder = std::move(folder);
}

void setClock(const Clock* clock) {
    std::lock_guard lock(settings().mutex);
    settings().clock = clock;
}

void setObserver(std::function<void(const std::string&)> fn) {
    std::lock_guard lock(settings().mutex);
    settings().observer = std::move(fn);
}

void setDebugOutput(bool on) {
    std::lock_guard lock(settings().mutex);
    settings().debugOutput = on;
}

std::string filePathIn(const std::string& folder) {
    return folder + platform::kSeparator + kLogFileName;
}

std::string filePath() {
    try {
        return pathIn(folderNow());
    } catch (const std::exception&) {
        return pathIn("");  // no desktop folder: the lines are lost
    }
}

}  // namespace eventlog

}  // namespace fota
