// The event log's Windows side: the shell's desktop folder, the regional
// date and time formats, and the ANSI code page in the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "log/EventLog.h"
#include "platform/Clock.h"
#include "platform/WinText.h"

#include <windows.h>

using namespace fota;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class EventLogWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("fota-log-" + std::to_string(::GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        eventlog::setFolder(dir_.string());
        eventlog::setDebugOutput(true);  // OutputDebugString: nobody listens, nothing shows
    }
    void TearDown() override {
        eventlog::setFolder(std::nullopt);
        eventlog::setClock(nullptr);
        fs::remove_all(dir_);
    }
    fs::path file() const { return dir_ / kLogFileName; }
    fs::path dir_;
};

TEST_F(EventLogWin32Test, DesktopFolderIsTheShellsDesktopWithoutTrailingBackslash) {
    const std::string desktop = DesktopFolder();
    ASSERT_FALSE(desktop.empty());
    EXPECT_NE(desktop.back(), '\\');
    EXPECT_TRUE(fs::is_directory(desktop)) << desktop;
    EXPECT_EQ(fs::path(desktop).filename(), "Desktop") << desktop;

    eventlog::setFolder(std::nullopt);
    EXPECT_EQ(eventlog::filePath(), desktop + "\\FirmwareUpdate.log");

    // The log on the real desktop only ever grows: the test's line is found
    // at the end, and earlier content stays.
    const fs::path log = eventlog::filePath();
    const std::string before = fs::exists(log) ? readAll(log) : std::string();
    const std::string mark = "EventLogWin32Test " + std::to_string(::GetCurrentProcessId());
    WriteLog(mark);
    const std::string after = readAll(log);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.substr(after.size() - mark.size() - 2), mark + "\r\n");
}

