/*
 * Drives a simulated stick inside the test process: a Host holds one VirtualClock, an in-process
 * line whose program end it writes encoded ANT frames to, and a Simulator on the other end. Every
 * read advances the shared clock up to a deadline, and decoded frames queue in arrival order until
 * waitFor or runUntil takes them, with all taken frames also logged in `seen`. openChannel must
 * come first, since the stick answers data only once the reset and channel configuration are
 * acknowledged. The free functions below build the request pages, burst packet groups and demo
 * images the tests send.
 */
#pragma once
// Drives a simulated stick with hand-built ANT messages on a VirtualClock, as
// the program's ANT library would, and reads what the stick answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "antlink/ANTDEFINES.h"
#include "antlink/AntFrame.h"
#include "antlink/InProcessTransport.h"
#include "image/DemoHeader.h"
#include "image/UFirmware.h"
#include "platform/Clock.h"
#include "sim/Simulator.h"

namespace fota::sim::testing {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// One channel period, from the same value ChannelSetup sends as its default message period;
// request waits three of these for a reply.
inline Duration P() {
    return periodDuration(31814);
}

struct Received {
    Duration time{};
    ant::Frame frame;
};

inline bool isResponse(const ant::Frame& f, std::uint8_t id, std::uint8_t code,
                       std::uint8_t channel = 0) {
    // Matches only a payload of exactly three bytes, channel then message id then code, so a
    // response with any extra byte is not a match.
    return f.id == ant::MESG_RESPONSE_EVENT_ID && f.payload == Bytes{channel, id, code};
}
inline bool isEvent(const ant::Frame& f, std::uint8_t code, std::uint8_t channel = 0) {
    return isResponse(f, ant::MESG_EVENT_ID, code, channel);
}
inline bool isAnyEvent(const ant::Frame& f) {
    return f.id == ant::MESG_RESPONSE_EVENT_ID && f.payload.size() == 3 &&
           f.payload[1] == ant::MESG_EVENT_ID;
}
// A page from the trainer (0x4E or 0x4F) whose byte 0 is `first` (any when empty).
inline bool isPage(const ant::Frame& f, std::uint8_t id, std::optional<std::uint8_t> first = {}) {
    // Nine bytes are the channel byte plus the eight page bytes, so `first` is compared with
    // payload[1], not payload[0].
    return f.id == id && f.payload.size() == 9 && (!first || f.payload[1] == *first);
}
inline Page pageOf(const ant::Frame& f) {
    Page p{};
    // Skips the channel byte; the frame needs at least nine payload bytes, which isPage checks
    // before this is called on a page.
    std::copy_n(f.payload.begin() + 1, 8, p.begin());
    return p;
}

// The channel the program opens, as it configures it for a "Mova" trainer.
struct ChannelSetup {
    std::uint8_t type = 0x00;
    std::uint16_t deviceNumber = 1234;
    std::uint8_t deviceType = 19;
    std::uint8_t transmissionType = 1;
    std::uint16_t period = 31814;
    std::uint8_t searchTimeout = 15;
    std::uint8_t rf = 71;
    std::array<std::uint8_t, 8> key{};
};

class Host {
public:
    // Members are built in declaration order, clock, line, program, sim, which this list relies
    // on: the line needs the clock, and program is the line's end the harness writes to.
    explicit Host(SimConfig config = {})
        : line(clock), program(line.programEnd()), sim(clock, line, std::move(config)) {}

