// The simulated stick as the ANT library sees it: responses, channel search
// and tracking, timing of pages and transfers, burst numbering, hostile input.

#include <gtest/gtest.h>

#include <random>

#include "sim/Simulator.h"
#include "tests/sim/SimHarness.h"

using namespace fota;
using namespace fota::sim;
using namespace fota::sim::testing;
namespace a = fota::ant;

namespace {

// Drives the configuration sequence one command at a time, and checks that each command gets
// exactly one success response within 1 ms before the next is sent.
TEST(SimulatedStick, AnswersTheProgramsConfigurationSequence) {
    Host host;
    // A reset by command gives the startup message 3 ms later on the simulated clock, and the time
    // check below pins that delay exactly.
    host.send(a::MESG_SYSTEM_RESET_ID, {0});
    const auto startup =
        host.waitFor([](const a::Frame& f) { return f.id == a::MESG_STARTUP_MESG_ID; }, 1s);
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup->frame.payload, Bytes{0x20});  // reset by command
    EXPECT_EQ(startup->time, 3ms);

    // The first byte of the key message is the network number, as the out-of-range case in the
    // next test shows; the other eight bytes are the key.
    const Bytes key(9, 0);
    // The period bytes are little-endian: 0x7C46 is 31814, which the report check at the end
    // confirms. A search timeout of 15 units is 15 × 2.5 s = 37.5 s in the tests below.
    const std::vector<std::pair<std::uint8_t, Bytes>> commands = {
        {a::MESG_NETWORK_KEY_ID, key},
        {a::MESG_ASSIGN_CHANNEL_ID, {0, 0, 0}},
        {a::MESG_CHANNEL_ID_ID, {0, 0xD2, 0x04, 19, 1}},
        {a::MESG_CHANNEL_MESG_PERIOD_ID, {0, 0x46, 0x7C}},
        {a::MESG_CHANNEL_SEARCH_TIMEOUT_ID, {0, 15}},
        {a::MESG_CHANNEL_RADIO_FREQ_ID, {0, 71}},
        {a::MESG_OPEN_CHANNEL_ID, {0}},
    };
    for (const auto& [id, payload] : commands) {
        SCOPED_TRACE(::testing::Message() << "message 0x" << std::hex << int{id});
        host.send(id, payload);
        // runFor returns only the frames received during that span, so an extra or missing
        // response fails for this message alone, named by the trace.
        const auto frames = host.runFor(1ms);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(isResponse(frames[0].frame, id, a::RESPONSE_NO_ERROR));
    }
    // The report reads the stick's state directly rather than through frames, so it shows that the
    // open moved the channel into search.
    const StickReport stick = host.sim.stick();
    EXPECT_EQ(stick.channels[0].state, ChannelState::Searching);
    EXPECT_EQ(stick.channels[0].period, 31814);
}

