/*
 * Simulates an ANT USB stick and a trainer on the air, moved only by the caller's clock.
 * onHostBytes decodes the program's bytes into frames, which burst flow control may hold; commands
 * are then handled and replies encoded into outbox, which takeOutput drains. Between calls nothing
 * happens. advanceTo runs the scheduled events (trainer slots, channel slots, burst packets,
 * delayed results) in order of time, priority and scheduling. Epoch numbers let a callback notice
 * that its channel, burst or reset was replaced, so it does nothing. Every random fault draws from
 * one generator seeded from the config.
 */
#include "sim/SimulatedStick.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <utility>

#include "antlink/ANTDEFINES.h"

namespace fota::sim {

namespace {

namespace a = fota::ant;

// The key every network holds after a reset: ANT's public network key.
constexpr std::array<std::uint8_t, 8> kPublicNetworkKey = {0xE8, 0xE4, 0x21, 0x3B,
                                                           0x55, 0x7A, 0x67, 0xC1};
// A channel's search timeout byte counts these units. The default 10 closes a search after 25 s,
// and 0 closes it at once.
constexpr Duration kSearchTimeoutUnit = std::chrono::milliseconds(2500);
// A search timeout of this value books no close, so the channel searches until it is closed or
// reset.
constexpr std::uint8_t kInfiniteSearch = 255;
// The highest RF byte accepted. A larger one is answered with INVALID_PARAMETER_PROVIDED, and the
// channel keeps its old value.
constexpr std::uint8_t kMaxRfFrequency = 124;
// A burst may hold this many packets. The next one is answered with TRANSFER_IN_ERROR and the
// burst fails.
constexpr std::size_t kMaxBurstPackets = 4096;
// trace() keeps only the newest lines; the sink still sees every line.
constexpr std::size_t kMaxTraceLines = 50000;
// The number of serial error messages sent for one onHostBytes call, however many bad frames it
// held. Bad checksums are answered before bad lengths.
constexpr std::size_t kMaxSerialErrorsPerRead = 4;
// EVENT_TX of a master channel comes at most this often, whatever its period.
constexpr Duration kMinMasterPeriod = std::chrono::milliseconds(5);

// This is the payload of the start-up message sent when a reset finishes.
constexpr std::uint8_t kStartupCommandReset = 0x20;
// Error numbers carried by the serial error message that onHostBytes sends for bad frames.
constexpr std::uint8_t kSerialErrorChecksum = 0x02;
constexpr std::uint8_t kSerialErrorTooLarge = 0x03;
// Message ids that request() answers, besides the channel ID.
constexpr std::uint8_t kMesgVersionId = 0x3E;
constexpr std::uint8_t kMesgChannelStatusId = 0x52;
constexpr std::uint8_t kMesgCapabilitiesId = 0x54;
constexpr std::uint8_t kMesgSerialNumberId = 0x61;
// Bit of the assign type that makes a channel a master: findsTrainer refuses such a channel, and
// open gives it master slots.
constexpr std::uint8_t kTypeMaster = 0x10;
constexpr std::uint8_t kTypeOneWay = 0x40;         // slave receive-only, master transmit-only
constexpr std::uint8_t kExtendedChannelId = 0x80;  // flag byte: the channel ID follows

// Events at the same time run in this order.
enum Priority : int {
    // The trainer's slot runs first, so a channel slot at the same time finds the page on the air.
    // Within one priority, events run in the order they were booked.
    kTrainerSlot = 0,  // the trainer puts its page on the air
    kChannelSlot = 1,  // the stick's channels listen
    kOther = 2,
};

// These names are used only in trace lines. An unknown id gives a generic word, and unknown codes
// and events show their number.
std::string_view messageName(std::uint8_t id) {
    switch (id) {
        case a::MESG_SYSTEM_RESET_ID:
            return "reset";
        case a::MESG_NETWORK_KEY_ID:
            return "network key";
        case a::MESG_ASSIGN_CHANNEL_ID:
            return "assign channel";
        case a::MESG_UNASSIGN_CHANNEL_ID:
            return "unassign channel";
        case a::MESG_CHANNEL_ID_ID:
            return "channel id";
        case a::MESG_CHANNEL_MESG_PERIOD_ID:
            return "channel period";
        case a::MESG_CHANNEL_SEARCH_TIMEOUT_ID:
            return "search timeout";
        case a::MESG_CHANNEL_RADIO_FREQ_ID:
            return "rf frequency";
        case a::MESG_OPEN_CHANNEL_ID:
            return "open channel";
        case a::MESG_CLOSE_CHANNEL_ID:
            return "close channel";
        case a::MESG_REQUEST_ID:
            return "request";
        case a::MESG_BROADCAST_DATA_ID:
            return "broadcast data";
        case a::MESG_ACKNOWLEDGED_DATA_ID:
            return "acknowledged data";
        case a::MESG_BURST_DATA_ID:
            return "burst data";
        default:
            return "message";
    }
}

std::string codeName(std::uint8_t code) {
    switch (code) {
        case a::RESPONSE_NO_ERROR:
            return "ok";
        case a::CHANNEL_IN_WRONG_STATE:
            return "CHANNEL_IN_WRONG_STATE";
        case a::CHANNEL_NOT_OPENED:
            return "CHANNEL_NOT_OPENED";
        case a::TRANSFER_IN_PROGRESS:
            return "TRANSFER_IN_PROGRESS";
        case a::TRANSFER_SEQUENCE_NUMBER_ERROR:
            return "TRANSFER_SEQUENCE_NUMBER_ERROR";
        case a::TRANSFER_IN_ERROR:
            return "TRANSFER_IN_ERROR";
        case a::INVALID_MESSAGE:
            return "INVALID_MESSAGE";
        case a::INVALID_NETWORK_NUMBER:
            return "INVALID_NETWORK_NUMBER";
        case a::INVALID_PARAMETER_PROVIDED:
            return "INVALID_PARAMETER_PROVIDED";
        default:
            return "code " + std::to_string(code);
    }
}

std::string eventName(std::uint8_t event) {
    switch (event) {
        case a::EVENT_RX_SEARCH_TIMEOUT:
            return "EVENT_RX_SEARCH_TIMEOUT";
        case a::EVENT_RX_FAIL:
            return "EVENT_RX_FAIL";
        case a::EVENT_TX:
            return "EVENT_TX";
        case a::EVENT_TRANSFER_TX_COMPLETED:
            return "EVENT_TRANSFER_TX_COMPLETED";
        case a::EVENT_TRANSFER_TX_FAILED:
            return "EVENT_TRANSFER_TX_FAILED";
        case a::EVENT_CHANNEL_CLOSED:
            return "EVENT_CHANNEL_CLOSED";
        case a::EVENT_RX_FAIL_GO_TO_SEARCH:
            return "EVENT_RX_FAIL_GO_TO_SEARCH";
        case a::EVENT_TRANSFER_TX_START:
            return "EVENT_TRANSFER_TX_START";
        default:
            return "event " + std::to_string(event);
    }
}

// Brings a config into the ranges the simulation relies on, before anything reads it.
SimConfig sanitized(SimConfig c) {
    // Channels are clamped to 1 through BURST_CHANNEL_MASK + 1, the channels that a burst packet's
    // byte 0 can name.
    c.stick.channels = std::clamp<std::uint8_t>(c.stick.channels, 1, a::BURST_CHANNEL_MASK + 1);
    c.stick.networks = std::clamp<std::uint8_t>(c.stick.networks, 1, 8);
    // A zero trainer period is raised to 1, just as the channel period command refuses 0.
    c.trainer.radio.period = std::max<std::uint16_t>(c.trainer.radio.period, 1);
    const Duration zero{0};
    c.stick.resetTime = std::max(c.stick.resetTime, zero);
    c.stick.ackTime = std::max(c.stick.ackTime, zero);
    c.stick.burstPacketTime = std::max(c.stick.burstPacketTime, zero);
    c.stick.burstHostSlack = std::max(c.stick.burstHostSlack, zero);
    // With a buffer of 0, mustWait would hold every later packet of a started burst, because
    // packets handed minus packets sent is never below 0.
    c.stick.burstBuffer = std::max(c.stick.burstBuffer, 1u);
    c.faults.burstPacketLoss = std::clamp(c.faults.burstPacketLoss, 0.0, 1.0);
    c.faults.linkLoss = std::clamp(c.faults.linkLoss, 0.0, 1.0);
    c.stick.burstPacketRetries = std::min(c.stick.burstPacketRetries, 255u);
    c.trainer.restartTime = std::max(c.trainer.restartTime, zero);
    c.trainer.firstBroadcast = std::max(c.trainer.firstBroadcast, zero);
    return c;
}

}  // namespace

// All simulated state. The public class locks its mutex around each call into Impl. The callbacks
// Impl books capture this and run only from advanceTo.
struct SimulatedStick::Impl {
    // One burst transfer from the program. hostBurstPacket appends packets while burstPacket puts
    // them on the air one at a time, so sent never exceeds packets.size().
    struct Burst {
        // Each burst takes a fresh value from epochs, so burstOf lets a callback of an earlier
        // burst on the same channel find nothing.
        std::uint64_t epoch = 0;
        std::vector<Page> packets;  // handed by the program so far
        // Set once the packet with the last-packet flag has come. The burst completes when sent
        // reaches packets.size() after that.
        bool lastSeen = false;
        bool started = false;  // on the air
        // The packets on the air so far; if the burst fails, the trainer is given exactly these.
        std::size_t sent = 0;
        std::size_t failAt = 0;  // fault: the packet (from 1) that fails (0: none)
        bool starved = false;    // waiting for the program's next packet
        // When the burst ran out of packets. The slack timer fails the burst only if it is still
        // starved since this same moment.
        Duration starvedAt{};
    };