    void sendRaw(const Bytes& bytes) { ASSERT_TRUE(program->write(bytes)); }
    void send(std::uint8_t id, const Bytes& payload) { sendRaw(ant::encodeFrame(id, payload)); }
    void sendAcked(const Page& page, std::uint8_t ch = 0) {
        send(ant::MESG_ACKNOWLEDGED_DATA_ID,
             {ch, page[0], page[1], page[2], page[3], page[4], page[5], page[6], page[7]});
    }
    // Burst packets with the given channel bytes (sequence and last bits included).
    void sendBurst(const std::vector<Page>& packets, const Bytes& channelBytes) {
        Bytes all;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            // channelBytes needs at least one entry per packet; each frame carries its own channel
            // byte, then the eight data bytes.
            Bytes payload{channelBytes[i]};
            payload.insert(payload.end(), packets[i].begin(), packets[i].end());
            const Bytes frame = ant::encodeFrame(ant::MESG_BURST_DATA_ID, payload);
            all.insert(all.end(), frame.begin(), frame.end());
        }
        // All frames go out in one write, so the simulator gets the whole burst at once.
        sendRaw(all);
    }
    // Burst packets numbered as ANT wants them: 0, 1, 2, 3, 1, 2, 3, ... and bit 7 on the last.
    void sendBurst(const std::vector<Page>& packets, std::uint8_t ch = 0) {
        sendBurst(packets, sequence(packets.size(), ch));
    }
    static Bytes sequence(std::size_t n, std::uint8_t ch = 0) {
        Bytes out;
        for (std::size_t i = 0; i < n; ++i) {
            // The first packet has sequence 0, later ones cycle 1, 2, 3. For n = 5 and channel 0
            // the bytes are 0x00, 0x20, 0x40, 0x60, 0xA0, the last with sequence 1 and bit 7 set.
            const unsigned seq = i == 0 ? 0 : static_cast<unsigned>((i - 1) % 3 + 1);
            out.push_back(static_cast<std::uint8_t>(ch | (seq << 5) | (i + 1 == n ? 0x80 : 0)));
        }
        return out;
    }

    // Reads until a frame matches (consumed frames go to `seen`), or the
    // clock has run for `timeout`.
    std::optional<Received> waitFor(const std::function<bool(const ant::Frame&)>& match,
                                    Duration timeout) {
        // The deadline is fixed once, so frames that do not match still count against the timeout.
        const Duration deadline = clock.now() + timeout;
        for (;;) {
            // Frames queued before this call are tested first; frames that fail the match are
            // dropped from the queue and kept only in `seen`, while frames after a match stay
            // queued for the next call.
            while (!pending_.empty()) {
                Received r = std::move(pending_.front());
                pending_.pop_front();
                seen.push_back(r);
                if (match(r.frame)) {
                    return r;
                }
            }
            // Returns nothing when the deadline passes with no data or when the line fails.
            if (!readOnce(deadline)) {
                return std::nullopt;
            }
        }
    }
    // Everything the stick sends until clock time t (absolute).
    std::vector<Received> runUntil(Duration t) {
        // Reads until the deadline or a line failure, then hands back every queued frame,
        // including any left over from an earlier waitFor.
        while (readOnce(t)) {
        }
        std::vector<Received> out(pending_.begin(), pending_.end());
        pending_.clear();
        seen.insert(seen.end(), out.begin(), out.end());
        return out;
    }
    std::vector<Received> runFor(Duration d) { return runUntil(clock.now() + d); }

    // reset, start-up message, then the program's configuration sequence;
    // true when every command was answered with code 0.
    bool openChannel(const ChannelSetup& s = {}) {
        send(ant::MESG_SYSTEM_RESET_ID, {0});
        // The start-up message has to arrive within one second after the reset before any
        // configuration is sent.
        if (!waitFor([](const ant::Frame& f) { return f.id == ant::MESG_STARTUP_MESG_ID; }, 1s)) {
            return false;
        }
        // Every command goes to channel 0; the device number and period are sent low byte first.
        const std::vector<std::pair<std::uint8_t, Bytes>> commands = {
            {ant::MESG_NETWORK_KEY_ID,
             {0, s.key[0], s.key[1], s.key[2], s.key[3], s.key[4], s.key[5], s.key[6], s.key[7]}},
            {ant::MESG_ASSIGN_CHANNEL_ID, {0, s.type, 0}},
            {ant::MESG_CHANNEL_ID_ID,
             {0, static_cast<std::uint8_t>(s.deviceNumber & 0xFF),
              static_cast<std::uint8_t>(s.deviceNumber >> 8), s.deviceType, s.transmissionType}},
            {ant::MESG_CHANNEL_MESG_PERIOD_ID,
             {0, static_cast<std::uint8_t>(s.period & 0xFF),
              static_cast<std::uint8_t>(s.period >> 8)}},
            {ant::MESG_CHANNEL_SEARCH_TIMEOUT_ID, {0, s.searchTimeout}},
            {ant::MESG_CHANNEL_RADIO_FREQ_ID, {0, s.rf}},
            {ant::MESG_OPEN_CHANNEL_ID, {0}},
        };
        for (const auto& [id, payload] : commands) {
            send(id, payload);
            const std::uint8_t want = id;
            // The answer is matched only on the echoed command id in payload[1], so a response for
            // another command, or an event, is skipped.
            const auto r = waitFor(
                [&](const ant::Frame& f) {
                    return f.id == ant::MESG_RESPONSE_EVENT_ID && f.payload.size() == 3 &&
                           f.payload[1] == want;
                },
                1s);
            // Stops at the first command that goes unanswered or gets a nonzero code; later
            // commands are not sent.
            if (!r || r->frame.payload[2] != ant::RESPONSE_NO_ERROR) {
                return false;
            }
        }
        // The clock time once the open command is acknowledged, for tests that time things from
        // the channel opening.
        openedAt = clock.now();
        return true;
    }
    // openChannel and the first page from the trainer.
    bool openAndSync(const ChannelSetup& s = {}) {
        // A broadcast page within three seconds shows the channel has found the trainer.
        return openChannel(s) &&
               waitFor([](const ant::Frame& f) { return isPage(f, ant::MESG_BROADCAST_DATA_ID); },
                       3s)
                   .has_value();
    }