// Each case runs on a fresh stick: reset, then any set-up commands, then one command that the
// channel state or its bytes rule out. That command must be answered by a single response-event
// frame.
TEST(SimulatedStick, RefusesCommandsTheChannelStateDoesNotAllow) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint8_t, Bytes>> before;
        std::uint8_t id;
        Bytes payload;
        Bytes response;  // channel, message id, code
    } cases[] = {
        {"open an unassigned channel", {}, a::MESG_OPEN_CHANNEL_ID, {0}, {0, 0x4B, 0x15}},
        {"channel id of an unassigned channel",
         {},
         a::MESG_CHANNEL_ID_ID,
         {0, 1, 0, 19, 1},
         {0, 0x51, 0x15}},
        {"assign an assigned channel",
         {{0x42, {0, 0, 0}}},
         a::MESG_ASSIGN_CHANNEL_ID,
         {0, 0, 0},
         {0, 0x42, 0x15}},
        {"close a channel that is not open",
         {{0x42, {0, 0, 0}}},
         a::MESG_CLOSE_CHANNEL_ID,
         {0},
         {0, 0x4C, 0x16}},
        {"unassign an open channel",
         {{0x42, {0, 0, 0}}, {0x4B, {0}}},
         a::MESG_UNASSIGN_CHANNEL_ID,
         {0},
         {0, 0x41, 0x15}},
        {"open an open channel",
         {{0x42, {0, 0, 0}}, {0x4B, {0}}},
         a::MESG_OPEN_CHANNEL_ID,
         {0},
         {0, 0x4B, 0x15}},
        {"data on a closed channel",
         {{0x42, {0, 0, 0}}},
         a::MESG_ACKNOWLEDGED_DATA_ID,
         {0, 0x11, 0, 0, 0, 0, 0, 0, 0x11},
         {0, 0x4F, 0x16}},
        {"second acknowledged send while one waits",
         {{0x42, {0, 0, 0}}, {0x4B, {0}}, {0x4F, Bytes(9)}},
         a::MESG_ACKNOWLEDGED_DATA_ID,
         Bytes(9),
         {0, 0x4F, 0x1F}},
        {"burst while an acknowledged send waits",
         {{0x42, {0, 0, 0}}, {0x4B, {0}}, {0x4F, Bytes(9)}},
         a::MESG_BURST_DATA_ID,
         {0x80, 0x12, 0, 0, 0, 0, 0, 0, 0x12},
         {0, 0x50, 0x1F}},
        {"second burst while one waits",
         {{0x42, {0, 0, 0}}, {0x4B, {0}}, {0x50, {0x80, 0x12, 0, 0, 0, 0, 0, 0, 0x12}}},
         a::MESG_BURST_DATA_ID,
         {0x80, 0x12, 0, 0, 0, 0, 0, 0, 0x12},
         {0, 0x50, 0x1F}},
        {"network number out of range",
         {},
         a::MESG_NETWORK_KEY_ID,
         {9, 0, 0, 0, 0, 0, 0, 0, 0},
         {9, 0x46, 0x29}},
        {"channel number out of range", {}, a::MESG_ASSIGN_CHANNEL_ID, {9, 0, 0}, {9, 0x42, 0x28}},
        {"message too short", {}, a::MESG_ASSIGN_CHANNEL_ID, {0}, {0, 0x42, 0x28}},
        {"RF frequency out of range",
         {{0x42, {0, 0, 0}}},
         a::MESG_CHANNEL_RADIO_FREQ_ID,
         {0, 200},
         {0, 0x45, 0x33}},
        {"unknown message", {}, 0x99, {0, 1}, {0, 0x99, 0x28}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        host.send(a::MESG_SYSTEM_RESET_ID, {0});
        // The reset's startup message comes at 3 ms, so 10 ms drains it before the case begins.
        host.runFor(10ms);
        for (const auto& [id, payload] : c.before) {
            host.send(id, payload);
        }
        // The set-up commands go out back to back and their responses are drained together here,
        // so only the refused command's response lands in the next 1 ms window.
        host.runFor(1ms);
        host.send(c.id, c.payload);
        const auto frames = host.runFor(1ms);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].frame.id, a::MESG_RESPONSE_EVENT_ID);
        // The response echoes the refused message's id in its middle byte, even for an id the
        // stick does not know, as the 0x99 case shows.
        EXPECT_EQ(frames[0].frame.payload, c.response);
    }
}

// Once the slave channel finds the trainer, it reports only broadcast pages, one per channel
// period P; the first comes less than one period after opening.
TEST(SimulatedStick, BroadcastsArriveOncePerChannelPeriod) {
    Host host;
    ASSERT_TRUE(host.openChannel());
    const auto frames = host.runFor(10s);
    std::vector<Duration> times;
    for (const auto& r : frames) {
        ASSERT_TRUE(isPage(r.frame, a::MESG_BROADCAST_DATA_ID)) << "no events while tracking";
        // payload[0] is the channel number, so payload[1] is the page's first byte; a page
        // starting with any of the four listed values fails.
        const std::uint8_t first = r.frame.payload[1];
        EXPECT_TRUE(first != 0x02 && first != 0x11 && first != 0x13 && first != 0xFF);
        times.push_back(r.time);
    }
    // Ten seconds hold about ten periods of 0.97 s, so at least ten pages must arrive.
    ASSERT_GE(times.size(), 10u);
    EXPECT_LT(times[0] - host.openedAt, P()) << "found at the trainer's first page";
    for (std::size_t i = 1; i < times.size(); ++i) {
        // The spacing must be exactly equal, so every page has to sit on the channel's slot grid
        // with no drift.
        EXPECT_EQ(times[i] - times[i - 1], P());
    }
    // 31814 / 32768 s is 0.97088623046875 s, or 970886230.46875 ns; the duration keeps the whole
    // nanoseconds.
    EXPECT_EQ(P(), Duration(970886230));  // 31814 / 32768 s
}

