// The device numbers in the Windows registry: what the main window's lookup
// makes of the values it finds under HKEY_CURRENT_USER. The tests redirect
// HKEY_CURRENT_USER to a scratch key of their own (RegOverridePredefKey), so
// the user's own settings are never touched.

#include "ui/RegistryDeviceNumberStore.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/EventLog.h"
#include "platform/Clock.h"
#include "tests/ui/Fakes.h"

#include <windows.h>

using namespace fota;

namespace {

// Both key paths are relative to the redirected HKEY_CURRENT_USER. The cases show that the lookup
// asks kFirst before kSecond: "first wins" keeps kFirst's 5 over kSecond's 77. The lookup falls
// back to kSecond only when kFirst's value gives no number, as in the "12a" case.
constexpr const wchar_t* kFirst = L"SOFTWARE\\Norvo\\Mova\\PelorDeviceMovaAnt";
constexpr const wchar_t* kSecond = L"SOFTWARE\\Norvo\\Mova\\PelorDeviceAntP";

// One registry value to write before a case: the key path, the value's name, its registry type,
// and its raw bytes exactly as RegSetValueExW receives them.
struct Value {
    const wchar_t* key;
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
};

// Gives the bytes of a wide string as REG_SZ stores them, with the terminator by default. With a
// 2-byte wchar_t, L"99" gives (2 + 1) * 2 = 6 bytes, or 4 bytes when terminated is false. The
// false form builds the "stored without its terminator" case.
std::vector<BYTE> text(const std::wstring& s, bool terminated = true) {
    const auto* p = reinterpret_cast<const BYTE*>(s.c_str());
    return {p, p + (s.size() + (terminated ? 1 : 0)) * sizeof(wchar_t)};
}

// Gives the bytes of v in memory order, which is the layout REG_DWORD data takes.
std::vector<BYTE> dword(DWORD v) {
    const auto* p = reinterpret_cast<const BYTE*>(&v);
    return {p, p + sizeof v};
}

// HKEY_CURRENT_USER of this process, for the test's life, is an empty key.
class ScratchCurrentUser : public ::testing::Test {
protected:
    // The scratch path carries the process id, so test processes running side by side use
    // different keys. The delete first clears anything left by a run that never reached TearDown.
    void SetUp() override {
        scratchPath_ = L"Software\\FotaTests\\" + std::to_wstring(::GetCurrentProcessId());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, scratchPath_.c_str());
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, scratchPath_.c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &scratch_, nullptr),
                  ERROR_SUCCESS);
        // From here on, every use of HKEY_CURRENT_USER in this process resolves to scratch_,
        // including uses by the code under test. If this step fails, the ASSERT stops the test
        // before anything is written.
        ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, scratch_), ERROR_SUCCESS);
    }
    // The override is removed before the delete, so RegDeleteTreeW reaches the scratch key under
    // the real HKEY_CURRENT_USER and not a subkey of the scratch key itself.
    void TearDown() override {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ::RegCloseKey(scratch_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, scratchPath_.c_str());
    }
    // Creates any missing keys along v.key under the scratch key, then writes the value.
    void store(const Value& v) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, v.key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                    &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetValueExW(key, v.name, 0, v.type, v.data.data(),
                                   static_cast<DWORD>(v.data.size())),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    // Removes the SOFTWARE\Norvo tree, which holds both kFirst and kSecond, so each case starts
    // with neither key. The return is ignored, so a missing tree does no harm.
    void clear() { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvo"); }

    std::wstring scratchPath_;
    HKEY scratch_ = nullptr;
};

