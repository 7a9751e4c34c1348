/*
 * Runs one trainer upgrade over ANT on a worker thread of the link's clock. Execute reads the
 * firmware version and unit type, selects and loads an image, judges the radio link, enters
 * programming mode, sends the image as bursts of 8-byte packets with a block acknowledgement after
 * each, exits programming mode, waits for the restart and reads the version again; one pass
 * handles the bootloader, a later pass the firmware. Each transaction sends a page, then polls
 * flags on the shared TFOTALink that the channel event handler sets or clears. A stop from
 * Terminate or AbortUpgrade makes the next Pause, Poll or send throw Stopped, which Run catches.
 */
#include "engine/FOTAComponent.h"

#include <cmath>

#include <algorithm>
#include <exception>
#include <string>

#include "antlink/ANTCommands.h"
#include "image/ImageStore.h"
#include "log/EventLog.h"
#include "platform/MakerInfo.h"
#include "platform/TimerPeriod.h"
#include "protocol/FotaPages.h"

namespace fota {

namespace {

// Thrown by a pause that a stop request ended: the body unwinds at once,
// without another line or page.
struct Stopped {};

// Every page and burst goes out on this one channel.
constexpr std::uint8_t kChannel = 0;

}  // namespace

const char* StateName(TProgrammingStateFota s) {
    // Indexed by the enum's value, so the order must follow TProgrammingStateFota's declaration.
    static const char* const names[] = {"psfBeforeStart",
                                        "psfStart",
                                        "psfProgrammingBoot",
                                        "psfProgrammingFirmware",
                                        "psfEnd",
                                        "psfError",
                                        "psfAlreadyUpdated",
                                        "psfErrorFirmwareImage",
                                        "psfFinishOK",
                                        "psfWaitignConnection",
                                        "psfUpgradeNotPossible",
                                        "psfZeroPositionError",
                                        "psf64MicroBlock",
                                        "psfNoNewFirmwareFound"};
    // A value past the table, such as a state added without a name, yields "unknown" instead of
    // reading out of bounds.
    return s < std::size(names) ? names[s] : "unknown";
}

TFOTAThread::TFOTAThread(TFOTALink& AForm) : FMainForm(&AForm) {
    SetState(psfBeforeStart);
}

TFOTAThread::~TFOTAThread() {
    // Joins the worker, so destroying a running thread blocks until Execute returns; with no
    // worker it returns at once.
    WaitFor();
}

void TFOTAThread::Start() {
    if (FThread) {
        return;
    }
    // A second Start while a worker exists does nothing. The stop token passed in is not used;
    // stopping goes through FStop.
    FThread = std::make_unique<ClockThread>(*FMainForm->clock, "FotaProgrammingThread",
                                            [this](std::stop_token) { Run(); });
}

void TLinkFigures::Clear() {
    heard = 0;
    missed = 0;
    groupsSentAgain = 0;
    burstsFailed = 0;
    sends = 0;
    sendsFailed = 0;
    transferBegun = false;
    restarting = false;
}

std::uint32_t TLinkFigures::PercentHeard() const {
    const std::uint64_t total = Total();
    // The 64-bit product keeps 100 * heard from overflowing; the division truncates, so 199 heard
    // of 200 gives 99, not 100.
    return total == 0 ? 0 : static_cast<std::uint32_t>(100 * std::uint64_t{heard} / total);
}

std::string TLinkFigures::Text() const {
    std::string s = "Radio link: " + std::to_string(heard) + " of " + std::to_string(Total()) +
                    " messages heard (" + std::to_string(PercentHeard()) + " %)";
    // Once the transfer has begun the count is shown even when it is zero; failed bursts appear
    // only when there are any.
    if (transferBegun) {
        const std::uint32_t again = groupsSentAgain;
        s += ", " + std::to_string(again) + (again == 1 ? " group" : " groups") + " sent again";
    }
    if (const std::uint32_t failed = burstsFailed; failed != 0) {
        s += ", " + std::to_string(failed) + (failed == 1 ? " burst" : " bursts") + " failed";
    }
    return s;
}

// Log-likelihood ratio of a poor link against a good one: positive values favour poor. With
// goodLoss 0.1 and poorLoss 0.3, each missed message adds ln 3 ≈ 1.10 and each heard one
// ln(0.7/0.9) ≈ −0.25. goodLoss and poorLoss must lie strictly between 0 and 1 for every logarithm
// to be finite.
double LinkEvidence(std::uint32_t heard, std::uint32_t missed, std::uint32_t sends,
                    std::uint32_t sendsFailed, const TLinkRule& rule) {
    const double p0 = rule.goodLoss;
    const double p1 = rule.poorLoss;
    const double q0 =
        1 - (1 - p0) * (1 - p0);  // a send fails: the page or its acknowledgement lost
    const double q1 = 1 - (1 - p1) * (1 - p1);
    // Clamping keeps sends - failed from wrapping below zero when more failures than sends were
    // counted.
    const std::uint32_t failed = std::min(sendsFailed, sends);
    return missed * std::log(p1 / p0) + heard * std::log((1 - p1) / (1 - p0)) +
           failed * std::log(q1 / q0) + (sends - failed) * std::log((1 - q1) / (1 - q0));
}

TLinkVerdict JudgeLink(std::uint32_t heard, std::uint32_t missed, std::uint32_t sends,
                       std::uint32_t sendsFailed, bool lastLook, const TLinkRule& rule) {
    // The shortcut needs both no loss and at least leastClean messages heard, so a link quiet so
    // far is not yet called good.
    if (missed == 0 && sendsFailed == 0 && heard >= rule.leastClean) {
        return TLinkVerdict::Good;  // nothing lost at all: a good link does not wait
    }
    const double evidence = LinkEvidence(heard, missed, sends, sendsFailed, rule);
    if (evidence >= rule.poorBound) {
        return TLinkVerdict::Poor;
    }
    if (evidence <= rule.goodBound) {
        return TLinkVerdict::Good;
    }
    // On the last look the undecided band between the two bounds is split at lastBound, so the
    // wait always ends with Good or Poor.
    if (lastLook) {
        return evidence > rule.lastBound ? TLinkVerdict::Poor : TLinkVerdict::Good;
    }
    return TLinkVerdict::TooFew;
}

// Returns false only when a poor link was found and the OnWeakLink handler declined.
bool TFOTAThread::CheckLink() {
    if (FLinkJudged) {
        return true;
    }
    // Set before judging, so the later pass for the firmware after a bootloader runs through this
    // without judging or asking again.
    FLinkJudged = true;
    const TLinkFigures& f = FMainForm->linkFigures;
    if (f.Total() == 0 && f.heard == 0) {
        return true;  // nothing counts the trainer's messages (tests without a window)
    }
    // Too few messages to tell: a second at a time, at most 60 s.
    const auto judge = [&](bool lastLook) {
        return JudgeLink(f.heard, f.missed, f.sends, f.sendsFailed, lastLook, LinkRule);
    };
    // f is a reference to the live figures, so each judgement after a pause also counts messages
    // heard in the meantime. The worst case is 60 one-second pauses before the forced verdict.
    TLinkVerdict verdict = judge(false);
    for (int wait = 1; verdict == TLinkVerdict::TooFew && wait <= 60; ++wait) {
        Pause(1000);
        verdict = judge(wait == 60);
    }
    if (verdict != TLinkVerdict::Poor) {
        return true;
    }
    FWeakLinkFound = true;
    // The link sweep bench counts upgrades the check called poor by matching this line's opening
    // words exactly.
    WriteLog("Weak radio link before programming mode: " + f.Text());
    // With no handler a poor verdict is only logged and the upgrade goes on.
    if (!OnWeakLink) {
        return true;
    }
    const bool yes = OnWeakLink(*this, f);
    if (FStop.stop_requested()) {
        throw Stopped{};  // stopped while asked: nothing more
    }
    if (yes) {
        WriteLog("Weak radio link: the user starts the upgrade anyway");
        return true;
    }
    // Execute turns this into psfUpgradeNotPossible before anything is sent to the trainer.
    FWeakLinkRefused = true;
    WriteLog("Upgrade not started: the radio link is too weak; the trainer was not changed");
    return false;
}

void TFOTAThread::ReportLink(bool programming) {
    // With nothing counted there is nothing to report, and the handler is not called either.
    if (FMainForm->linkFigures.Total() == 0) {
        return;  // nothing heard or missed: no channel event handler counts (tests)
    }
    WriteLog(FMainForm->linkFigures.Text());
    // programming is true for the report just after entering programming mode and false for the
    // one at the end of Run.
    if (OnLinkReport) {
        OnLinkReport(*this, programming);
    }
}

void TFOTAThread::Run() {
    if (FStop.stop_requested()) {
        return;  // stopped before it ever ran
    }
    // The pauses between the pages and the burst packets are milliseconds.
    const FineTimerPeriod period;
    // The timer period object lives across Execute so every Pause and Poll runs at millisecond
    // resolution.
    try {
        Execute();
    } catch (const Stopped&) {
        // stopped from outside, or after an abort: nothing more to do
    } catch (const std::exception&) {
        // any other failure ends the body at once, the state left as it is
    }
    // Only Terminate sets FTerminated; after an AbortUpgrade or a normal end the final link
    // figures are still logged and reported.
    if (!FTerminated) {
        ReportLink(false);
    }
}

void TFOTAThread::Terminate() {
    FTerminated = true;
    FStop.request_stop();
    // Wakes any sleep or wait on the clock so a pause in progress returns Stopped at once instead
    // of running out.
    FMainForm->clock->notify();
}

// True after AbortUpgrade as well as after Terminate, since both request a stop.
bool TFOTAThread::Terminated() const {
    return FStop.stop_requested();
}

bool TFOTAThread::Finished() const {
    return FThread && FThread->finished();  // a worker never started has not ended
}

void TFOTAThread::WaitFor() {
    if (FThread) {
        FThread->join();
    }
}

TProgrammingStateFota TFOTAThread::GetState() const {
    std::lock_guard lock(FCS);
    return FState;
}

void TFOTAThread::SetState(TProgrammingStateFota s) {
    std::lock_guard lock(FCS);
    FState = s;
}

std::string TFOTAThread::FirmwareName() const {
    std::lock_guard lock(FNameLock);
    return FFirmwareName;
}

void TFOTAThread::AbortUpgrade(const std::string& message) {
    FFOTAError = true;
    WriteLog(message);
    // The stop makes the next Pause, Poll, burst or send throw Stopped, so the body unwinds
    // without sending anything more.
    FStop.request_stop();
}

// Marks the failure as one of the radio link before the common abort.
void TFOTAThread::AbortForRadio(const std::string& message) {
    FRadioFailure = true;
    AbortUpgrade(message);
}

// Never returns early without a stop: a stopped sleep throws instead of returning.
void TFOTAThread::Pause(std::int64_t ms) {
    if (FMainForm->clock->sleepFor(std::chrono::milliseconds(ms), FStop.get_token()) ==
        WaitResult::Stopped) {
        throw Stopped{};
    }
}

void TFOTAThread::Poll(std::int64_t ms, const std::function<bool()>& done) {
    Clock& clock = *FMainForm->clock;
    const auto limit = std::chrono::milliseconds(ms);
    // On the grid the full limit is always slept and done is not consulted, so a reply is seen
    // only at the next 500 ms step; otherwise the wait ends as soon as done holds.
    const WaitResult r = FMainForm->pollOnGrid ? clock.sleepFor(limit, FStop.get_token())
                                               : clock.waitFor(limit, done, FStop.get_token());
    // A stop requested after done became true still throws, so the caller never acts on a reply
    // once stopped.
    if (r == WaitResult::Stopped || FStop.stop_requested()) {
        throw Stopped{};
    }
}

void TFOTAThread::SendAcknowledged(const std::array<std::uint8_t, 8>& page) {
    if (FStop.stop_requested()) {
        throw Stopped{};
    }
    // Checked just before sending, so a stopped upgrade puts no further page on the air.
    FMainForm->antLibrary->ANT_SendAcknowledgedData(kChannel, page.data());
}

// ------------------------------------------------------------ transactions

std::int32_t TFOTAThread::RequestUnitType() {
    // Up to four requests, each with a 2 s pause and seven 500 ms polls, so at most 22 s. A reply
    // of 0 counts as no reply, and 0 is returned when every attempt fails.
    TFOTALink& L = *FMainForm;
    std::int32_t result = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        SendAcknowledged(UnitTypeRequest{}.encode());
        WriteLog("Request Unit Type (send) ");
        // The flags are cleared after the send but before the pause, so the handler must raise
        // them later than this for a reply to be seen.
        L.wait_msg_tx_fail = false;
        L.wait_ack_unit_type = false;
        L.wait_ack_zero_pos = true;
        Pause(2000);
        for (int poll = 0; poll < 7; ++poll) {
            Poll(500, [&] { return L.wait_ack_unit_type || L.wait_msg_tx_fail; });
            if (L.wait_ack_unit_type) {
                WriteLog("Unit Type received :  " + std::to_string(FUnitType));
                result = FUnitType;
                break;
            }
            if (L.wait_msg_tx_fail) {
                WriteLog("ERROR RETRIVING UNIT TYPE");
                result = 0;
                break;
            }
        }
        if (result > 0) {
            return result;
        }
    }
    return result;
}

