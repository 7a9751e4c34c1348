// fota-cli: the terminal program. The subcommands live in app/Cli.cpp's table.
//
// Ctrl+C and SIGTERM (on Windows Ctrl+C, Ctrl+Break and closing the console)
// are taken outside the program's threads: during an upgrade they stop it the
// orderly way (worker stopped, stick reset and closed) and the program ends
// with status 130; at any other moment, or when pressed a second time, the
// program ends at once. Closing the console waits for that orderly end (see
// app/ConsoleControl.h). A closed standard output does not end the program;
// the console's code page and mode are put back as they were.

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/Cli.h"
#include "app/ConsoleControl.h"
#include "app/UpgradeCommand.h"
#ifdef _WIN32
#include "platform/WinText.h"
#endif

namespace {

#ifdef _WIN32

// The console's code page and mode as the program found them, put back when
// it ends. Never destroyed: the control handler's thread may end the program.
fota::cli::ConsoleOutput& consoleOutput() {
    static auto* output = new fota::cli::ConsoleOutput({
        [] { return static_cast<std::uint32_t>(::GetConsoleOutputCP()); },
        [](std::uint32_t codePage) { return ::SetConsoleOutputCP(codePage) != 0; },
        [](std::uint32_t& mode) {
            DWORD m = 0;
            if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &m)) {
                return false;
            }
            mode = m;
            return true;
        },
        [](std::uint32_t mode) {
            return ::SetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), mode) != 0;
        },
    });
    return *output;
}

void restoreConsoleOutput() {
    consoleOutput().restore();
}

void endNow() {
    static const char kLine[] = "\nfota-cli: interrupted\n";
    std::fwrite(kLine, 1, sizeof kLine - 1, stderr);
    std::fflush(stderr);
    restoreConsoleOutput();
    std::_Exit(fota::cli::kExitInterrupted);
}

// Never destroyed: the system's thread may still wait in it while the
// program ends.
fota::cli::ConsoleControl& consoleControl() {
    static auto* control = new fota::cli::ConsoleControl(
        [] { return fota::cli::InterruptUpgrade(2); },  // reported as SIGINT is on Linux
        endNow);
    return *control;
}

// The console's control events arrive on a thread the system makes for them.
BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            consoleControl().handle(fota::cli::ConsoleEvent::interrupt);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            consoleControl().handle(fota::cli::ConsoleEvent::close);
            return TRUE;
        default:
            return FALSE;
    }
}

// A console shows UTF-8 and redraws the progress bar in place only when it
// takes escape sequences (Windows 10 and later); elsewhere the bar's lines
// are written one after another. What is changed here is put back at the end.
bool prepareConsoleOutput() {
    if (::_isatty(::_fileno(stdout)) == 0) {
        return false;
    }
    return consoleOutput().prepare(CP_UTF8, ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void programEnded() {
    restoreConsoleOutput();
    consoleControl().closeSequenceDone();
}

class InterruptWatch {
public:
    InterruptWatch() { ::SetConsoleCtrlHandler(onConsoleControl, TRUE); }
    ~InterruptWatch() { ::SetConsoleCtrlHandler(onConsoleControl, FALSE); }
};

bool stdinIsTerminal() {
    return ::_isatty(::_fileno(stdin)) != 0;
}

// The arguments as typed, in UTF-8 like every text of the program: main's
// are in the ANSI code page, where a folder named in another script is lost.
std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) {
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(fota::win::Utf8(wide[i]));
    }
    ::LocalFree(wide);
    return args;
}

#else

void interrupt(int signal) {
    if (!fota::cli::InterruptUpgrade(signal)) {
        static const char kLine[] = "\nfota-cli: interrupted\n";
        std::fwrite(kLine, 1, sizeof kLine - 1, stderr);
        std::fflush(stderr);
        std::_Exit(fota::cli::kExitInterrupted);
    }
}

std::atomic<bool> gDone{false};

void watchSignals(sigset_t signals) {
    const timespec tick{0, 100'000'000};
    while (!gDone.load()) {
        siginfo_t info{};
        const int s = sigtimedwait(&signals, &info, &tick);
        if (s == SIGINT || s == SIGTERM) {
            interrupt(s);
        }
    }
}

bool prepareConsoleOutput() {
    // Output to a reader that went away (fota-cli ... | head) must not end an
    // upgrade half-way: the writes fail quietly instead.
    ::signal(SIGPIPE, SIG_IGN);
    return ::isatty(STDOUT_FILENO) == 1;
}

// SIGINT and SIGTERM are blocked before any other thread starts, so that only
// the watcher thread takes them.
class InterruptWatch {
public:
    InterruptWatch() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        watcher_ = std::thread(watchSignals, signals);
    }
    ~InterruptWatch() {
        gDone = true;
        watcher_.join();
    }

private:
    std::thread watcher_;
};

bool stdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void programEnded() {}

#endif

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = arguments(argc, argv);

    const bool outTerminal = prepareConsoleOutput();

    // The event log's time stamps in the user's date and time formats. Numbers
    // stay in the C locale: the JSON output and the terminal's figures must not
    // change with the user's decimal separator.
    std::setlocale(LC_TIME, "");

    int status = fota::cli::kExitFailure;
    {
        InterruptWatch watch;
        try {
            fota::cli::Io io{std::cout,   std::cerr,    &std::cin, stdinIsTerminal(),
                             outTerminal, std::nullopt, nullptr,   nullptr};
            status = fota::cli::Run(args, io);
        } catch (const std::exception& e) {
            std::cerr << "fota-cli: " << fota::cli::Printable(e.what()) << "\n";
            status = fota::cli::kExitFailure;
        }
        std::cout.flush();
    }
    programEnded();
    return status;
}
