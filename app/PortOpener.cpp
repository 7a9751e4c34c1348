/*
 * Opens the stick's byte line and, when that line may lead to the simulator, probes it with a
 * version request. A line whose version answer starts with "SIM" is wrapped so that isSimulated()
 * reports true; any other line is handed back as opened. PortOpener does this for a fixed serial
 * path and StickOpener for ant::openStick's choice. Both return openers that hold the clock by
 * reference, so the Clock must outlive them, and each probe can cost up to kProbeTimeout per open.
 */
#include "app/PortOpener.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <array>

#include "antlink/AntFrame.h"
#include "antlink/AntMessages.h"
#include "antlink/SerialTransport.h"

namespace fota::cli {

namespace {

constexpr std::uint8_t kMesgVersionId = 0x3E;
constexpr Duration kProbeTimeout = std::chrono::milliseconds(500);

// Forwards every call to the wrapped line unchanged, except description, which gains a suffix, and
// isSimulated, which is fixed at true.
class SimulatorLine final : public ant::ByteTransport {
public:
    explicit SimulatorLine(std::unique_ptr<ant::ByteTransport> line) : line_(std::move(line)) {}
    bool write(std::span<const std::uint8_t> bytes) override { return line_->write(bytes); }
    long read(std::span<std::uint8_t> buffer, std::stop_token stop, Duration deadline) override {
        return line_->read(buffer, stop, deadline);
    }
    void close() override { line_->close(); }
    std::string description() const override { return line_->description() + " (simulated stick)"; }
    bool isSimulated() const override { return true; }

private:
    std::unique_ptr<ant::ByteTransport> line_;
};

}  // namespace

bool IsPseudoTerminal(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    struct stat st {};
    // A path that cannot be stat'ed, or that is not a character device, is never a
    // pseudo-terminal.
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    // Unix98 pseudo-terminal slaves have the majors 136 to 143.
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
#endif
}

bool MayBeSimulator(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return true;
#else
    return IsPseudoTerminal(path);
#endif
}

bool AnswersAsSimulator(Clock& clock, ant::ByteTransport& line, Duration timeout) {
    if (!line.write(ant::requestMessage(0, kMesgVersionId))) {
        return false;
    }
    const Duration deadline = clock.now() + timeout;
    ant::FrameDecoder decoder;
    bool simulator = false;
    bool answered = false;
    // This source is never asked to stop, so only the deadline or a read returning zero or less
    // ends the wait.
    std::stop_source never;
    std::array<std::uint8_t, 64> buffer{};
    while (!answered && clock.now() < deadline) {
        const long n = line.read(buffer, never.get_token(), deadline);
        if (n <= 0) {
            break;
        }
        decoder.feed(std::span(buffer.data(), static_cast<std::size_t>(n)),
                     [&](const ant::Frame& f) {
                         // Frames with other ids, such as earlier traffic still on the line, are
                         // skipped and the wait goes on; the first version frame ends it, whatever
                         // its payload says.
                         if (f.id != kMesgVersionId) {
                             return;
                         }
                         answered = true;
                         simulator = f.payload.size() >= 3 && f.payload[0] == 'S' &&
                                     f.payload[1] == 'I' && f.payload[2] == 'M';
                     });
    }
    return simulator;
}

std::unique_ptr<ant::ByteTransport> MarkAsSimulator(std::unique_ptr<ant::ByteTransport> line) {
    return std::make_unique<SimulatorLine>(std::move(line));
}

ant::TransportOpener PortOpener(Clock& clock, std::string path) {
    return [&clock, path = std::move(path)](ant::UCHAR, ant::ULONG baudrate) {
        ant::OpenedTransport opened = ant::SerialTransport::open(clock, path, baudrate);
        // A failed open, a path that is not asked, or a line that does not answer as the simulator
        // all return the opened result as it is.
        if (!opened.transport || !MayBeSimulator(path) ||
            !AnswersAsSimulator(clock, *opened.transport, kProbeTimeout)) {
            return opened;
        }
        return ant::OpenedTransport(MarkAsSimulator(std::move(opened.transport)));
    };
}

ant::TransportOpener StickOpener(Clock& clock, ant::StickChoice choice) {
    return [&clock, choice = std::move(choice)](ant::UCHAR n, ant::ULONG baudrate) {
        ant::OpenedTransport opened = ant::openStick(clock, choice, n, baudrate);
        // Here MayBeSimulator is given the opened transport's description, because openStick
        // chooses the device itself.
        if (!opened.transport || !MayBeSimulator(opened.transport->description()) ||
            !AnswersAsSimulator(clock, *opened.transport, kProbeTimeout)) {
            return opened;
        }
        return ant::OpenedTransport(MarkAsSimulator(std::move(opened.transport)));
    };
}

}  // namespace fota::cli
