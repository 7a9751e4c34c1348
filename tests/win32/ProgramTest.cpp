// fota.exe itself, started as the user starts it: with --simulate (20 times
// faster than real time, the simulated stick waiting for late burst packets:
// Wine's threads are slow to wake at that speed) it runs a whole upgrade of
// the simulated trainer,
// driven from outside as a user would: "I agree", the device number when it
// is asked for, "Upgrade Trainer", OK on "Firmware Upgraded Successfully!",
// "Close" on the download dialog; then the program ends by itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace

TEST(FotaExe, SimulatedUpgradeRunsToTheSuccessMessageAndEnds) {
    const std::wstring logDir = NewTempFolder();
    const std::wstring logFile = logDir + L"\\FirmwareUpdate.log";
    DeleteFileW(logFile.c_str());
    std::wstring command = L"\"" + FotaExe() +
                           L"\" --simulate --sim-speed 20 --burst-slack-ms 1000 --log-dir \"" +
                           logDir + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << win32::Utf8(command);
    CloseHandle(process.hThread);

    std::vector<Seen> seen;
    bool started = false;
    std::string statusAtEnd;
    const ULONGLONG start = GetTickCount64();
    DWORD exitCode = STILL_ACTIVE;
    while (GetTickCount64() - start < 150000) {
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &exitCode);
            break;
        }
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
            if (box.kind == "agreement") {
                Click(GetDlgItem(w, win32::TFormAgreement::idBtnAgree));
            } else if (box.kind == "input") {
                // No device number in this user's registry: the one asked for.
                SendMessageW(GetDlgItem(w, win32::TInputBox::idAnswer), WM_SETTEXT, 0,
                             reinterpret_cast<LPARAM>(L"1234"));
                Click(GetDlgItem(w, IDOK));
            } else if (box.kind == "message") {
                if (HWND main = GetWindow(w, GW_OWNER)) {
                    wchar_t status[256] = {};
                    SendMessageW(GetDlgItem(main, win32::idLblStatus), WM_GETTEXT, 256,
                                 reinterpret_cast<LPARAM>(status));
                    statusAtEnd = win32::Utf8(status);
                }
                Click(GetDlgItem(w, IDOK));
            } else if (box.kind == "download") {
                Click(GetDlgItem(w, win32::TfrmDownloadSw::idBtnClose));
            }
        }
    }
    if (exitCode == STILL_ACTIVE) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    CloseHandle(process.hProcess);

    std::vector<std::string> kinds;
    for (const Seen& s : seen) {
        kinds.push_back(s.kind + ": " + s.text);
    }
    std::ifstream log{std::filesystem::path(logFile)};
    std::stringstream text;
    text << log.rdbuf();
    const std::string eventLog = text.str();
    EXPECT_EQ(exitCode, 0u) << "fota.exe did not end by itself; its event log ends with\n"
                            << eventLog.substr(eventLog.size() > 3000 ? eventLog.size() - 3000 : 0);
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