    // One of the stick's channels. A change that must stop its slot chain or its pending result
    // callbacks bumps epoch or txEpoch.
    struct Channel {
        ChannelState state = ChannelState::Unassigned;
        std::uint8_t type = 0;
        std::uint8_t network = 0;
        std::uint16_t deviceNumber = 0;
        std::uint8_t deviceType = 0;
        std::uint8_t transmissionType = 0;
        // These defaults hold until a command changes them; assign and unassign restore them
        // through newChannel.
        std::uint16_t period = 8192;
        std::uint8_t searchTimeout = 10;
        std::uint8_t rf = 66;
        std::uint64_t epoch = 0;    // changes on open, search, close: stale slots do nothing
        std::uint64_t txEpoch = 0;  // changes on close and reset: stale results do nothing
        // The slots in a row without the trainer's page; at missLimit the channel goes back to
        // searching.
        unsigned misses = 0;
        // The page for the next slot. A newer broadcast replaces it, and it is used up after one
        // try.
        std::optional<Page> txBroadcast;
        std::optional<Page> txAcked;
        // The acknowledged page is on the air and its result event is still due after ackTime;
        // meanwhile new data and bursts are refused.
        bool ackInFlight = false;
        std::optional<Burst> burst;
        bool discardBurst = false;  // drop burst packets up to the next first packet
    };

    // What the trainer sent and when. A channel slot takes it only if its time equals the slot's
    // time exactly.
    struct Air {
        Duration time{};
        Trainer::Transmission tx;
    };

    // config is sanitized before rng and trainer read it. This works because both are declared
    // after config, and members are initialised in declaration order.
    explicit Impl(SimConfig c)
        : config(sanitized(std::move(c))),
          rng(config.seed),
          trainer(config.trainer, config.faults, [this](const std::string& s) { trace(s); }) {
        for (std::uint8_t i = 0; i < config.stick.channels; ++i) {
            channels.push_back(newChannel());
        }
        networkKeys.assign(config.stick.networks, kPublicNetworkKey);
        // The trainer's first slot; every later one is booked by the slot before it.
        startSeries(config.trainer.firstBroadcast);
        // Faults tied to a fixed time are booked now. The other kinds are checked where their
        // count or moment comes up.
        if (config.faults.disappear.kind == When::Kind::AtTime) {
            at(config.faults.disappear.at, kOther, [this] { trainer.disappear(); });
        }
        if (config.faults.stickVanishes.kind == When::Kind::AtTime) {
            at(config.faults.stickVanishes.at, kOther, [this] { vanish("at its time"); });
        }
    }

    // ------------------------------------------------------------ plumbing

    void trace(const std::string& line) {
        // Stamps the line with simulated time in seconds, so 12.5 s becomes "[    12.500] ". It
        // then hands the line to the sink and keeps a bounded copy.
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%10.3f] ", std::chrono::duration<double>(now).count());
        std::string full = stamp + line;
        if (traceSink) {
            traceSink(full);
        }
        traceLines.push_back(std::move(full));
        if (traceLines.size() > kMaxTraceLines) {
            traceLines.pop_front();
        }
    }

    // No two keys are ever equal, because eventSeq only grows.
    void at(Duration t, int priority, std::function<void()> fn) {
        events.emplace(std::make_tuple(t, priority, eventSeq++), std::move(fn));
    }

    // Runs every event due by t, including events those callbacks book for times up to t, since
    // begin() is read again each round.
    void advanceTo(Duration t) {
        // Once the stick is unplugged, due events stay unrun and nextEventTime reports kForever.
        while (!unplugged && !events.empty()) {
            auto it = events.begin();
            const Duration when = std::get<0>(it->first);
            if (when > t) {
                break;
            }
            // The callback is moved out and erased before it runs, so it may book events freely.
            std::function<void()> fn = std::move(it->second);
            events.erase(it);
            // now never goes back: an event booked for an earlier time runs at the current time.
            now = std::max(now, when);
            fn();
            // An event may have made room in a burst, so frames held on the line are taken after
            // each one.
            takeHeldInput();
        }
        now = std::max(now, t);
    }

    // ------------------------------------------------------------ flow control

    // A burst packet waits on the line while its channel's burst already has
    // burstBuffer packets that are not on the air yet; everything behind it
    // waits too, in order.
    bool mustWait(const a::Frame& f) const {
        // Short burst frames and burst frames for an unknown channel pass, so that handleFrame can
        // answer them.
        if (f.id != a::MESG_BURST_DATA_ID || f.payload.size() < 9) {
            return false;
        }
        const std::size_t ch = f.payload[0] & a::BURST_CHANNEL_MASK;
        if (ch >= channels.size()) {
            return false;
        }
        const Channel& c = channels[ch];
        if (!c.burst || c.discardBurst) {
            return false;
        }
        if (config.stick.burstStart == BurstStart::WholeBurst && !c.burst->started) {
            return false;  // it takes the whole burst before the air
        }
        // Example: with a buffer of 2, 5 packets handed and 3 sent, 2 are waiting for the air, so
        // this packet waits.
        return c.burst->packets.size() - c.burst->sent >= config.stick.burstBuffer;
    }

    // Once one frame is held, every later frame of any kind queues behind it, which keeps the
    // line's order. A frame that is not held is dropped during a reset or after unplugging.
    void fromLine(const a::Frame& f) {
        if (!heldInput.empty() || mustWait(f)) {
            heldInput.push_back(f);
            return;
        }
        if (!resetting && !unplugged) {
            handleFrame(f);
        }
    }

    // Takes what waits on the line, as far as there is room.
    void takeHeldInput() {
        // A nested call returns at once, so only the outer loop handles held frames, and in order.
        if (takingHeld) {
            return;
        }
        takingHeld = true;
        while (!heldInput.empty() && !unplugged && !mustWait(heldInput.front())) {
            const a::Frame f = std::move(heldInput.front());
            heldInput.pop_front();
            // A frame taken while the stick resets is discarded, just like one arriving then.
            if (!resetting) {
                handleFrame(f);
            }
        }
        takingHeld = false;
    }

    // The time of the earliest booked event, so the caller knows how far to advance; kForever when
    // nothing more can happen.
    Duration nextEventTime() const {
        if (unplugged || events.empty()) {
            return kForever;
        }
        return std::get<0>(events.begin()->first);
    }