TEST_F(ScratchCurrentUser, TheMainWindowsLookupOverTheRegistry) {
    // 600 characters plus the terminator make 1202 bytes, which is over the 1024-byte limit named
    // in that case's expected log line.
    const std::wstring tooLong(600, L'1');
    const struct {
        const char* name;
        std::vector<Value> values;
        // The numbers the two lookups must return; -1 where no number is found.
        std::int32_t trainer;
        std::int32_t console;
        const char* logged;  // a line the lookup writes, or ""
    } cases[] = {
        {"no key at all", {}, -1, -1, ""},
        {"first location",
         {{kFirst, L"MovaAntSettings_TrainerDeviceNumber", REG_SZ, text(L"1234")},
          {kFirst, L"MovaAntSettings_ConsoleSerialNumber", REG_SZ, text(L"4321")}},
         1234,
         4321,
         ""},
        {"second location, hexadecimal text",
         {{kSecond, L"QebAntP_DeviceNumber", REG_SZ, text(L"77")},
          {kSecond, L"QebAntP_ConsoleDeviceNumber", REG_SZ, text(L"$10")}},
         77,
         16,
         ""},
        {"first wins",
         {{kSecond, L"QebAntP_DeviceNumber", REG_SZ, text(L"77")},
          {kFirst, L"MovaAntSettings_TrainerDeviceNumber", REG_SZ, text(L"5")}},
         5,
         -1,
         ""},
        {"negative text is returned as it is",
         {{kFirst, L"MovaAntSettings_TrainerDeviceNumber", REG_SZ, text(L"-5")},
          {kSecond, L"QebAntP_DeviceNumber", REG_SZ, text(L"8")}},
         -5,
         -1,
         ""},
        {"expandable text counts as text",
         {{kFirst, L"MovaAntSettings_TrainerDeviceNumber", REG_EXPAND_SZ, text(L"0012")}},
         12,
         -1,
         ""},
        {"text stored without its terminator",
         {{kFirst, L"MovaAntSettings_TrainerDeviceNumber", REG_SZ, text(L"99", false)}},
         99,
         -1,
         ""},
        {"not a number: absent, the second location is asked",
         {{kFirst, L"MovaAntSettings_TrainerDeviceNumber", REG_SZ, text(L"12a")},
          {kSecond, L"QebAntP_DeviceNumber", REG_SZ, text(L"8")}},
         8,
         -1,
         "'12a' is not a valid integer value"},
        {"a number stored as DWORD is not text",
         {{kFirst, L"MovaAntSettings_TrainerDeviceNumber", REG_DWORD, dword(1234)}},
         -1,
         -1,
         "MovaAntSettings_TrainerDeviceNumber: not stored as text"},
        {"an empty binary value is not text",
         {{kSecond, L"QebAntP_DeviceNumber", REG_BINARY, {}}},
         -1,
         -1,
         "QebAntP_DeviceNumber: not stored as text"},
        {"a very long text is refused",
         {{kFirst, L"MovaAntSettings_TrainerDeviceNumber", REG_SZ, text(tooLong)}},
         -1,
         -1,
         "MovaAntSettings_TrainerDeviceNumber: longer than 1024 bytes"},
        {"characters outside ASCII",
         {{kFirst, L"MovaAntSettings_TrainerDeviceNumber", REG_SZ, text(L"\u00e9")}},
         -1,
         -1,
         "'\xC3\xA9' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        for (const Value& v : c.values) {
            store(v);
        }
        std::mutex m;
        std::vector<std::string> lines;
        // The log settings are changed for this case only and restored once the form is gone. The
        // observer adds to lines under m.
        eventlog::setFolder(std::string());
        eventlog::setDebugOutput(false);
        eventlog::setObserver([&](const std::string& l) {
            std::lock_guard lock(m);
            lines.push_back(l);
        });
        {
            // The form and its fakes live only inside this block, so anything they log while being
            // destroyed is recorded before the observer is removed.
            VirtualClock clock;
            fota::testing::RecordingPort port;
            fota::testing::ScriptedAntLibrary library;
            TMainForm form(port, library, clock);
            RegistryDeviceNumberStore registry;
            EXPECT_EQ(form.ReadTrainerDeviceNumber(&registry), c.trainer);
            EXPECT_EQ(form.ReadConsoleDeviceNumber(&registry), c.console);
        }
        eventlog::setObserver(nullptr);
        eventlog::setFolder(std::nullopt);
        eventlog::setDebugOutput(true);
        // An empty logged text needs no line at all. Otherwise any one collected line containing
        // it passes, e.g. a line that includes "'12a' is not a valid integer value".
        bool found = std::string(c.logged).empty();
        for (const std::string& l : lines) {
            found = found || l.find(c.logged) != std::string::npos;
        }
        EXPECT_TRUE(found) << c.logged;
    }
}

// Read only: a lookup never creates the keys it looks for.
TEST_F(ScratchCurrentUser, LookupCreatesNoKey) {
    RegistryDeviceNumberStore registry;
    // The scratch key is empty, so the read finds nothing. The RegOpenKeyExW check that follows
    // shows the lookup did not create SOFTWARE\Norvo along the way.
    EXPECT_FALSE(registry.ReadString("\\SOFTWARE\\Norvo\\Mova\\PelorDeviceMovaAnt\\",
                                     "MovaAntSettings_TrainerDeviceNumber"));
    HKEY key = nullptr;
    // The check requires ERROR_FILE_NOT_FOUND rather than any failure, so a key that exists but
    // cannot be opened does not pass.
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvo", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace
