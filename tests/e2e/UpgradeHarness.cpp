/*
 * Drives one whole upgrade in virtual time against the simulator, or a stick supplied by a hook,
 * and gathers what the user and the log would see into an UpgradeRun. It pins locale and time
 * zone, gives the event log a fresh temporary folder, and routes its observer and clock to the
 * run. It then builds the line, the ANT library, the event loop and the headless window, and
 * presses start. The loop runs until the worker ends, after which the run closes the window, stops
 * the worker and reads the results. BlocksOf and BlockCount read a stored image's blocks.
 */
#include "tests/e2e/UpgradeHarness.h"

#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "antlink/AntSerialLibrary.h"
#include "antlink/InProcessTransport.h"
#include "image/ImageStore.h"
#include "log/EventLog.h"
#include "platform/EventLoop.h"
#include "sim/Simulator.h"
#include "tests/PosixShim.h"
#include "ui/HeadlessWindow.h"

namespace fota::testing {

namespace {

// Answers only the trainer device number setting, with the run's number; every other name reads as
// absent.
class OneNumberStore : public DeviceNumberStore {
public:
    explicit OneNumberStore(std::int32_t n) : n_(n) {}
    std::optional<std::string> ReadString(const std::string&, const std::string& name) override {
        if (name == "MovaAntSettings_TrainerDeviceNumber") {
            return std::to_string(n_);
        }
        return std::nullopt;
    }

private:
    std::int32_t n_;
};

}  // namespace

UpgradeRun RunUpgrade(const sim::SimConfig& config, std::int32_t deviceNumber) {
    return RunUpgrade(config, deviceNumber, RunHooks{});
}

UpgradeRun RunUpgrade(const sim::SimConfig& config, std::int32_t deviceNumber,
                      const RunHooks& hooks) {
    namespace fs = std::filesystem;
    // The "C" locale and UTC keep number formats and time stamps in the log the same on every
    // host.
    std::setlocale(LC_ALL, "C");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Counts runs in this process so each gets its own folder, e.g. the second run of pid 4321
    // uses fota-e2e-4321-2; any leftover folder of that name is cleared first.
    static int runs = 0;
    const fs::path dir = fs::temp_directory_path() /
                         ("fota-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
    fs::remove_all(dir);
    fs::create_directories(dir);

    UpgradeRun run;
    {
        VirtualClock clock;
        eventlog::setFolder(dir.string());
        eventlog::setClock(&clock);
        eventlog::setDebugOutput(false);
        // Captures run and clock by reference, so the observer must be cleared before the clock
        // leaves this scope.
        eventlog::setObserver([&run, &clock](const std::string& text) {
            run.eventLog.push_back(text);
            run.eventTimes.push_back(std::chrono::duration<double>(clock.now()).count());
        });

        ant::InProcessLine line(clock);
        // Built only when no stick hook replaces it; only then is run.trainer filled at the end.
        std::optional<sim::Simulator> simulator;
        ant::TransportOpener opener;
        if (hooks.stick) {
            opener = hooks.stick(clock);
        } else {
            simulator.emplace(clock, line, config);
            opener = [&line](ant::UCHAR, ant::ULONG) {
                return ant::OpenedTransport(line.programEnd());
            };
        }
        if (hooks.wrapOpener) {
            opener = hooks.wrapOpener(std::move(opener), clock);
        }
        // Kept alive as long as the library; without the hook, the library waits on the run's own
        // clock.
        const std::unique_ptr<Clock> libraryClock =
            hooks.libraryClock ? hooks.libraryClock(clock) : nullptr;
        ant::AntSerialLibrary library(libraryClock ? *libraryClock : clock, std::move(opener));
        EventLoop loop(clock);
        HeadlessWindow::Observer observer;
        observer.downloadDialog = [&run](std::uint8_t u) { run.downloadDialogs.push_back(u); };
        // Each question is recorded and answered with the hook's weakLinkAnswer.
        observer.question = [&run, &hooks](const std::string& text) {
            run.questions.push_back(text);
            return hooks.weakLinkAnswer;
        };
        {
            HeadlessWindow window(loop, library, observer);
            TMainForm& form = window.form();
            OneNumberStore store(deviceNumber);
            form.FormCreate(&store);
            if (hooks.prepareForm) {
                hooks.prepareForm(form);
            }
            form.Btn_StartClick();

            // Until the window closes, or the worker has ended and the window
            // shows its final state: then the user presses "Close".
            constexpr auto kLimit = std::chrono::hours(3);
            loop.runUntil(
                [&] {
                    return window.closed() || (form.FFOTAThread && form.FFOTAThread->Finished());
                },
                kLimit);
            // Taken when the worker ended or the three-hour limit hit, before any closing steps.
            run.upgradeSeconds = std::chrono::duration<double>(clock.now()).count();
            // Allows the window three virtual seconds to close by itself before stop is pressed.
            if (!window.closed()) {
                loop.runUntil([&] { return window.closed(); }, std::chrono::seconds(3));
            }
            if (!window.closed()) {
                form.Btn_StopClick();
            }
            run.exitCode = loop.run();
            // rfind at position 0 is a prefix test on the last message box only.
            run.terminated = !window.messages().empty() &&
                             window.messages().back().rfind("Connection Lost", 0) == 0;
            // Terminate and wait first, so the state and error flag read are the worker's last.
            if (form.FFOTAThread) {
                form.FFOTAThread->Terminate();
                form.FFOTAThread->WaitFor();
                run.finalState = form.FFOTAThread->GetState();
                run.upgradeFailed = form.FFOTAThread->FotaNoError();
            }
            run.protocolSeconds = std::chrono::duration<double>(clock.now()).count();
            run.logBox = window.logBox();
            run.messages = window.messages();
            run.status = window.status();
        }
        // Read after the window's scope ends, so the counters include its shutdown.
        run.library = library.stats();
        if (simulator) {
            run.trainer = simulator->trainer();
        }
        // Cleared while clock and run still exist, since the log keeps pointers to both.
        eventlog::setObserver(nullptr);
        eventlog::setClock(nullptr);
        eventlog::setFolder(std::nullopt);
    }
    {
        // Closed before the folder goes: Windows keeps an open file.
        std::ifstream in(dir / kLogFileName, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        run.logFile = text.str();
    }
    fs::remove_all(dir);
    return run;
}

// Loads the image and copies each block's address and data, in the store's order.
sim::BlockList BlocksOf(const std::string& imageName) {
    TFirmware fw;
    ImageStore::load(imageName, fw);
    sim::BlockList blocks;
    for (const TBlock& b : fw.buff) {
        blocks.emplace_back(b.address, b.block);
    }
    return blocks;
}

// Loads the whole image just to count its blocks.
int BlockCount(const std::string& imageName) {
    return static_cast<int>(BlocksOf(imageName).size());
}

}  // namespace fota::testing