    // Each call draws one 32-bit value and maps it into [0, 1). So p = 0 never chooses, p = 1
    // always chooses, and p = 0.25 chooses draws below 1073741824.
    bool chance(double p) { return static_cast<double>(rng()) / 4294967296.0 < p; }

    // A weak radio or a dropout: something on the air may be lost.
    bool weakLink() const { return config.faults.linkLoss > 0.0 || config.faults.dropout.active(); }
    // True only from the burst that began the dropout until its length has passed.
    bool inDropout() const { return dropoutBegun && now < dropoutUntil; }
    // One message on the air is lost (draws only while the link is weak, so
    // other knobs keep their draws).
    bool airLost() {
        // During the dropout every message is lost, and no value is drawn.
        if (inDropout()) {
            return true;
        }
        return config.faults.linkLoss > 0.0 && chance(config.faults.linkLoss);
    }

    // Encodes a reply into outbox after any line faults. The draws come in this order: the garbage
    // chance, then 1 to 8 random bytes, then the corruption chance. The XOR with 1 to 255 always
    // changes the frame's last byte.
    void emit(std::uint8_t id, std::span<const std::uint8_t> payload) {
        if (unplugged) {
            return;
        }
        std::vector<std::uint8_t> frame = a::encodeFrame(id, payload);
        if (config.faults.lineGarbage > 0.0 && chance(config.faults.lineGarbage)) {
            const unsigned n = 1 + rng() % 8;
            for (unsigned i = 0; i < n; ++i) {
                outbox.push_back(static_cast<std::uint8_t>(rng()));
            }
            ++report.garbageBursts;
        }
        if (config.faults.lineCorrupt > 0.0 && chance(config.faults.lineCorrupt)) {
            frame.back() ^= static_cast<std::uint8_t>(1 + rng() % 255);
            ++report.corruptedFrames;
        }
        outbox.insert(outbox.end(), frame.begin(), frame.end());
        ++report.framesOut;
        report.bytesOut += frame.size();
    }

    // The reply to a command: the channel, the id of the message answered and a result code.
    void respond(std::uint8_t channel, std::uint8_t id, std::uint8_t code) {
        const std::uint8_t payload[] = {channel, id, code};
        emit(a::MESG_RESPONSE_EVENT_ID, payload);
        trace("stick: " + std::string(messageName(id)) + " on channel " + std::to_string(channel) +
              ": " + codeName(code));
    }

    // Channel events use the same response message, with MESG_EVENT_ID where respond puts the
    // command's id.
    void event(std::uint8_t channel, std::uint8_t code) {
        const std::uint8_t payload[] = {channel, a::MESG_EVENT_ID, code};
        emit(a::MESG_RESPONSE_EVENT_ID, payload);
        trace("stick: channel " + std::to_string(channel) + " " + eventName(code));
    }

    // Only the first call traces. After it, emit, advanceTo and onHostBytes do nothing.
    void vanish(const std::string& why) {
        if (!unplugged) {
            trace("stick: unplugged (" + why + ")");
            unplugged = true;
        }
    }

    // A page goes missing when its kind's pick or the Any pick takes it.
    bool dropPage(const std::map<PageKind, Pick>& knobs, std::map<PageKind, unsigned>& counts,
                  PageKind kind) {
        // Both counters rise for every page, dropped or not. Example: the fifth page overall that
        // is the third of its kind is checked as 3 by its kind's pick and as 5 by Any's.
        const unsigned nKind = ++counts[kind];
        const unsigned nAny = ++counts[PageKind::Any];
        bool dropped = false;
        if (const auto it = knobs.find(kind); it != knobs.end() && kind != PageKind::Any) {
            // picks runs before the ||, so each pick draws whatever the other decided. Any is not
            // asked twice when kind is Any.
            dropped = it->second.picks(nKind, rng) || dropped;
        }
        if (const auto it = knobs.find(PageKind::Any); it != knobs.end()) {
            dropped = it->second.picks(nAny, rng) || dropped;
        }
        return dropped;
    }

    // A channel in its initial state with fresh epochs, so slots and result callbacks of whatever
    // held this index before do nothing.
    Channel newChannel() {
        Channel c;
        c.epoch = ++epochs;
        c.txEpoch = ++epochs;
        return c;
    }

    static bool isOpen(const Channel& c) {
        return c.state == ChannelState::Searching || c.state == ChannelState::Tracking;
    }
    static bool isMaster(const Channel& c) { return (c.type & kTypeMaster) != 0; }

    // A slave channel hears the trainer only when its network key, RF and period match exactly.
    // Device number, the low 7 bits of device type and transmission type must match or be 0 on the
    // channel. This is checked in every slot, so changing these while tracking leads to misses.
    bool findsTrainer(const Channel& c) const {
        const RadioParams& r = config.trainer.radio;
        const std::uint8_t wantType = c.deviceType & 0x7F;
        return !isMaster(c) && networkKeys[c.network] == r.networkKey && c.rf == r.rfFrequency &&
               c.period == r.period &&
               (c.deviceNumber == 0 || c.deviceNumber == config.trainer.deviceNumber) &&
               (wantType == 0 || wantType == (r.deviceType & 0x7F)) &&
               (c.transmissionType == 0 || c.transmissionType == r.transmissionType);
    }

    // Missed slots before a tracking channel searches again, unless the config fixes the number.
    // At a period of 16384 or more it is 4; otherwise it is 65536 divided by the period, rounded
    // up, so 8192 gives 8 and 8070 gives 9.
    unsigned missLimit(const Channel& c) const {
        if (config.stick.missesBeforeSearch != 0) {
            return config.stick.missesBeforeSearch;
        }
        if (c.period >= 16384) {
            return 4;  // 2 Hz or slower: four messages
        }
        return (65536u + c.period - 1) / c.period;  // two seconds' worth
    }

    // ------------------------------------------------------------ the trainer on the air

    void startSeries(Duration t) {
        const std::uint64_t s = ++series;
        at(t, kTrainerSlot, [this, s, t] { trainerSlot(s, t); });
    }

    void trainerSlot(std::uint64_t s, Duration t) {
        if (s != series || trainer.silent()) {
            return;  // restarting or gone: this run of slots ends
        }
        // The next slot is booked first, so the chain goes on even when this slot sends nothing.
        const Duration next = t + periodDuration(config.trainer.radio.period);
        at(next, kTrainerSlot, [this, s, next] { trainerSlot(s, next); });
        // A page from an earlier slot must not be heard now.
        air.reset();
        if (burstsToTrainer > 0) {
            return;  // it listens to a burst
        }
        // nextTransmission is called before the loss checks, so a page lost on the air was still
        // taken from the trainer.
        const Trainer::Transmission tx = trainer.nextTransmission();
        if (dropPage(config.faults.dropFromTrainer, fromTrainerCount, tx.kind) || airLost()) {
            trace("air: trainer's " + std::string(toString(tx.kind)) +
                  " lost: " + hexBytes(tx.page));
            return;
        }
        air = Air{t, tx};
        // A searching channel that matches starts tracking with a fresh epoch, which cancels its
        // search timeout. Its first slot is booked at this same time, and its priority puts that
        // slot after this one, so it hears this page.
        for (std::size_t i = 0; i < channels.size(); ++i) {
            Channel& c = channels[i];
            if (c.state == ChannelState::Searching && findsTrainer(c)) {
                c.state = ChannelState::Tracking;
                c.epoch = ++epochs;
                c.misses = 0;
                trace("stick: channel " + std::to_string(i) + " found the trainer");
                const auto ch = static_cast<std::uint8_t>(i);
                const std::uint64_t e = c.epoch;
                at(t, kChannelSlot, [this, ch, e, t] { channelSlot(ch, e, t); });
            }
        }
    }

