/*
 * Runs the upgrade, plan and agreement commands by driving the firmware form and worker without a
 * window. For an upgrade, a Session asks for the agreement, checks the event log and then runs
 * attempts on one shared clock, stick line and simulator. Each attempt builds a fresh library,
 * event loop and headless window, presses start, waits for the worker, closes down and maps what
 * happened to an exit code. While an attempt runs, finish only holds back its end, so a failure
 * for the radio can lead to another attempt and only the last end is reported. The session is
 * registered globally while it runs so that InterruptUpgrade can reach it.
 */
#include "app/UpgradeCommand.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <vector>

#include "antlink/AntSerialLibrary.h"
#include "antlink/InProcessTransport.h"
#include "antlink/RecordingTransport.h"
#include "antlink/StickChooser.h"
#include "app/PortOpener.h"
#include "app/Reporter.h"
#include "app/UpgradeOptions.h"
#include "engine/FOTAComponent.h"
#include "image/ImageStore.h"
#include "log/EventLog.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/FilePath.h"
#include "sim/Simulator.h"
#include "ui/FormAgreementU.h"
#include "ui/HeadlessWindow.h"
#include "ui/IniDeviceNumberStore.h"
#ifdef _WIN32
#include "ui/RegistryDeviceNumberStore.h"
#endif

namespace fota::cli {

namespace {

// How long the channel may take from the start to its first event (the
// trainer's first page, or the search timeout when there is none).
constexpr Duration kStartTimeout = std::chrono::minutes(2);
// How long the state poll is given to show the final state after the worker ended.
constexpr Duration kFinalStateGrace = std::chrono::seconds(3);
// The pause before an upgrade that failed for the radio starts again.
constexpr Duration kRetryPause = std::chrono::seconds(5);
// The longest answer kept from the terminal.
constexpr std::size_t kMaxAnswer = 256;

// The value name that TrainerNumberStore answers from --device-number instead of the settings.
constexpr const char* kTrainerNumberName = "MovaAntSettings_TrainerDeviceNumber";

// One line typed at the terminal, without its line end; nullopt at the end
// of input (Ctrl+D) before anything was typed.
std::optional<std::string> readAnswer(std::istream& in) {
    // Reads one character at a time up to the newline. Characters past kMaxAnswer are consumed but
    // dropped, so a 300-character line keeps its first 256 and the next read starts on the
    // following line.
    std::string answer;
    bool any = false;
    char c = 0;
    while (in.get(c)) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (answer.size() < kMaxAnswer) {
            answer.push_back(c);
        }
    }
    // An empty line still sets any and gives "". Only end of input with nothing read gives
    // nullopt.
    if (!any) {
        return std::nullopt;
    }
    // Drops the carriage return of a CRLF line end. Only a single trailing one is removed.
    if (!answer.empty() && answer.back() == '\r') {
        answer.pop_back();
    }
    return answer;
}

// Trims spaces and tabs at both ends and lowercases only ASCII letters, so " Yes\t" becomes "yes".
std::string trimmedLower(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.pop_back();
    }
    std::size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) {
        ++start;
    }
    s.erase(0, start);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// The settings file, with --device-number in place of the stored trainer number.
class TrainerNumberStore : public DeviceNumberStore {
public:
    TrainerNumberStore(DeviceNumberStore& settings, std::optional<std::int32_t> trainer)
        : settings_(settings), trainer_(trainer) {}
    std::optional<std::string> ReadString(const std::string& key,
                                          const std::string& valueName) override {
        // With a number given, every read of the trainer value name is answered from it under any
        // key; 0 is answered as "0". All other reads go to the wrapped settings.
        if (trainer_ && valueName == kTrainerNumberName) {
            return std::to_string(*trainer_);
        }
        return settings_.ReadString(key, valueName);
    }

private:
    DeviceNumberStore& settings_;
    std::optional<std::int32_t> trainer_;
};

// The process-wide event log set up for one command, put back afterwards.
class EventLogScope {
public:
    // Stops debug output and routes log lines to the folder and observer for the scope's lifetime.
    EventLogScope(std::optional<std::string> folder, std::function<void(const std::string&)> fn) {
        eventlog::setDebugOutput(false);  // the terminal shows what it should
        eventlog::setFolder(std::move(folder));
        eventlog::setObserver(std::move(fn));
    }
    // Resets the log to no observer, no folder and debug output on, whatever it was before the
    // scope. Copying is deleted so this reset runs once.
    ~EventLogScope() {
        eventlog::setObserver(nullptr);
        eventlog::setFolder(std::nullopt);
        eventlog::setDebugOutput(true);
    }
    EventLogScope(const EventLogScope&) = delete;
    EventLogScope& operator=(const EventLogScope&) = delete;
};

// Two states share kExitNoFirmware. Any state not listed, including states still in progress,
// gives kExitFailure.
int ExitCodeForState(TProgrammingStateFota state) {
    switch (state) {
        case psfFinishOK:
            return kExitOk;
        case psfAlreadyUpdated:
            return kExitAlreadyUpdated;
        case psfUpgradeNotPossible:
            return kExitNotPossible;
        case psfNoNewFirmwareFound:
        case psf64MicroBlock:
            return kExitNoFirmware;
        case psfZeroPositionError:
            return kExitZeroPosition;
        case psfErrorFirmwareImage:
            return kExitDemoRefused;
        default:
            return kExitFailure;
    }
}