// Same pattern as RequestUnitType; the version itself is left in FFrimwareVersion, read by Execute
// after a true result.
bool TFOTAThread::RequestFirmwareVersion() {
    TFOTALink& L = *FMainForm;
    for (int attempt = 0; attempt < 4; ++attempt) {
        SendAcknowledged(VersionRequest{}.encode());
        WriteLog("Request Firmware Version (send) ");
        L.wait_msg_tx_fail = false;
        L.wait_ack_fw_ver = false;
        Pause(2000);
        for (int poll = 0; poll < 7; ++poll) {
            Poll(500, [&] { return L.wait_ack_fw_ver || L.wait_msg_tx_fail; });
            if (L.wait_ack_fw_ver) {
                WriteLog("Firmware version received " + std::to_string(FFrimwareVersion));
                return true;
            }
            if (L.wait_msg_tx_fail) {
                WriteLog("Firmware Request Failed (EventRxFailed)");
                break;
            }
        }
    }
    return false;
}

std::int32_t TFOTAThread::SetZeroPosition() {
    TFOTALink& L = *FMainForm;
    // 255 means no value read; the read loop repeats while it stays 255, at most four times.
    std::int32_t result = 255;
    for (int attempt = 0; attempt < 4 && result == 255; ++attempt) {
        SendAcknowledged(ZeroPositionReadRequest{}.encode());
        WriteLog("Request Zero Position (send) ");
        L.wait_msg_tx_fail = false;
        L.wait_ack_unit_type = true;
        L.wait_ack_zero_pos = false;
        Pause(2000);
        for (int poll = 0; poll < 7; ++poll) {
            Poll(500, [&] { return L.wait_ack_zero_pos || L.wait_msg_tx_fail; });
            if (L.wait_ack_zero_pos) {
                WriteLog("Zero Position :  " + std::to_string(FZeroPosition));
                result = FZeroPosition;
                break;
            }
            if (L.wait_msg_tx_fail) {
                // The trainer did not take the read: ask again. Taking this as a
                // value (0) would skip the correction and still end in success.
                WriteLog("ERROR RETRIVING ZERO POSITION");
                break;
            }
        }
    }
    // Only the values 10 and 3 are rewritten; any other value, including 255 after four failed
    // reads, is returned unchanged and Execute treats 255 as failure.
    if (result != 10 && result != 3) {
        WriteLog("Zero Position Upgrade not required!");
        return result;
    }

    // The value written is double the one read: 10 becomes 20, 3 becomes 6.
    FZeroPosition = static_cast<std::uint8_t>(result * 2);
    result = 255;
    const auto page = ZeroPositionWriteRequest{FZeroPosition}.encode();
    for (int attempt = 0; attempt < 4; ++attempt) {
        SendAcknowledged(page);
        WriteLog("Request Write Zero Position (send) [" + std::to_string(FZeroPosition) + "]");
        L.wait_msg_tx_fail = false;
        // Raised before the pause; the handler clears it when the write is confirmed, which ends
        // the polls below.
        L.wait_ack_rd_eprom = true;
        Pause(2000);
        for (int poll = 0; poll < 7; ++poll) {
            Poll(1000, [&] { return !L.wait_ack_rd_eprom || L.wait_msg_tx_fail; });
            if (!L.wait_ack_rd_eprom) {
                result = FZeroPosition;
                WriteLog("Zero Position writed :  " + std::to_string(FZeroPosition));
                break;
            }
            if (L.wait_msg_tx_fail) {
                WriteLog("ERROR RETRIVING ZERO POSITION");
                result = 255;
                break;
            }
        }
        // A transmit failure leaves the flag raised, so the next of up to four attempts sends the
        // same page again.
        if (!L.wait_ack_rd_eprom) {
            break;
        }
    }
    return result;
}

