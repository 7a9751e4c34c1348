// fota.exe: the window program on Windows. Upgrades a trainer's firmware over
// an ANT USB stick, or over a simulated stick and trainer with --simulate.

#include <memory>
#include <string>
#include <vector>

#include "antlink/AntSerialLibrary.h"
#include "app/fota/FotaOptions.h"
#include "app/fota/WindowStick.h"
#include "image/ImageStore.h"
#include "log/EventLog.h"
#include "platform/Clock.h"
#include "ui/RegistryDeviceNumberStore.h"
#include "ui/win32/ChannelSettingsForm.h"
#include "ui/win32/MainWindow.h"

#include <objbase.h>
#include <shellapi.h>

using namespace fota;

namespace {

// A GUI program has no console of its own: text goes to the standard handle
// its starter gave it (a terminal, a pipe), else into a message box.
void Say(const std::string& text, bool error) {
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
        DWORD written = 0;
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    MessageBoxW(nullptr, win32::Wide(text).c_str(), L"FOTA",
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            args.push_back(win32::Utf8(argv[i]));
        }
        LocalFree(argv);
    }
    return args;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    app::FotaOptions options;
    if (const auto error = app::ParseFotaOptions(Arguments(), options)) {
        Say("fota: " + *error + "\n(see fota --help)\n", true);
        return 2;
    }
    if (options.help) {
        Say(app::FotaUsage(), false);
        return 0;
    }
    if (options.screenshotDir) {
        Say("fota: --screenshots is made by the window's tests on Windows "
            "(scripts/test-win32-window.sh)\n",
            true);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the shell's link opening
    if (options.logDir) {
        eventlog::setFolder(*options.logDir);
    }
    const bool simulate = options.stick == app::FotaOptions::Stick::Simulate;

    // One time base for the program and, with --simulate, the simulated world.
    RealClock clock(options.speed);
    win32::TForm1* window = nullptr;
    app::WindowStick stick(options, clock,
                           [&window] { return window ? window->form().DeviceNumber : 0; });
    ant::AntSerialLibrary library(clock, stick.opener());
    RegistryDeviceNumberStore store;

    int exitCode = 0;
    {
        win32::TForm1 mainWindow(library, clock);
        window = &mainWindow;
        mainWindow.setSimulated(simulate);
        if (!mainWindow.FormCreate(&store)) {
            return 0;  // the agreement was declined
        }
        win32::TForm2 channelSettings(mainWindow.form());  // hidden until "Config Channel"
        mainWindow.setChannelSettingsDialog(&channelSettings);
        if (!simulate && ImageStore::isDemoSet()) {
            // Demo images are made for the simulated trainer only.
            mainWindow.blockStart("Demo images: for the simulated trainer only (--simulate)");
            Say("fota: this build carries the demo images, which are never sent to a real "
                "trainer; run it with --simulate, or build it with the maker's images\n",
                true);
        }
        if (!mainWindow.closing()) {
            mainWindow.Show();
            exitCode = mainWindow.RunMessageLoop();
        }
        mainWindow.setChannelSettingsDialog(nullptr);
        window = nullptr;
    }
    if (const std::string why = library.lastError(); !why.empty()) {
        Say("fota: " + why + "\n", true);
    }
    return exitCode;
}