// The selection's event log lines, shown with its decision: from "Select
// Firmware to send" to the image's loading ("Firware Selected -> NAME"), or to
// the end.
class SelectionLog {
public:
    // Each "Select Firmware to send" line clears what was kept and starts collecting, so only the
    // latest selection's lines remain. The mutex lets add and lines be called from different
    // threads.
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (line == "Select Firmware to send") {
            lines_.clear();
            collecting_ = true;
        }
        if (collecting_) {
            lines_.push_back(line);
            // rfind at position 0 is a starts-with test. The loaded line is kept, and collection
            // stops after it.
            if (line.rfind(kLoaded, 0) == 0) {
                collecting_ = false;
            }
        }
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static constexpr const char* kLoaded = "Firware Selected -> ";
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    bool collecting_ = false;
};

// An empty image leaves the decision's image fields at their defaults. If the load fails or
// throws, bytes and blocks keep their previous values, and blocks counts the entries of fw.buff.
void fillImage(Decision& d) {
    if (d.image.empty()) {
        return;
    }
    d.demoImage = ImageStore::isDemoImage(d.image);
    try {
        TFirmware fw;
        if (ImageStore::load(d.image, fw)) {
            d.bytes = fw.totalByte();
            d.blocks = static_cast<std::int32_t>(fw.buff.size());
        }
    } catch (const std::exception&) {
        // A maker's image that does not load: its size stays unknown (0).
    }
}

// The int() casts print the fields as numbers even when they are char-sized.
std::string trainerText(const sim::TrainerConfig& t) {
    std::ostringstream s;
    s << sim::modelCode(t.model) << " trainer, ";
    if (t.runsBootloader) {
        s << "running its bootloader (sub-version " << int(t.bootloaderSubVersion) << ")";
    } else {
        s << "firmware version " << int(t.version) << ", sub-version " << int(t.subVersion)
          << ", unit type " << int(t.unitType);
    }
    return s.str();
}

// Guards gActive, which Registration in runUpgrade sets while attempts run and InterruptUpgrade
// reads.
std::mutex gActiveMutex;
class Session;
Session* gActive = nullptr;

class Session {
public:
    Session(const UpgradeOptions& o, Io io) : o_(o), io_(io), report_(io, o.json, o.verbosity) {}

    int run();
    bool interrupt(int signal) {
        // exchange lets only the first signal count. Later calls return false, and the first
        // signal's number is the one outcome sees.
        if (interrupted_.exchange(signal) != 0) {
            return false;
        }
        // clock_ is set only inside runUpgrade. Notifying it wakes a clock wait so the interrupt
        // is noticed.
        if (clock_) {
            clock_->notify();
        }
        return true;
    }

private:
    int finish(int code, const std::string& detail = {}) {
        // While an attempt runs, the code and detail are stored and replace any stored earlier.
        // runUpgrade reports them once no retry follows.
        if (deferEnd_) {
            deferredEnd_.emplace(code, detail);  // the attempt's end, told once no retry follows
            return code;
        }
        report_.end(code, detail);
        return code;
    }
    std::optional<int> prepareLog();
    std::optional<int> askAgreement();
    std::optional<std::string> askDeviceNumber(const std::string& caption,
                                               const std::string& prompt,
                                               const std::string& defaultAnswer);
    // The upgrade, in its steps: attempts, each from the stick's start sequence.
    int runUpgrade();
    int runAttempt(Clock& clock, std::unique_ptr<ant::InProcessLine>& line,
                   std::unique_ptr<sim::Simulator>& simulator);
    std::unique_ptr<Clock> makeClock();
    ant::TransportOpener makeOpener(Clock& clock,
                                    std::unique_ptr<ant::InProcessLine>& simulatedLine);
    HeadlessWindow::Observer windowObserver();
    void followEvents(TMainForm& form, ant::AntLibrary& library);
    void announceSimulation();
    std::optional<int> refuseWithoutNumber(TMainForm& form, DeviceNumberStore& store,
                                           const std::string& settingsPlace);
    struct Waited {
        TFOTAThread* worker = nullptr;  // none when no channel event came
        bool startTimedOut = false;
    };
    Waited waitForUpgrade(EventLoop& loop, HeadlessWindow& window);
    void closeDown(HeadlessWindow& window, const Waited& waited, int signal);
    int outcome(const TMainForm& form, const ant::AntSerialLibrary& library, const Waited& waited,
                int signal);
    Decision decisionOf(const TFOTAThread& worker, const std::string& image) const;
    bool askWeakLink(const TLinkFigures& figures);

    // A reference: the options must outlive the session, as they do in RunUpgradeCommand.
    const UpgradeOptions& o_;
    Io io_;
    Reporter report_;
    SelectionLog selection_;
    // Non-null only inside runUpgrade; ClockRelease clears it.
    Clock* clock_ = nullptr;
    // Report times are divided by this. It stays 1.0 with a real stick or virtual time.
    double timeScale_ = 1.0;