    // An acknowledged request: the transmit result, and the trainer's reply
    // (an acknowledged page) when one comes within three periods.
    struct Exchange {
        std::optional<Received> result;  // EVENT_TRANSFER_TX_COMPLETED or _FAILED
        std::optional<Received> reply;
    };
    Exchange request(const Page& page) {
        Exchange x;
        sendAcked(page);
        x.result = waitFor(
            [](const ant::Frame& f) {
                return isEvent(f, ant::EVENT_TRANSFER_TX_COMPLETED) ||
                       isEvent(f, ant::EVENT_TRANSFER_TX_FAILED);
            },
            10s);
        // The reply wait starts only after the result wait ends, even when that found no result
        // within ten seconds.
        x.reply = waitFor(
            [](const ant::Frame& f) { return isPage(f, ant::MESG_ACKNOWLEDGED_DATA_ID); }, 3 * P());
        return x;
    }
    // A burst and its result event (after EVENT_TRANSFER_TX_START).
    std::optional<Received> burst(const std::vector<Page>& packets) {
        sendBurst(packets);
        // Waits past the EVENT_TRANSFER_TX_START that comes first, since only the completed or
        // failed event matches.
        return waitFor(
            [](const ant::Frame& f) {
                return isEvent(f, ant::EVENT_TRANSFER_TX_COMPLETED) ||
                       isEvent(f, ant::EVENT_TRANSFER_TX_FAILED);
            },
            10s);
    }

    bool lineFailed() const { return lineFailed_; }
    const Bytes& raw() const { return raw_; }
    const ant::FrameDecoder::Stats& decoderStats() const { return decoder_.stats(); }

    VirtualClock clock;
    ant::InProcessLine line;
    std::unique_ptr<ant::ByteTransport> program;
    Simulator sim;
    std::vector<Received> seen;
    Duration openedAt{};

private:
    bool readOnce(Duration deadline) {
        // One read takes at most 2048 bytes; a partial frame stays in the decoder until the next
        // read completes it.
        std::array<std::uint8_t, 2048> buf{};
        const long n = program->read(buf, {}, deadline);
        // A negative count marks the line failed; the flag stays set and every later read still
        // ends the caller's loop.
        if (n < 0) {
            lineFailed_ = true;
            return false;
        }
        if (n == 0) {
            return false;
        }
        const std::span<const std::uint8_t> got(buf.data(), static_cast<std::size_t>(n));
        raw_.insert(raw_.end(), got.begin(), got.end());
        // Each frame gets the clock time of the read that completed it, so frames decoded from one
        // read share a time.
        decoder_.feed(got, [&](const ant::Frame& f) { pending_.push_back({clock.now(), f}); });
        return true;
    }

    ant::FrameDecoder decoder_;
    std::deque<Received> pending_;
    // Every byte read, in order, including bytes that decoded into no frame.
    Bytes raw_;
    bool lineFailed_ = false;
};

// ---------------------------------------------------------------- pages and images