// Program mode start and exit: the page's transmit result decides. Only a
// page the trainer acknowledged counts; a failed transmission means the
// trainer did not take it (it would stay out of programming mode, or in it),
// so the page goes again, up to three sends in all. A completed transmission
// counts in whichever attempt it is seen: the trainer has then taken the page
// (every attempt sends the same page), also when the completion belongs to an
// earlier send that had seemed lost.
bool TFOTAThread::ProgramModeTransaction(const std::array<std::uint8_t, 8>& page,
                                         const char* sendLine) {
    TFOTALink& L = *FMainForm;
    // Cleared once for all attempts, not per send, so a completion of an earlier send still counts
    // in a later attempt. At most three sends of seven 500 ms polls each, 10.5 s in all.
    L.wait_msg_tx_fail = false;
    L.wait_msg_tx = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SendAcknowledged(page);
        WriteLog(sendLine);
        for (int poll = 0; poll < 7; ++poll) {
            Poll(500, [&] { return L.wait_msg_tx || L.wait_msg_tx_fail; });
            if (L.wait_msg_tx) {
                return true;
            }
            if (L.wait_msg_tx_fail) {
                // Cleared so the next send's polls wait for a fresh outcome; wait_msg_tx is kept.
                L.wait_msg_tx_fail = false;
                break;  // not taken: send it again
            }
        }
    }
    return false;
}