    // The first signal's number, or 0 while none came.
    std::atomic<int> interrupted_{0};
    // Whether the stick was gone when the upgrade ended (before the close
    // sequence, after which a stick going away changes nothing: fota-sim
    // ends once the program has reset it). UI thread only.
    std::optional<bool> stickLostAtEnd_;
    std::atomic<bool> connectionLost_{false};
    // The state the state poll shows with its next status text, and the last
    // one it showed (UI thread).
    std::optional<TProgrammingStateFota> stateToShow_;
    std::optional<TProgrammingStateFota> shownState_;
    std::optional<std::uint16_t> trainerDeviceNumber_;  // UI thread
    std::atomic<bool> dryRunStopped_{false};
    // Counts device-number questions across attempts. Only the first shows the caption and hint;
    // later ones say the last answer was not a number.
    int questions_ = 0;
    // What the worker's image selection decided: the image, or "" when the
    // upgrade ended there; nothing before it has decided.
    std::mutex selectionMutex_;
    std::optional<std::string> selectedImage_;
    // Retries: an attempt's end is held back until it is known that no
    // attempt follows; why an attempt failed for the radio, when it did.
    bool deferEnd_ = false;
    std::optional<std::pair<int, std::string>> deferredEnd_;
    std::optional<std::string> radioFailure_;
    // The first attempt's non-negative device number, reused by later attempts.
    std::optional<std::int32_t> retryDeviceNumber_;
};

// With --log-dir, a folder that cannot be created or a file that cannot be opened ends the command
// with kExitFailure. Without it, every such problem is only a warning and the upgrade goes on
// unrecorded.
std::optional<int> Session::prepareLog() {
    namespace fs = std::filesystem;
    std::string folder;
    if (o_.logDir) {
        std::error_code ec;
        fs::create_directories(PathFromUtf8(*o_.logDir), ec);
        if (ec) {
            report_.error("cannot create the log folder " + *o_.logDir + ": " + ec.message());
            return finish(kExitFailure, "the event log has nowhere to go");
        }
        folder = *o_.logDir;
    } else {
        try {
            folder = DesktopFolder();
        } catch (const std::exception& e) {
            // Windows: the shell gives no desktop folder; the lines are lost.
            report_.error(std::string("warning: the event log cannot be written (") + e.what() +
                          "); this upgrade is not recorded. Use --log-dir DIR to write it "
                          "elsewhere.");
            return std::nullopt;
        }
    }
    const std::string path = eventlog::filePathIn(folder);
    // The file is opened in append mode and closed at once, only to find out whether it can be
    // written. An empty folder skips the open and counts as not writable.
    std::FILE* f = folder.empty() ? nullptr : OpenFile(path, "ab");
    if (!f) {
        if (o_.logDir) {
            report_.error("cannot write the event log " + path);
            return finish(kExitFailure, "the event log has nowhere to go");
        }
        report_.error("warning: the event log cannot be written (" +
                      (folder.empty() ? std::string("no home folder") : path) +
                      "); this upgrade is not recorded. Use --log-dir DIR to write it elsewhere.");
    } else {
        std::fclose(f);
        report_.info("Event log: " + path);
    }
    return std::nullopt;
}

std::optional<int> Session::askAgreement() {
    // --accept-agreement skips the question. The answer must be "yes" after trimming and
    // lowercasing: "YES " accepts, "y" declines.
    if (o_.acceptAgreement) {
        return std::nullopt;
    }
    if (!io_.in || !io_.inTerminal) {
        report_.error(
            "the agreement must be accepted before an upgrade, and there is no terminal to ask "
            "on. Read it (fota-cli agreement), then pass --accept-agreement, or run fota-cli in a "
            "terminal.");
        return finish(kExitNoTerminal);
    }
    std::ostream& os = report_.prompt();
    os << "Agreement\n\n";
    for (const std::string& l : AgreementLines()) {
        os << l << "\n";
    }
    os << "Type yes to accept these conditions (I agree); anything else declines (I decline): ";
    os.flush();
    const auto answer = readAnswer(*io_.in);
    // At end of input a newline is printed so the next output starts on its own line.
    if (!answer) {
        os << "\n";
    }
    if (!answer || trimmedLower(*answer) != "yes") {
        report_.info("Agreement declined: the program ends, the trainer was not touched.");
        return finish(kExitDeclined);
    }
    return std::nullopt;
}

