/*
 * Wraps a ByteTransport so that each opening, each write, each read, each loss and each close
 * becomes one timestamped text line in a recording file. recordingOpener makes one LineRecorder
 * per file and shares it with every transport it opens, so successive openings append their
 * sessions to the same file. Each RecordingTransport writes its "open" line from its constructor,
 * then passes every call through to the inner transport. LineRecorder builds each line outside its
 * mutex, then writes and flushes it under that mutex, which also guards the lost_ flag.
 */
#include "antlink/RecordingTransport.h"

#include "platform/FilePath.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace fota::ant {

namespace {

// Seconds with nine decimals: a replay on the virtual clock then meets every
// recorded moment exactly.
std::string Seconds(Duration d) {
    // Example: 1.5 s is 1500000000 ns, giving "1.500000000".
    const auto ns = d.count();
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(ns / 1000000000),
                  static_cast<long long>(ns % 1000000000));
    return text;
}

std::string Utc(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &s);
#else
    gmtime_r(&s, &tm);
#endif
    char text[32];
    // ISO 8601 in UTC to the second; its 20 characters and the terminator fit in 32.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

LineRecorder::LineRecorder(Clock& clock, const std::string& path)
    : clock_(clock), out_(PathFromUtf8(path), std::ios::out | std::ios::trunc) {
    // On failure, no header is written and error_ stays set, so ok() is false and every opening
    // through recordingOpener fails with this text.
    if (!out_) {
        error_ = "cannot write the recording " + path;
        return;
    }
    out_ << "# fota line recording 1\n"
         << "# started " << Utc(clock_.wallNow()) << "\n";
    out_.flush();
}

bool LineRecorder::ok() const {
    std::lock_guard lock(mutex_);
    // Also false once a later write has put the stream into a failed state.
    return error_.empty() && static_cast<bool>(out_);
}

void LineRecorder::line(const std::string& kind, std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // A line reads like "> 12.000000000 A4 01": the kind, the clock's time, then each byte as a
    // space and two upper-case hex digits. It is built before the lock so the lock is held only
    // for the file write.
    std::string text = kind + " " + Seconds(clock_.now());
    // Three characters per byte plus the newline.
    text.reserve(text.size() + 3 * bytes.size() + 1);
    for (const std::uint8_t b : bytes) {
        text += ' ';
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    text += '\n';
    std::lock_guard lock(mutex_);
    if (!out_) {
        return;
    }
    // Each line reaches the file at once: a recording of a program that
    // crashed is the one most worth having.
    out_ << text;
    out_.flush();
}

void LineRecorder::opened(const std::string& description, bool simulated) {
    {
        std::lock_guard lock(mutex_);
        // A new session may record its own first loss.
        lost_ = false;
    }
    std::string text = "open " + Seconds(clock_.now()) + (simulated ? " simulated " : " real ");
    for (const char c : description) {
        // Line breaks become spaces so the record stays on one line, since the parser reads the
        // file line by line.
        text += (c == '\n' || c == '\r') ? ' ' : c;
    }
    std::lock_guard lock(mutex_);
    if (out_) {
        out_ << text << "\n";
        out_.flush();
    }
}

void LineRecorder::written(std::span<const std::uint8_t> bytes) {
    line(">", bytes);
}

void LineRecorder::read(std::span<const std::uint8_t> bytes) {
    line("<", bytes);
}

void LineRecorder::lost(const char* direction) {
    {
        std::lock_guard lock(mutex_);
        // Only the first failure after an opening is written, so repeated failures of a dead line
        // do not flood the file.
        if (lost_) {
            return;
        }
        lost_ = true;
    }
    const std::string text = "lost " + Seconds(clock_.now()) + " " + direction + "\n";
    std::lock_guard lock(mutex_);
    if (out_) {
        out_ << text;
        out_.flush();
    }
}

void LineRecorder::closed() {
    // Written as a "close" line with its time; the replay parser skips these lines.
    line("close");
}

RecordingTransport::RecordingTransport(std::unique_ptr<ByteTransport> inner,
                                       std::shared_ptr<LineRecorder> recorder)
    : inner_(std::move(inner)), recorder_(std::move(recorder)) {
    // The "open" line is written before any bytes of this session can reach the file.
    recorder_->opened(inner_->description(), inner_->isSimulated());
}

RecordingTransport::~RecordingTransport() {
    close();
}

bool RecordingTransport::write(std::span<const std::uint8_t> bytes) {
    // Recorded before the inner write, so an attempted write shows up even when it fails, followed
    // by "lost write".
    recorder_->written(bytes);
    const bool ok = inner_->write(bytes);
    if (!ok) {
        recorder_->lost("write");
    }
    return ok;
}

long RecordingTransport::read(std::span<std::uint8_t> buffer, std::stop_token stop,
                              Duration deadline) {
    const long n = inner_->read(buffer, stop, deadline);
    // Only the n bytes actually filled are recorded; 0 (nothing arrived) leaves no line, and a
    // negative count marks the loss.
    if (n > 0) {
        recorder_->read(buffer.first(static_cast<std::size_t>(n)));
    } else if (n < 0) {
        recorder_->lost("read");
    }
    return n;
}

void RecordingTransport::close() {
    // call_once keeps a single "close" line even though the destructor calls close() again; the
    // inner close still runs on every call.
    std::call_once(closed_, [this] { recorder_->closed(); });
    inner_->close();
}

std::string RecordingTransport::description() const {
    return inner_->description();
}

bool RecordingTransport::isSimulated() const {
    return inner_->isSimulated();
}

TransportOpener recordingOpener(TransportOpener inner, const std::string& path, Clock& clock) {
    auto recorder = std::make_shared<LineRecorder>(clock, path);
    // The lambda holds the recorder by shared_ptr, so the file stays open while the opener or any
    // transport it made is alive.
    return [inner = std::move(inner), recorder](UCHAR device, ULONG baudrate) -> OpenedTransport {
        // A recorder that could not open its file refuses every opening instead of running
        // unrecorded.
        if (!recorder->ok()) {
            return OpenedTransport::failure(recorder->error());
        }
        // An empty inner opener gives a default OpenedTransport with no transport. That, like any
        // failure of the inner opener, is returned unchanged and is not recorded.
        OpenedTransport opened = inner ? inner(device, baudrate) : OpenedTransport{};
        if (!opened.transport) {
            return opened;
        }
        return std::make_unique<RecordingTransport>(std::move(opened.transport), recorder);
    };
}

}  // namespace fota::ant