bool TFOTAThread::EnterFOTAMode() {
    // The start page carries the image's total byte count, 0 when no image is loaded.
    const auto size = static_cast<std::uint32_t>(Ffrm ? Ffrm->totalByte() : 0);
    if (ProgramModeTransaction(ProgramModeStart{size}.encode(),
                               "ANT_SendAcknowledgedData Start Program Mode (FOTA)")) {
        if (OnEnterFOTAState) {
            OnEnterFOTAState(true);
        }
        WriteLog("FOTA mode activated");
        return true;
    }
    WriteLog("FOTA mode failed");
    if (OnEnterFOTAState) {
        OnEnterFOTAState(false);
    }
    // Requesting the stop here means Execute's AbortForRadio is its last step: anything later
    // would throw Stopped.
    FStop.request_stop();
    return false;
}

bool TFOTAThread::ExitFOTAMode() {
    if (ProgramModeTransaction(ProgramModeExit{}.encode(),
                               "ANT_SendAcknowledgedData Exit Program Mode (FOTA)")) {
        if (OnEnterFOTAState) {
            OnEnterFOTAState(true);
        }
        WriteLog("Correct Exit FOTA mode!");
        return true;
    }
    if (OnEnterFOTAState) {
        OnEnterFOTAState(false);
    }
    // AbortUpgrade already sets FFOTAError and requests the stop.
    AbortUpgrade("Exit FOTA mode failed");
    FFOTAError = true;
    return false;
}