// Each case changes one field of the default channel setup. Only an exact match, or device number
// 0 as a wildcard, finds the trainer.
TEST(SimulatedStick, ChannelThatDoesNotMatchTheTrainerTimesOutItsSearch) {
    struct Case {
        const char* what;
        void (*change)(ChannelSetup&);
        bool found;
    } cases[] = {
        {"matching device number", [](ChannelSetup&) {}, true},
        {"wildcard device number 0", [](ChannelSetup& s) { s.deviceNumber = 0; }, true},
        {"other device number", [](ChannelSetup& s) { s.deviceNumber = 4321; }, false},
        {"other device type", [](ChannelSetup& s) { s.deviceType = 17; }, false},
        {"other transmission type", [](ChannelSetup& s) { s.transmissionType = 5; }, false},
        {"other RF frequency", [](ChannelSetup& s) { s.rf = 57; }, false},
        {"other period", [](ChannelSetup& s) { s.period = 8077; }, false},
        {"other network key", [](ChannelSetup& s) { s.key[3] = 1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        ChannelSetup setup;
        c.change(setup);
        ASSERT_TRUE(host.openChannel(setup));
        // Forty seconds cover the 37.5 s search timeout; when the trainer is found, they hold
        // about 41 periods, hence at least 40 pages.
        const auto frames = host.runFor(40s);
        const auto pages = std::count_if(frames.begin(), frames.end(), [](const Received& r) {
            return isPage(r.frame, a::MESG_BROADCAST_DATA_ID);
        });
        if (c.found) {
            EXPECT_GE(pages, 40);
            continue;
        }
        EXPECT_EQ(pages, 0);
        // An unmatched search yields exactly two frames and no pages: the timeout 15 × 2500 ms =
        // 37.5 s after opening, then the close.
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_TRUE(isEvent(frames[0].frame, a::EVENT_RX_SEARCH_TIMEOUT));
        EXPECT_EQ(frames[0].time - host.openedAt, 15 * 2500ms);
        EXPECT_TRUE(isEvent(frames[1].frame, a::EVENT_CHANNEL_CLOSED));
        // When the search times out, the channel falls back to assigned, not unassigned.
        EXPECT_EQ(host.sim.stick().channels[0].state, ChannelState::Assigned);
    }
}

// The trainer's version fields come back in the reply page, which ties the reply to this request.
TEST(SimulatedStick, AcknowledgedSendGoesOutInTheNextSlotAndTheReplyOnePeriodLater) {
    SimConfig config;
    config.trainer.version = 90;
    config.trainer.subVersion = 86;
    config.trainer.unitType = 14;
    Host host(config);
    ASSERT_TRUE(host.openAndSync());
    // lastSlot is the time of the last frame seen while syncing, a trainer page that marks the
    // channel's slot grid.
    const Duration lastSlot = host.seen.back().time;
    // Waiting 200 ms puts the request in the middle of a period, so the send must wait for the
    // next slot.
    host.runFor(200ms);

    const auto x = host.request(versionRequest());
    ASSERT_TRUE(x.result);
    EXPECT_TRUE(isEvent(x.result->frame, a::EVENT_TRANSFER_TX_COMPLETED));
    // The send goes out at the next slot, lastSlot + P, and the completion event follows 2 ms
    // later.
    EXPECT_EQ(x.result->time, lastSlot + P() + 2ms);
    ASSERT_TRUE(x.reply);
    EXPECT_EQ(pageOf(x.reply->frame), (Page{0x11, 90, 86, 14, 0, 0, 0, 0}));
    // The trainer answers in the slot after that, two periods after lastSlot.
    EXPECT_EQ(x.reply->time, lastSlot + 2 * P());
}

// The channel byte of each burst packet holds the sequence number in steps of 0x20, and 0x80 marks
// the last packet, as the case names show: 0xC0 is 2 with the last flag, 0xA0 is 1 with it.
TEST(SimulatedStick, BurstNeedsTheSequenceZeroOneTwoThreeWithTheLastBit) {
    // Every packet from the wrong one up to the next first packet is refused.
    struct Case {
        const char* what;
        Bytes channelBytes;
        // In "a number skipped" (0x00 0x40 0x60 0xA0) the sequence goes wrong at 0x40, so 0x40,
        // 0x60 and 0xA0 are refused: three errors.
        long sequenceErrors;
        // In "stray packet after the last", the burst ends at 0xA0 and completes; only the stray
        // 0x40 is refused.
        bool accepted;
    } cases[] = {
        {"six packets 0 1 2 3 1 2+last", {0x00, 0x20, 0x40, 0x60, 0x20, 0xC0}, 0, true},
        {"one packet 0+last", {0x80}, 0, true},
        {"first packet not 0", {0x20, 0x40, 0xE0}, 3, false},
        {"a number skipped", {0x00, 0x40, 0x60, 0xA0}, 3, false},
        {"4 does not follow 3", {0x00, 0x20, 0x40, 0x60, 0x60, 0xA0}, 2, false},
        {"stray packet after the last", {0x00, 0xA0, 0x40}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        ASSERT_TRUE(host.openAndSync());
        // Every packet carries the same eight bytes; only the channel bytes differ between cases.
        std::vector<Page> packets(c.channelBytes.size(), Page{0x12, 0, 0, 0x10, 0, 0, 0, 0x12});
        host.sendBurst(packets, c.channelBytes);
        const auto frames = host.runFor(2 * P());
        const bool completed = std::any_of(frames.begin(), frames.end(), [](const Received& r) {
            return isEvent(r.frame, a::EVENT_TRANSFER_TX_COMPLETED);
        });
        const long sequenceErrors =
            std::count_if(frames.begin(), frames.end(), [](const Received& r) {
                return isResponse(r.frame, a::MESG_BURST_DATA_ID,
                                  a::TRANSFER_SEQUENCE_NUMBER_ERROR);
            });
        EXPECT_EQ(completed, c.accepted);
        EXPECT_EQ(sequenceErrors, c.sequenceErrors);
        // The trainer counts only bursts that arrive whole, so a refused sequence leaves the count
        // at zero.
        EXPECT_EQ(host.sim.trainer().counters.burstsReceived, c.accepted ? 1u : 0u);

        // A well-numbered burst afterwards goes through.
        const auto again = host.burst(packetGroup(0x1000, Bytes(8, 1)));
        // Reusing the same stick checks that a refused sequence leaves nothing behind that blocks
        // the next burst.
        ASSERT_TRUE(again);
        EXPECT_TRUE(isEvent(again->frame, a::EVENT_TRANSFER_TX_COMPLETED));
    }
}

// 512 bytes make 65 packets. They start at the next slot and take 65 × 3 ms = 195 ms between the
// start and completion events.
TEST(SimulatedStick, BurstStartsInTheNextSlotAndTakesThreeMillisecondsAPacket) {
    Host host;
    ASSERT_TRUE(host.openAndSync());
    const Duration lastSlot = host.seen.back().time;
    const auto group = packetGroup(0x1000, Bytes(512, 0x5A));
    ASSERT_EQ(group.size(), 65u);
    host.sendBurst(group);
    const auto start =
        host.waitFor([](const a::Frame& f) { return isEvent(f, a::EVENT_TRANSFER_TX_START); }, 2s);
    const auto done = host.waitFor(
        [](const a::Frame& f) { return isEvent(f, a::EVENT_TRANSFER_TX_COMPLETED); }, 2s);
    ASSERT_TRUE(start && done);
    EXPECT_EQ(start->time, lastSlot + P());
    EXPECT_EQ(done->time - start->time, 65 * 3ms);
}

// Packets go on the air as they come in: half a burst written now and half
// much later keeps the burst waiting for the rest; an acknowledged page sent
// meanwhile is refused and not sent.
TEST(SimulatedStick, BurstPacketsGoOnAirAsTheProgramHandsThem) {
    SimConfig config;
    config.stick.burstHostSlack = 1s;  // a patient stick: the test hands slowly
    Host host(config);
    ASSERT_TRUE(host.openAndSync());
    const auto group = packetGroup(0x1000, Bytes(64, 0x5A));  // 9 packets
    // The channel bytes are made for the whole group and split with it, so the second write
    // continues the first write's numbering.
    const Bytes numbers = Host::sequence(group.size());
    host.sendBurst({group.begin(), group.begin() + 5}, {numbers.begin(), numbers.begin() + 5});
    const auto start =
        host.waitFor([](const a::Frame& f) { return isEvent(f, a::EVENT_TRANSFER_TX_START); }, 2s);
    ASSERT_TRUE(start);
    // The first five packets are on the air within 15 ms. The next 200 ms leave the burst waiting
    // for more, well inside the one-second slack.
    host.runFor(200ms);
    host.sendAcked(versionRequest());
    const auto refused = host.waitFor(
        [](const a::Frame& f) {
            return isResponse(f, a::MESG_ACKNOWLEDGED_DATA_ID, a::TRANSFER_IN_PROGRESS);
        },
        10ms);
    // The acknowledged page is refused while the burst waits and, by the counter check at the end,
    // never reaches the trainer.
    EXPECT_TRUE(refused);
    host.sendBurst({group.begin() + 5, group.end()}, {numbers.begin() + 5, numbers.end()});
    const auto done = host.waitFor(
        [](const a::Frame& f) {
            return isEvent(f, a::EVENT_TRANSFER_TX_COMPLETED) ||
                   isEvent(f, a::EVENT_TRANSFER_TX_FAILED);
        },
        2s);
    ASSERT_TRUE(done);
    EXPECT_TRUE(isEvent(done->frame, a::EVENT_TRANSFER_TX_COMPLETED));
    // The last four packets went out after the second write.
    EXPECT_EQ(done->time - start->time, 200ms + 4 * 3ms);
    EXPECT_EQ(host.sim.trainer().counters.requests, 0u);  // the refused page never went out
}

// When the burst goes on the air and whether its start is reported, per the
// stick's habit: half a burst now, the rest one and a half periods later.
TEST(SimulatedStick, BurstStartFollowsTheSticksHabit) {
    // Every habit gets the same split: 40 packets now, the other 25 at lastSlot + 1.5 P.
    struct Case {
        BurstStart habit;
        int slot;  // the burst's slot: 1 after the first half, 2 after the rest
        bool reported;
    } cases[] = {
        {BurstStart::AtSlot, 1, true},
        {BurstStart::WholeBurst, 2, true},
        {BurstStart::Never, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.habit));
        SimConfig config;
        config.stick.burstStart = c.habit;
        config.stick.burstHostSlack = 2s;  // the test hands the rest late
        Host host(config);
        ASSERT_TRUE(host.openAndSync());
        const Duration lastSlot = host.seen.back().time;
        const auto group = packetGroup(0x1000, Bytes(512, 0x5A));  // 65 packets
        const Bytes numbers = Host::sequence(group.size());
        // More than the stick buffers ahead of the air: a stick that waits
        // for the whole burst takes all of it.
        host.sendBurst({group.begin(), group.begin() + 40},
                       {numbers.begin(), numbers.begin() + 40});
        // Half a period is about 485 ms, far more than the 40 × 3 ms = 120 ms the first part needs
        // on the air, so a stick that starts at the slot runs dry and waits.
        host.runUntil(lastSlot + P() + P() / 2);
        host.sendBurst({group.begin() + 40, group.end()}, {numbers.begin() + 40, numbers.end()});
        const auto done = host.waitFor(
            [](const a::Frame& f) {
                return isEvent(f, a::EVENT_TRANSFER_TX_COMPLETED) ||
                       isEvent(f, a::EVENT_TRANSFER_TX_FAILED);
            },
            3s);
        ASSERT_TRUE(done);
        EXPECT_TRUE(isEvent(done->frame, a::EVENT_TRANSFER_TX_COMPLETED));
        // AtSlot and Never put the burst on the air at lastSlot + P. WholeBurst waits for all 65
        // packets, which are complete only after that slot, so it starts one period later.
        const Duration onAir = lastSlot + c.slot * P();
        std::vector<Duration> starts;
        for (const auto& r : host.seen) {
            if (isEvent(r.frame, a::EVENT_TRANSFER_TX_START)) {
                starts.push_back(r.time);
            }
        }
        // Never keeps the same timing as AtSlot but reports no start event at all.
        EXPECT_EQ(starts, c.reported ? std::vector<Duration>{onAir} : std::vector<Duration>{});
        if (c.slot == 2) {
            // A burst sent whole finishes 65 × 3 ms = 195 ms after it goes on the air.
            EXPECT_EQ(done->time, onAir + 65 * 3ms);
        } else {
            // 40 packets on the air, then the rest as it came.
            EXPECT_EQ(done->time, lastSlot + P() + P() / 2 + 25 * 3ms);
        }
        // No habit fails the burst, because the late packets arrive within the 2 s slack.
        EXPECT_EQ(host.sim.trainer().counters.burstsFailed, 0u);
    }
}

// The trainer vanishes at 5 s. Sixty seconds cover the missed periods, the 37.5 s search and the
// close.
TEST(SimulatedStick, MissedMessagesGiveRxFailThenSearchThenSearchTimeout) {
    SimConfig config;
    config.faults.disappear = When::atTime(5s);
    Host host(config);
    ASSERT_TRUE(host.openAndSync());
    const auto frames = host.runFor(60s);
    std::vector<std::uint8_t> events;
    Duration lastPage{}, dropTime{}, timeoutTime{};
    for (const auto& r : frames) {
        if (isPage(r.frame, a::MESG_BROADCAST_DATA_ID)) {
            lastPage = r.time;
        } else if (isAnyEvent(r.frame)) {
            events.push_back(r.frame.payload[2]);
            if (r.frame.payload[2] == a::EVENT_RX_FAIL_GO_TO_SEARCH) {
                dropTime = r.time;
            }
            if (r.frame.payload[2] == a::EVENT_RX_SEARCH_TIMEOUT) {
                timeoutTime = r.time;
            }
        }
    }
    // Below 2 Hz the fourth missed message drops the channel to search.
    const std::vector<std::uint8_t> expected = {
        a::EVENT_RX_FAIL,           a::EVENT_RX_FAIL,
        a::EVENT_RX_FAIL,           a::EVENT_RX_FAIL_GO_TO_SEARCH,
        a::EVENT_RX_SEARCH_TIMEOUT, a::EVENT_CHANNEL_CLOSED};
    EXPECT_EQ(events, expected);
    EXPECT_LT(lastPage, 5s);
    // The drop event comes 4 × P, about 3.88 s, after the last page.
    EXPECT_EQ(dropTime - lastPage, 4 * P());
    // The search timeout runs from the drop: 15 × 2.5 s = 37.5 s.
    EXPECT_EQ(timeoutTime - dropTime, 15 * 2500ms);
}

// The trainer's device number differs from the channel's, so the search never succeeds and the
// queued acknowledged send cannot go out.
TEST(SimulatedStick, PendingSendFailsWhenTheChannelCloses) {
    SimConfig config;
    config.trainer.deviceNumber = 99;  // never found
    Host host(config);
    ASSERT_TRUE(host.openChannel());
    host.sendAcked(versionRequest());
    const auto frames = host.runFor(40s);
    // Exactly three frames come in 40 s, and the send's failure comes ahead of the search timeout
    // and the close.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(isEvent(frames[0].frame, a::EVENT_TRANSFER_TX_FAILED));
    EXPECT_TRUE(isEvent(frames[1].frame, a::EVENT_RX_SEARCH_TIMEOUT));
    EXPECT_TRUE(isEvent(frames[2].frame, a::EVENT_CHANNEL_CLOSED));
}

// Period 8192 is 8192 / 32768 s = 250 ms, so 1 s + 1 ms holds four EVENT_TX reports and nothing
// else.
TEST(SimulatedStick, MasterChannelReportsEventTxEachPeriod) {
    Host host;
    ChannelSetup setup;
    setup.type = a::CHANNEL_TYPE_MASTER;
    setup.period = 8192;
    ASSERT_TRUE(host.openChannel(setup));
    const auto frames = host.runFor(1s + 1ms);
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& r : frames) {
        EXPECT_TRUE(isEvent(r.frame, a::EVENT_TX));
    }
}

// Both requests go out back to back and are answered within 1 ms, in the order asked.
TEST(SimulatedStick, AnswersCapabilitiesAndChannelStatusRequests) {
    Host host;
    ASSERT_TRUE(host.openAndSync());
    host.send(a::MESG_REQUEST_ID, {0, 0x54});
    host.send(a::MESG_REQUEST_ID, {0, 0x52});
    const auto frames = host.runFor(1ms);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].frame.id, 0x54);
    EXPECT_EQ(frames[0].frame.payload[0], 8);                 // channels
    EXPECT_EQ(frames[1].frame, (a::Frame{0x52, {0, 0x03}}));  // tracking, slave, network 0
}

