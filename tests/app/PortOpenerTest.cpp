// --port: only a pseudo-terminal whose other end answers as the simulated
// stick counts as the simulator (demo images may go there); everything else
// is a real stick.

#include "app/PortOpener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>

#include "antlink/AntFrame.h"
#include "antlink/InProcessTransport.h"
#include "sim/Simulator.h"
#include "tests/app/CliRun.h"

using namespace fota;

namespace {

namespace fs = std::filesystem;

// A stick that answers any request with a version message, or nothing.
class ScriptedStick final : public ant::ByteTransport {
public:
    // A nullopt version makes a stick that never answers.
    explicit ScriptedStick(std::optional<std::string> version) : version_(std::move(version)) {}
    // Whatever bytes are written, each write queues one framed message carrying the version text,
    // if there is one, and the write always reports success.
    bool write(std::span<const std::uint8_t>) override {
        if (version_) {
            const std::vector<std::uint8_t> payload(version_->begin(), version_->end());
            const auto frame = ant::encodeFrame(0x3E, payload);
            pending_.insert(pending_.end(), frame.begin(), frame.end());
        }
        return true;
    }
    // The stop token and deadline are ignored: with nothing queued the read returns 0 at once,
    // which the caller takes as a timeout; otherwise it copies as many queued bytes as fit in the
    // buffer.
    long read(std::span<std::uint8_t> buffer, std::stop_token, Duration) override {
        if (pending_.empty()) {
            return 0;  // the deadline passed
        }
        std::size_t n = 0;
        while (n < buffer.size() && !pending_.empty()) {
            buffer[n++] = pending_.front();
            pending_.pop_front();
        }
        return static_cast<long>(n);
    }
    void close() override {}
    std::string description() const override { return "scripted"; }

private:
    std::optional<std::string> version_;
    // Bytes queued by write, handed out oldest first by read.
    std::deque<std::uint8_t> pending_;
};

// Only the first row must count as the simulator; the others differ from it by the version text,
// its length, or by not answering at all.
TEST(PortOpener, OnlyTheSimulatedStickAnswersAsTheSimulator) {
    VirtualClock clock;
    const struct {
        std::optional<std::string> version;
        bool simulator;
    } cases[] = {
        {std::string("SIM1.00\0", 8), true},
        {std::string("AP2USB1.05\0", 11), false},
        {std::string("SI"), false},
        {std::nullopt, false},  // no answer
    };
    for (const auto& c : cases) {
        // value_or gives the silent row a readable label.
        SCOPED_TRACE(c.version.value_or("<silent>"));
        ScriptedStick stick(c.version);
        // All rows use the same 500 ms wait and the same clock.
        EXPECT_EQ(cli::AnswersAsSimulator(clock, stick, std::chrono::milliseconds(500)),
                  c.simulator);
    }
}

// A real Simulator on an in-process line is asked through the program's end of that line, the way
// a pseudo-terminal's other end would be asked.
TEST(PortOpener, TheRealSimulatorIsRecognised) {
    VirtualClock clock;
    ant::InProcessLine line(clock);
    sim::Simulator simulator(clock, line);
    auto program = line.programEnd();
    EXPECT_TRUE(cli::AnswersAsSimulator(clock, *program, std::chrono::milliseconds(500)));
    // MarkAsSimulator takes ownership of the line, and the line it returns must report itself as
    // simulated.
    const auto marked = cli::MarkAsSimulator(std::move(program));
    EXPECT_TRUE(marked->isSimulated());
}

#ifndef _WIN32
// Builds only where the POSIX pseudo-terminal calls exist; /dev/null, a missing path and a regular
// file must all be rejected.
TEST(PortOpener, PseudoTerminalsAreToldApart) {
    EXPECT_FALSE(cli::IsPseudoTerminal("/dev/null"));
    EXPECT_FALSE(cli::IsPseudoTerminal("/nonexistent"));
    const auto file = fota::testing::TestFolder() / "regular";
    { std::ofstream(file) << "x"; }
    EXPECT_FALSE(cli::IsPseudoTerminal(file.string()));

    // A master must be opened, granted and unlocked before its slave can be used, and ptsname
    // gives the slave's path.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const char* slave = ::ptsname(master);
    ASSERT_NE(slave, nullptr);
    EXPECT_TRUE(cli::IsPseudoTerminal(slave));
    ::close(master);
    fs::remove_all(file.parent_path());
}
#endif

}  // namespace
