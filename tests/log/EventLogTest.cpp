/*
 * Tests the event log by pointing it at a fresh temporary folder for each test and restoring the
 * folder and clock afterwards. A virtual clock checks the time-stamped CR LF lines. Other tests
 * cover recreating a deleted file, dropping only the line whose folder cannot be written, and two
 * writer threads that never split each other's lines. Further tests check that the observer gets
 * the bare text and that the desktop folder is looked up from a user-dirs file under a fake HOME.
 */
#include "log/EventLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Clock.h"
#include "tests/PosixShim.h"

using namespace fota;
namespace fs = std::filesystem;

namespace {

// Reads in binary so the CR LF endings reach the comparisons exactly as written.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and separate tests from sharing a
        // log, and remove_all first clears anything a crashed earlier run left behind.
        dir_ = fs::temp_directory_path() /
               ("fota-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Debug output is turned off here, so only the file receives the lines.
        eventlog::setFolder(dir_.string());
        eventlog::setDebugOutput(false);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // With TZ set to UTC and the C locale, the "%x %X" stamp no longer depends on the machine,
        // so the expected text below can be exact.
        std::setlocale(LC_ALL, "C");
    }
    void TearDown() override {
        // The clock pointer is reset because a test's VirtualClock lives on its stack; a later
        // test would otherwise use a dead clock.
        eventlog::setFolder(std::nullopt);
        eventlog::setClock(nullptr);
        fs::remove_all(dir_);
    }
    fs::path file() const { return dir_ / kLogFileName; }
    fs::path dir_;
};

// The C library's "%x %X" stamps; Windows uses the regional settings
// (EventLogWin32Test.cpp).
#ifndef _WIN32
TEST_F(EventLogTest, LinesAreTimeStampedAndAppendedWithCrLf) {
    // Only the virtual clock moves, so the second and third stamps are exactly 61 seconds after
    // the first (08:00:00 becomes 08:01:01).
    VirtualClock clock;
    eventlog::setClock(&clock);
    WriteLog("Select Firmware to send");
    clock.sleepFor(std::chrono::seconds(61));
    // An empty text still gets its stamp and the separating space, and an embedded '\n' is written
    // unchanged; only the line end gains "\r\n".
    WriteLog("");
    WriteLog("two\nlines");
    EXPECT_EQ(readAll(file()),
              "01/05/26 08:00:00 Select Firmware to send\r\n"
              "01/05/26 08:01:01 \r\n"
              "01/05/26 08:01:01 two\nlines\r\n");
}
#endif

TEST_F(EventLogTest, DeletedFileIsCreatedAgainAndUnwritableFolderLosesOnlyThatLine) {
    WriteLog("first");
    // After the file is removed, the next write must create it again, so only "second" is in the
    // new file.
    fs::remove(file());
    WriteLog("second");
    std::string text = readAll(file());
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("second"), std::string::npos);

    // The missing folder makes the write fail; WriteLog must swallow that, and going back to the
    // real folder shows that later lines still arrive.
    eventlog::setFolder((dir_ / "missing").string());
    EXPECT_NO_THROW(WriteLog("lost"));
    eventlog::setFolder(dir_.string());
    WriteLog("third");
    text = readAll(file());
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_NE(text.find("third"), std::string::npos);
}

TEST_F(EventLogTest, TwoThreadsNeverInterleaveLines) {
    constexpr int kLines = 400;
    // Each line is 60 tag characters followed by a counter, long enough that a torn write would
    // show up as mixed tags or a broken number.
    auto writer = [](char tag) {
        for (int i = 0; i < kLines; ++i) {
            WriteLog(std::string(60, tag) + std::to_string(i));
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    std::istringstream in(readAll(file()));
    std::string line;
    // The stamp holds as many spaces as the locale's formats give it.
    const std::string stamp = LogTimeStamp();
    // The body starts after the stamp's own spaces plus the one separator: a stamp with one inner
    // space makes the loop below skip two spaces.
    const auto stampSpaces = std::count(stamp.begin(), stamp.end(), ' ');
    int seen[2] = {0, 0};
    int last[2] = {-1, -1};
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        // getline splits only at '\n', so each line keeps its '\r', which must be the last
        // character.
        ASSERT_EQ(line.back(), '\r');
        std::size_t at = 0;
        for (long i = 0; i <= stampSpaces; ++i) {
            at = line.find(' ', at) + 1;
        }
        const auto body = line.substr(at);
        const char tag = body.front();
        ASSERT_TRUE(tag == 'a' || tag == 'b') << line;
        ASSERT_EQ(body.substr(0, 60), std::string(60, tag)) << line;
        // Each number must be one more than the previous one from the same thread, and the final
        // counts must equal kLines, so no line is lost, reordered or merged.
        const int n = std::stoi(body.substr(60));
        EXPECT_EQ(n, last[tag - 'a'] + 1);  // each thread's lines in call order
        last[tag - 'a'] = n;
        ++seen[tag - 'a'];
    }
    EXPECT_EQ(seen[0], kLines);
    EXPECT_EQ(seen[1], kLines);
}

TEST_F(EventLogTest, ObserverSeesTheTextWithoutTimeStamp) {
    std::vector<std::string> seen;
    // The lambda captures seen by reference, so the observer is removed before seen goes out of
    // scope.
    eventlog::setObserver([&](const std::string& t) { seen.push_back(t); });
    WriteLog("Start Transmission");
    eventlog::setObserver(nullptr);
    EXPECT_EQ(seen, std::vector<std::string>{"Start Transmission"});
}

// Where the desktop is, for a fake home folder (Linux; Windows asks the shell).
#ifndef _WIN32
TEST_F(EventLogTest, DesktopFolderFollowsTheUserDirsFile) {
    const fs::path home = dir_ / "home";
    const fs::path config = home / ".config";
    fs::create_directories(config);
    // HOME is saved and restored at the end; XDG_CONFIG_HOME is unset so the lookup falls back to
    // $HOME/.config.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");

    struct Case {
        const char* what;
        const char* userDirs;  // nullptr: no file
        const char* makeDir;   // relative to home, or nullptr
        fs::path expected;
    } cases[] = {
        {"no user-dirs file, ~/Desktop exists", nullptr, "Desktop", home / "Desktop"},
        {"user-dirs names another folder", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         "Schreibtisch", home / "Schreibtisch"},
        {"named folder missing: home", "XDG_DESKTOP_DIR=\"$HOME/Gone\"\n", nullptr, home},
        {"no desktop folder at all: home", nullptr, nullptr, home},
    };
    // Every case starts with no Desktop folder and no user-dirs file. The written file begins with
    // a comment line that must be skipped. A named folder counts only if it exists, and home is
    // the last resort.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home / "Desktop");
        fs::remove(config / "user-dirs.dirs");
        if (c.userDirs) {
            std::ofstream(config / "user-dirs.dirs") << "# comment\n" << c.userDirs;
        }
        if (c.makeDir) {
            fs::create_directories(home / c.makeDir);
        }
        EXPECT_EQ(DesktopFolder(), c.expected.string());
    }
    ::setenv("HOME", savedHome.c_str(), 1);
}
#endif

}  // namespace