// Whatever the program sends, the stick neither crashes nor reads out of
// bounds (run under the sanitizers), and it still answers a reset afterwards.
TEST(SimulatedStick, SurvivesArbitraryBytesFromTheProgram) {
    // The stick is driven directly, without a host: each chunk goes to its byte handler and its
    // output is drained and dropped.
    SimConfig config;
    SimulatedStick stick(config);
    // A fixed seed gives the same 20000 rounds on every run, so a failure can be replayed.
    std::mt19937 rng(1234);
    Duration t{};
    const std::uint8_t ids[] = {0x4A, 0x46, 0x42, 0x41, 0x51, 0x43, 0x44, 0x45,
                                0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x99};
    for (int i = 0; i < 20000; ++i) {
        Bytes chunk;
        // One chunk in three is raw bytes of length 0 to 39. The rest are well-formed frames with
        // an id from the list and up to 11 payload bytes.
        if (rng() % 3 == 0) {
            chunk.resize(rng() % 40);
            for (auto& b : chunk) {
                b = static_cast<std::uint8_t>(rng());
            }
        } else {
            Bytes payload(rng() % 12);
            for (auto& b : payload) {
                // Three payload bytes in four are 0, 1 or 2, so channel and network numbers are
                // mostly small; the fourth may take any value.
                b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
            }
            chunk = a::encodeFrame(ids[rng() % std::size(ids)], payload);
        }
        t += Duration(rng() % 50'000'000);
        stick.onHostBytes(chunk, t);
        stick.advanceTo(t + Duration(rng() % 10'000'000));
        stick.takeOutput();
    }
    // A quiet second before the reset lets pending work finish, so the last output frame is the
    // reset's startup message.
    t += 1s;
    stick.advanceTo(t);
    stick.takeOutput();
    const Bytes reset = a::encodeFrame(a::MESG_SYSTEM_RESET_ID, Bytes{0});
    stick.onHostBytes(reset, t);
    stick.advanceTo(t + 10ms);
    a::FrameDecoder decoder;
    std::vector<a::Frame> frames;
    // Only the last decoded frame is checked, because output left over from the random rounds may
    // come before it.
    decoder.feed(stick.takeOutput(), [&](const a::Frame& f) { frames.push_back(f); });
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), (a::Frame{a::MESG_STARTUP_MESG_ID, {0x20}}));
}