// The stamp follows the regional settings: under the default English (United
// States) settings of Wine and of most test machines, M/d/yyyy h:mm:ss tt.
TEST_F(EventLogWin32Test, StampUsesTheRegionalShortDateAndLongTime) {
    if (::GetUserDefaultLCID() != 0x0409) {
        GTEST_SKIP() << "the expected formats are those of English (United States)";
    }
    VirtualClock clock;
    eventlog::setClock(&clock);
    WriteLog("Select Firmware to send");
    clock.sleepFor(std::chrono::seconds(61));
    WriteLog("");
    const std::string text = readAll(file());
    const std::regex line(
        R"((\d{1,2})/(\d{1,2})/(\d{4}) (\d{1,2}):(\d{2}):(\d{2}) (AM|PM) Select Firmware to send\r\n)"
        R"(\1/\2/\3 \4:(\d{2}):(\d{2}) \7 \r\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    // 61 seconds later: one minute and one second on (the epoch is 08:00:00
    // in whole minutes, so no carry).
    EXPECT_EQ(std::stoi(m[8]), (std::stoi(m[5]) + 1) % 60);
    EXPECT_EQ(std::stoi(m[9]), (std::stoi(m[6]) + 1) % 60);
    EXPECT_EQ(m[3], "2026");
}

// Each case: the message as the program holds it (UTF-8) and the bytes the
// file gets in the Western European code page 1252.
TEST_F(EventLogWin32Test, TextReachesTheFileInTheAnsiCodePage) {
    if (::GetACP() != 1252) {
        GTEST_SKIP() << "the expected bytes are those of code page 1252; this is " << ::GetACP();
    }
    struct Case {
        const char* what;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"ASCII unchanged", "Start Transmission", "Start Transmission"},
        {"in the code page", "pck n\xC2\xB0 3 caf\xC3\xA9 \xE2\x82\xAC",
         "pck n\xB0 3 caf\xE9 \x80"},
        {"outside it: the default character", "snow \xE2\x98\x83 \xE4\xB8\xAD", "snow ? ?"},
        {"no best-fit look-alike", "\xC4\x81", "?"},
        {"bytes that are not UTF-8", "a\xFF\xC3z", "a??z"},
        {"a line break stays", "two\nlines", "two\nlines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file());
        std::string seen;
        eventlog::setObserver([&](const std::string& t) { seen = t; });
        WriteLog(c.text);
        eventlog::setObserver(nullptr);
        EXPECT_EQ(seen, c.text);  // the program's own text is not changed
        const std::string line = readAll(file());
        // "<stamp> <bytes>\r\n": the stamp (ASCII under these settings) stays as it is.
        ASSERT_GT(line.size(), c.bytes.size() + 3);
        EXPECT_EQ(line.substr(line.size() - c.bytes.size() - 3), " " + c.bytes + "\r\n");
    }
}

TEST_F(EventLogWin32Test, FolderThatCannotBeWrittenLosesOnlyThatLine) {
    eventlog::setFolder((dir_ / "missing").string());
    EXPECT_NO_THROW(WriteLog("lost"));
    eventlog::setFolder(dir_.string());
    WriteLog("kept");
    const std::string text = readAll(file());
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_NE(text.find("kept\r\n"), std::string::npos);
}

// A folder named in Japanese, which code page 1252 (and most others) lacks:
// the program holds its name as UTF-8 and the file calls take it whole.
const char8_t kJapanese[] = u8"\u30ed\u30b0\u65e5\u672c";  // ログ日本

std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

TEST_F(EventLogWin32Test, LogFolderNamedOutsideTheCodePageGetsEveryLineWhole) {
    const fs::path folder = dir_ / kJapanese;
    fs::create_directories(folder);
    eventlog::setFolder(utf8(folder));
    WriteLog("Trainer found");
    WriteLog(utf8(folder));  // a line holding the folder's name
    const std::string text = readAll(folder / kLogFileName);
    const std::regex lines(R"([^\r\n]+ Trainer found\r\n[^\r\n]+ [^\r\n]+\r\n)");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
    EXPECT_EQ(eventlog::filePath(), utf8(folder / kLogFileName));
}

// The shell's desktop is found by its wide name: a user name outside the
// code page keeps its characters (the narrow call made them '?').
TEST_F(EventLogWin32Test, DesktopNamedOutsideTheCodePageIsFoundWhole) {
    const fs::path desktop = dir_ / kJapanese / "Desktop";
    fs::create_directories(desktop);
    const wchar_t* key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    HKEY folders = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &folders, nullptr),
              ERROR_SUCCESS);
    wchar_t old[1024] = {};
    DWORD oldType = 0;
    DWORD oldSize = sizeof old - sizeof(wchar_t);
    const bool hadOld = ::RegQueryValueExW(folders, L"Desktop", nullptr, &oldType,
                                           reinterpret_cast<BYTE*>(old), &oldSize) == ERROR_SUCCESS;
    const std::wstring wide = desktop.wstring();
    ::RegSetValueExW(folders, L"Desktop", 0, REG_EXPAND_SZ,
                     reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    std::string found;
    EXPECT_NO_THROW(found = DesktopFolder());
    eventlog::setFolder(std::nullopt);
    WriteLog("on the desktop");
    // The prefix's own desktop comes back before anything can fail.
    if (hadOld) {
        ::RegSetValueExW(folders, L"Desktop", 0, oldType, reinterpret_cast<const BYTE*>(old),
                         oldSize);
    } else {
        ::RegDeleteValueW(folders, L"Desktop");
    }
    ::RegCloseKey(folders);
    EXPECT_EQ(found, utf8(desktop));
    EXPECT_NE(readAll(desktop / kLogFileName).find(" on the desktop\r\n"), std::string::npos);
}

// With "Use Unicode UTF-8 for worldwide language support" the ANSI code page
// is 65001, and WideCharToMultiByte refuses WC_NO_BEST_FIT_CHARS there (as for
// a few other code pages). Wine reports 1252 whatever the settings, so the
// conversion is checked for each code page directly.
TEST(WinText, EveryCodePageGetsFlagsItTakesAndNoLineComesOutEmpty) {
    struct Case {
        unsigned codePage;
        unsigned long flags;
    } flagCases[] = {{1252, WC_NO_BEST_FIT_CHARS},
                     {932, WC_NO_BEST_FIT_CHARS},
                     {CP_UTF8, 0},
                     {54936, 0},
                     {50220, 0},
                     {57004, 0},
                     {65000, 0},
                     {42, 0}};
    for (const auto& c : flagCases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(win::NarrowingFlags(c.codePage), c.flags);
    }
    const std::wstring line = L"pck n\u00b0 3 \u30ed\u30b0";
    EXPECT_EQ(win::ToCodePage(CP_UTF8, line), "pck n\xC2\xB0 3 \xE3\x83\xAD\xE3\x82\xB0");
    EXPECT_EQ(win::ToCodePage(1252, line), "pck n\xB0 3 ??");
    // A code page the system does not have: the ASCII stays, the rest is '?'.
    EXPECT_EQ(win::ToCodePage(59999, line + L" \U0001F6B2"), "pck n? 3 ?? ?");
    EXPECT_EQ(win::ToCodePage(59999, L""), "");
}

}  // namespace
