#pragma once
// The upgrade worker: one thread that runs one firmware upgrade of the trainer
// from the first query to a final state, the upgrade states, and the events
// it reports.
//
// The worker never sees the trainer's pages itself: the channel event handler
// (UI thread) stores what the trainer reported in the worker's fields and
// announces it through the link flags, value first and flag second. The
// worker sends pages through the ANT library and polls the flags between
// pauses of the time base. A stop request ends any pause at once and the
// worker then does nothing more.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "image/UFirmware.h"
#include "platform/Clock.h"

namespace fota {

namespace ant {
class AntLibrary;
}

enum TProgrammingStateFota : std::uint8_t {
    psfBeforeStart = 0,
    psfStart = 1,
    psfProgrammingBoot = 2,
    psfProgrammingFirmware = 3,
    psfEnd = 4,
    psfError = 5,
    psfAlreadyUpdated = 6,
    psfErrorFirmwareImage = 7,
    psfFinishOK = 8,
    psfWaitignConnection = 9,
    psfUpgradeNotPossible = 10,
    psfZeroPositionError = 11,
    psf64MicroBlock = 12,
    psfNoNewFirmwareFound = 13,
};

const char* StateName(TProgrammingStateFota s);

// A link flag: a Boolean that the channel event handler and the worker share.
// Every store tells the time base, so a worker whose poll waits on the flag
// goes on at the moment it changes instead of at the end of the poll. Values
// it announces are stored before it (sequentially consistent stores).
class LinkFlag {
public:
    // clock: the link's time base pointer, read at every store (it may be set later).
    explicit LinkFlag(Clock* const& clock) : clock_(clock) {}
    LinkFlag(const LinkFlag&) = delete;
    LinkFlag& operator=(const LinkFlag&) = delete;

    LinkFlag& operator=(bool v) {
        value_.store(v);
        if (clock_ != nullptr) {
            clock_->notify();
        }
        return *this;
    }
    bool load() const { return value_.load(); }
    operator bool() const { return value_.load(); }

private:
    std::atomic<bool> value_{false};
    Clock* const& clock_;
};

// How well the radio carries the trainer's messages, counted from the
// channel's first received page on: the channel event handler counts pages
// heard and missed (EVENT_RX_FAIL, EVENT_RX_FAIL_GO_TO_SEARCH), the worker
// the groups it had to send again and the burst tries that failed. A search
// after a drop reports nothing, so the messages of a long dropout are not all
// counted as missed. Any thread.
struct TLinkFigures {
    std::atomic<std::uint32_t> heard{0};
    std::atomic<std::uint32_t> missed{0};
    std::atomic<std::uint32_t> groupsSentAgain{0};
    std::atomic<std::uint32_t> burstsFailed{0};
    // The stick's own acknowledged sends before the block transfer (version,
    // unit type, program mode start): each one either way lost ends in
    // EVENT_TRANSFER_TX_FAILED. Evidence for the check, not in Text().
    std::atomic<std::uint32_t> sends{0};
    std::atomic<std::uint32_t> sendsFailed{0};
    std::atomic<bool> transferBegun{false};  // the block transfer has started
    // The trainer restarts after program mode exit: its silence until the
    // next page heard is no fault of the radio and is not counted.
    std::atomic<bool> restarting{false};

