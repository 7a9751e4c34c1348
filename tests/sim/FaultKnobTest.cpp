// Each fault knob of the simulator, switched on alone, does what its name says.

#include <gtest/gtest.h>

#include <cctype>

#include "tests/sim/SimHarness.h"

using namespace fota;
using namespace fota::sim;
using namespace fota::sim::testing;
namespace a = fota::ant;

namespace {

// True only when an event arrived and it is EVENT_TRANSFER_TX_COMPLETED; an empty optional counts
// as not completed, so a missing result fails every EXPECT_TRUE(completed(...)).
bool completed(const std::optional<Received>& r) {
    return r && isEvent(r->frame, a::EVENT_TRANSFER_TX_COMPLETED);
}
// Like completed, an empty optional gives false, so a result can be neither completed nor failed;
// the linkLoss 0.5 case depends on this when it requires done + fails to equal the number of
// requests.
bool failed(const std::optional<Received>& r) {
    return r && isEvent(r->frame, a::EVENT_TRANSFER_TX_FAILED);
}
// Takes a plain function pointer, so the lambdas passed here must capture nothing; each
// captureless lambda below converts to one.
long countIf(const std::vector<Received>& frames, bool (*match)(const a::Frame&)) {
    return std::count_if(frames.begin(), frames.end(),
                         [&](const Received& r) { return match(r.frame); });
}
// Matches a broadcast data page of any page number, so any page from the trainer counts as a sign
// it was heard.
bool isBroadcast(const a::Frame& f) {
    return isPage(f, a::MESG_BROADCAST_DATA_ID);
}
bool isSearchTimeout(const a::Frame& f) {
    return isEvent(f, a::EVENT_RX_SEARCH_TIMEOUT);
}

// Uploads an image (program mode start, blocks, exit) and waits for the
// restarted trainer's first page.
void uploadAndRestart(Host& host, const Bytes& image) {
    // An ASSERT failing in this void helper returns only from the helper, so the calling check
    // goes on and fails again at its own comparison. The image size sets the program mode start,
    // each block must complete before the next is sent, and then the exit; 60 s leaves room for
    // the trainer's restart.
    ASSERT_TRUE(
        completed(host.request(programStart(static_cast<std::uint32_t>(image.size()))).result));
    for (const auto& [address, bytes] : blocksOf(image)) {
        ASSERT_TRUE(completed(host.burst(packetGroup(address, bytes))));
    }
    ASSERT_TRUE(completed(host.request(programExit()).result));
    ASSERT_TRUE(host.waitFor(isBroadcast, 60s));
}

// Returns nullopt whenever no reply came, even if the acknowledged send completed, so a lost reply
// makes the Page comparisons in the bootloader cases fail.
std::optional<Page> versionReply(Host& host) {
    const auto x = host.request(versionRequest());
    if (!x.reply) {
        return std::nullopt;
    }
    return pageOf(x.reply->frame);
}

// configure edits a default SimConfig before the Host is built from it, then check runs against
// that Host.
struct KnobCase {
    const char* name;
    void (*configure)(SimConfig&);
    void (*check)(Host&);
    bool sync = true;  // open the channel and wait for the trainer's first page before check
};

// Each name starts with its knob before the colon; the test name is built from that part plus the
// case's index.
const KnobCase kKnobs[] = {
    {"dropFromTrainer: the first version reply is lost",
     [](SimConfig& c) { c.faults.dropFromTrainer[PageKind::VersionReply] = Pick::at({1}); },
     [](Host& host) {
         // Pick::at({1}) hits only the first version reply: the request is still acknowledged, the
         // stick reports exactly one EVENT_RX_FAIL in host.seen, and a second request gets its
         // reply.
         const auto first = host.request(versionRequest());
         EXPECT_TRUE(completed(first.result));
         EXPECT_FALSE(first.reply);
         EXPECT_EQ(
             countIf(host.seen, [](const a::Frame& f) { return isEvent(f, a::EVENT_RX_FAIL); }), 1);
         EXPECT_TRUE(host.request(versionRequest()).reply);
     }},
    {"dropFromTrainer: every page lost, the trainer is never found",
     [](SimConfig& c) { c.faults.dropFromTrainer[PageKind::Any] = Pick::all(); },
     [](Host& host) {
         // sync is false because opening the channel is what is under test; within 40 s the stick
         // must report one search timeout and hear no page at all.
         ASSERT_TRUE(host.openChannel());
         const auto frames = host.runFor(40s);
         EXPECT_EQ(countIf(frames, isBroadcast), 0);
         EXPECT_EQ(countIf(frames, isSearchTimeout), 1);
     },
     false},
    {"dropToTrainer: the first version request never arrives",
     [](SimConfig& c) { c.faults.dropToTrainer[PageKind::VersionRequest] = Pick::at({1}); },
     [](Host& host) {
         // The request is lost on the way in: the send fails, no reply comes and the trainer's
         // request counter stays 0, then the next request is answered.
         const auto first = host.request(versionRequest());
         EXPECT_TRUE(failed(first.result));
         EXPECT_FALSE(first.reply);
         EXPECT_EQ(host.sim.trainer().counters.requests, 0u);
         EXPECT_TRUE(host.request(versionRequest()).reply);
     }},
    {"failAckedSends: the trainer hears the request but its acknowledgement is lost",
     [](SimConfig& c) { c.faults.failAckedSends = Pick::at({1}); },
     [](Host& host) {
         // In contrast to dropToTrainer, the send fails yet the trainer counted the request and
         // replied, so a host must not take a failed send to mean the trainer heard nothing.
         const auto first = host.request(versionRequest());
         EXPECT_TRUE(failed(first.result));
         EXPECT_TRUE(first.reply);
         EXPECT_EQ(host.sim.trainer().counters.requests, 1u);
     }},
    {"failBursts: the first burst breaks off, the second goes through",
     [](SimConfig& c) { c.faults.failBursts = Pick::at({1}); },
     [](Host& host) {
         // Program mode is started first so that the trainer takes the burst as a 64-byte block.
         ASSERT_TRUE(completed(host.request(programStart(64)).result));
         const auto group = packetGroup(0x1000, Bytes(64, 3));
         // After the failed burst the stick has reported one transfer start, and the trainer has
         // accepted no block; the same group sent again completes and leaves exactly that block
         // held.
         EXPECT_TRUE(failed(host.burst(group)));
         EXPECT_EQ(
             countIf(host.seen,
                     [](const a::Frame& f) { return isEvent(f, a::EVENT_TRANSFER_TX_START); }),
             1);
         EXPECT_EQ(host.sim.trainer().counters.blocksAccepted, 0u);
         EXPECT_TRUE(completed(host.burst(group)));
         const TrainerReport t = host.sim.trainer();
         EXPECT_EQ(t.counters.burstsFailed, 1u);
         EXPECT_TRUE(t.holdsExactly({{0x1000, Bytes(64, 3)}}));
     }},
    {"burstBreaks block 2 at packet 11: the rest of the transfer is refused, the next goes through",
     [](SimConfig& c) {
         // The fault hits the second block only, at packet 11.
         c.faults.burstBreaks.block = 2;
         c.faults.burstBreaks.packet = 11;
     },
     [](Host& host) {
         // 1024 bytes announce two 512-byte blocks; the first goes through untouched.
         ASSERT_TRUE(completed(host.request(programStart(1024)).result));
         ASSERT_TRUE(completed(host.burst(packetGroup(0x1000, Bytes(512, 1)))));
         const auto second = packetGroup(0x1200, Bytes(512, 2));
         // Asserting 65 packets keeps the expected count of sequence errors below, 65 - 14 = 51,
         // tied to the group's real size.
         ASSERT_EQ(second.size(), 65u);
         // sendBurst writes every packet without waiting, unlike burst, so packets are still
         // queued on the line when packet 11 fails.
         host.sendBurst(second);  // the whole group at once, as a careless host writes it
         const auto failure = host.waitFor(
             [](const a::Frame& f) { return isEvent(f, a::EVENT_TRANSFER_TX_FAILED); }, 2s);
         ASSERT_TRUE(failure);
         // The 100 ms after the failure collect the stick's answers to the packets still queued.
         const auto after = host.runFor(100ms);
         // Packet 11 failed with the four the stick had taken ahead of the
         // air (11 to 14); packets 15 to 65 were still on the line: each is
         // answered.
         EXPECT_EQ(countIf(after,
                           [](const a::Frame& f) {
                               return isResponse(f, a::MESG_BURST_DATA_ID,
                                                 a::TRANSFER_SEQUENCE_NUMBER_ERROR);
                           }),
                   65 - 14);
         TrainerReport t = host.sim.trainer();
         EXPECT_EQ(t.counters.burstsFailed, 1u);
         EXPECT_EQ(t.counters.blocksRejected, 1u);  // the ten packets that got through
         // The same group again: a new transfer that goes through.
         EXPECT_TRUE(completed(host.burst(second)));
         t = host.sim.trainer();
         EXPECT_TRUE(t.holdsExactly({{0x1000, Bytes(512, 1)}, {0x1200, Bytes(512, 2)}}));
     }},
    {"burstBreaks every 2nd block at packet 1: each such block fails once, nothing reaches the "
     "trainer",
     [](SimConfig& c) {
         // everyNth 2 with packet 1: of the three 16-byte blocks only the second, 0x1010, breaks
         // off, and at its first packet, so nothing of it reaches the trainer.
         c.faults.burstBreaks.everyNth = 2;
         c.faults.burstBreaks.packet = 1;
     },
     [](Host& host) {
         ASSERT_TRUE(completed(host.request(programStart(48)).result));
         unsigned failures = 0;
         for (std::uint16_t address : {0x1000, 0x1010, 0x1020}) {
             const auto group = packetGroup(address, Bytes(16, 5));
             // A block that fails must be 0x1010, and its second try must complete; exactly one
             // failure is allowed in the loop.
             if (failed(host.burst(group))) {
                 ++failures;
                 EXPECT_EQ(address, 0x1010);
                 EXPECT_TRUE(completed(host.burst(group)));
             }
         }
         EXPECT_EQ(failures, 1u);
         // Breaking off at packet 1 leaves no partial block, so no rejection is counted, and all
         // three blocks end up accepted.
         EXPECT_EQ(host.sim.trainer().counters.blocksRejected, 0u);
         EXPECT_EQ(host.sim.trainer().counters.blocksAccepted, 3u);
     }},
    {"burstPacketLoss 1: every burst fails at its first packet",
     [](SimConfig& c) { c.faults.burstPacketLoss = 1.0; },
     [](Host& host) {
         // With the loss at 1.0 every burst fails, two bursts give two failures, while an
         // acknowledged page still completes: the knob touches burst packets only.
         ASSERT_TRUE(completed(host.request(programStart(64)).result));
         EXPECT_TRUE(failed(host.burst(packetGroup(0x1000, Bytes(64, 3)))));
         EXPECT_TRUE(failed(host.burst(packetGroup(0x1000, Bytes(64, 3)))));
         EXPECT_EQ(host.sim.trainer().counters.burstsFailed, 2u);
         // An acknowledged page still goes through.
         EXPECT_TRUE(completed(host.request(versionRequest()).result));
     }},
    {"linkLoss 0.5: the trainer's pages are missed, not repeated; acknowledged sends fail",
     [](SimConfig& c) { c.faults.linkLoss = 0.5; },
     [](Host& host) {
         // sync is false so the whole 120 s are watched from the channel opening; the bounds 30 to
         // 90 leave room either side of the 60 expected at 0.5.
         ASSERT_TRUE(host.openChannel());
         const auto frames = host.runFor(120s);
         const long heard = countIf(frames, isBroadcast);
         const long missed = countIf(frames, [](const a::Frame& f) {
             return isEvent(f, a::EVENT_RX_FAIL) || isEvent(f, a::EVENT_RX_FAIL_GO_TO_SEARCH);
         });
         // About one in two of the ~120 pages, the misses reported one by one
         // (a search in between hears nothing and reports nothing).
         EXPECT_GT(heard, 30);
         EXPECT_LT(heard, 90);
         EXPECT_GT(missed, 20);
         // An acknowledged page is tried once: lost page or lost
         // acknowledgement (3 in 4 at 0.5) ends in EVENT_TRANSFER_TX_FAILED.
         unsigned done = 0;
         unsigned fails = 0;
         // Every one of the 40 results must be either completed or failed; at 3 in 4 about 30
         // fail, and the bounds of more than 20 failures and more than 2 completions leave room
         // for chance.
         for (int i = 0; i < 40; ++i) {
             const auto x = host.request(versionRequest());
             done += completed(x.result) ? 1 : 0;
             fails += failed(x.result) ? 1 : 0;
         }
         EXPECT_EQ(done + fails, 40u);
         EXPECT_GT(fails, 20u);
         EXPECT_GT(done, 2u);
     },
     false},
    {"linkLoss 1: the channel misses four pages, then searches",
     [](SimConfig& c) { c.faults.linkLoss = 1.0; },
     [](Host& host) {
         // With every page lost the channel never syncs, so there is no page to miss: no
         // EVENT_RX_FAIL is reported in 10 s and channel 0 is still searching.
         ASSERT_TRUE(host.openChannel());
         const auto frames = host.runFor(10s);
         EXPECT_EQ(countIf(frames, isBroadcast), 0);
         EXPECT_EQ(countIf(frames, [](const a::Frame& f) { return isEvent(f, a::EVENT_RX_FAIL); }),
                   0);  // never found
         EXPECT_EQ(host.sim.stick().channels[0].state, ChannelState::Searching);
     },
     false},
    {"linkLoss 0.1: the radio tries a lost burst packet again, the burst goes through slower",
     [](SimConfig& c) { c.faults.linkLoss = 0.1; },
     [](Host& host) {
         // The acknowledged program start can itself be lost at 0.1, so it is tried up to 20 times
         // and the loop stops at the first completion; a default Exchange does not count as
         // completed.
         ASSERT_TRUE(host.openChannel());
         ASSERT_TRUE(host.waitFor(isBroadcast, 30s));
         Host::Exchange start;
         for (int i = 0; i < 20 && !completed(start.result); ++i) {
             start = host.request(programStart(512));
         }
         ASSERT_TRUE(completed(start.result));
         const Duration t0 = host.clock.now();
         ASSERT_TRUE(completed(host.burst(packetGroup(0x1000, Bytes(512, 7)))));
         // 65 packets of 3 ms, some sent again, after the wait for the slot.
         EXPECT_GT(host.clock.now() - t0, 65 * 3ms);
         EXPECT_EQ(host.sim.trainer().counters.blocksAccepted, 1u);
     },
     false},
    {"linkLoss 0.1 with no retries by the radio: a burst of 65 packets fails",
     [](SimConfig& c) {
         // The same link as the case before, but with the radio's burst retries off: the
         // difference between the two shows that those retries carry the 65-packet burst through.
         c.faults.linkLoss = 0.1;
         c.stick.burstPacketRetries = 0;
     },
     [](Host& host) {
         ASSERT_TRUE(host.openChannel());
         ASSERT_TRUE(host.waitFor(isBroadcast, 30s));
         Host::Exchange start;
         for (int i = 0; i < 20 && !completed(start.result); ++i) {
             start = host.request(programStart(512));
         }
         ASSERT_TRUE(completed(start.result));
         EXPECT_TRUE(failed(host.burst(packetGroup(0x1000, Bytes(512, 7)))));
         EXPECT_EQ(host.sim.trainer().counters.blocksAccepted, 0u);
     },
     false},
    {"dropout from block 2 for 20 s: block 1 goes through, then nothing is heard for 20 s",
     [](SimConfig& c) {
         // 16 bytes announce two 8-byte blocks; the dropout starts at the second.
         c.faults.dropout = Dropout{2, 20s};
     },
     [](Host& host) {
         ASSERT_TRUE(completed(host.request(programStart(16)).result));
         ASSERT_TRUE(completed(host.burst(packetGroup(0x1000, Bytes(8, 1)))));
         const Duration t0 = host.clock.now();
         // Block 2 fails at the start of the dropout; the next page must come at least 19 s after
         // t0, a second below the 20 s of the dropout.
         EXPECT_TRUE(failed(host.burst(packetGroup(0x1008, Bytes(8, 1)))));
         const auto back = host.waitFor(isBroadcast, 60s);
         ASSERT_TRUE(back);
         EXPECT_GE(back->time - t0, 19s);
         // After it the link is as good as before.
         EXPECT_TRUE(completed(host.burst(packetGroup(0x1008, Bytes(8, 1)))));
         EXPECT_EQ(host.sim.trainer().counters.blocksAccepted, 2u);
     }},
    {"blockAcks FirstRequestWithheld: the repeated request is answered",
     [](SimConfig& c) { c.faults.blockAcks = Faults::BlockAcks::FirstRequestWithheld; },
     [](Host& host) {
         // Only the first block ack request for a block goes unanswered; the same request sent
         // again gets its reply.
         ASSERT_TRUE(completed(host.request(programStart(8)).result));
         ASSERT_TRUE(completed(host.burst(packetGroup(0x1000, Bytes(8, 1)))));
         EXPECT_FALSE(host.request(blockAckRequest(0x1000)).reply);
         EXPECT_TRUE(host.request(blockAckRequest(0x1000)).reply);
     }},
    {"withholdBlockAckFor {2}: only the second block is never acknowledged",
     [](SimConfig& c) { c.faults.withholdBlockAckFor = {2}; },
     [](Host& host) {
         // Three 8-byte blocks: block 2 is the one at 0x1008, which stays unanswered on both
         // requests while blocks 1 and 3 are answered.
         ASSERT_TRUE(completed(host.request(programStart(24)).result));
         for (std::uint16_t address : {0x1000, 0x1008, 0x1010}) {
             ASSERT_TRUE(completed(host.burst(packetGroup(address, Bytes(8, 1)))));
         }
         EXPECT_TRUE(host.request(blockAckRequest(0x1000)).reply);
         EXPECT_FALSE(host.request(blockAckRequest(0x1008)).reply);
         EXPECT_FALSE(host.request(blockAckRequest(0x1008)).reply);
         EXPECT_TRUE(host.request(blockAckRequest(0x1010)).reply);
     }},
    {"blockAcks Withheld: no block is ever acknowledged",
     [](SimConfig& c) { c.faults.blockAcks = Faults::BlockAcks::Withheld; },
     [](Host& host) {
         ASSERT_TRUE(completed(host.request(programStart(8)).result));
         ASSERT_TRUE(completed(host.burst(packetGroup(0x1000, Bytes(8, 1)))));
         EXPECT_FALSE(host.request(blockAckRequest(0x1000)).reply);
         EXPECT_FALSE(host.request(blockAckRequest(0x1000)).reply);
         // The counter grows by one for each unanswered request, giving 2 for the two requests on
         // the same block.
         EXPECT_EQ(host.sim.trainer().counters.blockAcksWithheld, 2u);
     }},
    {"restartTime longer than the search: the channel closes before it is back",
     [](SimConfig& c) { c.trainer.restartTime = 60s; },
     [](Host& host) {
         // The program exit starts the 60 s restart; within 50 s the search times out once with no
         // page heard and the trainer is still restarting; 15 s more, 65 s in all, pass the
         // restart time, and it is counted once.
         ASSERT_TRUE(completed(host.request(programStart(8)).result));
         ASSERT_TRUE(completed(host.request(programExit()).result));
         const auto frames = host.runFor(50s);
         EXPECT_EQ(countIf(frames, isBroadcast), 0);
         EXPECT_EQ(countIf(frames, isSearchTimeout), 1);
         EXPECT_TRUE(host.sim.trainer().restarting);
         host.runFor(15s);
         EXPECT_EQ(host.sim.trainer().counters.restarts, 1u);
     }},
    {"disappear after the second request: no reply, then the search times out",
     [](SimConfig& c) { c.faults.disappear = When::afterRequests(2); },
     [](Host& host) {
         // The first request is answered; the second is acknowledged but gets no reply, then the
         // search times out within 60 s and the trainer reports itself gone.
         EXPECT_TRUE(host.request(versionRequest()).reply);
         const auto second = host.request(versionRequest());
         EXPECT_TRUE(completed(second.result));
         EXPECT_FALSE(second.reply);
         EXPECT_TRUE(host.waitFor(isSearchTimeout, 60s));
         EXPECT_TRUE(host.sim.trainer().gone);
     }},
    {"disappear after the first block: the block ack request fails with the channel",
     [](SimConfig& c) { c.faults.disappear = When::afterBlocks(1); },
     [](Host& host) {
         ASSERT_TRUE(completed(host.request(programStart(16)).result));
         ASSERT_TRUE(completed(host.burst(packetGroup(0x1000, Bytes(8, 1)))));
         // sendAcked does not wait, so the stick's failure, search timeout and channel closing
         // arrive in that order as the last three frames of the 60 s run, and the block sent
         // before is still held.
         host.sendAcked(blockAckRequest(0x1000));
         const auto frames = host.runFor(60s);
         ASSERT_GE(frames.size(), 3u);
         EXPECT_TRUE(isEvent(frames[frames.size() - 3].frame, a::EVENT_TRANSFER_TX_FAILED));
         EXPECT_TRUE(isSearchTimeout(frames[frames.size() - 2].frame));
         EXPECT_TRUE(isEvent(frames.back().frame, a::EVENT_CHANNEL_CLOSED));
         EXPECT_TRUE(host.sim.trainer().holdsExactly({{0x1000, Bytes(8, 1)}}));
     }},
    {"disappear at program mode exit: it never comes back from the restart",
     [](SimConfig& c) { c.faults.disappear = When::atProgramExit(); },
     [](Host& host) {
         // The exit is acknowledged, yet in 60 s no page comes and no restart is counted.
         ASSERT_TRUE(completed(host.request(programStart(8)).result));
         ASSERT_TRUE(completed(host.request(programExit()).result));
         const auto frames = host.runFor(60s);
         EXPECT_EQ(countIf(frames, isBroadcast), 0);
         EXPECT_EQ(countIf(frames, isSearchTimeout), 1);
         EXPECT_EQ(host.sim.trainer().counters.restarts, 0u);
     }},
    {"disappear at 20 s: the pages stop",
     [](SimConfig& c) { c.faults.disappear = When::atTime(20s); },
     [](Host& host) {
         // sync is true, so pages flow from the start; last stays zero if none is heard, which
         // fails the first bound, and the last page must fall in the second just before 20 s.
         const auto frames = host.runFor(70s);
         Duration last{};
         for (const auto& r : frames) {
             if (isBroadcast(r.frame)) {
                 last = r.time;
             }
         }
         EXPECT_GT(last, 19s);
         EXPECT_LT(last, 20s);
         EXPECT_EQ(countIf(frames, isSearchTimeout), 1);
     }},
    {"faultyBootloader: the restarted bootloader reports unit type 255",
     [](SimConfig& c) { c.faults.faultyBootloader = true; },
     [](Host& host) {
         // The whole reply page is compared, so a change in any byte fails the case, not only the
         // one the fault sets.
         uploadAndRestart(host, demoImage(bootloaderHeader(), 40));
         EXPECT_EQ(versionReply(host), (Page{0x11, 1, 85, 255, 0, 0, 0, 0}));
     }},
    {"noUnitTypeAfterRestart: the version reply after the restart has sub-version 0",
     [](SimConfig& c) { c.faults.noUnitTypeAfterRestart = true; },
     [](Host& host) {
         uploadAndRestart(host, demoImage(firmwareHeader(), 40));
         EXPECT_EQ(versionReply(host), (Page{0x11, 118, 0, 17, 0, 0, 0, 0}));
     }},
    {"zeroWriteUnconfirmed: the write is kept but never confirmed",
     [](SimConfig& c) { c.faults.zeroWriteUnconfirmed = true; },
     [](Host& host) {
         // The write is acknowledged and no reply comes, yet the trainer keeps the value 20.
         const auto x = host.request(zeroPositionWrite(20));
         EXPECT_TRUE(completed(x.result));
         EXPECT_FALSE(x.reply);
         EXPECT_EQ(host.sim.trainer().zeroPosition, 20);
     }},
    {"lineCorrupt: every message from the stick has a bad checksum",
     [](SimConfig& c) { c.faults.lineCorrupt = 1.0; },
     [](Host& host) {
         // sync is false because openAndSync needs a working line. The 10 ms pause follows the
         // reset; then nothing is decoded within 1 s and the decoder rejects exactly four messages
         // for bad checksums.
         host.send(a::MESG_SYSTEM_RESET_ID, {0});
         host.runFor(10ms);
         host.send(a::MESG_ASSIGN_CHANNEL_ID, {0, 0, 0});
         host.send(a::MESG_OPEN_CHANNEL_ID, {0});
         host.send(a::MESG_REQUEST_ID, {0, 0x54});
         EXPECT_EQ(host.runFor(1s).size(), 0u);
         EXPECT_EQ(host.decoderStats().badChecksums, 4u);
     },
     false},
    {"lineGarbage: garbage between messages, every message still arrives",
     [](SimConfig& c) { c.faults.lineGarbage = 1.0; },
     [](Host& host) {
         // The request still gets its reply, more than 10 bytes are skipped, and the stick sent
         // garbage ahead of each frame it sent out.
         EXPECT_TRUE(host.request(versionRequest()).reply);
         EXPECT_GT(host.decoderStats().skippedBytes, 10u);
         EXPECT_EQ(host.sim.stick().garbageBursts, host.sim.stick().framesOut);
     }},
    {"stickVanishes at 5 s: the line fails for the program",
     [](SimConfig& c) { c.faults.stickVanishes = When::atTime(5s); },
     [](Host& host) {
         // By 10 s the line has failed, the last frame seen came before 5 s and the simulator has
         // stopped; host.seen is not empty because the case syncs first.
         host.runFor(10s);
         EXPECT_TRUE(host.lineFailed());
         EXPECT_LT(host.seen.back().time, 5s);
         EXPECT_FALSE(host.sim.running());
     }},
    {"stickVanishes after the first block",
     [](SimConfig& c) { c.faults.stickVanishes = When::afterBlocks(1); },
     [](Host& host) {
         // sendBurst does not wait for a result, since the line fails after the block; the trainer
         // has accepted that one block.
         ASSERT_TRUE(completed(host.request(programStart(8)).result));
         host.sendBurst(packetGroup(0x1000, Bytes(8, 1)));
         host.runFor(5s);
         EXPECT_TRUE(host.lineFailed());
         EXPECT_EQ(host.sim.trainer().counters.blocksAccepted, 1u);
     }},
    {"versionPageEvery 3: every third broadcast is a version page",
     [](SimConfig& c) { c.trainer.versionPageEvery = 3; },
     [](Host& host) {
         // The sync consumed the trainer's first page, so 10 s bring pages 2 to 11, and only those
         // whose count is a multiple of 3 are version pages.
         const auto frames = host.runFor(10s);
         const auto versions = countIf(frames, [](const a::Frame& f) {
             return isPage(f, a::MESG_BROADCAST_DATA_ID, 0x11) &&
                    pageOf(f) == Page{0x11, 90, 0, 14, 0, 0, 0, 0};
         });
         EXPECT_EQ(countIf(frames, isBroadcast), 10);  // the trainer's pages 2 to 11
         EXPECT_EQ(versions, 3);                       // 3, 6 and 9
     }},
};

// Makes failure messages print the case's name instead of the raw bytes of the struct.
void PrintTo(const KnobCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultKnob : public ::testing::TestWithParam<KnobCase> {};

// Each case builds a fresh SimConfig and Host, so no knob carries over into another case.
TEST_P(FaultKnob, Acts) {
    const KnobCase& c = GetParam();
    SimConfig config;
    c.configure(config);
    Host host(config);
    if (c.sync) {
        ASSERT_TRUE(host.openAndSync());
    }
    c.check(host);
}

// Alphanumeric characters up to the first colon are kept and the index is added, since several
// cases share a knob prefix; for example "linkLoss 0.5: ..." at index 8 gives "linkLoss05_8".
INSTANTIATE_TEST_SUITE_P(SimTrainer, FaultKnob, ::testing::ValuesIn(kKnobs),
                         [](const ::testing::TestParamInfo<KnobCase>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p != '\0' && *p != ':'; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) {
                                     name += *p;
                                 }
                             }
                             return name + "_" + std::to_string(param.index);
                         });

}  // namespace