bool TFOTAThread::SendBurst(std::uint8_t count, const TPacketArray& packets) {
    TFOTALink& L = *FMainForm;
    // The buffer holds one whole group; a group never has more than 65 packets.
    const std::size_t n = std::min<std::size_t>({count, packets.size(), Fburst.size() / 8});
    // n is the smallest of count, the packets given and the buffer's capacity in 8-byte packets,
    // so a bad count cannot write past Fburst.
    for (std::size_t p = 0; p < n; ++p) {
        std::copy(packets[p].bytes.begin(), packets[p].bytes.end(), Fburst.begin() + 8 * p);
    }
    // Only the first n packets of the buffer go out; bytes left from a larger earlier group past
    // them are not sent.
    const auto burstPackets = static_cast<std::uint16_t>(n);
    const std::int32_t index = Ffrm ? Ffrm->index : 0;
    const auto blocks = static_cast<std::int32_t>(Ffrm ? Ffrm->buff.size() : 0);
    for (int t = 0; t < 4; ++t) {
        if (FStop.stop_requested()) {
            throw Stopped{};
        }
        // Counted once per group on its first resend, so the figure counts groups, not retries;
        // burstsFailed below counts every failed try.
        if (t == 1) {
            ++L.linkFigures.groupsSentAgain;
        }
        FMainForm->antLibrary->ANT_SendBurstTransfer(kChannel, Fburst.data(), burstPackets);
        WriteLog("ANT_SendBurstTransfer (Try " + std::to_string(t) + ") of pck n°" +
                 std::to_string(index));
        // Progress is reported on every try, with the image's block count and the current index.
        if (OnFOTAProgress) {
            OnFOTAProgress(this, blocks, index);
        }
        L.wait_msg_tx_fail = false;
        L.wait_msg_tx = false;
        for (int poll = 0; poll < 7; ++poll) {
            Poll(500, [&] { return L.wait_msg_tx_fail || L.wait_msg_tx; });
            if (L.wait_msg_tx_fail) {
                break;
            }
            if (L.wait_msg_tx) {
                WriteLog("Burst Event Tx confirmed");
                return true;
            }
        }
        // Reached when a try failed or all seven polls passed without an outcome; after four such
        // tries the group is given up.
        ++L.linkFigures.burstsFailed;
    }
    return false;
}