std::optional<std::string> Session::askDeviceNumber(const std::string& caption,
                                                    const std::string& prompt,
                                                    const std::string& defaultAnswer) {
    // Returns nullopt for no terminal or end of input, which the caller treats as cancel. A blank
    // answer gives the default; anything else is returned untrimmed for the caller to judge.
    if (!io_.in || !io_.inTerminal) {
        return std::nullopt;  // not reached: without a terminal a missing number is refused first
    }
    report_.breakLine();
    std::ostream& os = report_.prompt();
    if (questions_++ == 0) {
        os << caption << "\n" << kDeviceNumberHint << "\n";
    } else {
        os << "That is not a device number (a whole number, 0 or more). Try again.\n";
    }
    os << prompt << "[" << defaultAnswer << "] ";
    os.flush();
    const auto answer = readAnswer(*io_.in);
    if (!answer) {
        os << "\n(no answer: cancelled, which gives " << defaultAnswer << ")\n";
        os.flush();
        return std::nullopt;
    }
    if (trimmedLower(*answer).empty()) {
        return defaultAnswer;
    }
    return *answer;
}

// The check before programming mode found the link poor (worker thread).
bool Session::askWeakLink(const TLinkFigures& figures) {
    // --ignore-weak-link always goes on. Without a terminal the answer is no; at a terminal, "yes"
    // or "y" in any case goes on and anything else refuses.
    if (o_.ignoreWeakLink) {
        report_.info("Weak radio link (" + figures.Text() +
                     "); programming starts all the same (--ignore-weak-link)");
        return true;
    }
    if (!io_.in || !io_.inTerminal) {
        return false;  // told at the end, with the exit status
    }
    report_.breakLine();
    std::ostream& os = report_.prompt();
    os << figures.Text() << "\n" << kWeakLinkQuestion << " [yes/No] ";
    os.flush();
    std::optional<std::string> answer;
    clock_->blockOutside([&] { answer = readAnswer(*io_.in); });
    if (!answer) {
        os << "\n";
    }
    const std::string a = answer ? trimmedLower(*answer) : std::string();
    return a == "yes" || a == "y";
}

// Combines the worker's reported numbers and state with the latest selection log lines and the
// trainer number, then fillImage adds the image's demo flag and size.
Decision Session::decisionOf(const TFOTAThread& worker, const std::string& image) const {
    Decision d;
    d.version = worker.FirmwareVersion();
    d.subVersion = worker.FirmwareSubVersion();
    d.unitType = worker.UnitType();
    d.image = image;
    const TProgrammingStateFota state = worker.GetState();
    d.state = StateName(state);
    d.stateText = TMainForm::StatusText(state);
    d.error = worker.FotaNoError();
    d.log = selection_.lines();
    d.trainerDeviceNumber = trainerDeviceNumber_;
    fillImage(d);
    return d;
}

int Session::run() {
    // The scope lasts the whole run, so lines from every step reach both the selection log and the
    // reporter.
    EventLogScope log(o_.logDir, [this](const std::string& line) {
        selection_.add(line);
        report_.eventLog(line);
    });
    // The agreement is asked before prepareLog, so declining never creates a log folder or file.
    if (auto code = askAgreement()) {
        return *code;
    }
    if (auto code = prepareLog()) {
        return *code;
    }
    return runUpgrade();
}

std::unique_ptr<Clock> Session::makeClock() {
    // One time base for the program and the simulated world. The real stick
    // always runs in real time.
    std::unique_ptr<Clock> clock;
    // Virtual time only for a simulation with virtualTime. Otherwise the real clock runs at
    // --speed for a simulation and at 1.0 for a real stick.
    if (o_.stick == UpgradeOptions::Stick::Simulate && o_.virtualTime) {
        clock = std::make_unique<VirtualClock>(std::chrono::system_clock::now());
    } else {
        timeScale_ = o_.stick == UpgradeOptions::Stick::Simulate ? o_.speed : 1.0;
        clock = std::make_unique<RealClock>(timeScale_);
    }
    return clock;
}

ant::TransportOpener Session::makeOpener(Clock& clock,
                                         std::unique_ptr<ant::InProcessLine>& simulatedLine) {
    using Stick = UpgradeOptions::Stick;
    ant::TransportOpener opener;
    switch (o_.stick) {
        case Stick::Simulate:
            // The simulated line is made once and kept by runUpgrade, so the raw pointer in the
            // opener stays valid across attempts.
            if (!simulatedLine) {
                simulatedLine = std::make_unique<ant::InProcessLine>(clock);
            }
            opener = [line = simulatedLine.get()](ant::UCHAR, ant::ULONG) {
                return ant::OpenedTransport(line->programEnd());
            };
            break;
        case Stick::Port:
            opener = PortOpener(clock, o_.port);
            break;
        case Stick::Usb:
            opener = StickOpener(clock, ant::StickChoice{ant::StickChoice::Kind::Usb, {}});
            break;
        case Stick::Auto:
            opener = StickOpener(clock, ant::StickChoice{});
            break;
    }
    // wrapLine wraps the opened transport first, and recording wraps the whole opener last, so it
    // is outermost. A failed open with no transport passes through unwrapped.
    if (io_.wrapLine) {
        opener = [inner = std::move(opener), wrap = io_.wrapLine](ant::UCHAR n, ant::ULONG baud) {
            ant::OpenedTransport opened = inner(n, baud);
            if (opened.transport) {
                opened.transport = wrap(std::move(opened.transport));
            }
            return opened;
        };
    }
    if (o_.recordFile) {
        opener = ant::recordingOpener(std::move(opener), *o_.recordFile, clock);
    }
    return opener;
}