// A stick stays plugged in while the program closes and reopens its port.
TEST(SimulatedStick, OutlivesTheProgramClosingItsEnd) {
    Host host;
    ASSERT_TRUE(host.openAndSync());
    host.program.reset();  // ANT_Close
    // The stick runs on for ten seconds with no program attached.
    host.clock.sleepFor(10s);
    // A fresh program end on the same line reaches the same stick.
    host.program = host.line.programEnd();
    const Duration reopened = host.clock.now();
    host.send(a::MESG_SYSTEM_RESET_ID, {0});
    const auto startup =
        host.waitFor([](const a::Frame& f) { return f.id == a::MESG_STARTUP_MESG_ID; }, 1s);
    ASSERT_TRUE(startup);
    // The check allows the 3 ms startup delay plus 2 ms.
    EXPECT_LE(startup->time - reopened, 3ms + 2ms);
    EXPECT_TRUE(host.openAndSync());
    // running() shows that closing the program's end did not stop the simulator.
    EXPECT_TRUE(host.sim.running());
}

// The last byte of a frame is its checksum. Flipping bits there keeps the length intact, so the
// stick reads the whole frame and answers only with one serial-error message.
TEST(SimulatedStick, BadChecksumFromTheProgramGetsASerialError) {
    Host host;
    Bytes frame = a::encodeFrame(a::MESG_SYSTEM_RESET_ID, Bytes{0});
    frame.back() ^= 0x55;
    host.sendRaw(frame);
    const auto frames = host.runFor(10ms);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame, (a::Frame{a::MESG_SERIAL_ERROR_ID, {0x02}}));
}