bool TFOTAThread::RequestAck(std::uint8_t addressHigh, std::uint8_t addressLow) {
    TFOTALink& L = *FMainForm;
    // The block address is the two bytes passed in, high byte first: 0x12 and 0x34 give 0x1234.
    const auto page =
        BlockAckRequest{static_cast<std::uint16_t>((addressHigh << 8) | addressLow)}.encode();
    const std::string index = std::to_string(Ffrm ? Ffrm->index : 0);
    for (int attempt = 0; attempt < 4; ++attempt) {
        SendAcknowledged(page);
        WriteLog("ANT_SendAcknowledgedData Request for ack pck n° " + index);
        L.wait_msg_tx = false;
        L.wait_msg_tx_fail = false;
        for (int poll = 0; poll < 7; ++poll) {
            Poll(500, [&] { return L.wait_msg_tx || L.wait_msg_tx_fail; });
            // Either outcome ends the polls; when neither arrives within 3.5 s the code still goes
            // on to wait for the block acknowledgement.
            if (L.wait_msg_tx || L.wait_msg_tx_fail) {
                break;
            }
        }
        if (L.wait_msg_tx_fail) {
            WriteLog("ANT_SendAcknowledgedData EVENT_RX_FAIL,try again pck n° " + index);
            continue;
        }
        // Raised here and cleared by the handler when the trainer acknowledges the block; seven
        // 500 ms polls wait for that.
        L.wait_ack = true;
        for (int poll = 0; poll < 7; ++poll) {
            Poll(500, [&] { return !L.wait_ack; });
            if (!L.wait_ack) {
                break;
            }
        }
        if (!L.wait_ack) {
            return true;
        }
        // A missing acknowledgement sends the request again; after four attempts false is
        // returned, which Execute does not check.
        WriteLog("NACK for pck n° " + index + " try again.");
    }
    return false;
}

// ------------------------------------------------------------------- body