    // Runs when a heard page makes the trainer restart. The restart finishes after restartTime,
    // unless a fault makes the trainer disappear at program exit; then no restart is booked.
    void restartTrainer(Duration t) {
        trainer.beginRestart();
        if (config.faults.stickVanishes.kind == When::Kind::AtProgramExit) {
            vanish("at program mode exit");
        }
        if (config.faults.disappear.kind == When::Kind::AtProgramExit) {
            trainer.disappear();
            return;
        }
        at(t + config.trainer.restartTime, kOther, [this] {
            if (!trainer.gone()) {
                trainer.finishRestart();
                // A new series, so the trainer's slots resume from now.
                startSeries(now);
            }
        });
    }

    // Gives an acknowledged page to the trainer, then checks the count-based faults against its
    // request counter as it stands after that page.
    void heardAcknowledged(const Page& page, Duration t) {
        const Trainer::Action action = trainer.onAcknowledged(page);
        const unsigned n = trainer.counters().requests;
        if (action == Trainer::Action::Restart) {
            restartTrainer(t);
        }
        if (config.faults.disappear.kind == When::Kind::AfterRequests &&
            config.faults.disappear.count == n) {
            trainer.disappear();
        }
        if (config.faults.stickVanishes.kind == When::Kind::AfterRequests &&
            config.faults.stickVanishes.count == n) {
            vanish("after request " + std::to_string(n));
        }
    }

    // Only a burst that raised the accepted block count can trigger the after-blocks faults.
    void heardBurst(std::span<const Page> packets) {
        const unsigned before = trainer.counters().blocksAccepted;
        trainer.onBurst(packets);
        const unsigned n = trainer.counters().blocksAccepted;
        if (n == before) {
            return;
        }
        if (config.faults.disappear.kind == When::Kind::AfterBlocks &&
            config.faults.disappear.count == n) {
            trainer.disappear();
        }
        if (config.faults.stickVanishes.kind == When::Kind::AfterBlocks &&
            config.faults.stickVanishes.count == n) {
            vanish("after block " + std::to_string(n));
        }
    }

    // ------------------------------------------------------------ slave channels

    void channelSlot(std::uint8_t ch, std::uint64_t e, Duration t) {
        Channel& c = channels[ch];
        // A stale epoch or a state other than tracking ends this chain, since no next slot is
        // booked.
        if (c.epoch != e || c.state != ChannelState::Tracking) {
            return;
        }
        const Duration next = t + periodDuration(c.period);
        // Booked under the current epoch. If this slot sends the channel back to search, that next
        // slot finds a new epoch and stops.
        at(next, kChannelSlot, [this, ch, e, next] { channelSlot(ch, e, next); });
        if (c.burst && c.burst->started) {
            return;  // its burst holds the air
        }
        // findsTrainer requires the trainer's period, so a chain started in trainerSlot keeps
        // meeting the trainer's slot times while that series runs.
        if (air && air->time == t && findsTrainer(c)) {
            c.misses = 0;
            const Page& p = air->tx.page;
            const RadioParams& r = config.trainer.radio;
            const std::uint16_t number = config.trainer.deviceNumber;
            // The channel, the 8 page bytes, then the extended flag, the device number low byte
            // first, the device type and the transmission type.
            const std::uint8_t payload[] = {ch,
                                            p[0],
                                            p[1],
                                            p[2],
                                            p[3],
                                            p[4],
                                            p[5],
                                            p[6],
                                            p[7],
                                            kExtendedChannelId,
                                            static_cast<std::uint8_t>(number & 0xFF),
                                            static_cast<std::uint8_t>(number >> 8),
                                            r.deviceType,
                                            r.transmissionType};
            const std::uint8_t id =
                air->tx.acknowledged ? a::MESG_ACKNOWLEDGED_DATA_ID : a::MESG_BROADCAST_DATA_ID;
            // Without extended data only the channel and page bytes are sent, 9 in all.
            emit(id, std::span(payload, config.stick.extendedData ? sizeof payload : 9));
            trace("stick: channel " + std::to_string(ch) +
                  (air->tx.acknowledged ? " acknowledged " : " broadcast ") + hexBytes(p));
            // The slave takes its turn in the slot whose page it just received.
            transmitInSlot(ch, t);
            return;
        }
        // Each slot without the page counts. At period 8192 the eighth miss in a row sends the
        // channel searching; the earlier misses give EVENT_RX_FAIL.
        if (++c.misses >= missLimit(c)) {
            c.state = ChannelState::Searching;
            c.epoch = ++epochs;
            c.misses = 0;
            event(ch, a::EVENT_RX_FAIL_GO_TO_SEARCH);
            startSearchTimeout(ch, t);
        } else {
            event(ch, a::EVENT_RX_FAIL);
        }
    }

    // Closes the channel after searchTimeout units if it is still searching under the same epoch.
    // Finding the trainer, closing or reopening changes the epoch and so cancels this.
    void startSearchTimeout(std::uint8_t ch, Duration t) {
        const Channel& c = channels[ch];
        if (c.searchTimeout == kInfiniteSearch) {
            return;
        }
        const std::uint64_t e = c.epoch;
        at(t + kSearchTimeoutUnit * c.searchTimeout, kOther, [this, ch, e] {
            Channel& cc = channels[ch];
            if (cc.epoch == e && cc.state == ChannelState::Searching) {
                closeChannel(ch, true);
            }
        });
    }

    // Moves an open channel back to Assigned and drops what it still had to send. A pending or
    // in-flight acknowledged page, or any burst, first gives EVENT_TRANSFER_TX_FAILED; then comes
    // the search timeout event if that is the cause, then EVENT_CHANNEL_CLOSED. New epochs stop
    // its slots and any result still due.
    void closeChannel(std::uint8_t ch, bool searchTimedOut) {
        Channel& c = channels[ch];
        bool failed = c.txAcked.has_value() || c.ackInFlight;
        c.txAcked.reset();
        c.ackInFlight = false;
        c.txBroadcast.reset();
        if (c.burst) {
            // Only a burst already on the air was counted in burstsToTrainer and reached the
            // trainer.
            if (c.burst->started) {
                --burstsToTrainer;
                trainer.onBurstFailed();
            }
            c.burst.reset();
            failed = true;
        }
        c.discardBurst = false;
        c.state = ChannelState::Assigned;
        c.epoch = ++epochs;
        c.txEpoch = ++epochs;
        if (failed) {
            event(ch, a::EVENT_TRANSFER_TX_FAILED);
        }
        if (searchTimedOut) {
            event(ch, a::EVENT_RX_SEARCH_TIMEOUT);
        }
        event(ch, a::EVENT_CHANNEL_CLOSED);
    }

    // The slave's turn right after the master's message.
    void transmitInSlot(std::uint8_t ch, Duration t) {
        Channel& c = channels[ch];
        // A receive-only channel keeps its pending data, but nothing ever leaves it.
        if ((c.type & kTypeOneWay) != 0) {
            return;  // receive-only
        }
        // A burst goes before acknowledged data, and acknowledged data before a broadcast; only
        // one of them per slot.
        if (c.burst) {
            // With BurstStart::WholeBurst the burst waits for its last packet; otherwise one
            // handed packet is enough.
            if (!c.burst->started && !c.burst->packets.empty() &&
                (config.stick.burstStart != BurstStart::WholeBurst || c.burst->lastSeen)) {
                startBurst(ch, t);
            }
        } else if (c.txAcked) {
            sendAcknowledged(ch, t);
        } else if (c.txBroadcast) {
            // The broadcast is used up whether or not it reaches the trainer.
            const Page p = *c.txBroadcast;
            c.txBroadcast.reset();
            if (dropPage(config.faults.dropToTrainer, toTrainerCount, PageKind::Broadcast) ||
                airLost()) {
                trace("air: program's broadcast lost: " + hexBytes(p));
            } else {
                trainer.onBroadcast(p);
            }
        }
    }