// Random faults draw from the seed alone: the same seed gives the same bytes.
TEST(SimulatedStick, SameSeedGivesTheSameByteStream) {
    // Each run turns on every random fault and replays the same commands, so the fault draws
    // depend on config.seed alone.
    auto run = [](std::uint32_t seed) {
        SimConfig config;
        config.seed = seed;
        config.faults.dropFromTrainer[PageKind::Any] = Pick::share(0.3);
        config.faults.dropToTrainer[PageKind::Any] = Pick::share(0.2);
        config.faults.failAckedSends = Pick::share(0.2);
        config.faults.lineGarbage = 0.2;
        config.faults.lineCorrupt = 0.1;
        Host host(config);
        host.send(a::MESG_SYSTEM_RESET_ID, {0});
        host.runFor(10ms);
        host.send(a::MESG_NETWORK_KEY_ID, Bytes(9, 0));
        host.send(a::MESG_ASSIGN_CHANNEL_ID, {0, 0, 0});
        host.send(a::MESG_CHANNEL_ID_ID, {0, 0xD2, 0x04, 19, 1});
        host.send(a::MESG_CHANNEL_MESG_PERIOD_ID, {0, 0x46, 0x7C});
        host.send(a::MESG_CHANNEL_SEARCH_TIMEOUT_ID, {0, 15});
        host.send(a::MESG_CHANNEL_RADIO_FREQ_ID, {0, 71});
        host.send(a::MESG_OPEN_CHANNEL_ID, {0});
        // Twelve requests, three seconds apart, give the fault draws many chances to differ.
        for (int i = 0; i < 12; ++i) {
            host.runFor(3s);
            host.sendAcked(versionRequest());
        }
        host.runFor(5s);
        return host.raw();
    };
    const Bytes first = run(7);
    // A stream over 500 bytes shows the channel was active, so two nearly silent runs cannot match
    // trivially.
    EXPECT_GT(first.size(), 500u);
    EXPECT_EQ(run(7), first);
    // A different seed must change the stream, which shows that the seed reaches the fault draws.
    EXPECT_NE(run(8), first);
}

}  // namespace

// The program's reaction time does not shrink when the simulated world runs
// faster: on a sped-up clock the stick waits for the next burst packet as long
// in real time as at 1:1; a virtual or 1:1 clock keeps the configured wait.
TEST(SimulatedStick, WaitForTheNextBurstPacketIsRealTimeOnASpedUpClock) {
    const struct {
        const char* clock;
        double speed;  // 0: virtual
        Duration slack;
    } cases[] = {
        {"virtual", 0, 20ms},
        {"real time", 1.0, 20ms},
        {"50 times faster", 50.0, 1000ms},
    };
    // Each case builds a simulator on its own clock with the default configuration and reads back
    // the burst slack it settled on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        std::unique_ptr<Clock> clock;
        if (c.speed == 0) {
            clock = std::make_unique<VirtualClock>();
        } else {
            clock = std::make_unique<RealClock>(c.speed);
        }
        ant::InProcessLine line(*clock);
        sim::Simulator sim(*clock, line, sim::SimConfig{});
        // At speed 50 the slack becomes 50 × 20 ms = 1000 ms of simulated time, which is 20 ms of
        // real time; the virtual and 1:1 clocks keep 20 ms.
        EXPECT_EQ(sim.core().config().stick.burstHostSlack, c.slack);
    }
}
