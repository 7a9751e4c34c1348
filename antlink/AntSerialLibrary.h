#pragma once
// The ANT library over a byte line: speaks the ANT serial message protocol to
// a USB stick (serial port or libusb) or to the simulator (in-process line).
//
// Threads. A reader thread (a ClockThread on the library's clock) decodes what
// the stick sends and calls the callbacks (see AntDispatcher for what each
// callback is given). Sends may come from any thread: each whole message is
// written under one lock, so nothing another thread sends can land inside a
// message.
//
// Bursts. A stick puts a burst's packets on the air as they come in from the
// line; when one still fails after the radio's retries it reports
// EVENT_TRANSFER_TX_FAILED and answers every further packet of that transfer
// with TRANSFER_SEQUENCE_NUMBER_ERROR. So ANT_SendBurstTransfer writes the
// first kBurstLead packets at once and keeps the rest in hand: a burst thread
// (another ClockThread) writes them once the burst is on the air, kBurstPace a
// packet (a little faster than the air takes them), and drops them as soon as
// EVENT_TRANSFER_TX_FAILED comes. When a stick reports a burst's start is not
// fixed by the protocol, and sticks differ, so the library does not wait on
// that report: a burst goes on the air in the channel's slot, right after the
// master's message, which the stick hands on as received data. The first of
// that message and EVENT_TRANSFER_TX_START counts as the burst's start
// (kBurstStartWait is the last resort for a channel that hears nothing). A
// stick whose start comes only in a later slot waits for the whole burst
// before the air: from then on it gets every burst whole at once (its buffer
// takes them, the line's flow control holds what it cannot); so does a stick
// whose burst ended with no sign of its start at all.
// Of the sequence-number errors that follow a failed transfer only the first
// reaches the response callback (one line for the user); the others are
// counted in Stats::errorsAfterFailure. A new burst, acknowledged or broadcast
// page sent after that goes out as usual; a new burst drops what is left of
// the one before it.
//
// A vanished stick (the line fails on read or write) ends the reader, makes
// stickLost() true, calls the stick-lost handler once and makes every send
// return FALSE at once; nothing waits for the stick.
//
// ANT_Init and ANT_Close belong to one thread (the UI thread); ANT_Init waits
// through the clock, so under a VirtualClock it must be called from an
// enrolled thread.

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "antlink/ANTCommands.h"
#include "antlink/AntDispatcher.h"
#include "antlink/AntFrame.h"
#include "antlink/AntMessages.h"
#include "antlink/TransportOpener.h"
#include "platform/Clock.h"

namespace fota::ant {

class AntSerialLibrary final : public AntLibrary {
public:
    // How long ANT_Init waits for the stick's start-up message after the
    // reset, and again for an answer to a capabilities request when a stick
    // sends no start-up message; on a sped-up clock as long in real time.
    static constexpr Duration kAnswerTimeout = std::chrono::seconds(1);

    // Burst packets written before the stick reports that the burst is on the
    // air, and ahead of the air afterwards: about 77 ms of air, the time the
    // program has to answer EVENT_TRANSFER_TX_START on a busy machine before
    // the stick runs dry and fails the burst (with 8, a loaded two-core
    // machine starved a stick on a pseudo-terminal four times in a row).
    static constexpr std::size_t kBurstLead = 24;
    // One packet is written every kBurstPace once the burst is on the air (ANT
    // sends a burst packet about every 3.2 ms, 20 kbit/s); the burst thread
    // wakes every kBurstChunk packets.
    static constexpr Duration kBurstPace = std::chrono::microseconds(2500);
    static constexpr std::size_t kBurstChunk = 4;
    // How long to wait for EVENT_TRANSFER_TX_START before writing the rest.
    static constexpr Duration kBurstStartWait = std::chrono::seconds(2);

    AntSerialLibrary(Clock& clock, TransportOpener opener);
    ~AntSerialLibrary() override;

    BOOL ANT_Init(UCHAR usbDeviceNum, ULONG baudrate, UCHAR portType, UCHAR frameType) override;
    void ANT_AssignResponseFunction(ResponseFunc func, UCHAR* responseBuffer) override;
    void ANT_AssignChannelEventFunction(UCHAR channel, ChannelEventFunc func,
                                        UCHAR* rxBuffer) override;
    BOOL ANT_ResetSystem() override;
    BOOL ANT_SetNetworkKey(UCHAR net, const UCHAR* key8) override;
    BOOL ANT_AssignChannel(UCHAR channel, UCHAR channelType, UCHAR net) override;
    BOOL ANT_SetChannelId(UCHAR channel, USHORT deviceNumber, UCHAR deviceType,
                          UCHAR transmissionType) override;
    BOOL ANT_SetChannelPeriod(UCHAR channel, USHORT period) override;
    BOOL ANT_SetChannelSearchTimeout(UCHAR channel, UCHAR timeout) override;
    BOOL ANT_SetChannelRFFreq(UCHAR channel, UCHAR rfFrequency) override;
    BOOL ANT_OpenChannel(UCHAR channel) override;
    BOOL ANT_RequestMessage(UCHAR channel, UCHAR messageId) override;
    BOOL ANT_SendAcknowledgedData(UCHAR channel, const UCHAR* data8) override;
    BOOL ANT_SendBroadcastData(UCHAR channel, const UCHAR* data8) override;
    BOOL ANT_SendBurstTransfer(UCHAR channel, const UCHAR* data, USHORT packets) override;
    void ANT_Close() override;