    // Sends the pending acknowledged page. Either the page or the trainer's acknowledgement may be
    // lost; the program learns the outcome after ackTime as EVENT_TRANSFER_TX_COMPLETED or
    // EVENT_TRANSFER_TX_FAILED.
    void sendAcknowledged(std::uint8_t ch, Duration t) {
        Channel& c = channels[ch];
        const Page p = *c.txAcked;
        c.txAcked.reset();
        c.ackInFlight = true;
        const std::uint64_t txEpoch = c.txEpoch;
        ++report.ackedSends;
        const PageKind kind = classifyProgramPage(p, true);
        const bool dropped =
            dropPage(config.faults.dropToTrainer, toTrainerCount, kind) || airLost();
        // The failAckedSends pick draws on every send. The return trip can be lost only if the
        // page arrived.
        const bool ackLost =
            config.faults.failAckedSends.picks(static_cast<unsigned>(report.ackedSends), rng) ||
            (!dropped && airLost());
        if (dropped) {
            trace("air: program's " + std::string(toString(kind)) + " lost: " + hexBytes(p));
        } else {
            // With its acknowledgement lost, the trainer still acts on the page, while the program
            // will see a failure.
            if (ackLost) {
                trace("air: trainer's acknowledgement of the " + std::string(toString(kind)) +
                      " lost");
            }
            heardAcknowledged(p, t);
        }
        const bool ok = !dropped && !ackLost;
        // A close or reset in between changes txEpoch, and then no result is sent.
        at(t + config.stick.ackTime, kOther, [this, ch, txEpoch, ok] {
            Channel& cc = channels[ch];
            if (cc.txEpoch != txEpoch) {
                return;
            }
            cc.ackInFlight = false;
            event(ch, ok ? a::EVENT_TRANSFER_TX_COMPLETED : a::EVENT_TRANSFER_TX_FAILED);
        });
    }

    // ------------------------------------------------------------ bursts

