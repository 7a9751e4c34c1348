/*
 * Implements AntLibrary over a byte transport. ANT_Init opens a transport through the opener and
 * starts two threads: a reader that decodes frames and passes each through watchTransfer and the
 * dispatcher, and a burst writer that paces long bursts. It then sends a reset, or else a
 * capabilities request, to confirm that something answers. Every write goes through send(), which
 * serialises writes under writeMutex_, remembers single commands for one resend after a serial
 * error, and marks the stick lost when a write fails. lifecycleMutex_ orders ANT_Init against
 * ANT_Close, and burstMutex_ guards the burst in hand and the learned burst habit, which the
 * sender, the reader and the burst writer all share.
 */
#include "antlink/AntSerialLibrary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>

#include "antlink/ANTDEFINES.h"
#include "antlink/AntMessages.h"

namespace fota::ant {

namespace {

// Asked for when a stick sends no start-up message after a reset (older
// sticks): every stick answers it.
constexpr UCHAR MESG_CAPABILITIES_ID = 0x54;

}  // namespace

// Nothing is opened here; until ANT_Init succeeds, transport_ is empty and every send returns
// FALSE.
AntSerialLibrary::AntSerialLibrary(Clock& clock, TransportOpener opener)
    : clock_(clock), opener_(std::move(opener)) {}

// Both threads use this object, so they must be stopped and joined before its members are
// destroyed.
AntSerialLibrary::~AntSerialLibrary() {
    ANT_Close();
}

// ------------------------------------------------------------ life cycle

BOOL AntSerialLibrary::ANT_Init(UCHAR usbDeviceNum, ULONG baudrate, UCHAR portType,
                                UCHAR frameType) {
    (void)portType;
    (void)frameType;
    // The lifecycle lock keeps a concurrent ANT_Close from stopping threads halfway through
    // start-up. closeLocked first ends any earlier stick's threads and line, so a second ANT_Init
    // replaces the first.
    std::lock_guard life(lifecycleMutex_);
    closeLocked();
    setError({});
    // send() refuses to write while lost_ is set, so it must be cleared before the first command.
    lost_ = false;

    OpenedTransport opened;
    // An opener that throws is treated like one that found nothing, keeping the exception's text
    // as the error; with no opener, opened stays empty and the generic message applies.
    try {
        if (opener_) {
            opened = opener_(usbDeviceNum, baudrate);
        }
    } catch (const std::exception& e) {
        opened = OpenedTransport::failure(e.what());
    }
    if (!opened.transport) {
        setError(opened.error.empty() ? "no ANT USB stick found" : opened.error);
        return FALSE;
    }

    // The reference outlives the move into transport_ because transport_ owns the same object
    // until closeLocked, which joins the reader before it releases the transport.
    ByteTransport& transport = *opened.transport;
    const std::string description = transport.description();
    {
        std::lock_guard lock(writeMutex_);
        transport_ = std::move(opened.transport);
        description_ = description;
        // Commands remembered for a resend belong to the previous stick.
        sentCommands_.clear();
    }
    simulated_ = transport.isSimulated();
    decoder_ = FrameDecoder{};
    {
        std::lock_guard lock(decoderStatsMutex_);
        decoderStats_ = {};
    }

    // Read before the reader starts, so any frame counted after this point, whatever its ID,
    // counts as an answer.
    const std::uint64_t framesBefore = framesIn_.load();
    // Cleared before the reader starts, or a close made from an earlier callback would end the new
    // reader at once.
    closedFromCallback_ = false;
    {
        std::lock_guard lock(burstMutex_);
        burst_.reset();
        wholeBursts_ = false;
        burstOutstanding_ = false;
        burstStarted_ = false;
        failedTransfer_.fill(0);
    }
    reader_ = std::make_unique<ClockThread>(
        clock_, "ant-reader",
        [this, &transport](std::stop_token stop) { readLoop(stop, transport); });
    burstWriter_ = std::make_unique<ClockThread>(clock_, "ant-burst",
                                                 [this](std::stop_token stop) { burstLoop(stop); });

    // The capabilities request is tried only when the reset brought no frame and the line did not
    // fail; answered means only that framesIn_ grew.
    bool answered = send(resetSystemMessage(), 1) && awaitAnswer(framesBefore);
    if (!answered && !lost_) {
        answered = send(requestMessage(0, MESG_CAPABILITIES_ID), 1) && awaitAnswer(framesBefore);
    }
    if (answered) {
        return TRUE;
    }
    // The reason is taken before closeLocked tears the line down, then stored again after it.
    const std::string why = lost_ ? lastError() : "no answer from an ANT stick on " + description;
    closeLocked();
    setError(why);
    return FALSE;
}

// Returns early when a frame arrives or the stick is lost, but reports true only for a frame, so a
// lost line gives false.
bool AntSerialLibrary::awaitAnswer(std::uint64_t framesBefore) {
    // The stick's answer comes through threads and a line whose pace a
    // sped-up clock does not set (the simulated world of a demo).
    clock_.waitFor(AtLeastInRealTime(clock_, kAnswerTimeout),
                   [&] { return framesIn_.load() > framesBefore || lost_.load(); });
    return framesIn_.load() > framesBefore;
}

void AntSerialLibrary::ANT_Close() {
    // readerId_ equals the current thread only inside readLoop, so this branch runs for a callback
    // on the reader.
    if (onReaderThread()) {
        // Called from a callback: the reader cannot wait for itself. Stop it
        // and end the line; the thread is joined by the next ANT_Init or
        // ANT_Close, or the destructor.
        dispatcher_.clear();
        // Makes readLoop's stopping() true; the loop checks it again once handleFrame returns.
        closedFromCallback_ = true;  // the reader ends when this callback returns
        {
            std::lock_guard burst(burstMutex_);
            burst_.reset();
        }
        // Under writeMutex_, a concurrent send sees either the open line or lineClosed_, never a
        // half-closed state.
        std::lock_guard lock(writeMutex_);
        if (transport_) {
            transport_->close();
        }
        lineClosed_ = true;  // later sends fail quietly: the stick is not lost
        simulated_ = false;
        return;
    }
    // Called from any other thread: the lifecycle lock keeps it from overlapping ANT_Init.
    std::lock_guard life(lifecycleMutex_);
    dispatcher_.clear();  // nothing is delivered from here on, even while stopping
    closeLocked();
}

// Caller holds lifecycleMutex_. The burst writer stops first because it writes through the
// transport. The reader is joined before the transport is destroyed because readLoop holds a
// reference to it.
void AntSerialLibrary::closeLocked() {
    if (burstWriter_) {
        burstWriter_->requestStop();
        burstWriter_->join();
        burstWriter_.reset();
    }
    {
        std::lock_guard lock(burstMutex_);
        burst_.reset();
    }
    if (reader_) {
        reader_->requestStop();
        reader_->join();
        reader_.reset();
    }
    std::unique_ptr<ByteTransport> old;
    {
        std::lock_guard lock(writeMutex_);
        old = std::move(transport_);
        description_.clear();
        // Cleared so that the next transport accepts sends again after a close made from a
        // callback.
        lineClosed_ = false;
    }
    if (old) {
        old->close();
    }
    simulated_ = false;
}

bool AntSerialLibrary::onReaderThread() const {
    return readerId_.load() == std::this_thread::get_id();
}

// -------------------------------------------------------------- reading

void AntSerialLibrary::readLoop(std::stop_token stop, ByteTransport& transport) {
    // Set by the thread itself, so onReaderThread is true only while this loop runs.
    readerId_ = std::this_thread::get_id();
    std::array<std::uint8_t, 256> buffer{};
    auto stopping = [&] { return stop.stop_requested() || closedFromCallback_.load(); };
    while (!stopping()) {
        // A negative count means the line failed, zero means nothing arrived yet, and anything
        // else is the number of bytes placed in buffer.
        const long n = transport.read(buffer, stop);
        if (n < 0) {
            // A read that ends because of a stop request or a callback's close is not reported as
            // a lost stick.
            if (!stopping()) {
                markLost("the ANT stick on " + transport.description() +
                         " stopped answering (unplugged?)");
            }
            break;
        }
        if (n == 0) {
            if (!stopping()) {
                clock_.sleepFor(std::chrono::milliseconds(10), stop);  // a line that returns early
            }
            continue;
        }
        bytesIn_ += static_cast<std::uint64_t>(n);
        const std::uint64_t framesBefore = framesIn_.load();
        // feed may call handleFrame several times, or not at all for a partial frame, so every
        // callback runs on this thread.
        decoder_.feed(std::span(buffer.data(), static_cast<std::size_t>(n)),
                      [this](const Frame& frame) { handleFrame(frame); });
        {
            // The copy is made under its own mutex, so stats() on another thread never reads the
            // decoder while it is being fed.
            std::lock_guard lock(decoderStatsMutex_);
            decoderStats_ = decoder_.stats();
        }
        if (framesIn_.load() != framesBefore) {
            clock_.notify();  // ANT_Init may be waiting for an answer
        }
    }
    readerId_ = std::thread::id();
}

void AntSerialLibrary::handleFrame(const Frame& frame) {
    // Counted before anything else, serial errors included, so awaitAnswer takes even those as an
    // answer.
    ++framesIn_;
    if (frame.id == MESG_SERIAL_ERROR_ID) {
        handleSerialError(frame);
        return;
    }
    // watchTransfer returns true only for a transfer error repeated on a channel that was already
    // reported; such frames are counted and not delivered.
    if (watchTransfer(frame)) {
        ++errorsAfterFailure_;
        return;
    }
    switch (dispatcher_.dispatch(frame)) {
        case AntDispatcher::Outcome::Delivered:
            ++delivered_;
            break;
        case AntDispatcher::Outcome::NoReceiver:
            ++undelivered_;
            break;
        case AntDispatcher::Outcome::Ignored:
            ++ignored_;
            break;
        case AntDispatcher::Outcome::Malformed:
            ++malformed_;
            break;
    }
}

void AntSerialLibrary::markLost(const std::string& why) {
    bool expected = false;
    // Only the first caller, whether the reader or a sending thread, sets the error and runs the
    // handler; later calls change nothing.
    if (!lost_.compare_exchange_strong(expected, true)) {
        return;
    }
    setError(why);
    // Wakes awaitAnswer so ANT_Init stops waiting at once.
    clock_.notify();
    dispatcher_.reportStickLost();
}

// -------------------------------------------------------------- writing

// Layout (ANT message protocol, serial error message 0xAE): the error number,
// then as much of the message the stick could not take as it received, from
// its sync byte on. Error numbers: 0x00 the first byte was not the sync byte,
// 0x02 wrong checksum, 0x03 message too long.
void AntSerialLibrary::handleSerialError(const Frame& frame) {
    const auto& p = frame.payload;
    // An empty payload gives -1, which the message shows as 0xFF.
    const int code = p.empty() ? -1 : p[0];
    const char* what = code == 0x00   ? "no sync byte"
                       : code == 0x02 ? "wrong checksum"
                       : code == 0x03 ? "message too long"
                                      : "unknown error";
    Bytes again;
    UCHAR id = 0;
    {
        std::lock_guard lock(writeMutex_);
        // p[1] is the echoed sync byte, p[2] the length and p[3] the ID of the garbled command. A
        // payload {0x02, sync, length, 0x42, ...} gives ID 0x42; when the echo is too short, the
        // last command sent is assumed.
        id = p.size() >= 4 && p[1] == MESG_TX_SYNC ? p[3] : lastCommandId_;
        const auto it = sentCommands_.find(id);
        // Each ID keeps only its latest bytes, so a resend repeats the most recent command of that
        // kind.
        if (it != sentCommands_.end() && !it->second.resent) {
            it->second.resent = true;  // once: a second garbling is not answered again
            again = it->second.bytes;
        }
    }
    char head[96];
    std::snprintf(head, sizeof head, "ANT stick serial error 0x%02X (%s) on command 0x%02X: ",
                  code < 0 ? 0xFFu : static_cast<unsigned>(code), what, id);
    // remember=false keeps the entry's resent flag set. send is called after writeMutex_ is
    // released because it takes that lock itself.
    const bool resent = !again.empty() && send(again, 1, /*remember=*/false);
    dispatcher_.reportSerialError(std::string(head) + (resent ? "sent again" : "not sent again"));
}

bool AntSerialLibrary::send(std::span<const std::uint8_t> bytes, std::uint64_t messages,
                            bool remember) {
    std::string description;
    {
        std::lock_guard lock(writeMutex_);
        // No line, a line closed from a callback, or a lost stick all fail without calling
        // markLost again.
        if (!transport_ || lineClosed_ || lost_) {
            return false;
        }
        // bytes[2] is the message ID after the sync and length bytes. Multi-message writes and
        // burst packets are not remembered.
        if (remember && messages == 1 && bytes.size() >= 4 && bytes[2] != MESG_BURST_DATA_ID) {
            sentCommands_[bytes[2]] = SentCommand{Bytes(bytes.begin(), bytes.end()), false};
            lastCommandId_ = bytes[2];
        }
        if (transport_->write(bytes)) {
            messagesOut_ += messages;
            bytesOut_ += bytes.size();
            return true;
        }
        ++writeFailures_;
        // The description is copied under the lock. markLost runs after the lock is released
        // because the stick-lost handler it calls may send.
        description = description_;
    }
    markLost("cannot write to the ANT stick on " + description + " (unplugged?)");
    return false;
}

void AntSerialLibrary::ANT_AssignResponseFunction(ResponseFunc func, UCHAR* responseBuffer) {
    dispatcher_.setResponseFunction(std::move(func), responseBuffer);
}

void AntSerialLibrary::ANT_AssignChannelEventFunction(UCHAR channel, ChannelEventFunc func,
                                                      UCHAR* rxBuffer) {
    dispatcher_.setChannelEventFunction(channel, std::move(func), rxBuffer);
}

BOOL AntSerialLibrary::ANT_ResetSystem() {
    return send(resetSystemMessage(), 1) ? TRUE : FALSE;
}

BOOL AntSerialLibrary::ANT_SetNetworkKey(UCHAR net, const UCHAR* key8) {
    if (key8 == nullptr) {
        return FALSE;
    }
    // Exactly 8 bytes are read from key8.
    return send(networkKeyMessage(net, std::span<const UCHAR, 8>(key8, 8)), 1) ? TRUE : FALSE;
}

BOOL AntSerialLibrary::ANT_AssignChannel(UCHAR channel, UCHAR channelType, UCHAR net) {
    return send(assignChannelMessage(channel, channelType, net), 1) ? TRUE : FALSE;
}

BOOL AntSerialLibrary::ANT_SetChannelId(UCHAR channel, USHORT deviceNumber, UCHAR deviceType,
                                        UCHAR transmissionType) {
    return send(channelIdMessage(channel, deviceNumber, deviceType, transmissionType), 1) ? TRUE
                                                                                          : FALSE;
}

BOOL AntSerialLibrary::ANT_SetChannelPeriod(UCHAR channel, USHORT period) {
    return send(channelPeriodMessage(channel, period), 1) ? TRUE : FALSE;
}

BOOL AntSerialLibrary::ANT_SetChannelSearchTimeout(UCHAR channel, UCHAR timeout) {
    return send(searchTimeoutMessage(channel, timeout), 1) ? TRUE : FALSE;
}

BOOL AntSerialLibrary::ANT_SetChannelRFFreq(UCHAR channel, UCHAR rfFrequency) {
    return send(rfFrequencyMessage(channel, rfFrequency), 1) ? TRUE : FALSE;
}

BOOL AntSerialLibrary::ANT_OpenChannel(UCHAR channel) {
    return send(openChannelMessage(channel), 1) ? TRUE : FALSE;
}

BOOL AntSerialLibrary::ANT_RequestMessage(UCHAR channel, UCHAR messageId) {
    return send(requestMessage(channel, messageId), 1) ? TRUE : FALSE;
}

BOOL AntSerialLibrary::ANT_SendAcknowledgedData(UCHAR channel, const UCHAR* data8) {
    if (data8 == nullptr) {
        return FALSE;
    }
    return send(acknowledgedDataMessage(channel, std::span<const UCHAR, 8>(data8, 8)), 1) ? TRUE
                                                                                          : FALSE;
}

BOOL AntSerialLibrary::ANT_SendBroadcastData(UCHAR channel, const UCHAR* data8) {
    if (data8 == nullptr) {
        return FALSE;
    }
    return send(broadcastDataMessage(channel, std::span<const UCHAR, 8>(data8, 8)), 1) ? TRUE
                                                                                       : FALSE;
}

BOOL AntSerialLibrary::ANT_SendBurstTransfer(UCHAR channel, const UCHAR* data, USHORT packets) {
    if (data == nullptr || packets == 0) {
        return FALSE;
    }
    // packets × 8 bytes are read from data; 10 packets, for example, take 80 bytes.
    Bytes all = burstMessages(channel, std::span(data, std::size_t{packets} * ANT_PAGE_SIZE));
    std::lock_guard lock(burstMutex_);
    // A new burst replaces one still in hand: its unwritten packets are counted as dropped and
    // never written.
    if (burst_) {
        burstPacketsDropped_ += burst_->packets - burst_->written;
        burst_.reset();
    }
    // A cleared mark means the next transfer error on this channel is reported to the user again.
    failedTransfer_[channel & BURST_CHANNEL_MASK] = 0;
    burstOutstanding_ = true;
    burstStarted_ = false;
    burstChannel_ = static_cast<UCHAR>(channel & BURST_CHANNEL_MASK);
    slotsBeforeStart_ = 0;
    // Short bursts, and every burst once the stick has shown that it waits for a whole burst, are
    // written in one go from the calling thread.
    if (packets <= kBurstLead || wholeBursts_) {
        return send(all, packets) ? TRUE : FALSE;
    }
    BurstInHand b;
    b.channel = burstChannel_;
    b.packets = packets;
    // Every packet encodes to the same length, so this is the size of one packet's message.
    b.messageSize = all.size() / packets;
    b.messages = std::move(all);
    b.since = clock_.now();
    // Only the first kBurstLead packets are written now; burstLoop writes the rest as they come
    // due. On a failed write burst_ stays empty.
    if (!send(std::span(b.messages.data(), kBurstLead * b.messageSize), kBurstLead)) {
        return FALSE;
    }
    b.written = kBurstLead;
    burst_ = std::move(b);
    // Wakes burstLoop so it recomputes its wake time for the new burst.
    burstChanged_ = true;
    clock_.notify();
    return TRUE;
}

// ------------------------------------------------------------- bursts

bool AntSerialLibrary::watchTransfer(const Frame& frame) {
    // Runs on the reader for every frame except serial errors, before dispatch. It tracks when the
    // burst in hand goes on the air and learns whether the stick waits for a whole burst. It
    // returns true only to swallow a repeated transfer error.
    const auto& p = frame.payload;
    const bool received =
        frame.id == MESG_BROADCAST_DATA_ID || frame.id == MESG_ACKNOWLEDGED_DATA_ID;
    // Received data needs only its channel byte, and a response or event needs channel, ID and
    // code; every other frame passes through untouched.
    if (p.size() < (received ? 1u : 3u) || (!received && frame.id != MESG_RESPONSE_EVENT_ID)) {
        return false;
    }
    const UCHAR ch = p[0];
    const bool known = ch < failedTransfer_.size();
    std::lock_guard lock(burstMutex_);
    const bool ours = burst_ && burst_->channel == ch;
    auto goesOnAir = [&] {
        if (ours && !burst_->onAir) {
            burst_->onAir = true;
            burst_->since = clock_.now();
            burstChanged_ = true;
            clock_.notify();
        }
    };
    // Before it goes on the air: a stick that let a slot of the channel pass
    // first waits for the whole burst.
    auto learnHabit = [&] {
        if (burstOutstanding_ && !burstStarted_ && slotsBeforeStart_ >= 2) {
            wholeBursts_ = true;
        }
    };
    auto dropRest = [&] {
        if (ours) {
            burstPacketsDropped_ += burst_->packets - burst_->written;
            burst_.reset();
        }
    };
    if (received) {
        // The master's message opens the slot in which the stick puts a
        // waiting burst on the air, whether it reports the start or not.
        if (burstOutstanding_ && !burstStarted_ && ch == burstChannel_) {
            // Each message received on the burst's channel before a start is reported counts as
            // one slot passed.
            ++slotsBeforeStart_;
            goesOnAir();
        }
        return false;
    }
    // An RF event: p[2] is the event code.
    if (p[1] == MESG_EVENT_ID) {
        switch (p[2]) {
            case EVENT_TRANSFER_TX_START:
                learnHabit();
                burstStarted_ = true;
                goesOnAir();
                return false;
            case EVENT_TRANSFER_TX_FAILED:
            case EVENT_TRANSFER_TX_COMPLETED:
                if (p[2] == EVENT_TRANSFER_TX_COMPLETED) {
                    learnHabit();
                }
                // A burst that ended with neither a slot seen nor a start reported sets
                // whole-burst writing for later bursts.
                if (burstOutstanding_ && !burstStarted_ && slotsBeforeStart_ == 0) {
                    wholeBursts_ = true;  // no sign of the air at all: trust the line
                }
                burstOutstanding_ = false;
                if (p[2] == EVENT_TRANSFER_TX_FAILED) {
                    dropRest();
                    if (known) {
                        failedTransfer_[ch] = 1;
                    }
                }
                return false;
            default:
                return false;
        }
    }
    // What remains is the stick's answer to a burst data command, with p[2] as its code.
    if (p[1] != MESG_BURST_DATA_ID || !known) {
        return false;
    }
    switch (p[2]) {
        case TRANSFER_SEQUENCE_NUMBER_ERROR:
        case TRANSFER_IN_PROGRESS:
        case TRANSFER_IN_ERROR:
            // The transfer is over for the stick: nothing more of it is written,
            // and the user hears of it once. A sequence error before this
            // burst is on the air answers a packet of the one before it.
            if (p[2] != TRANSFER_SEQUENCE_NUMBER_ERROR || (ours && burst_->onAir)) {
                dropRest();
                burstOutstanding_ = false;
            }
            // The value 2 marks a channel already reported: the first error passes on to the
            // dispatcher, and later ones return true and are counted as errorsAfterFailure_.
            if (failedTransfer_[ch] == 2) {
                return true;
            }
            failedTransfer_[ch] = 2;
            return false;
        default:
            return false;
    }
}

// Caller holds burstMutex_ and burst_ is set. Once the burst is on air with 3.5 × kBurstPace
// elapsed, kBurstLead + 3 packets are due, capped at packets; before the air, every packet becomes
// due once kBurstStartWait has passed.
std::size_t AntSerialLibrary::burstPacketsDue() const {
    const BurstInHand& b = *burst_;
    const Duration elapsed = clock_.now() - b.since;
    if (b.onAir) {
        const auto paced = static_cast<std::size_t>(elapsed / kBurstPace);
        return std::min(b.packets, kBurstLead + paced);
    }
    if (elapsed >= kBurstStartWait) {
        return b.packets;
    }
    return std::min(b.packets, kBurstLead);
}

void AntSerialLibrary::writeDueBurstPackets() {
    std::lock_guard lock(burstMutex_);
    if (!burst_) {
        return;
    }
    BurstInHand& b = *burst_;
    const std::size_t due = burstPacketsDue();
    if (due > b.written) {
        const std::span<const std::uint8_t> part(b.messages.data() + b.written * b.messageSize,
                                                 (due - b.written) * b.messageSize);
        // Written while burstMutex_ is held. On failure, either markLost has already run or the
        // line is closed, so the rest of the burst is discarded.
        if (!send(part, due - b.written)) {
            burst_.reset();
            return;
        }
        b.written = due;
    }
    // Once the last packet is written the burst is released, and burstLoop goes back to waiting
    // without a deadline.
    if (b.written >= b.packets) {
        burst_.reset();
    }
}

// The wake time is computed under the lock, and the wait happens outside it so senders and the
// reader can change the burst meanwhile.
void AntSerialLibrary::burstLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        Duration wake = kForever;
        {
            std::lock_guard lock(burstMutex_);
            if (burst_) {
                const BurstInHand& b = *burst_;
                if (!b.onAir) {
                    wake = b.since + kBurstStartWait;
                } else {
                    // With lead L, L written and chunk C, next is L + C, and the wake comes at
                    // since + C × kBurstPace, when burstPacketsDue reaches next.
                    const std::size_t next = std::min(b.packets, b.written + kBurstChunk);
                    wake = b.since + kBurstPace * static_cast<long>(next - kBurstLead);
                }
            }
        }
        // A set burstChanged_ ends the wait early; Stopped ends the thread.
        if (clock_.waitUntil(
                wake, [this] { return burstChanged_.load(); }, stop) == WaitResult::Stopped) {
            return;
        }
        // Cleared before writing, so a change made during the write brings another pass.
        burstChanged_ = false;
        writeDueBurstPackets();
    }
}

