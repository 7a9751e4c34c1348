// fota.exe itself, started as the user starts it: with --simulate (20 times
// faster than real time, the simulated stick waiting for late burst packets:
// Wine's threads are slow to wake at that speed) it runs a whole upgrade of
// the simulated trainer,
// driven from outside as a user would: "I agree", the device number when it
// is asked for, "Upgrade Trainer", OK on "Firmware Upgraded Successfully!",
// "Close" on the download dialog; then the program ends by itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/win32/WindowDriver.h"
#include "ui/frmDownloadSwU.h"
#include "ui/win32/Dialogs.h"
#include "ui/win32/MainWindow.h"

using namespace fota;
using namespace fota::testing;

namespace {

std::wstring Folder(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/"));
}

// The build's fota.exe, beside this test's folder: <build>/app/fota-win.
std::wstring FotaExe() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring build = Folder(Folder(Folder(self)));
    return build + L"\\app\\fota-win\\fota.exe";
}

std::wstring NewTempFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"fota-exe-test-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::string LogText(const std::wstring& logFile) {
    std::ifstream log{std::filesystem::path(logFile)};
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

std::string Tail(const std::string& text) {
    return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
}

// Ends the whole test program, saying where the test stood and what
// fota.exe logged, when the test has not ended by the deadline: a call that
// never returns (a process that never finishes starting) would otherwise hold
// the test until ctest kills it, with nothing said.
class Watchdog {
public:
    Watchdog(std::chrono::seconds deadline, std::wstring logFile)
        : logFile_(std::move(logFile)), thread_([this, deadline] { watch(deadline); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void phase(const char* what) { phase_ = what; }
    void child(HANDLE process) { child_ = process; }

private:
    void watch(std::chrono::seconds deadline) {
        std::unique_lock lock(mutex_);
        if (cv_.wait_for(lock, deadline, [this] { return done_; })) {
            return;
        }
        std::fprintf(stderr,
                     "FotaExe: no end after %lld s, at: %s\nfota.exe's event log ends with\n%s\n",
                     static_cast<long long>(deadline.count()), phase_.load(),
                     Tail(LogText(logFile_)).c_str());
        std::fflush(stderr);
        if (HANDLE process = child_.load()) {
            TerminateProcess(process, 99);
        }
        ExitProcess(3);
    }

    std::wstring logFile_;
    std::atomic<const char*> phase_{"starting"};
    std::atomic<HANDLE> child_{nullptr};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

TEST(FotaExe, SimulatedUpgradeRunsToTheSuccessMessageAndEnds) {
    const std::wstring logDir = NewTempFolder();
    const std::wstring logFile = logDir + L"\\FirmwareUpdate.log";
    DeleteFileW(logFile.c_str());
    std::wstring command = L"\"" + FotaExe() +
                           L"\" --simulate --sim-speed 20 --burst-slack-ms 1000 --log-dir \"" +
                           logDir + L"\"";
    Watchdog watchdog(std::chrono::seconds(200), logFile);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    watchdog.phase("starting fota.exe");
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << win32::Utf8(command);
    watchdog.child(process.hProcess);
    CloseHandle(process.hThread);

    // Every call into fota.exe's windows below returns within seconds, also
    // when fota.exe stops answering: the test then fails with its event log.
    std::vector<Seen> seen;
    bool started = false;
    std::string statusAtEnd;
    const ULONGLONG start = GetTickCount64();
    DWORD exitCode = STILL_ACTIVE;
    while (GetTickCount64() - start < 150000) {
        watchdog.phase("waiting for fota.exe");
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &exitCode);
            break;
        }
        watchdog.phase("looking at fota.exe's windows");
        for (HWND w : ShownWindows(process.dwProcessId)) {
            if (!IsWindowEnabled(w)) {
                continue;  // the owner of a modal box
            }
            const Seen box = Inspect(w);
            if (box.kind.empty()) {
                // The main window, once: its start button.
                HWND startButton = GetDlgItem(w, win32::idBtnStart);
                if (!started && startButton && Click(startButton)) {
                    started = true;
                }
                continue;
            }
            if (!seen.empty() && seen.back().hwnd == w) {
                continue;  // answered, still closing
            }
            seen.push_back(box);
            watchdog.phase("answering a box of fota.exe");
            if (box.kind == "agreement") {
                Click(GetDlgItem(w, win32::TFormAgreement::idBtnAgree));
            } else if (box.kind == "input") {
                // No device number in this user's registry: the one asked for.
                TellText(GetDlgItem(w, win32::TInputBox::idAnswer), "1234");
                Click(GetDlgItem(w, IDOK));
            } else if (box.kind == "message") {
                if (HWND main = GetWindow(w, GW_OWNER)) {
                    statusAtEnd = AskText(GetDlgItem(main, win32::idLblStatus));
                }
                Click(GetDlgItem(w, IDOK));
            } else if (box.kind == "download") {
                Click(GetDlgItem(w, win32::TfrmDownloadSw::idBtnClose));
            }
        }
    }
    watchdog.phase("ending fota.exe");
    if (exitCode == STILL_ACTIVE) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    watchdog.child(nullptr);
    CloseHandle(process.hProcess);

    std::vector<std::string> kinds;
    for (const Seen& s : seen) {
        kinds.push_back(s.kind + ": " + s.text);
    }
    const std::string eventLog = LogText(logFile);
    SCOPED_TRACE("fota.exe's event log ends with\n" + Tail(eventLog));
    EXPECT_EQ(exitCode, 0u) << "fota.exe did not end by itself";
    ASSERT_TRUE(started);
    ASSERT_GE(seen.size(), 3u) << ::testing::PrintToString(kinds);
    EXPECT_EQ(seen.front().kind, "agreement");
    const Seen& message = seen[seen.size() - 2];
    EXPECT_EQ(message.kind, "message");
    EXPECT_EQ(message.text, "Firmware Upgraded Successfully!");
    EXPECT_EQ(statusAtEnd,
              "Update finish correctly! Pay attention: Intall the Mova software for FEC trainer.");
    EXPECT_EQ(seen.back().kind, "download");
    EXPECT_EQ(seen.back().text, "DIRECT LINK -->  " + DownloadAddress(14));

    EXPECT_NE(eventLog.find("Programmation terminate with -> OK"), std::string::npos);
    EXPECT_NE(eventLog.find("FormDestroy "), std::string::npos);
    DeleteFileW(logFile.c_str());
    RemoveDirectoryW(logDir.c_str());
}

// The simulated stick never answers the channel's opening: after the set-up
// time limit one box says so, and while it is up (two seconds here, about a
// hundred pump ticks at this speed) no other box opens; after OK the window
// ends by itself.
TEST(FotaExe, SetUpThatNeverFinishesShowsOneBoxAndEnds) {
    const std::wstring logDir = NewTempFolder() + L"-silent-open";
    CreateDirectoryW(logDir.c_str(), nullptr);
    const std::wstring logFile = logDir + L"\\FirmwareUpdate.log";
    DeleteFileW(logFile.c_str());
    std::wstring command = L"\"" + FotaExe() +
                           L"\" --simulate --sim-speed 20 --silent-open --log-dir \"" + logDir +
                           L"\"";
    Watchdog watchdog(std::chrono::seconds(120), logFile);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    watchdog.phase("starting fota.exe");
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << win32::Utf8(command);
    watchdog.child(process.hProcess);
    CloseHandle(process.hThread);

    std::vector<Seen> boxes;  // every message box, each once
    std::vector<HWND> seenWindows;
    ULONGLONG firstBoxAt = 0;
    bool started = false;
    DWORD exitCode = STILL_ACTIVE;
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < 60000 && boxes.size() < 5) {
        watchdog.phase("waiting for fota.exe");
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &exitCode);
            break;
        }
        watchdog.phase("looking at fota.exe's windows");
        for (HWND w : ShownWindows(process.dwProcessId)) {
            const Seen box = Inspect(w);
            if (box.kind.empty()) {
                HWND startButton = GetDlgItem(w, win32::idBtnStart);
                if (!started && IsWindowEnabled(w) && startButton && Click(startButton)) {
                    started = true;
                }
                continue;
            }
            const bool known =
                std::find(seenWindows.begin(), seenWindows.end(), w) != seenWindows.end();
            if (!known) {
                seenWindows.push_back(w);
            }
            watchdog.phase("answering a box of fota.exe");
            if (box.kind == "agreement" && !known) {
                Click(GetDlgItem(w, win32::TFormAgreement::idBtnAgree));
            } else if (box.kind == "input" && !known) {
                TellText(GetDlgItem(w, win32::TInputBox::idAnswer), "1234");
                Click(GetDlgItem(w, IDOK));
            } else if (box.kind == "message") {
                if (!known) {
                    boxes.push_back(box);
                    firstBoxAt = firstBoxAt ? firstBoxAt : GetTickCount64();
                }
                if (GetTickCount64() - firstBoxAt >= 2000) {
                    Click(GetDlgItem(w, IDOK));
                }
            }
        }
    }
    watchdog.phase("ending fota.exe");
    if (exitCode == STILL_ACTIVE) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    watchdog.child(nullptr);
    CloseHandle(process.hProcess);

    std::vector<std::string> texts;
    for (const Seen& s : boxes) {
        texts.push_back(s.text);
    }
    const std::string eventLog = LogText(logFile);
    SCOPED_TRACE("fota.exe's event log ends with\n" + Tail(eventLog));
    EXPECT_TRUE(started);
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(texts);
    EXPECT_EQ(boxes[0].text.rfind("The ANT USB stick did not finish opening the channel", 0), 0u);
    EXPECT_EQ(exitCode, 0u) << "fota.exe did not end by itself";
    EXPECT_NE(eventLog.find("FormDestroy "), std::string::npos);
    DeleteFileW(logFile.c_str());
    RemoveDirectoryW(logDir.c_str());
}