HeadlessWindow::Observer Session::windowObserver() {
    HeadlessWindow::Observer observer;
    observer.logBoxLine = [this](const std::string& l) { report_.logBox(l); };
    observer.message = [this](const std::string& text) { report_.message(text); };
    // exchange empties stateToShow_, so a state is attached to only the first status text after it
    // was shown.
    observer.status = [this](const std::string& text) {
        // The state comes with the text when the state poll shows one.
        const std::optional<TProgrammingStateFota> state = std::exchange(stateToShow_, {});
        // A dry run never programs: its "Programming" texts would not be true.
        if (o_.dryRun && (state == psfProgrammingBoot || state == psfProgrammingFirmware)) {
            return;
        }
        report_.status(text, state ? StateName(*state) : std::string());
    };
    observer.progress = [this](std::int32_t max, std::int32_t position) {
        report_.progress(max, position);
    };
    observer.downloadDialog = [this](std::uint8_t unitType) { report_.download(unitType); };
    observer.inputBox = [this](const std::string& caption, const std::string& prompt,
                               const std::string& defaultAnswer) {
        return askDeviceNumber(caption, prompt, defaultAnswer);
    };
    return observer;
}

void Session::followEvents(TMainForm& form, ant::AntLibrary& library) {
    // stickLost is sampled only at the first final state of an attempt, before the close sequence.
    form.events.stateShown = [this, &library](TProgrammingStateFota state) {
        stateToShow_ = state;
        shownState_ = state;
        if (TMainForm::IsFinalState(state) && !stickLostAtEnd_) {
            stickLostAtEnd_ = library.stickLost();  // the close may follow at once
        }
    };
    form.events.connectionLost = [this] { connectionLost_ = true; };
    form.events.trainerFound = [this](std::uint16_t deviceNumber, std::uint8_t) {
        trainerDeviceNumber_ = deviceNumber;
        report_.trainer(deviceNumber);
    };
    form.LinkReported = [this, &form](TFOTAThread&, bool programming) {
        if (programming) {
            report_.link("programming", form.linkFigures);
        }
    };
    form.WeakLink = [this](TFOTAThread&, const TLinkFigures& figures) {
        return askWeakLink(figures);
    };
    form.SelectionMade = [this](TFOTAThread&, const std::string& image) {
        std::lock_guard lock(selectionMutex_);
        selectedImage_ = image;
    };
    if (o_.dryRun) {
        // Returning false stops the upgrade before programming. dryRunStopped_ makes outcome end
        // with kExitDryRun.
        form.BeforeProgramming = [this](TFOTAThread&, const std::string&, const TFirmware&) {
            WriteLog("Dry run: stopped before programming mode, the trainer was not changed");
            dryRunStopped_ = true;
            return false;
        };
    }
}

void Session::announceSimulation() {
    // %g prints a speed of 2.5 as "2.5" and 2.0 as "2".
    std::string how = "This is a simulation: a simulated ANT stick with a simulated " +
                      trainerText(o_.simulation.trainer) + "; no radio, no real trainer";
    if (o_.virtualTime) {
        how += "; in virtual time";
    } else if (o_.speed != 1.0) {
        char speed[32];
        std::snprintf(speed, sizeof speed, "%g", o_.speed);
        how += std::string("; ") + speed + " times faster than real time";
    }
    report_.info(how + ".");
}

std::optional<int> Session::refuseWithoutNumber(TMainForm& form, DeviceNumberStore& store,
                                                const std::string& settingsPlace) {
    // Passes when a terminal can ask or the store holds a trainer number. Otherwise the number is
    // read once more only for the log, and the attempt ends with kExitNoTerminal.
    if ((io_.in && io_.inTerminal) || TMainForm::TrainerDeviceNumberStored(&store)) {
        return std::nullopt;
    }
    // Refused before start-up logs a number the program never had; the
    // look-up runs once more to log why a stored value was ignored.
    form.ReadTrainerDeviceNumber(&store);
    WriteLog("No trainer device number, and no terminal to ask: the upgrade is not started");
    report_.error("no trainer device number: " + settingsPlace +
                  " holds none, and there is no terminal to ask. Pass --device-number N "
                  "(the number on the trainer's label; 0 finds any trainer in range), or "
                  "store it there (see README).");
    return finish(kExitNoTerminal);
}