// ------------------------------------------------------------ questions

bool AntSerialLibrary::isSimulated() const {
    return simulated_.load();
}

bool AntSerialLibrary::stickLost() const {
    return lost_.load();
}

void AntSerialLibrary::setSerialErrorHandler(std::function<void(const std::string&)> handler) {
    dispatcher_.setSerialErrorHandler(std::move(handler));
}

void AntSerialLibrary::setStickLostHandler(std::function<void()> handler) {
    dispatcher_.setStickLostHandler(std::move(handler));
}

void AntSerialLibrary::setError(std::string why) {
    // Written by the reader and by ANT_Init, and read from any thread, hence its own mutex.
    std::lock_guard lock(errorMutex_);
    lastError_ = std::move(why);
}

std::string AntSerialLibrary::lastError() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

std::string AntSerialLibrary::stickDescription() const {
    // ANT_Init and closeLocked change description_ under writeMutex_.
    std::lock_guard lock(writeMutex_);
    return description_;
}

// Each counter is read on its own, so the set is not one instant's snapshot.
AntSerialLibrary::Stats AntSerialLibrary::stats() const {
    Stats s;
    s.messagesOut = messagesOut_.load();
    s.bytesOut = bytesOut_.load();
    s.writeFailures = writeFailures_.load();
    s.bytesIn = bytesIn_.load();
    s.framesIn = framesIn_.load();
    s.delivered = delivered_.load();
    s.undelivered = undelivered_.load();
    s.ignored = ignored_.load();
    s.malformed = malformed_.load();
    s.burstPacketsDropped = burstPacketsDropped_.load();
    s.errorsAfterFailure = errorsAfterFailure_.load();
    s.wholeBursts = wholeBursts_.load();  // no burstMutex_: stats() may run under the clock's lock
    std::lock_guard lock(decoderStatsMutex_);
    s.decoder = decoderStats_;
    return s;
}

}  // namespace fota::ant