    void startBurst(std::uint8_t ch, Duration t) {
        // Puts a burst on the air and settles its faults at this moment.
        Burst& b = *channels[ch].burst;
        b.started = true;
        ++report.bursts;
        // A failBursts pick fails the burst at half the packets handed so far, at least 1. So 6
        // packets give packet 3, and with WholeBurst those are all of them.
        if (config.faults.failBursts.picks(static_cast<unsigned>(report.bursts), rng)) {
            b.failAt = std::max<std::size_t>(1, b.packets.size() / 2);
        }
        const BurstBreaks& breaks = config.faults.burstBreaks;
        const unsigned block = trainer.nextBlockNumber();
        const Dropout& dropout = config.faults.dropout;
        // The dropout begins once, at a burst of block fromBlock in the first session only.
        if (dropout.active() && !dropoutBegun && trainer.sessionsBegun() == 1 &&
            block == dropout.fromBlock) {
            dropoutBegun = true;
            dropoutUntil = t + dropout.length;
            trace(
                "air: fault knob: the trainer is unheard for " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(dropout.length).count()) +
                " ms from block " + std::to_string(block));
        }
        // Each (session, block) pair is broken once, so a retried burst of that block in the same
        // session passes. This failAt overrides a failBursts one.
        const std::pair<unsigned, unsigned> key{trainer.sessionsBegun(), block};
        if (breaks.active() && breaks.picksBlock(block) && !brokenBlocks.contains(key) &&
            !trainer.silent()) {
            brokenBlocks.insert(key);
            b.failAt = breaks.packet;
            trace("stick: fault knob: the burst of block " + std::to_string(block) +
                  " will fail at packet " + std::to_string(breaks.packet));
        }
        // While any burst is counted here, trainer slots put no page on the air.
        ++burstsToTrainer;
        if (config.stick.burstStart != BurstStart::Never) {
            event(ch, a::EVENT_TRANSFER_TX_START);
        }
        const std::uint64_t be = b.epoch;
        // The first packet goes at this same time, after the slots booked for it.
        at(t, kOther, [this, ch, be] { burstPacket(ch, be); });
    }

    // The channel's burst if it is still the one with epoch be, otherwise nullptr.
    Burst* burstOf(std::uint8_t ch, std::uint64_t be) {
        Channel& c = channels[ch];
        return (c.burst && c.burst->epoch == be) ? &*c.burst : nullptr;
    }

    void burstPacket(std::uint8_t ch, std::uint64_t be) {
        Burst* b = burstOf(ch, be);
        if (b == nullptr) {
            return;
        }
        if (trainer.silent()) {
            failBurst(ch, "nobody acknowledges the packets");
            return;
        }
        if (b->sent < b->packets.size()) {
            b->starved = false;
            // Packet numbers count from 1. Once failAt is reached, this packet fails before it is
            // sent.
            const std::size_t packet = b->sent + 1;
            if (b->failAt != 0 && packet >= b->failAt) {
                failBurst(ch, "fault knob: packet " + std::to_string(packet) + " fails");
                return;
            }
            if (config.faults.burstPacketLoss > 0.0 && chance(config.faults.burstPacketLoss)) {
                failBurst(ch, "packet " + std::to_string(packet) + " lost on the air");
                return;
            }
            // The radio's own tries: the packet and the receiver's
            // acknowledgement of it must both get through on one of them.
            unsigned tries = 1;
            // Each try draws for the packet and, if the packet arrived, for its acknowledgement.
            // Retries of 5 allow 6 tries. During the dropout every try fails without drawing.
            if (weakLink()) {
                const unsigned most = 1 + config.stick.burstPacketRetries;
                while (airLost() || airLost()) {
                    if (tries == most) {
                        failBurst(ch, "packet " + std::to_string(packet) + " lost on the air " +
                                          std::to_string(most) + " times");
                        return;
                    }
                    ++tries;
                }
            }
            ++b->sent;
            // Each extra try costs one more packet time.
            const Duration next = now + config.stick.burstPacketTime * tries;
            // The completion comes one packet time after the last packet is sent.
            if (b->lastSeen && b->sent == b->packets.size()) {
                at(next, kOther, [this, ch, be] { completeBurst(ch, be); });
            } else {
                at(next, kOther, [this, ch, be] { burstPacket(ch, be); });
            }
            return;
        }
        // The program has not handed the next packet yet.
        b->starved = true;
        b->starvedAt = now;
        const Duration since = now;
        at(now + config.stick.burstHostSlack, kOther, [this, ch, be, since] {
            Burst* bb = burstOf(ch, be);
            if (bb != nullptr && bb->starved && bb->starvedAt == since) {
                failBurst(ch, "the program handed the packets too slowly");
                // The program's remaining packets of this burst are then answered with sequence
                // errors.
                channels[ch].discardBurst = true;
            }
        });
    }

    void completeBurst(std::uint8_t ch, std::uint64_t be) {
        Burst* b = burstOf(ch, be);
        if (b == nullptr) {
            return;
        }
        const std::vector<Page> packets = std::move(b->packets);
        // The completion event is emitted before heardBurst, so it reaches outbox even when an
        // after-blocks fault unplugs the stick.
        channels[ch].burst.reset();
        --burstsToTrainer;
        event(ch, a::EVENT_TRANSFER_TX_COMPLETED);
        trace("air: burst of " + std::to_string(packets.size()) + " packets delivered");
        heardBurst(packets);
    }

    // The burst ends in EVENT_TRANSFER_TX_FAILED (once on the air); the
    // trainer has heard the packets sent before; every further packet of the
    // transfer is answered with TRANSFER_SEQUENCE_NUMBER_ERROR.
    void failBurst(std::uint8_t ch, const std::string& why) {
        Channel& c = channels[ch];
        if (!c.burst) {
            return;
        }
        const Burst b = std::move(*c.burst);
        c.burst.reset();
        // If the last packet had already come, the program's next packet starts a new burst;
        // otherwise its leftover packets get sequence errors.
        c.discardBurst = !b.lastSeen;
        trace("stick: burst on channel " + std::to_string(ch) + " failed: " + why);
        // A burst that never reached the air fails without an event.
        if (b.started) {
            --burstsToTrainer;
            event(ch, a::EVENT_TRANSFER_TX_FAILED);
            trainer.onBurstFailed(std::span(b.packets.data(), b.sent));
        }
    }

    // Takes one burst packet from the program. Byte 0 holds the channel, the sequence number and
    // the last-packet flag; bytes 1 to 8 hold the page. Sequence 0 starts a burst, and later
    // packets must count 1, 2, 3, 1, 2, 3 and so on.
    void hostBurstPacket(const std::vector<std::uint8_t>& p) {
        const auto ch = static_cast<std::uint8_t>(p[0] & a::BURST_CHANNEL_MASK);
        const unsigned seq = (p[0] & a::BURST_SEQUENCE_MASK) >> a::BURST_SEQUENCE_SHIFT;
        const bool last = (p[0] & a::BURST_LAST_PACKET) != 0;
        if (ch >= channels.size()) {
            // For an unknown channel only the first packet is answered; the rest are dropped
            // silently.
            if (seq == 0) {
                respond(ch, a::MESG_BURST_DATA_ID, a::INVALID_MESSAGE);
            }
            return;
        }
        Channel& c = channels[ch];
        Page page;
        std::copy_n(p.begin() + 1, 8, page.begin());
        if (seq == 0) {
            if (!isOpen(c)) {
                respond(ch, a::MESG_BURST_DATA_ID, a::CHANNEL_NOT_OPENED);
                // Until the next first packet, the rest of this transfer is answered with sequence
                // errors.
                c.discardBurst = true;
                return;
            }
            if (c.txAcked || c.ackInFlight || c.burst) {
                // The transfer under way (or waiting for the master) stays.
                respond(ch, a::MESG_BURST_DATA_ID, a::TRANSFER_IN_PROGRESS);
                c.discardBurst = true;
                return;
            }
            c.discardBurst = false;
            // A pending broadcast is dropped when a burst begins.
            c.txBroadcast.reset();
            c.burst = Burst{};
            c.burst->epoch = ++epochs;
            trace("host: burst on channel " + std::to_string(ch) + " begins");
        } else {
            if (c.discardBurst) {
                respond(ch, a::MESG_BURST_DATA_ID, a::TRANSFER_SEQUENCE_NUMBER_ERROR);
                return;
            }
            if (c.burst && c.burst->lastSeen) {
                // A stray packet after the last one: the whole burst stays.
                respond(ch, a::MESG_BURST_DATA_ID, a::TRANSFER_SEQUENCE_NUMBER_ERROR);
                return;
            }
            // The expected number follows from the packets held: after 1 packet it is 1, after 3
            // it is 3, and after 4 it is 1 again.
            const unsigned expected =
                c.burst ? static_cast<unsigned>((c.burst->packets.size() - 1) % 3 + 1) : 0;
            if (!c.burst || seq != expected) {
                respond(ch, a::MESG_BURST_DATA_ID, a::TRANSFER_SEQUENCE_NUMBER_ERROR);
                failBurst(ch, "sequence " + std::to_string(seq) + " where " +
                                  (c.burst ? std::to_string(expected) : "a first packet") +
                                  " belongs");
                c.discardBurst = true;
                return;
            }
            // This is checked before the append, so a burst never holds more than kMaxBurstPackets
            // packets.
            if (c.burst->packets.size() >= kMaxBurstPackets) {
                respond(ch, a::MESG_BURST_DATA_ID, a::TRANSFER_IN_ERROR);
                failBurst(ch, "too long");
                c.discardBurst = true;
                return;
            }
        }
        Burst& b = *c.burst;
        b.packets.push_back(page);
        b.lastSeen = last;
        // A burst on the air that was waiting for this packet resumes at the current time.
        if (b.started && b.starved) {
            b.starved = false;
            const std::uint64_t be = b.epoch;
            at(now, kOther, [this, ch, be] { burstPacket(ch, be); });
        }
    }

    // ------------------------------------------------------------ master channels

    void masterSlot(std::uint8_t ch, std::uint64_t e, Duration t) {
        Channel& c = channels[ch];
        if (c.epoch != e || !isOpen(c)) {
            return;
        }
        const Duration next = t + std::max(periodDuration(c.period), kMinMasterPeriod);
        at(next, kChannelSlot, [this, ch, e, next] { masterSlot(ch, e, next); });
        if (c.burst) {
            c.burst.reset();  // a burst never starts on a master channel: no slave listens
            event(ch, a::EVENT_TRANSFER_TX_FAILED);
        } else if (c.txAcked) {
            c.txAcked.reset();
            event(ch, a::EVENT_TRANSFER_TX_FAILED);  // no slave acknowledges it
        } else {
            c.txBroadcast.reset();
            event(ch, a::EVENT_TX);
        }
    }

    // ------------------------------------------------------------ commands

    void reset() {
        // Rebuilds every channel with fresh epochs, so every slot, burst and result callback of
        // the old channels does nothing. Every network gets the public key back. Frames are
        // dropped until the start-up message at resetTime; a newer reset's generation makes an
        // older timer do nothing.
        ++report.resets;
        for (Channel& c : channels) {
            // The trainer is told of a burst cut off on the air.
            if (c.burst && c.burst->started) {
                trainer.onBurstFailed();
            }
            c = newChannel();
        }
        burstsToTrainer = 0;
        networkKeys.assign(config.stick.networks, kPublicNetworkKey);
        resetting = true;
        const std::uint64_t gen = ++resetGeneration;
        trace("host: reset");
        at(now + config.stick.resetTime, kOther, [this, gen] {
            if (gen != resetGeneration) {
                return;
            }
            resetting = false;
            const std::uint8_t payload[] = {kStartupCommandReset};
            emit(a::MESG_STARTUP_MESG_ID, payload);
            trace("stick: start-up message");
        });
    }

    // The channel a command names, or nullptr after answering INVALID_MESSAGE.
    Channel* channelFor(std::uint8_t ch, std::uint8_t id) {
        if (ch >= channels.size()) {
            respond(ch, id, a::INVALID_MESSAGE);
            return nullptr;
        }
        return &channels[ch];
    }

    // Handles one decoded message. A frame shorter than its message needs is answered
    // INVALID_MESSAGE, with byte 0 as the channel, or 0 when the payload is empty.
    void handleFrame(const a::Frame& f) {
        ++report.framesIn;
        const std::vector<std::uint8_t>& p = f.payload;
        const std::uint8_t first = p.empty() ? 0 : p[0];
        auto needs = [&](std::size_t n) {
            if (p.size() < n) {
                respond(first, f.id, a::INVALID_MESSAGE);
                return false;
            }
            return true;
        };
        // Burst packets and resets are left out here: reset() traces itself, and only the start of
        // a burst is traced.
        if (f.id != a::MESG_BURST_DATA_ID && f.id != a::MESG_SYSTEM_RESET_ID) {
            trace("host: " + std::string(messageName(f.id)) + " " + hexBytes(p));
        }
        // Only commands reach the garble pick, and only they are counted in commandsIn, since the
        // data ids short-circuit before it. A garbled command is not carried out.
        if (f.id != a::MESG_BURST_DATA_ID && f.id != a::MESG_BROADCAST_DATA_ID &&
            f.id != a::MESG_ACKNOWLEDGED_DATA_ID &&
            config.faults.garbleCommands.picks(static_cast<unsigned>(++report.commandsIn), rng)) {
            // Error number 0x02 (wrong checksum), then the message as it came.
            std::vector<std::uint8_t> copy = a::encodeFrame(f.id, p);
            copy.back() ^= 0x5A;
            copy.insert(copy.begin(), 0x02);
            emit(a::MESG_SERIAL_ERROR_ID, copy);
            ++report.serialErrors;
            trace("stick: serial error, wrong checksum on " + std::string(messageName(f.id)));
            return;
        }
        switch (f.id) {
            case a::MESG_SYSTEM_RESET_ID:
                reset();
                return;
            case a::MESG_NETWORK_KEY_ID:
                if (needs(9)) {
                    // Network numbers run from 0 to networks - 1.
                    if (first >= networkKeys.size()) {
                        respond(first, f.id, a::INVALID_NETWORK_NUMBER);
                    } else {
                        std::copy_n(p.begin() + 1, 8, networkKeys[first].begin());
                        respond(first, f.id, a::RESPONSE_NO_ERROR);
                    }
                }
                return;
            case a::MESG_ASSIGN_CHANNEL_ID:
                if (needs(3)) {
                    assign(first, p[1], p[2]);
                }
                return;
            case a::MESG_UNASSIGN_CHANNEL_ID:
                if (needs(1)) {
                    if (Channel* c = channelFor(first, f.id)) {
                        // Only an assigned, closed channel can be unassigned; it goes back to its
                        // initial state.
                        if (c->state != ChannelState::Assigned) {
                            respond(first, f.id, a::CHANNEL_IN_WRONG_STATE);
                        } else {
                            *c = newChannel();
                            respond(first, f.id, a::RESPONSE_NO_ERROR);
                        }
                    }
                }
                return;
            case a::MESG_CHANNEL_ID_ID:
                if (needs(5)) {
                    configure(f.id, first, [&](Channel& c) {
                        // The device number comes low byte first.
                        c.deviceNumber = static_cast<std::uint16_t>(p[1] | (p[2] << 8));
                        c.deviceType = p[3];
                        c.transmissionType = p[4];
                        return true;
                    });
                }
                return;
            case a::MESG_CHANNEL_MESG_PERIOD_ID:
                if (needs(3)) {
                    configure(f.id, first, [&](Channel& c) {
                        const auto period = static_cast<std::uint16_t>(p[1] | (p[2] << 8));
                        // A period of 0 is refused, and the old one stays.
                        if (period == 0) {
                            return false;
                        }
                        c.period = period;
                        return true;
                    });
                }
                return;
            case a::MESG_CHANNEL_SEARCH_TIMEOUT_ID:
                if (needs(2)) {
                    configure(f.id, first, [&](Channel& c) {
                        c.searchTimeout = p[1];
                        return true;
                    });
                }
                return;
            case a::MESG_CHANNEL_RADIO_FREQ_ID:
                if (needs(2)) {
                    configure(f.id, first, [&](Channel& c) {
                        if (p[1] > kMaxRfFrequency) {
                            return false;
                        }
                        c.rf = p[1];
                        return true;
                    });
                }
                return;
            case a::MESG_OPEN_CHANNEL_ID:
                // With silentOpen the command gets no answer and the channel stays assigned.
                if (needs(1) && !config.faults.silentOpen) {
                    open(first);
                }
                return;
            case a::MESG_CLOSE_CHANNEL_ID:
                if (needs(1)) {
                    if (Channel* c = channelFor(first, f.id)) {
                        if (c->state == ChannelState::Unassigned) {
                            respond(first, f.id, a::CHANNEL_IN_WRONG_STATE);
                        } else if (c->state == ChannelState::Assigned) {
                            respond(first, f.id, a::CHANNEL_NOT_OPENED);
                        } else {
                            // The OK response goes out before closeChannel's events.
                            respond(first, f.id, a::RESPONSE_NO_ERROR);
                            closeChannel(first, false);
                        }
                    }
                }
                return;
            case a::MESG_REQUEST_ID:
                if (needs(2)) {
                    request(first, p[1]);
                }
                return;
            case a::MESG_BROADCAST_DATA_ID:
            case a::MESG_ACKNOWLEDGED_DATA_ID:
                if (needs(9)) {
                    hostData(f.id, p);
                }
                return;
            case a::MESG_BURST_DATA_ID:
                if (needs(9)) {
                    hostBurstPacket(p);
                }
                return;
            default:
                // Unknown message ids are answered on channel 0.
                respond(0, f.id, a::INVALID_MESSAGE);
                return;
        }
    }

    // The network number is checked before the state, so a bad network is reported even for a
    // channel in the wrong state. A fresh channel takes the type and network, and every other
    // setting returns to its default.
    void assign(std::uint8_t ch, std::uint8_t type, std::uint8_t network) {
        Channel* c = channelFor(ch, a::MESG_ASSIGN_CHANNEL_ID);
        if (c == nullptr) {
            return;
        }
        if (network >= networkKeys.size()) {
            respond(ch, a::MESG_ASSIGN_CHANNEL_ID, a::INVALID_NETWORK_NUMBER);
        } else if (c->state != ChannelState::Unassigned) {
            respond(ch, a::MESG_ASSIGN_CHANNEL_ID, a::CHANNEL_IN_WRONG_STATE);
        } else {
            *c = newChannel();
            c->state = ChannelState::Assigned;
            c->type = type;
            c->network = network;
            respond(ch, a::MESG_ASSIGN_CHANNEL_ID, a::RESPONSE_NO_ERROR);
        }
    }

    template <typename Set>
    void configure(std::uint8_t id, std::uint8_t ch, Set set) {
        Channel* c = channelFor(ch, id);
        if (c == nullptr) {
            return;
        }
        if (c->state == ChannelState::Unassigned) {
            respond(ch, id, a::CHANNEL_IN_WRONG_STATE);
        } else if (!set(*c)) {
            respond(ch, id, a::INVALID_PARAMETER_PROVIDED);
        } else {
            respond(ch, id, a::RESPONSE_NO_ERROR);
        }
    }

    // Opens an assigned channel under a new epoch. A master tracks at once, with its first slot
    // one period later but at least kMinMasterPeriod; a slave searches, with its search timeout
    // counted from now.
    void open(std::uint8_t ch) {
        Channel* c = channelFor(ch, a::MESG_OPEN_CHANNEL_ID);
        if (c == nullptr) {
            return;
        }
        if (c->state != ChannelState::Assigned) {
            respond(ch, a::MESG_OPEN_CHANNEL_ID, a::CHANNEL_IN_WRONG_STATE);
            return;
        }
        respond(ch, a::MESG_OPEN_CHANNEL_ID, a::RESPONSE_NO_ERROR);
        c->epoch = ++epochs;
        c->misses = 0;
        const std::uint64_t e = c->epoch;
        if (isMaster(*c)) {
            c->state = ChannelState::Tracking;
            const Duration first = now + std::max(periodDuration(c->period), kMinMasterPeriod);
            at(first, kChannelSlot, [this, ch, e, first] { masterSlot(ch, e, first); });
        } else {
            c->state = ChannelState::Searching;
            startSearchTimeout(ch, now);
        }
    }

    // Answers a request message. Capabilities, version and serial number ignore the channel byte;
    // the rest are answered for the channel it names.
    void request(std::uint8_t ch, std::uint8_t what) {
        switch (what) {
            case kMesgCapabilitiesId: {
                const std::uint8_t caps[] = {
                    config.stick.channels, config.stick.networks, 0, 0, 0, 0};
                emit(kMesgCapabilitiesId, caps);
                return;
            }
            case kMesgVersionId: {
                const std::uint8_t version[] = {'S', 'I', 'M', '1', '.', '0', '0', 0};
                emit(kMesgVersionId, version);
                return;
            }
            case kMesgSerialNumberId: {
                const std::uint8_t serial[] = {0x46, 0x4F, 0x54, 0x41};
                emit(kMesgSerialNumberId, serial);
                return;
            }
            case kMesgChannelStatusId:
                if (Channel* c = channelFor(ch, a::MESG_REQUEST_ID)) {
                    // The status byte holds the state's value unshifted, the network's low 2 bits
                    // in bits 2 and 3, and the type's high nibble.
                    const auto status =
                        static_cast<std::uint8_t>(static_cast<unsigned>(c->state) |
                                                  ((c->network & 0x03) << 2) | (c->type & 0xF0));
                    const std::uint8_t payload[] = {ch, status};
                    emit(kMesgChannelStatusId, payload);
                }
                return;
            case a::MESG_CHANNEL_ID_ID:
                if (Channel* c = channelFor(ch, a::MESG_REQUEST_ID)) {
                    // Once paired, the ID of the device found (wildcards filled in).
                    std::uint16_t number = c->deviceNumber;
                    std::uint8_t type = c->deviceType;
                    std::uint8_t transmission = c->transmissionType;
                    if (c->state == ChannelState::Tracking) {
                        number = config.trainer.deviceNumber;
                        type = config.trainer.radio.deviceType;
                        transmission = config.trainer.radio.transmissionType;
                    }
                    const std::uint8_t payload[] = {ch, static_cast<std::uint8_t>(number),
                                                    static_cast<std::uint8_t>(number >> 8), type,
                                                    transmission};
                    emit(a::MESG_CHANNEL_ID_ID, payload);
                }
                return;
            default:
                respond(ch, a::MESG_REQUEST_ID, a::INVALID_MESSAGE);
                return;
        }
    }

    // Queues broadcast or acknowledged data for the channel's next slot. Success gets no response,
    // only the later events. An acknowledged page replaces a waiting broadcast, and a broadcast
    // replaces the one before it.
    void hostData(std::uint8_t id, const std::vector<std::uint8_t>& p) {
        const std::uint8_t ch = p[0];
        Channel* c = channelFor(ch, id);
        if (c == nullptr) {
            return;
        }
        if (!isOpen(*c)) {
            respond(ch, id, a::CHANNEL_NOT_OPENED);
            return;
        }
        if (c->txAcked || c->ackInFlight || c->burst) {
            respond(ch, id, a::TRANSFER_IN_PROGRESS);
            return;
        }
        Page page;
        std::copy_n(p.begin() + 1, 8, page.begin());
        if (id == a::MESG_ACKNOWLEDGED_DATA_ID) {
            c->txAcked = page;
            c->txBroadcast.reset();
        } else {
            c->txBroadcast = page;
        }
    }

    void onHostBytes(std::span<const std::uint8_t> bytes, Duration t) {
        // Events due before the bytes arrive run first.
        advanceTo(t);
        if (unplugged) {
            return;
        }
        // Decoder stats are running totals, so the difference gives this read's bad frames.
        const a::FrameDecoder::Stats before = decoder.stats();
        decoder.feed(bytes, [&](const a::Frame& f) { fromLine(f); });
        takeHeldInput();
        const a::FrameDecoder::Stats& after = decoder.stats();
        const std::uint64_t badSums = after.badChecksums - before.badChecksums;
        const std::uint64_t badLengths = after.badLengths - before.badLengths;
        report.badFramesIn += badSums + badLengths;
        // Bad frames during a reset are counted but get no serial error.
        if (resetting) {
            return;
        }
        std::size_t errors = 0;
        for (std::uint64_t i = 0; i < badSums && errors < kMaxSerialErrorsPerRead; ++i, ++errors) {
            const std::uint8_t payload[] = {kSerialErrorChecksum};
            emit(a::MESG_SERIAL_ERROR_ID, payload);
        }
        for (std::uint64_t i = 0; i < badLengths && errors < kMaxSerialErrorsPerRead;
             ++i, ++errors) {
            const std::uint8_t payload[] = {kSerialErrorTooLarge};
            emit(a::MESG_SERIAL_ERROR_ID, payload);
        }
        if (errors > 0) {
            trace("stick: serial error for " + std::to_string(badSums + badLengths) +
                  " bad message(s)");
        }
    }

    // Copies the counters, adding unplugged and a snapshot of each channel.
    StickReport makeReport() const {
        StickReport r = report;
        r.unplugged = unplugged;
        r.channels.clear();
        for (const Channel& c : channels) {
            r.channels.push_back({c.state, c.type, c.deviceNumber, c.rf, c.period});
        }
        return r;
    }

    SimConfig config;
    std::mt19937 rng;
    Trainer trainer;
    a::FrameDecoder decoder;
    std::vector<Channel> channels;
    std::vector<std::array<std::uint8_t, 8>> networkKeys;

    // Pending events, earliest first; the tuple orders them by time, then priority, then booking
    // order.
    std::multimap<std::tuple<Duration, int, std::uint64_t>, std::function<void()>> events;
    std::uint64_t eventSeq = 0;
    // One counter feeds channel epochs, txEpochs and burst epochs, so no two of them are ever
    // equal.
    std::uint64_t epochs = 0;
    // Simulated time; only advanceTo moves it, and never backwards.
    Duration now{0};

    std::uint64_t series = 0;  // the trainer's current run of slots
    std::optional<Air> air;    // what the trainer sent in its latest slot
    // The number of bursts on the air; trainer slots send nothing while it is above 0.
    unsigned burstsToTrainer = 0;
    // Page counts per kind and for Any: the numbers the drop picks are asked about.
    std::map<PageKind, unsigned> toTrainerCount;
    std::map<PageKind, unsigned> fromTrainerCount;

    // True from a reset command until the start-up message; frames arriving meanwhile are dropped.
    bool resetting = false;
    std::uint64_t resetGeneration = 0;
    std::deque<a::Frame> heldInput;  // bytes from the program that wait on the line
    bool takingHeld = false;
    std::set<std::pair<unsigned, unsigned>> brokenBlocks;  // (session, block) broken by a knob
    // The dropout happens at most once per simulation.
    bool dropoutBegun = false;
    Duration dropoutUntil{};
    bool unplugged = false;

    // Bytes for the program; takeOutput hands them out and leaves this empty.
    std::vector<std::uint8_t> outbox;
    std::deque<std::string> traceLines;
    // Called for every trace line while the stick's mutex is held.
    std::function<void(const std::string&)> traceSink;
    StickReport report;
};

