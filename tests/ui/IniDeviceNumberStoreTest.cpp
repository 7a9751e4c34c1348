// The device numbers in the settings file shared with the window program:
// where the file is, how key paths map to its sections, and what the main
// window's lookup makes of what it holds.

#include "ui/IniDeviceNumberStore.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "log/EventLog.h"
#include "platform/Clock.h"
#include "tests/PosixShim.h"
#include "tests/ui/Fakes.h"

using namespace fota;

namespace {

namespace fs = std::filesystem;

fs::path Folder() {
    // Each test gets its own folder under the test temp directory, named with the process id and
    // the test name, so parallel runs and other tests never share files.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(::testing::TempDir()) /
                         ("fota_store_" + std::to_string(::getpid()) + "_" + info->name());
    fs::create_directories(dir);
    return dir;
}

// Sets or removes an environment variable for one scope and puts back the previous state when it
// ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied now, because a later setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // A variable that did not exist before is removed again rather than left set to an empty
        // value.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Where the file is on Linux (Windows reads the registry instead).
#ifndef _WIN32
TEST(IniDeviceNumberStore, TheFileOfTheWindowProgramsSettings) {
    // Taken before any case runs: a relative XDG_CONFIG_HOME is expected to resolve against the
    // working directory.
    const fs::path cwd = fs::current_path();
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string path;
    } cases[] = {
        {"/cfg", "/home/u", "/cfg/Norvo/Mova.conf"},
        {"/cfg/", "/home/u", "/cfg/Norvo/Mova.conf"},
        {std::nullopt, "/home/u", "/home/u/.config/Norvo/Mova.conf"},
        {"", "/home/u", "/home/u/.config/Norvo/Mova.conf"},
        {"rel", "/home/u", (cwd / "rel" / "Norvo" / "Mova.conf").string()},
        {std::nullopt, std::nullopt, "/.config/Norvo/Mova.conf"},
    };
    // Both ScopedEnv objects end with each iteration, so every case starts from the process's own
    // environment.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        // E.g. "/cfg/" loses its trailing slash and gives "/cfg/Norvo/Mova.conf". An unset or
        // empty XDG_CONFIG_HOME falls back to HOME plus ".config", and with neither variable set
        // the path starts at "/".
        EXPECT_EQ(IniDeviceNumberStore::DefaultPath(), c.path);
    }
}
#endif

TEST(IniDeviceNumberStore, KeyPathsBecomeSectionsAndKeys) {
    using S = IniDeviceNumberStore;
    // The root prefix is dropped, the remaining backslashes become slashes and the name is
    // appended. The next case shows that the prefix is matched without regard to case or a leading
    // backslash.
    EXPECT_EQ(S::SettingsKey("\\SOFTWARE\\Norvo\\Mova\\PelorDeviceMovaAnt\\",
                             "MovaAntSettings_TrainerDeviceNumber"),
              "PelorDeviceMovaAnt/MovaAntSettings_TrainerDeviceNumber");
    EXPECT_EQ(S::SettingsKey("\\SOFTWARE\\Norvo\\Mova\\PelorDeviceAntP\\", "QebAntP_DeviceNumber"),
              "PelorDeviceAntP/QebAntP_DeviceNumber");
    EXPECT_EQ(S::SettingsKey("software\\norvo\\mova\\A\\B", "n"), "A/B/n");
    EXPECT_EQ(S::SettingsKey("\\SOFTWARE\\Norvo\\Mova\\", "n"), "");  // no key under the root
    // A key under another root maps to nothing, like an empty name below.
    EXPECT_EQ(S::SettingsKey("\\SOFTWARE\\Other\\A\\", "n"), "");
    EXPECT_EQ(S::SettingsKey("\\SOFTWARE\\Norvo\\Mova\\A\\", ""), "");
}

TEST(IniDeviceNumberStore, TheMainWindowsLookupOverTheFile) {
    const fs::path dir = Folder();
    const struct {
        const char* name;
        std::string file;  // empty: no file
        std::int32_t trainer;
        std::int32_t console;
        const char* logged;  // a line the lookup writes, or ""
    } cases[] = {
        {"no_file", "", -1, -1, ""},
        {"first_location",
         "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=1234\n"
         "MovaAntSettings_ConsoleSerialNumber=4321\n",
         1234, 4321, ""},
        {"second_location",
         "[PelorDeviceAntP]\nQebAntP_DeviceNumber=77\nQebAntP_ConsoleDeviceNumber=$10\n", 77, 16,
         ""},
        {"first_wins",
         "[PelorDeviceAntP]\nQebAntP_DeviceNumber=77\n"
         "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=5\n",
         5, -1, ""},
        {"not_a_number_is_absent",
         "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=12a\n"
         "[PelorDeviceAntP]\nQebAntP_DeviceNumber=8\n",
         8, -1, "'12a' is not a valid integer value"},
        {"a_list_is_no_number", "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=1,2\n",
         -1, -1, "'1,2' is not a valid integer value"},
        {"not_stored_as_text",
         "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=@ByteArray(12)\n", -1, -1,
         "MovaAntSettings_TrainerDeviceNumber: not stored as text"},
        {"malformed_file_holds_nothing",
         "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=12\n[broken\n", -1, -1,
         "the settings cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One file per case, named after it. A case with empty content writes no file, which gives
        // the missing-file case.
        const fs::path file = dir / (std::string(c.name) + ".conf");
        if (!c.file.empty()) {
            std::ofstream(file, std::ios::binary) << c.file;
        }
        std::mutex m;
        std::vector<std::string> lines;
        // The event log is sent to the observer alone for this case; the settings are put back
        // after the block.
        eventlog::setFolder(std::string());
        eventlog::setDebugOutput(false);
        eventlog::setObserver([&](const std::string& l) {
            std::lock_guard lock(m);
            lines.push_back(l);
        });
        {
            // The form and store live in this block so that anything they log while being
            // destroyed is still captured before the observer is removed.
            VirtualClock clock;
            fota::testing::RecordingPort port;
            fota::testing::ScriptedAntLibrary library;
            TMainForm form(port, library, clock);
            IniDeviceNumberStore store(file.string());
            // -1 means absent. In "first_wins" the MovaAnt section gives 5 although the AntP
            // section comes first in the file, so the order of locations decides, not the order in
            // the file; "$10" reads as 16.
            EXPECT_EQ(form.ReadTrainerDeviceNumber(&store), c.trainer);
            EXPECT_EQ(form.ReadConsoleDeviceNumber(&store), c.console);
        }
        eventlog::setObserver(nullptr);
        eventlog::setFolder(std::nullopt);
        eventlog::setDebugOutput(true);
        // An empty expected line always passes; otherwise any captured line containing it passes.
        bool found = std::string(c.logged).empty();
        for (const std::string& l : lines) {
            found = found || l.find(c.logged) != std::string::npos;
        }
        EXPECT_TRUE(found) << c.logged;
    }
    // The folder exists even if no case wrote a file, because Folder creates it.
    fs::remove_all(dir);
}

}  // namespace