void TFOTAThread::Execute() {
    FFOTAError = false;
    FUnitType = 0;
    SetState(psfStart);

    // Each pass programs one image; continue starts the next, return ends the upgrade.
    for (;;) {  // one pass per image
        const std::uint8_t unitType = FUnitType;
        // FUnitType is 0 on the first pass and after a reset below; a nonzero value means a
        // bootloader pass already ran, so the readings are skipped.
        if (unitType == 255) {
            AbortUpgrade("Bootloader not update correctly !! Unit type = 255 ");
            return;
        }
        if (unitType != 0) {
            WriteLog("Bootloader updated!! ");
        }
        if (FUnitType == 0 && !RequestFirmwareVersion()) {
            AbortForRadio("Error in FW version reading.");
            SetState(psfError);
            return;
        }
        if (FUnitType == 0 && RequestUnitType() == 0) {
            AbortForRadio("Error in Unit Type reading.");
            return;
        }

        // The selection handler gets an empty name when nothing was chosen.
        const bool chosen = SelectFirmware();
        if (OnSelection) {
            OnSelection(*this, chosen ? FirmwareName() : std::string());
        }
        if (!chosen) {
            return;
        }

        Ffrm = std::make_unique<TFirmware>();
        const std::string name = FirmwareName();
        // A LoadImage hook replaces the image store when set.
        const bool loaded = LoadImage ? LoadImage(name, *Ffrm) : ImageStore::load(name, *Ffrm);
        if (!loaded) {
            return;  // a name the store does not hold
        }
        if (Ffrm->buff.empty()) {
            WriteLog("Errore unexpeted [loading resource]");
            return;
        }
        // The link sweep bench counts upgrades that reached the link check by matching this line's
        // opening words exactly.
        WriteLog("Firware Selected -> " + name);
        {
            // The name is cleared once logged, so FirmwareName returns empty while this image is
            // programmed.
            std::lock_guard lock(FNameLock);
            FFirmwareName.clear();
        }

        // A demo image is made for the simulated trainer: a real one never gets it.
        if (ImageStore::isDemoImage(name) && !FMainForm->antLibrary->isSimulated()) {
            WriteLog("Refused to program " + name +
                     ": it is a demo image, made for the simulated trainer only. Build the "
                     "program with the trainer maker's images to upgrade a real trainer.");
            SetState(psfErrorFirmwareImage);
            FFOTAError = true;
            return;
        }
        // A handler returning false ends the upgrade before the link check, with the trainer
        // untouched.
        if (OnBeforeProgramming && !OnBeforeProgramming(*this, name, *Ffrm)) {
            FStoppedBeforeProgramming = true;
            return;
        }

        if (!CheckLink()) {
            SetState(psfUpgradeNotPossible);
            return;
        }

        if (!EnterFOTAMode()) {
            AbortForRadio("Fota failed : Teminated");
            return;
        }

        // The figures are reported before transferBegun is set, so this report carries no resend
        // count.
        ReportLink(true);
        FMainForm->linkFigures.transferBegun = true;
        WriteLog("Start Transmission");
        Ffrm->first();
        TPacketArray packets;
        // extractHex fills packets and returns how many it gave; 0 ends the transfer.
        std::int32_t n = Ffrm->extractHex(8, packets);
        do {
            if (!SendBurst(static_cast<std::uint8_t>(n), packets)) {
                AbortForRadio("Error in burst sending pack.<Abort>");
                break;
            }
            // Bytes 3 and 4 of the buffer come from the first packet of the group just sent.
            RequestAck(Fburst[3], Fburst[4]);  // acknowledged or not, the block is not sent again
            n = Ffrm->extractHex(8, packets);
        } while (n != 0);

        // Set by the burst abort above; the trainer is left in programming mode and the state
        // becomes psfError.
        if (FFOTAError) {
            SetState(psfError);
            return;
        }
        WriteLog("Trasmission End");
        Ffrm.reset();

        if (!ExitFOTAMode()) {
            AbortForRadio("Exit Fota failed : Teminated");
            return;
        }
        // Marks the figures as counted while the trainer restarts.
        FMainForm->linkFigures.restarting = true;

        // Boot wait: the channel event handler clears the flag on the first
        // broadcast page after the restart.
        Pause(3000);
        FWaitingForBoot = true;
        // After the 3 s pause, up to 41 pauses of 700 ms, about 31.7 s in all, ending early once
        // the handler clears the flag.
        for (int i = 0; i < 41 && FWaitingForBoot; ++i) {
            Pause(700);
            WriteLog("WaitingForBoot....");
        }

        if (!RequestFirmwareVersion()) {
            AbortForRadio("Exit Fota failed : Teminated");
            SetState(psfError);
            return;
        }
        const std::int32_t V = FFrimwareVersion;
        // A version of 1 starts another pass for the firmware; FUnitType stays nonzero, so the
        // readings are not repeated.
        if (V == 1) {
            WriteLog("Bootloader programmed,going to send firmware. UnitType: " +
                     std::to_string(FUnitType));
            continue;
        }
        // FUnitType back to 0 makes the next pass read the version and unit type again before
        // selecting.
        if (V <= 113) {
            WriteLog("Firmware too low, repeat the bootloader upgrade.(FirstPhase)");
            FUnitType = 0;
            continue;
        }
        // Versions 114 to 117, and any unit other than 17 or 13, finish without the zero position
        // step.
        if (V >= 118 && (FUnitType == 17 || FUnitType == 13)) {
            if (SetZeroPosition() == 255) {
                WriteLog(std::string("SetZeroPosition Failed !!! contact ") + maker::kSupportEmail +
                         " !!!");
                SetState(psfZeroPositionError);
                FFOTAError = true;
                return;
            }
            WriteLog("SetZeroPosition writed !");
        }
        SetState(psfFinishOK);
        WriteLog("Programmation terminate with -> OK");
        return;
    }
}

}  // namespace fota