// Waits in three stages: up to kStartTimeout for the worker to exist, without a limit for it to
// finish, then up to kFinalStateGrace for the final state to be shown. Every stage ends early when
// the window closes or a signal arrives.
Session::Waited Session::waitForUpgrade(EventLoop& loop, HeadlessWindow& window) {
    // A stick that goes away ends the upgrade as in the window: before the
    // worker starts the window says so and closes; a running worker sees its
    // own time-outs and ends in an error.
    TMainForm& form = window.form();
    auto stopping = [&] { return window.closed() || interrupted_.load() != 0; };
    Waited w;
    if (!loop.runUntil([&] { return stopping() || form.FFOTAThread != nullptr; }, kStartTimeout)) {
        // Marks a start timeout only when the wait ran out without a close or signal.
        w.startTimedOut = !stopping();
    }
    w.worker = form.FFOTAThread;
    if (w.worker && !stopping()) {
        loop.runUntil([&] { return stopping() || w.worker->Finished(); });
        if (w.worker->Finished() && !stopping()) {
            // The state poll shows the final state; after a success it also
            // shows the message and the download dialog and closes the window.
            loop.runUntil(
                [&] {
                    const TProgrammingStateFota s = w.worker->GetState();
                    // After psfFinishOK this never holds, so that wait lasts until the window
                    // closes or the grace ends. After any other state it ends once the poll has
                    // shown that state.
                    return stopping() || (s != psfFinishOK && shownState_ == s);
                },
                kFinalStateGrace);
        }
    }
    return w;
}

void Session::closeDown(HeadlessWindow& window, const Waited& waited, int signal) {
    // The way out: stop the worker when asked to, then "Close".
    TMainForm& form = window.form();
    // The worker is terminated only for a signal or a start timeout. In every case a still-open
    // window is then closed by Stop when the library started, or directly when it did not.
    if (signal != 0 || waited.startTimedOut) {
        if (waited.worker) {
            waited.worker->Terminate();
        }
        if (signal != 0) {
            WriteLog("Upgrade stopped by the user (signal " + std::to_string(signal) + ")");
        } else {
            WriteLog("No channel event within " +
                     std::to_string(
                         std::chrono::duration_cast<std::chrono::seconds>(kStartTimeout).count()) +
                     " s of the start: giving up");
        }
    }
    if (!window.closed()) {
        if (form.LibraryInitialised()) {
            form.Btn_StopClick();
        } else {
            window.CloseWindow();
        }
    }
}

int Session::outcome(const TMainForm& form, const ant::AntSerialLibrary& library,
                     const Waited& waited, int signal) {
    // Checks are ordered by priority: signal, lost stick, lost trainer, no channel, dry run, weak
    // link, then the worker's state.
    if (form.linkFigures.Total() != 0) {
        report_.link("end", form.linkFigures);
    }
    if (signal != 0) {
        return finish(kExitInterrupted,
                      "stopped by the user; the trainer may be left in its "
                      "bootloader: run the upgrade again");
    }
    // runAttempt always sets stickLostAtEnd_ before calling here.
    if (*stickLostAtEnd_) {
        return finish(kExitConnectionLost, "the ANT stick is gone: " + library.lastError());
    }
    if (connectionLost_) {
        // Setting radioFailure_ is what lets runUpgrade start another attempt. Only this case and
        // FailedForTheRadio set it.
        radioFailure_ = "the trainer was lost";
        return finish(kExitConnectionLost,
                      "no trainer answered on device number " +
                          std::to_string(form.txtDeviceNumber) +
                          ", or it was lost; bring the stick close to the trainer and check the "
                          "device number");
    }
    if (waited.startTimedOut || !waited.worker) {
        return finish(kExitFailure, "the stick opened no channel to the trainer");
    }
    const TProgrammingStateFota state = waited.worker->GetState();
    if (o_.dryRun) {
        std::optional<std::string> image;
        {
            std::lock_guard lock(selectionMutex_);
            image = selectedImage_;
        }
        // The dry-run decision is reported only after the worker's selection has decided.
        if (image) {
            report_.decision("dry_run", decisionOf(*waited.worker, *image));
        }
        if (dryRunStopped_) {
            return finish(kExitDryRun);
        }
    }
    // The hint about --ignore-weak-link is added only when there was no terminal to ask.
    if (waited.worker->WeakLinkRefused()) {
        return finish(kExitWeakLink,
                      form.linkFigures.Text() +
                          ". Move the ANT stick closer to the trainer, for example on a USB "
                          "extension cable, and try again" +
                          (io_.in && io_.inTerminal
                               ? std::string()
                               : std::string(", or pass --ignore-weak-link to start anyway")));
    }
    const int code = ExitCodeForState(state);
    if (code == kExitDemoRefused) {
        return finish(code,
                      "this build carries the demo images, which are made for the simulated "
                      "trainer and never sent to a real one. Use --simulate, or build fota-cli "
                      "with the trainer maker's images (see README)");
    }
    if (code == kExitFailure) {
        if (waited.worker->FailedForTheRadio()) {
            // A group not taken, a transaction without an answer: the radio.
            radioFailure_ = "it stopped at \"" + TMainForm::StatusText(state) + "\"";
        }
        return finish(code, "it stopped at \"" + TMainForm::StatusText(state) +
                                "\"; the event log has the details");
    }
    return finish(code);
}