    void Clear();
    std::uint32_t Total() const { return heard + missed; }
    // Whole per cent heard (rounded down, so a single miss never shows 100 %).
    std::uint32_t PercentHeard() const;
    // "Radio link: 57 of 60 messages heard (95 %)", with ", 2 groups sent
    // again" once the transfer has begun and ", 1 burst failed" when one did.
    std::string Text() const;
};

// The check before programming mode: whether the link figures show a radio
// too weak to carry the image. A sequential test between a good link (goodLoss
// of messages lost) and a poor one (poorLoss): the trainer's pages heard and
// missed (each lost with probability P) and the stick's acknowledged sends
// tried and failed (each failed with 1 - (1 - P)^2: the page or its
// acknowledgement lost) add up to a log-likelihood ratio, judged Poor at
// poorBound or more and Good at goodBound or less. A link that lost nothing
// at all is Good once leastClean pages are heard (0: at once; the check comes
// about 5 pages after the first, too few to tell a 10 % link from a clean
// one, see docs/reliability.md). Calibrated on the simulator (docs/reliability.md,
// "Weak radio").
struct TLinkRule {
    double goodLoss = 0.03;   // loss of a link that carries the image
    double poorLoss = 0.10;   // loss of a link that does not
    double poorBound = 4.6;   // ln 100: at most about 1 good link in 100 called poor
    double goodBound = -2.0;  // evidence enough for a good link
    double lastBound = 1.0;   // after the longest wait: poor above this
    unsigned leastClean = 0;  // pages heard before a link that lost nothing is good
};
enum class TLinkVerdict : std::uint8_t { TooFew, Good, Poor };
// The log-likelihood ratio (poor against good) of the figures.
double LinkEvidence(std::uint32_t heard, std::uint32_t missed, std::uint32_t sends,
                    std::uint32_t sendsFailed, const TLinkRule& rule = {});
// TooFew: wait for more; lastLook (the longest wait is over) always judges.
TLinkVerdict JudgeLink(std::uint32_t heard, std::uint32_t missed, std::uint32_t sends = 0,
                       std::uint32_t sendsFailed = 0, bool lastLook = false,
                       const TLinkRule& rule = {});

// The part of the main window the worker reaches through FMainForm: the link
// flags (written by the channel event handler and the worker), the ANT
// library and the time base.
struct TFOTALink {
    ant::AntLibrary* antLibrary = nullptr;
    Clock* clock = nullptr;

    LinkFlag wait_ack{clock};
    LinkFlag wait_msg_tx{clock};
    LinkFlag wait_msg_tx_fail{clock};
    LinkFlag wait_ack_fw_ver{clock};
    LinkFlag wait_ack_unit_type{clock};
    LinkFlag wait_ack_zero_pos{clock};
    LinkFlag wait_ack_rd_eprom{clock};

    TLinkFigures linkFigures;

    // The waits of the first version, kept for the benchmarks' comparison: a
    // poll then always runs to its limit before it looks at its flag.
    bool pollOnGrid = false;
};

class TFOTAThread;

using TOnFOTAProgress =
    std::function<void(TFOTAThread* Sender, std::int32_t Max, std::int32_t Min)>;
using TNotifyEvent = std::function<void(void* Sender)>;
using TBooleanEvent = void (*)(bool val);

class TFOTAThread {
public:
    // Create: the worker, not yet running.
    explicit TFOTAThread(TFOTALink& AForm);
    // Destroy: waits until the body has ended.
    virtual ~TFOTAThread();
    TFOTAThread(const TFOTAThread&) = delete;
    TFOTAThread& operator=(const TFOTAThread&) = delete;

    void Start();
    // The stop request: ends the current pause at once; the worker stops.
    void Terminate();
    bool Terminated() const;
    // True once the body has ended (its last state is written by then).
    // Virtual, with GetState, so that a test can end a worker between reads.
    virtual bool Finished() const;
    // Waits for the body to end (through the time base).
    void WaitFor();

    virtual TProgrammingStateFota GetState() const;
    void SetState(TProgrammingStateFota s);

    // Error flag, event log line, stop request. The state is left as it is.
    void AbortUpgrade(const std::string& message);

    // Transactions, on the worker thread.
    std::int32_t RequestUnitType();
    bool RequestFirmwareVersion();
    std::int32_t SetZeroPosition();
    bool EnterFOTAMode();
    bool ExitFOTAMode();
    bool SendBurst(std::uint8_t count, const TPacketArray& packets);
    bool RequestAck(std::uint8_t addressHigh, std::uint8_t addressLow);

    // Chooses the image for the reported version, sub-version and unit type:
    // true with the name in FFirmwareName, or false when the upgrade ends.
    bool SelectFirmware();