    bool isSimulated() const override;
    bool stickLost() const override;
    void setStickLostHandler(std::function<void()> handler) override;
    void setSerialErrorHandler(std::function<void(const std::string&)> handler) override;
    std::string lastError() const override;
    std::string stickDescription() const override;

    // Counters for diagnostics, since the library was made.
    struct Stats {
        std::uint64_t messagesOut = 0;  // frames written (each burst packet counts)
        std::uint64_t bytesOut = 0;
        std::uint64_t writeFailures = 0;
        std::uint64_t bytesIn = 0;
        std::uint64_t framesIn = 0;             // well-formed frames decoded
        std::uint64_t delivered = 0;            // frames that reached a callback
        std::uint64_t undelivered = 0;          // no callback registered for them
        std::uint64_t ignored = 0;              // message IDs the program is not told about
        std::uint64_t malformed = 0;            // too short for their ID
        std::uint64_t burstPacketsDropped = 0;  // never written: their transfer had failed
        std::uint64_t errorsAfterFailure = 0;   // sequence errors of a failed transfer, kept back
        bool wholeBursts = false;     // learnt: the stick takes a burst whole before the air
        FrameDecoder::Stats decoder;  // of the current (or last) stick
    };
    Stats stats() const;

private:
    // remember: kept as the last command of its ID, to be sent once more
    // should the stick answer it with its serial error message.
    bool send(std::span<const std::uint8_t> bytes, std::uint64_t messages, bool remember = true);
    // The stick's serial error message (0xAE): told, and the command sent again once.
    void handleSerialError(const Frame& frame);
    void readLoop(std::stop_token stop, ByteTransport& transport);
    void handleFrame(const Frame& frame);
    bool awaitAnswer(std::uint64_t framesBefore);
    void closeLocked();
    void markLost(const std::string& why);
    void setError(std::string why);
    bool onReaderThread() const;
    // Burst bookkeeping: what the stick says about transfers (reader thread),
    // and the burst thread's loop. True when the frame is not to be delivered.
    bool watchTransfer(const Frame& frame);
    void burstLoop(std::stop_token stop);
    std::size_t burstPacketsDue() const;  // under burstMutex_
    void writeDueBurstPackets();

    struct BurstInHand {
        UCHAR channel = 0;
        Bytes messages;  // every packet's message, back to back
        std::size_t messageSize = 0;
        std::size_t packets = 0;
        std::size_t written = 0;
        bool onAir = false;
        Duration since{};  // on the air since, or handed to the library at
    };

    Clock& clock_;
    TransportOpener opener_;

    std::mutex lifecycleMutex_;  // ANT_Init, ANT_Close
    std::unique_ptr<ClockThread> reader_;
    std::unique_ptr<ClockThread> burstWriter_;
    std::atomic<std::thread::id> readerId_{};

    mutable std::mutex writeMutex_;  // the transport pointer and every write
    std::unique_ptr<ByteTransport> transport_;
    bool lineClosed_ = false;  // closed from a callback, not yet released
    std::string description_;
    // The last command of each message ID (no burst packets); resent: already
    // sent once more after a serial error.
    struct SentCommand {
        Bytes bytes;
        bool resent = false;
    };
    std::map<UCHAR, SentCommand> sentCommands_;
    UCHAR lastCommandId_ = 0;

    AntDispatcher dispatcher_;

    mutable std::mutex burstMutex_;  // the burst fields below; taken before writeMutex_
    std::optional<BurstInHand> burst_;
    std::atomic<bool> wholeBursts_{false};  // the stick goes on the air only once it holds a burst
    bool burstOutstanding_ = false;         // a burst was handed to the stick, no end reported yet
    bool burstStarted_ = false;             // ... and the stick reported its start
    UCHAR burstChannel_ = 0;                // ... on this channel,
    unsigned slotsBeforeStart_ = 0;         // ... whose slots passed this often before that
    std::atomic<bool> burstChanged_{false};
    std::array<std::uint8_t, AntDispatcher::kChannels> failedTransfer_{};  // 0, 1: failed, 2: told
    FrameDecoder decoder_;                                                 // reader thread only

    std::atomic<bool> closedFromCallback_{false};
    std::atomic<bool> simulated_{false};
    std::atomic<bool> lost_{false};
    mutable std::mutex errorMutex_;
    std::string lastError_;

    std::atomic<std::uint64_t> messagesOut_{0}, bytesOut_{0}, writeFailures_{0};
    std::atomic<std::uint64_t> bytesIn_{0}, framesIn_{0}, delivered_{0}, undelivered_{0},
        ignored_{0}, malformed_{0}, burstPacketsDropped_{0}, errorsAfterFailure_{0};
    mutable std::mutex decoderStatsMutex_;
    FrameDecoder::Stats decoderStats_;
};

}  // namespace fota::ant