int Session::runUpgrade() {
    const std::unique_ptr<Clock> clock = makeClock();
    clock_ = clock.get();
    // The event log keeps the machine's own local time: a sped-up or virtual
    // world only shortens the pauses, it never moves the user's log forward.
    struct ClockRelease {
        Session* s;
        ~ClockRelease() {
            s->report_.setTime(nullptr);
            s->clock_ = nullptr;
        }
    } clockRelease{this};
    // Report times are the clock's seconds divided by timeScale_.
    report_.setTime(
        [this] { return std::chrono::duration<double>(clock_->now()).count() / timeScale_; });

    // The simulated stick and trainer live through every attempt, as a real
    // trainer stays where the previous attempt left it.
    std::unique_ptr<ant::InProcessLine> line;
    std::unique_ptr<sim::Simulator> simulator;  // made once the device number is known
    // Reports the simulated trainer's final state to the caller when the run ends, if a simulator
    // was made.
    struct TrainerAtEnd {
        const Io& io;
        const std::unique_ptr<sim::Simulator>& simulator;
        ~TrainerAtEnd() {
            if (simulator && io.simulatedTrainer) {
                io.simulatedTrainer(simulator->trainer());
            }
        }
    } trainerAtEnd{io_, simulator};
    // Declared last, so it is destroyed first: gActive is cleared before the simulator, line and
    // clock go away.
    struct Registration {
        Session* s;
        explicit Registration(Session* session) : s(session) {
            std::lock_guard lock(gActiveMutex);
            gActive = s;
        }
        ~Registration() {
            std::lock_guard lock(gActiveMutex);
            gActive = nullptr;
        }
    } registration(this);

    // --retries 2 gives 3 attempts.
    const unsigned attempts = o_.retries + 1;
    for (unsigned attempt = 1;; ++attempt) {
        deferredEnd_.reset();
        radioFailure_.reset();
        deferEnd_ = true;
        const int code = runAttempt(*clock, line, simulator);
        deferEnd_ = false;
        // Stops when the attempt did not fail for the radio, the last attempt is done, or a signal
        // came. The held-back end is then reported once with its detail.
        if (!radioFailure_ || attempt >= attempts || interrupted_.load() != 0) {
            return finish(code, deferredEnd_ ? deferredEnd_->second : std::string());
        }
        // For example "Attempt 2 of 3: attempt 1 failed for the radio (the trainer was lost)".
        const std::string text = "Attempt " + std::to_string(attempt + 1) + " of " +
                                 std::to_string(attempts) + ": attempt " + std::to_string(attempt) +
                                 " failed for the radio (" + *radioFailure_ +
                                 "); the upgrade starts again from the stick's start sequence";
        WriteLog(text);
        report_.info(text);
        // The pause ends early when a signal arrives.
        clock->waitFor(kRetryPause, [this] { return interrupted_.load() != 0; });
        if (interrupted_.load() != 0) {
            return finish(kExitInterrupted,
                          "stopped by the user; the trainer may be left in its bootloader: run "
                          "the upgrade again");
        }
    }
}

int Session::runAttempt(Clock& clockRef, std::unique_ptr<ant::InProcessLine>& line,
                        std::unique_ptr<sim::Simulator>& simulator) {
    Clock* const clock = &clockRef;
    const bool simulate = o_.stick == UpgradeOptions::Stick::Simulate;
    // Every per-attempt field is reset here. The library, loop and window are rebuilt each
    // attempt, while line and simulator carry over.
    stickLostAtEnd_.reset();
    connectionLost_ = false;
    stateToShow_.reset();
    shownState_.reset();
    trainerDeviceNumber_.reset();
    dryRunStopped_ = false;
    {
        std::lock_guard lock(selectionMutex_);
        selectedImage_.reset();
    }
    ant::AntSerialLibrary library(*clock, makeOpener(*clock, line));
    EventLoop loop(*clock);
    HeadlessWindow window(loop, library, windowObserver());
    TMainForm& form = window.form();
    followEvents(form, library);
    // The simulator is made only on the first attempt, so the announcement appears once.
    if (simulate && !simulator) {
        announceSimulation();
    }

    // Start-up: the device numbers (settings, --device-number, or the question).
    // The user's settings: the registry on Windows, the settings file
    // elsewhere; a settings file named by the caller (tests) wins.
    IniDeviceNumberStore settingsFile(io_.settingsFile ? *io_.settingsFile
                                                       : IniDeviceNumberStore::DefaultPath());
    DeviceNumberStore* settings = &settingsFile;
    std::string settingsPlace = settingsFile.path();
#ifdef _WIN32
    RegistryDeviceNumberStore registry;
    if (!io_.settingsFile) {
        settings = &registry;
        settingsPlace = RegistryDeviceNumberStore::Description();
    }
#endif
    // A later attempt uses the number the first one started with: nobody is asked twice.
    TrainerNumberStore store(*settings, retryDeviceNumber_ ? retryDeviceNumber_ : o_.deviceNumber);
    if (auto refused = refuseWithoutNumber(form, store, settingsPlace)) {
        return *refused;
    }
    form.FormCreate(&store);
    // A negative number is not kept for retries; it ends the attempt below.
    if (form.txtDeviceNumber >= 0) {
        retryDeviceNumber_ = form.txtDeviceNumber;
    }

    std::optional<std::uint16_t> simulatedDeviceNumber;
    if (simulate && !simulator) {
        sim::SimConfig config = o_.simulation;
        // The trainer takes the form's number unless a simulated device number was given or the
        // form's number is 0 or less. The mask keeps the low 16 bits: 70000 becomes 4464.
        if (!o_.simDeviceNumberGiven && form.txtDeviceNumber > 0) {
            config.trainer.deviceNumber = static_cast<std::uint16_t>(form.txtDeviceNumber & 0xFFFF);
        }
        simulator = std::make_unique<sim::Simulator>(*clock, *line, config);
        simulatedDeviceNumber = config.trainer.deviceNumber;
    }

    // The start button.
    form.Btn_StartClick();
    // When the library did not start: a closed window means no stick, a negative number gets its
    // own status, and anything else is a general failure.
    if (!form.LibraryInitialised()) {
        if (window.closed()) {
            const std::string why = library.lastError();
            return finish(kExitNoStick, why.empty() ? "no ANT USB stick found" : why);
        }
        if (form.txtDeviceNumber < 0) {
            return finish(kExitNoDeviceNumber,
                          "the trainer device number " + std::to_string(form.txtDeviceNumber) +
                              " from " + settingsPlace +
                              " is negative; store the number from the trainer's label, or "
                              "pass --device-number N");
        }
        return finish(kExitFailure, "the upgrade could not start");
    }
    std::string stick = "Stick: " + library.stickDescription();
    if (simulatedDeviceNumber) {
        stick += ", the trainer on device number " + std::to_string(*simulatedDeviceNumber);
    }
    report_.info(stick);

    const Waited waited = waitForUpgrade(loop, window);
    // Taken here only when no final state recorded it earlier.
    if (!stickLostAtEnd_) {
        stickLostAtEnd_ = library.stickLost();
    }
    // Read once so closeDown and outcome agree on the same signal.
    const int signal = interrupted_.load();
    closeDown(window, waited, signal);
    return outcome(form, library, waited, signal);
}

}  // namespace