    // Called with the chosen image right before programming mode is entered;
    // false ends the upgrade there, the trainer untouched (a dry run).
    using TBeforeProgramming = std::function<bool(TFOTAThread& Sender, const std::string& imageName,
                                                  const TFirmware& image)>;
    TBeforeProgramming OnBeforeProgramming;
    // Called when the selection has decided, before anything is loaded or
    // sent (worker thread): the chosen image's name, or empty when the
    // upgrade ends there (its state says how).
    using TSelectionMade = std::function<void(TFOTAThread& Sender, const std::string& imageName)>;
    TSelectionMade OnSelection;
    // Where the body gets the chosen image (appending to a new TFirmware):
    // the embedded image store unless set. False: no such image.
    std::function<bool(const std::string& name, TFirmware& image)> LoadImage;
    // Called on the worker thread each time the link figures go to the event
    // log: when programming mode has started (programming true) and when the
    // upgrade ends (false), also after a failure; not after a stop from outside.
    using TLinkReport = std::function<void(TFOTAThread& Sender, bool programming)>;
    TLinkReport OnLinkReport;
    // Asked (worker thread) when the check before programming mode finds the
    // link poor: true starts programming anyway, false ends the upgrade with
    // nothing sent. Unset: programming goes on (the verdict is logged).
    using TWeakLink = std::function<bool(TFOTAThread& Sender, const TLinkFigures& figures)>;
    TWeakLink OnWeakLink;
    TLinkRule LinkRule;
    // True when the check found the link poor, and when the answer was No.
    bool WeakLinkFound() const { return FWeakLinkFound; }
    bool WeakLinkRefused() const { return FWeakLinkRefused; }
    // True when the upgrade failed for the radio: a reply that never came, a
    // group not taken in four tries, programming mode not entered or left.
    bool FailedForTheRadio() const { return FRadioFailure; }
    // True when OnBeforeProgramming ended the upgrade.
    bool StoppedBeforeProgramming() const { return FStoppedBeforeProgramming; }

    // Properties.
    TBooleanEvent OnEnterFOTAState = nullptr;
    TNotifyEvent OnFotaEvent;
    TOnFOTAProgress OnFOTAProgress;

    std::int32_t FirmwareVersion() const { return FFrimwareVersion; }
    void SetFirmwareVersion(std::int32_t v) { FFrimwareVersion = v; }
    std::int32_t FirmwareSubVersion() const { return FFirmwareSubVersion; }
    void SetFirmwareSubVersion(std::int32_t v) { FFirmwareSubVersion = v; }
    bool FotaNoError() const { return FFOTAError; }  // true when the upgrade has failed
    std::uint8_t UnitType() const { return FUnitType; }
    void SetUnitType(std::uint8_t v) { FUnitType = v; }
    std::uint8_t ZeroPosition() const { return FZeroPosition; }
    void SetZeroPositionValue(std::uint8_t v) { FZeroPosition = v; }
    std::string FirmwareName() const;
    bool WaitingForBoot() const { return FWaitingForBoot; }
    void SetWaitingForBoot(bool v) { FWaitingForBoot = v; }
    const std::array<std::uint8_t, 520>& Burst() const { return Fburst; }

protected:
    // The body: one upgrade, on the worker's thread.
    virtual void Execute();

private:
    // Pauses on the time base; a stop request ends the body (throws Stopped).
    void Pause(std::int64_t ms);
    // One poll of a wait: ends when done() holds (the flags it tests changed)
    // or after ms; a stop request ends the body.
    void Poll(std::int64_t ms, const std::function<bool()>& done);
    void SendAcknowledged(const std::array<std::uint8_t, 8>& page);
    bool ProgramModeTransaction(const std::array<std::uint8_t, 8>& page, const char* sendLine);
    void Run();
    void ReportLink(bool programming);
    void AbortForRadio(const std::string& message);
    // The check before programming mode; false: the user said No.
    bool CheckLink();

    TFOTALink* FMainForm;
    std::unique_ptr<TFirmware> Ffrm;
    std::atomic<std::int32_t> FFrimwareVersion{-1};
    std::atomic<bool> FFOTAError{false};
    std::array<std::uint8_t, 520> Fburst{};
    std::atomic<std::uint8_t> FUnitType{0};
    std::string FFirmwareName;
    mutable std::mutex FNameLock;  // FFirmwareName may be read from the UI thread
    std::atomic<std::int32_t> FFirmwareSubVersion{-1};
    std::atomic<bool> FWaitingForBoot{false};
    TProgrammingStateFota FState = psfBeforeStart;
    mutable std::mutex FCS;  // guards FState only
    std::atomic<std::uint8_t> FZeroPosition{0};

    std::atomic<bool> FStoppedBeforeProgramming{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FRadioFailure{false};
    std::atomic<bool> FWeakLinkFound{false};
    std::atomic<bool> FWeakLinkRefused{false};
    bool FLinkJudged = false;  // once per upgrade: the second pass is not asked again  // stopped
                               // from outside (Terminate)
    std::stop_source FStop;
    std::unique_ptr<ClockThread> FThread;

    friend class TFOTAThreadTest;
};

}  // namespace fota