// ---------------------------------------------------------------- SimulatedStick

SimulatedStick::SimulatedStick(SimConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

// Defined here, where Impl is complete, as unique_ptr's deleter requires.
SimulatedStick::~SimulatedStick() = default;

void SimulatedStick::onHostBytes(std::span<const std::uint8_t> bytes, Duration now) {
    // Each public call takes mutex_, so calls from different threads run one at a time.
    std::lock_guard lock(mutex_);
    impl_->onHostBytes(bytes, now);
}

void SimulatedStick::advanceTo(Duration now) {
    std::lock_guard lock(mutex_);
    impl_->advanceTo(now);
}

Duration SimulatedStick::nextEventTime() const {
    std::lock_guard lock(mutex_);
    return impl_->nextEventTime();
}

std::vector<std::uint8_t> SimulatedStick::takeOutput() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> out;
    // The swap hands over everything emitted since the last call and leaves outbox empty.
    out.swap(impl_->outbox);
    return out;
}

bool SimulatedStick::unplugRequested() const {
    std::lock_guard lock(mutex_);
    return impl_->unplugged;
}

void SimulatedStick::onLineLost(Duration now) {
    std::lock_guard lock(mutex_);
    // This is only traced: held input stays, unlike in onLineClosed.
    impl_->advanceTo(now);
    impl_->trace("stick: the line to the program is gone");
}

void SimulatedStick::onLineClosed(Duration now) {
    std::lock_guard lock(mutex_);
    impl_->advanceTo(now);
    impl_->trace("stick: the program closed the line");
    // What the program wrote and the stick had not taken yet (held by flow
    // control behind a burst that waits for the air) goes with the port, as
    // the host's driver discards a closed port's unsent bytes; a program that
    // opens the line again is heard at once.
    if (!impl_->heldInput.empty()) {
        impl_->trace("stick: " + std::to_string(impl_->heldInput.size()) +
                     " messages the program wrote were never taken");
        impl_->heldInput.clear();
    }
}

std::vector<std::string> SimulatedStick::trace() const {
    std::lock_guard lock(mutex_);
    return {impl_->traceLines.begin(), impl_->traceLines.end()};
}

void SimulatedStick::setTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(mutex_);
    impl_->traceSink = std::move(sink);
}

TrainerReport SimulatedStick::trainer() const {
    std::lock_guard lock(mutex_);
    return impl_->trainer.report();
}

StickReport SimulatedStick::stick() const {
    std::lock_guard lock(mutex_);
    return impl_->makeReport();
}

const SimConfig& SimulatedStick::config() const {
    return impl_->config;  // never changes after construction
}

}  // namespace fota::sim