bool InterruptUpgrade(int signal) {
    std::lock_guard lock(gActiveMutex);
    // A signal of 0 is passed as 2, because the session uses 0 for none. Returns false with no
    // active session or after an earlier signal.
    return gActive && gActive->interrupt(signal == 0 ? 2 : signal);
}

int RunUpgradeCommand(Args args, Io io) {
    UpgradeOptions options;
    // Parse errors end with kExitUsage, and --help prints and returns, before any session is made.
    if (const auto error = ParseUpgradeOptions({args.begin(), args.end()}, options)) {
        io.err << "fota-cli: " << Printable(*error) << "\n(see fota-cli --help)\n";
        return kExitUsage;
    }
    if (options.help) {
        PrintHelp(io.out);
        return kExitOk;
    }
    Session session(options, io);
    return session.run();
}

int RunPlanCommand(Args args, Io io) {
    PlanOptions o;
    if (const auto error = ParsePlanOptions({args.begin(), args.end()}, o)) {
        io.err << "fota-cli: " << Printable(*error) << "\nusage: fota-cli plan --version V "
               << "[--subversion S] --unit-type U [--json]\n";
        return kExitUsage;
    }
    if (o.help) {
        io.out << "usage: fota-cli plan --version V [--subversion S] --unit-type U [--json]\n\n"
               << "What the image selection decides for a trainer reporting these numbers, "
                  "without any stick.\n\n"
               << kPlanOptionsHelp;
        return kExitOk;
    }

    // The engine's own selection, on a worker that never runs; its log lines
    // are caught here and no log file is written.
    SelectionLog selection;
    Decision d;
    {
        EventLogScope log(std::string(),
                          [&selection](const std::string& line) { selection.add(line); });
        VirtualClock clock;
        TFOTALink link;
        link.clock = &clock;
        TFOTAThread worker(link);
        worker.SetFirmwareVersion(o.version);
        worker.SetFirmwareSubVersion(o.subVersion);
        worker.SetUnitType(static_cast<std::uint8_t>(o.unitType));
        // Only the selection runs; the worker is never started and no stick is opened.
        const bool chosen = worker.SelectFirmware();
        d.version = o.version;
        d.subVersion = o.subVersion;
        d.unitType = o.unitType;
        d.image = chosen ? worker.FirmwareName() : std::string();
        d.state = StateName(worker.GetState());
        d.stateText = TMainForm::StatusText(worker.GetState());
        d.error = worker.FotaNoError();
        d.log = selection.lines();
        // The exit is kExitOk when an image was chosen. Otherwise it comes from the state the
        // selection left.
        const int code = d.image.empty() ? ExitCodeForState(worker.GetState()) : kExitOk;
        fillImage(d);
        // Verbosity 0, as the plan prints only its decision.
        Reporter report(io, o.json, 0);
        report.decision("plan", d);
        return code;
    }
}

int RunAgreementCommand(Args args, Io io) {
    // Any argument is a usage error, so only the bare command prints the agreement lines.
    if (!args.empty()) {
        io.err << "usage: fota-cli agreement\n";
        return kExitUsage;
    }
    for (const std::string& l : AgreementLines()) {
        io.out << l << "\n";
    }
    return kExitOk;
}

}  // namespace fota::cli