inline Page versionRequest() {
    return {0x11, 0, 0, 0, 0, 0, 0, 0x11};
}
inline Page unitTypeRequest() {
    return {0x02, 0x10, 0x00, 0x01, 0, 0, 0, 0x02};
}
inline Page zeroPositionRead() {
    return {0x02, 0x1D, 0x00, 0x01, 0, 0, 0, 0};
}
inline Page zeroPositionWrite(std::uint8_t z) {
    return {0x03, 0x1D, 0x00, 0x01, z, 0, 0, 0};
}
inline Page programStart(std::uint32_t bytes) {
    return {0x10,
            static_cast<std::uint8_t>(bytes >> 16),
            static_cast<std::uint8_t>(bytes >> 8),
            static_cast<std::uint8_t>(bytes),
            0,
            0,
            0,
            0x10};
}
inline Page blockAckRequest(std::uint16_t address) {
    return {0x13,
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            0,
            0,
            0,
            0,
            0x13};
}
inline Page programExit() {
    return {0x14, 0x01, 0, 0, 0, 0, 0, 0x14};
}

// The packet group of one block: header 12 size address crc 12, then the bytes.
inline std::vector<Page> packetGroup(std::uint16_t address, const Bytes& bytes) {
    const std::uint16_t crc = BlockCrc(bytes);
    std::vector<Page> out;
    out.push_back({0x12, static_cast<std::uint8_t>(bytes.size() >> 8),
                   static_cast<std::uint8_t>(bytes.size()), static_cast<std::uint8_t>(address >> 8),
                   static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(crc >> 8),
                   static_cast<std::uint8_t>(crc), 0x12});
    // Data pages follow the header eight bytes at a time, the last one padded with zeros: 20 bytes
    // give the header and three pages, the third holding four bytes and four zeros. Empty bytes
    // give the header alone.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        Page p{};
        for (std::size_t k = 0; k < 8 && i + k < bytes.size(); ++k) {
            p[k] = bytes[i + k];
        }
        out.push_back(p);
    }
    return out;
}

// A small demo image: its identification header and `payload` bytes.
inline Bytes demoImage(DemoHeader header, std::size_t payload) {
    Bytes body(payload);
    for (std::size_t i = 0; i < payload; ++i) {
        // The byte pattern wraps modulo 256, so any payload length gives a known, non-constant
        // body.
        body[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // The size covers header and payload together, and the CRC covers only the payload, so both
    // are set before the header is encoded.
    header.imageSize = static_cast<std::uint32_t>(kDemoHeaderSize + payload);
    header.payloadCrc = Crc32(body);
    const auto head = EncodeDemoHeader(header);
    // One allocation and two copies: GCC 12 at -O3 takes an insert after the
    // header for a write past it (-Warray-bounds).
    Bytes image(head.size() + body.size());
    std::copy(head.begin(), head.end(), image.begin());
    std::copy(body.begin(), body.end(), image.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return image;
}
inline DemoHeader firmwareHeader() {
    DemoHeader h;
    h.name = "FW_WEK_128";
    h.model = "WEK";
    h.controller = ControllerClass::C128;
    h.version = 118;
    h.subVersion = 86;
    h.unitType = 17;
    return h;
}
inline DemoHeader bootloaderHeader() {
    DemoHeader h;
    h.name = "BOOTLOADER64";
    h.model = "BOOT";
    h.controller = ControllerClass::C64;
    h.version = 1;
    h.subVersion = 85;
    return h;
}

// The image cut into blocks of `blockSize` bytes from `address` on.
inline BlockList blocksOf(const Bytes& image, std::size_t blockSize = 64,
                          std::uint16_t address = 0x1000) {
    BlockList out;
    for (std::size_t i = 0; i < image.size(); i += blockSize) {
        // The last block takes what is left: a 150-byte image with 64-byte blocks gives blocks at
        // 0x1000, 0x1040 and 0x1080 of 64, 64 and 22 bytes. An empty image gives no blocks.
        const std::size_t n = std::min(blockSize, image.size() - i);
        // The address is cut to 16 bits, so it wraps past 0xFFFF.
        out.emplace_back(
            static_cast<std::uint16_t>(address + i),
            Bytes(image.begin() + static_cast<long>(i), image.begin() + static_cast<long>(i + n)));
    }
    return out;
}

}  // namespace fota::sim::testing
