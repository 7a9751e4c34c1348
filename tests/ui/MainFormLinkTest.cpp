// The link half of the main window: bring-up, responses, channel events, the
// pump and the connection-lost path, against a scripted library.

#include <gtest/gtest.h>

#include <clocale>
#include <map>

#include "antlink/ANTDEFINES.h"
#include "antlink/AccessAdvice.h"
#include "antlink/AntSerialLibrary.h"
#include "log/EventLog.h"
#include "platform/Clock.h"
#include "tests/ui/Fakes.h"
#include "ui/ConfigForm.h"

using namespace fota;
using namespace fota::testing;
namespace A = fota::ant;

namespace {

// The full path that MapStore looks up for the trainer's device number: section path and value
// name joined.
const std::string kTrainerKey =
    "\\SOFTWARE\\Norvo\\Mova\\PelorDeviceMovaAnt\\MovaAntSettings_TrainerDeviceNumber";

// A window of its own for one case of a table.
struct Rig {
    // Members are declared before form because the form is built from references to them; it is
    // therefore destroyed first and never outlives them.
    VirtualClock clock;
    RecordingPort port;
    // The structured bindings in the tests take these four members in this declaration order.
    ScriptedAntLibrary lib;
    TMainForm form{port, lib, clock};
};

class MainFormLink : public ::testing::Test {
protected:
    void SetUp() override {
        // The C locale keeps formatted numbers in the log lines, such as "0.00", independent of
        // the machine's locale.
        std::setlocale(LC_ALL, "C");
        // Log files go to the test temp directory; TearDown restores the default folder.
        eventlog::setFolder(::testing::TempDir());
        eventlog::setDebugOutput(false);
    }
    void TearDown() override { eventlog::setFolder(std::nullopt); }

    void Start(std::int32_t deviceNumber) {
        // The number is stored as text, as the settings file holds it, and read back when
        // FormCreate runs.
        store.values[kTrainerKey] = std::to_string(deviceNumber);
        form.FormCreate(&store);
        form.Btn_StartClick();
    }
    // The stick answers a command; the pump hands it on.
    void Answer(std::uint8_t id, std::uint8_t code = 0, std::uint8_t channel = 0) {
        // Respond only fills the buffer and calls back; the line and the next command appear only
        // when the timer tick pumps the queue.
        lib.Respond(channel, id, code);
        form.tmrProcessANTMessageTimer();
    }
    void BringUp(std::int32_t deviceNumber = 1234) {
        Start(deviceNumber);
        // The seven acknowledgements in the order the form sends the commands; each success lets
        // the form send the next one.
        for (std::uint8_t id :
             {A::MESG_NETWORK_KEY_ID, A::MESG_ASSIGN_CHANNEL_ID, A::MESG_CHANNEL_ID_ID,
              A::MESG_CHANNEL_MESG_PERIOD_ID, A::MESG_CHANNEL_SEARCH_TIMEOUT_ID,
              A::MESG_CHANNEL_RADIO_FREQ_ID, A::MESG_OPEN_CHANNEL_ID}) {
            Answer(id);
        }
    }
    TANTGenericMessage Event(std::uint8_t code, std::array<std::uint8_t, 8> page = {}) {
        TANTGenericMessage m;
        m.MessageType = mtChannelEvent;
        m.Event = code;
        // Nine bytes as the form receives them: the channel in byte 0 and the 8-byte page after
        // it.
        m.Buffer.assign(9, 0);
        std::copy(page.begin(), page.end(), m.Buffer.begin() + 1);
        return m;
    }

    VirtualClock clock;
    RecordingPort port;
    ScriptedAntLibrary lib;
    MapStore store;
    TMainForm form{port, lib, clock};
};

TEST_F(MainFormLink, BringUpLogsEveryCommandAndAcknowledgementInOrder) {
    BringUp(1234);
    const std::vector<std::string> expected = {
        "Cmd - Reset",
        "Cmd - SetNetworkKey(0; [00] [00] [00] [00] [00] [00] [00] [00])",
        "Ack - SetNetworkKey",
        "Cmd - AssignChannel(0; 0, 0)",
        "Ack - AssignChannel(0; 0; 0)",
        "Cmd - SetChannelId(0; 1234; 19; 1)",
        "Ack - SetChannelID",
        "Cmd - SetChannelPeriod(0; 31814)",
        "Ack - SetChannelPeriod",
        "Cmd - SetChannelSearchTimeout(0: 15)",
        "Ack - SetChannelSearchTimeout",
        "Cmd - SetChannelRFFreq(0; 71)",
        "Ack - SetRFFreq",
        "Cmd - OpenChannel",
        "Ack - Open. Ch: 0",
    };
    EXPECT_EQ(port.logBox, expected);
    EXPECT_TRUE(form.bOpenChannel);
    // The virtual clock moves only when the form sleeps, so 600 ms is exactly the pause after the
    // reset.
    EXPECT_EQ(clock.now(), std::chrono::milliseconds(600));  // the reset pause
    const std::vector<std::string> calls = {"Init(0,57600)",
                                            "AssignResponse",
                                            "AssignChannelEvent(0)",
                                            "ResetSystem",
                                            "SetNetworkKey(0)",
                                            "AssignChannel(0,0,0)",
                                            "SetChannelId(0,1234,19,1)",
                                            "SetChannelPeriod(0,31814)",
                                            "SetChannelSearchTimeout(0,15)",
                                            "SetChannelRFFreq(0,71)",
                                            "OpenChannel(0)"};
    // The library sees only the commands, while the log box above also shows each acknowledgement.
    EXPECT_EQ(lib.calls, calls);
    EXPECT_FALSE(port.startEnabled);
    EXPECT_TRUE(port.closeEnabled);
}

TEST_F(MainFormLink, DeviceNumberIsSentAsItsLow16BitsAndLoggedWhole) {
    BringUp(70000);
    // 70000 - 65536 = 4464, so the library gets the low 16 bits while the log line keeps the
    // number as read.
    EXPECT_NE(std::find(lib.calls.begin(), lib.calls.end(), "SetChannelId(0,4464,19,1)"),
              lib.calls.end());
    EXPECT_NE(
        std::find(port.logBox.begin(), port.logBox.end(), "Cmd - SetChannelId(0; 70000; 19; 1)"),
        port.logBox.end());
}

TEST_F(MainFormLink, FailureCodesEndTheSequenceWithTheirLine) {
    struct Case {
        std::uint8_t failingId;
        std::uint8_t code;
        const char* line;
    } cases[] = {
        {A::MESG_NETWORK_KEY_ID, 0x15, "Fail(0x21X) - NetworkKey"},
        {A::MESG_ASSIGN_CHANNEL_ID, 0x15, "Fail(0x21X) - AssignChannel(00)"},
        {A::MESG_CHANNEL_ID_ID, 0x15, "Fail(0x15) - SetChannelID(00)"},
        {A::MESG_CHANNEL_MESG_PERIOD_ID, 0x15, "Fail(0x21X) - SetChannelPeriod(00)"},
        {A::MESG_CHANNEL_SEARCH_TIMEOUT_ID, 0x28, "Fail(0x28) - SetChannelSearchTimeout(00)"},
        {A::MESG_CHANNEL_RADIO_FREQ_ID, 0x15, "Fail(0x21X) - SetRFFreq(00)"},
        {A::MESG_OPEN_CHANNEL_ID, 0x15, "Fail(0x15) - Open(00). Ch: 0"},
    };
    const std::uint8_t order[] = {A::MESG_NETWORK_KEY_ID,
                                  A::MESG_ASSIGN_CHANNEL_ID,
                                  A::MESG_CHANNEL_ID_ID,
                                  A::MESG_CHANNEL_MESG_PERIOD_ID,
                                  A::MESG_CHANNEL_SEARCH_TIMEOUT_ID,
                                  A::MESG_CHANNEL_RADIO_FREQ_ID,
                                  A::MESG_OPEN_CHANNEL_ID};
    // Each case fails one step of the chain and acknowledges every step before it with code 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh window per case, so a sequence that ended early cannot leak into the next case.
        // FormCreate here uses the fixture's empty store.
        Rig rig;
        auto& [caseClock, casePort, caseLib, f] = rig;
        f.FormCreate(&store);
        f.Btn_StartClick();
        for (std::uint8_t id : order) {
            const bool fail = id == c.failingId;
            caseLib.Respond(0, id, fail ? c.code : 0);
            f.tmrProcessANTMessageTimer();
            if (fail) {
                break;
            }
        }
        EXPECT_EQ(casePort.logBox.back(), c.line);
        const std::size_t callsAfterFailure = caseLib.calls.size();
        // A further tick after the failure must send no new command: the chain has stopped.
        f.tmrProcessANTMessageTimer();
        EXPECT_EQ(caseLib.calls.size(), callsAfterFailure);
        EXPECT_FALSE(f.bOpenChannel);
    }
}

TEST_F(MainFormLink, AcknowledgementForAnotherChannelSendsNothingFurther) {
    Start(1234);
    Answer(A::MESG_NETWORK_KEY_ID);
    const std::size_t calls = lib.calls.size();
    // An acknowledgement on channel 1 is logged and the form logs its next command for channel 1,
    // but the library receives nothing more.
    Answer(A::MESG_ASSIGN_CHANNEL_ID, 0, 1);
    EXPECT_EQ(lib.calls.size(), calls);
    EXPECT_EQ(port.logBox[port.logBox.size() - 2], "Ack - AssignChannel(1; 0; 0)");
    EXPECT_EQ(port.logBox.back(), "Cmd - SetChannelId(1; 1234; 19; 1)");
}

TEST_F(MainFormLink, ResponsesThatAreNotChannelResponsesAreIgnored) {
    Start(1234);
    const std::size_t lines = port.logBox.size();
    // Byte 0 set to 0x20 and a startup message id, so this is not a channel response, and pumping
    // it logs nothing.
    lib.responseBuffer[0] = 0x20;
    lib.response(0, A::MESG_STARTUP_MESG_ID);
    form.tmrProcessANTMessageTimer();
    EXPECT_EQ(port.logBox.size(), lines);
}

TEST_F(MainFormLink, PumpHandlesOneMessagePerTickOldestFirstAndKeepsAll) {
    form.FormCreate(&store);
    form.tmrProcessANTMessageTimer();  // empty queue: nothing
    // Receiving state and an open channel, so every broadcast is queued and shown.
    form.bFirstPackReceived = sprReceiving;
    form.bOpenChannel = true;
    for (int i = 0; i < 1001; ++i) {
        // Each page carries its index i in the bytes after 0x4E, high byte first.
        form.aucRxBuf = {
            0, 0x4E, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0, 0, 0,
            0, 0};
        form.ANTChannelEventCallback(0, A::EVENT_RX_BROADCAST);
    }
    EXPECT_EQ(form.ChannelGenericQueue->Count(), 1001u);
    form.tmrProcessANTMessageTimer();
    // One tick removes exactly one message, the oldest (index 0).
    EXPECT_EQ(form.ChannelGenericQueue->Count(), 1000u);
    EXPECT_EQ(port.logBox.back().substr(0, 30), "Recv(0): [4E][00][00][00][00][");
    for (int i = 1; i < 1001; ++i) {
        form.tmrProcessANTMessageTimer();
    }
    EXPECT_EQ(form.ChannelGenericQueue->Count(), 0u);
    // The last message shown is index 1000 = 0x03E8, so no message was dropped from the 1001
    // queued.
    EXPECT_EQ(port.logBox.back().substr(0, 30), "Recv(0): [4E][03][E8][00][00][");
    EXPECT_EQ(form.RxEventCounter, 1001);
}

TEST_F(MainFormLink, FirstChannelEventStartsExactlyOneUpgradeEvenBeforeTheChannelIsOpen) {
    form.FormCreate(&store);
    // Even with the channel closed, this first page starts the worker and turns the state poll on.
    form.ProcessChannelEvent(Event(A::EVENT_RX_BROADCAST, {0x11, 0x50}));
    ASSERT_NE(form.FFOTAThread, nullptr);
    TFOTAThread* first = form.FFOTAThread;
    EXPECT_TRUE(port.statePoll);
    EXPECT_TRUE(port.logBox.empty());  // the channel is not open: not shown
    // Later events reuse the same worker instead of starting another.
    form.ProcessChannelEvent(Event(A::EVENT_RX_BROADCAST));
    form.ProcessChannelEvent(Event(A::EVENT_RX_BROADCAST));
    EXPECT_EQ(form.FFOTAThread, first);
    EXPECT_EQ(form.bFirstPackReceived, sprReceiving);
}

// One event at a time on an open channel with a worker: the lines, fields and flags.
TEST_F(MainFormLink, ChannelEventsDecodeIntoLinesFieldsAndFlags) {
    // what names the case, lines are the expected log-box lines in order, and check, if not null,
    // inspects the form and worker afterwards.
    struct Case {
        const char* what;
        std::uint8_t code;
        std::array<std::uint8_t, 8> page;
        std::vector<std::string> lines;
        std::function<void(TMainForm&, TFOTAThread&)> check;
    } cases[] = {
        {"first rx fail shows 0.00 then .0",
         A::EVENT_RX_FAIL,
         {},
         {"Rx Fail RF Freq:71 NoConnectCount:0.00.0", "msg: EVENT_RX_FAIL"},
         [](TMainForm& f, TFOTAThread&) { EXPECT_EQ(f.usNoConnection, 1.0); }},
        {"tx", A::EVENT_TX, {}, {"msg: EVENT_TX"}, nullptr},
        {"transfer completed",
         A::EVENT_TRANSFER_TX_COMPLETED,
         {},
         {"msg: EVENT_TRANSFER_TX_COMPLETED"},
         [](TMainForm& f, TFOTAThread&) {
             // The completion sets wait_msg_tx and counts the completion in usRxCount.
             EXPECT_TRUE(f.wait_msg_tx);
             EXPECT_EQ(f.usRxCount, 1);
         }},
        {"transfer failed",
         A::EVENT_TRANSFER_TX_FAILED,
         {},
         {"Ack Fail RF Freq:71 RxCount:0 NoConnectCount:0", "msg: EVENT_TRANSFER_TX_FAILED"},
         [](TMainForm& f, TFOTAThread&) { EXPECT_TRUE(f.wait_msg_tx_fail); }},
        {"drop to search with no rx count",
         A::EVENT_RX_FAIL_GO_TO_SEARCH,
         {},
         {"Drop to Search"},
         nullptr},
        {"collision", A::EVENT_CHANNEL_COLLISION, {}, {}, nullptr},
        {"channel closed shows the last diagnostic page",
         A::EVENT_CHANNEL_CLOSED,
         {},
         {"msg(0): [00][00][00][00][00][00][00][00] RF Freq:71"},
         nullptr},
        {"acknowledged version without sub-version keeps the unit type",
         A::EVENT_RX_ACKNOWLEDGED,
         {0x11, 0x76, 0x00, 0x11},
         {"Firmware version: 118", "Recv(0): [11][76][00][11][00][00][00][00] RF Freq:71 RxCount:1",
          "msg: EVENT_RX_ACKNOWLEDGED"},
         [](TMainForm& f, TFOTAThread& w) {
             // Sub-version byte 0x00: version 118 (0x76), sub-version 0, and the unit type keeps
             // its 0.
             EXPECT_EQ(w.FirmwareVersion(), 118);
             EXPECT_EQ(w.FirmwareSubVersion(), 0);
             EXPECT_EQ(w.UnitType(), 0);
             EXPECT_TRUE(f.wait_ack_fw_ver);
         }},
        {"acknowledged version with sub-version sets the unit type",
         A::EVENT_RX_ACKNOWLEDGED,
         {0x11, 0x05, 0x56, 0x0E},
         {"Firmware version: 5", "Recv(0): [11][05][56][0E][00][00][00][00] RF Freq:71 RxCount:1",
          "msg: EVENT_RX_ACKNOWLEDGED"},
         [](TMainForm&, TFOTAThread& w) { EXPECT_EQ(w.UnitType(), 14); }},
        {"read reply while both reads are awaited",
         A::EVENT_RX_ACKNOWLEDGED,
         {0x02, 0x0A},
         {"Unit type : 10", "Zero Position : 10",
          "Recv(0): [02][0A][00][00][00][00][00][00] RF Freq:71 RxCount:1",
          "msg: EVENT_RX_ACKNOWLEDGED"},
         [](TMainForm& f, TFOTAThread& w) {
             // Both reads were awaited, so the one byte 0x0A answers both, unit type and zero
             // position, as 10.
             EXPECT_EQ(w.UnitType(), 10);
             EXPECT_EQ(w.ZeroPosition(), 10);
             EXPECT_TRUE(f.wait_ack_unit_type);
             EXPECT_TRUE(f.wait_ack_zero_pos);
         }},
        {"write confirmation",
         A::EVENT_RX_ACKNOWLEDGED,
         {0xFF, 0x03},
         {"ACK write eprom received!",
          "Recv(0): [FF][03][00][00][00][00][00][00] RF Freq:71 RxCount:1",
          "msg: EVENT_RX_ACKNOWLEDGED"},
         [](TMainForm& f, TFOTAThread&) { EXPECT_FALSE(f.wait_ack_rd_eprom); }},
        {"another command's acknowledgement only shows",
         A::EVENT_RX_ACKNOWLEDGED,
         {0xFF, 0x02},
         {"Recv(0): [FF][02][00][00][00][00][00][00] RF Freq:71 RxCount:1",
          "msg: EVENT_RX_ACKNOWLEDGED"},
         [](TMainForm& f, TFOTAThread&) { EXPECT_TRUE(f.wait_ack_rd_eprom); }},
        {"block acknowledgement",
         A::EVENT_RX_ACKNOWLEDGED,
         {0x13, 0x00, 0x1A, 0x00},
         {"Recv(0): [13][00][1A][00][00][00][00][00] RF Freq:71 RxCount:1",
          "msg: EVENT_RX_ACKNOWLEDGED"},
         [](TMainForm& f, TFOTAThread&) { EXPECT_FALSE(f.wait_ack); }},
        {"broadcast version never sets the unit type and ends the boot wait",
         A::EVENT_RX_BROADCAST,
         {0x11, 0x01, 0x55, 0x09},
         {"Firmware version: 1",
          "Recv(0): [11][01][55][09][00][00][00][00] RF Freq:71 RxCount:1 EVENT_RX_BROADCAST"},
         [](TMainForm& f, TFOTAThread& w) {
             // Broadcast: version 1 and sub-version 0x55 are kept, but the unit type stays 0 even
             // with the 0x09 byte, and the boot wait ends.
             EXPECT_EQ(w.FirmwareVersion(), 1);
             EXPECT_EQ(w.FirmwareSubVersion(), 0x55);
             EXPECT_EQ(w.UnitType(), 0);
             EXPECT_FALSE(w.WaitingForBoot());
             EXPECT_TRUE(f.wait_ack_fw_ver);
         }},
        {"burst packet from the trainer",
         A::EVENT_RX_BURST_PACKET,
         {},
         {"msg(0): [00][00][00][00][00][00][00][00] RF Freq:71"},
         nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        auto& [caseClock, casePort, caseLib, f] = rig;
        f.FormCreate(nullptr);
        // Each case starts open and receiving, with the eprom-read and block waits both pending,
        // so a check can see which one the event cleared.
        f.bOpenChannel = true;
        f.bFirstPackReceived = sprReceiving;
        f.wait_ack_rd_eprom = true;
        f.wait_ack = true;
        f.Button7Click();  // the worker exists but does not run: this thread never waits
        f.FFOTAThread->SetWaitingForBoot(true);
        // Set-up lines are cleared so only what the one event writes is compared.
        casePort.logBox.clear();
        f.ProcessChannelEvent(Event(c.code, c.page));
        // A first received page also asks which trainer paired (its own case below).
        std::erase(casePort.logBox, std::string("Cmd - RequestMessage(0; Channel ID)"));
        EXPECT_EQ(casePort.logBox, c.lines);
        if (c.check) {
            c.check(f, *f.FFOTAThread);
        }
        // Terminated so the worker left over from the case does not outlive its rig.
        f.FFOTAThread->Terminate();
    }
}

TEST_F(MainFormLink, TransferCompletionsStopCountingAtTwiceTheBound) {
    form.FormCreate(nullptr);
    form.bOpenChannel = true;
    form.bFirstPackReceived = sprReceiving;
    // The counter stops at 8 after 12 completions, which the test name calls twice the bound.
    for (int i = 0; i < 12; ++i) {
        form.ProcessChannelEvent(Event(A::EVENT_TRANSFER_TX_COMPLETED));
    }
    EXPECT_EQ(form.usRxCount, 8);
    port.logBox.clear();
    // Drop to search prints its event line this time and resets usRxCount to 0.
    form.ProcessChannelEvent(Event(A::EVENT_RX_FAIL_GO_TO_SEARCH));
    EXPECT_EQ(port.logBox,
              (std::vector<std::string>{"msg: EVENT_RX_FAIL_GO_TO_SEARCH", "Drop to Search"}));
    EXPECT_EQ(form.usRxCount, 0);
}

TEST_F(MainFormLink, ResetBoundFollowsTheMessagePeriod) {
    struct Case {
        std::uint16_t period;
        double bound;
    } cases[] = {
        {31814, 4.0}, {29790, 4.0}, {29789, 65535.0 / 29789 + 1}, {8077, 65535.0 / 8077 + 1}};
    for (const auto& c : cases) {
        form.MessagePeriod = c.period;
        form.Reset();
        EXPECT_DOUBLE_EQ(form.ucRxFailSearchCount, c.bound) << c.period;
    }
}

TEST_F(MainFormLink, ConnectionLostReopensDuringTheBootWaitAndStopsTheWorkerOtherwise) {
    for (bool waitingForBoot : {true, false}) {
        SCOPED_TRACE(waitingForBoot ? "boot wait" : "mid-transfer");
        Rig rig;
        auto& [caseClock, casePort, caseLib, f] = rig;
        f.FormCreate(nullptr);
        f.bOpenChannel = true;
        f.bFirstPackReceived = sprReceiving;
        f.Button7Click();
        f.FFOTAThread->SetWaitingForBoot(waitingForBoot);
        // A search time-out during the boot wait reopens the channel; mid-transfer it stops the
        // worker. In both cases the message box shows and the program ends with code 0.
        f.ProcessChannelEvent(Event(A::EVENT_RX_SEARCH_TIMEOUT));
        // Guarded because calls may be empty when the form never started the library in this case.
        const bool reopened = !caseLib.calls.empty() && caseLib.calls.back() == "OpenChannel(0)";
        EXPECT_EQ(reopened, waitingForBoot);
        EXPECT_EQ(f.FFOTAThread->Terminated(), !waitingForBoot);
        EXPECT_FALSE(casePort.activity);
        EXPECT_EQ(casePort.messages,
                  std::vector<std::string>{
                      "Connection Lost,restart the software and try to run it again."});
        EXPECT_EQ(casePort.terminated, std::vector<int>{0});
        // The stopped worker's state stays readable.
        EXPECT_EQ(f.FFOTAThread->GetState(), psfBeforeStart);
        f.FFOTAThread->Terminate();
    }
}

TEST_F(MainFormLink, NoStickClosesTheWindowWithTheMessage) {
    // Init fails: the form must show the message, ask to close and leave the library
    // uninitialised.
    lib.initResult = A::FALSE;
    form.FormCreate(nullptr);
    form.Btn_StartClick();
    EXPECT_EQ(port.messages,
              std::vector<std::string>{"ANT USB Dongle Required!! Please plug it in ."});
    EXPECT_EQ(port.closeRequests, 1);
    EXPECT_FALSE(port.activity);
    EXPECT_FALSE(form.LibraryInitialised());
}

// A stick that is plugged in but cannot be opened: the fixed sentence stays,
// the library's reason follows on a line of its own, in the box and in the
// event log alike.
TEST_F(MainFormLink, AStickThatCannotBeOpenedSaysWhyUnderTheSentence) {
    // The reason the real library gives for a port it cannot open, built by the same advice
    // function so the expected text matches.
    const std::string permission = "cannot open /dev/ttyUSB0: Permission denied: " +
                                   A::accessAdvice("/dev/ttyUSB0", A::kSerialPortGroup);
    struct Case {
        const char* name;
        std::string openerError;
        std::string reason;  // what the library says after the failed start
    } cases[] = {
        {"permission", permission, permission},
        {"held by another program", "cannot use /dev/ttyUSB0: in use by another program",
         "cannot use /dev/ttyUSB0: in use by another program"},
        {"no reason given", "", "no ANT USB stick found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock caseClock;
        RecordingPort casePort;
        // The real serial library with an opener that always fails with the case's error. An empty
        // error makes the library give its own reason, "no ANT USB stick found".
        A::AntSerialLibrary library(caseClock, [&](A::UCHAR, A::ULONG) {
            return A::OpenedTransport::failure(c.openerError);
        });
        TMainForm f{casePort, library, caseClock};
        std::vector<std::string> logged;
        // Set before the start and removed straight after, so only its lines are captured.
        eventlog::setObserver([&](const std::string& text) { logged.push_back(text); });
        f.FormCreate(&store);
        f.Btn_StartClick();
        eventlog::setObserver(nullptr);
        EXPECT_EQ(
            casePort.messages,
            std::vector<std::string>{"ANT USB Dongle Required!! Please plug it in .\n" + c.reason});
        // The logged sentence differs from the boxed one; the reason must be the very next logged
        // line.
        const auto sentence =
            std::find(logged.begin(), logged.end(), "ANT USB Dongle Required!! Please plug it.");
        ASSERT_NE(sentence, logged.end());
        ASSERT_NE(sentence + 1, logged.end());
        EXPECT_EQ(*(sentence + 1), c.reason);
        EXPECT_EQ(casePort.closeRequests, 1);
        EXPECT_FALSE(f.LibraryInitialised());
    }
}

TEST_F(MainFormLink, ClosingBeforeTheChannelIsOpenStillReleasesTheLibrary) {
    Start(1234);
    Answer(A::MESG_NETWORK_KEY_ID);
    // The chain is only half done, yet the close still releases the library and unassigns both
    // callbacks.
    form.FormClose();
    EXPECT_EQ(lib.calls.back(), "Close");
    EXPECT_FALSE(lib.response);
    EXPECT_FALSE(lib.event);
    const auto closes = std::count(lib.calls.begin(), lib.calls.end(), "Close");
    // A second close and the destroy call must not close the library again.
    form.FormClose();
    form.FormDestroy();
    EXPECT_EQ(std::count(lib.calls.begin(), lib.calls.end(), "Close"), closes);
}

// A response lost on the way stops the chain of commands: the window says so
// after a while instead of waiting for ever, and releases the stick.
TEST_F(MainFormLink, ChannelSetUpThatNeverFinishesEndsWithAMessage) {
    Start(1234);
    Answer(A::MESG_NETWORK_KEY_ID);  // then nothing more comes
    // At most 60 ticks of 300 ms, 18 s in all, which is enough to pass the 15 s set-up limit
    // checked below.
    for (int tick = 0; tick < 60 && port.closeRequests == 0; ++tick) {
        clock.sleepFor(std::chrono::milliseconds(300));
        form.tmrProcessANTMessageTimer();
    }
    // Exactly one box: the time-out is reported once, not on every later tick.
    ASSERT_EQ(port.messages.size(), 1u);
    EXPECT_EQ(port.messages[0].rfind("The ANT USB stick did not finish opening the channel", 0),
              0u);
    EXPECT_GE(clock.now(), std::chrono::seconds(15));
    EXPECT_EQ(port.closeRequests, 1);
    EXPECT_FALSE(port.activity);
}

// A modal box runs its own message loop, and the window's timers and posted
// calls go on inside it. Whatever opens a box from the pump, the pump and the
// state poll handle nothing while it is up, no second box opens (not even
// from a lost stick posted meanwhile), and what the box announces happens once.
TEST_F(MainFormLink, BoxOpenedFromThePumpStopsThePumpWhileItIsUp) {
    enum class Cause { setUpTimeOut, searchTimeOuts };
    for (Cause cause : {Cause::setUpTimeOut, Cause::searchTimeOuts}) {
        SCOPED_TRACE(cause == Cause::setUpTimeOut ? "set-up time-out" : "two search time-outs");
        Rig rig;
        auto& [caseClock, casePort, caseLib, f] = rig;
        store.values[kTrainerKey] = "1234";
        f.FormCreate(&store);
        f.Btn_StartClick();
        std::size_t pumpedUnderBox = 0;
        // Plays a modal box: a lost stick arrives while it is up, and for 1.5 s the timers and
        // posted calls keep running. pumpedUnderBox counts the messages taken off the queue
        // meanwhile.
        casePort.onMessage = [&, &caseClock = caseClock, &casePort = casePort, &caseLib = caseLib,
                              &f = f](const std::string&) {
            caseLib.stickLostHandler();
            for (int tick = 0; tick < 5; ++tick) {  // the box stays up for 1.5 s
                caseClock.sleepFor(std::chrono::milliseconds(300));
                const auto before = f.ChannelGenericQueue->Count();
                f.tmrProcessANTMessageTimer();
                f.TimerStatoProcessoTimer();
                casePort.RunPosted();
                pumpedUnderBox += before - f.ChannelGenericQueue->Count();
            }
        };
        // The second cause reaches an open channel, then queues two search time-outs and an RX
        // fail through the library's callback, for the pump to reach.
        if (cause == Cause::searchTimeOuts) {
            for (std::uint8_t id :
                 {A::MESG_NETWORK_KEY_ID, A::MESG_ASSIGN_CHANNEL_ID, A::MESG_CHANNEL_ID_ID,
                  A::MESG_CHANNEL_MESG_PERIOD_ID, A::MESG_CHANNEL_SEARCH_TIMEOUT_ID,
                  A::MESG_CHANNEL_RADIO_FREQ_ID, A::MESG_OPEN_CHANNEL_ID}) {
                caseLib.Respond(0, id, 0);
                f.tmrProcessANTMessageTimer();
            }
            ASSERT_TRUE(f.bOpenChannel);
            caseLib.Event(A::EVENT_RX_SEARCH_TIMEOUT);
            caseLib.Event(A::EVENT_RX_SEARCH_TIMEOUT);
            caseLib.Event(A::EVENT_RX_FAIL);
        }
        // Stops as soon as the form asks to close or ends the program.
        for (int tick = 0; tick < 60 && casePort.closeRequests + casePort.terminated.size() == 0;
             ++tick) {
            caseClock.sleepFor(std::chrono::milliseconds(300));
            f.tmrProcessANTMessageTimer();
        }
        // The window is still there for a while after the request (its close
        // runs on its own message loop): the pump keeps ticking meanwhile.
        for (int tick = 0; tick < 5; ++tick) {
            caseClock.sleepFor(std::chrono::milliseconds(300));
            f.tmrProcessANTMessageTimer();
            casePort.RunPosted();
        }
        // One box only, even though the lost stick posted during it could have opened a second.
        ASSERT_EQ(casePort.messages.size(), 1u);
        EXPECT_EQ(pumpedUnderBox, 0u);
        if (cause == Cause::setUpTimeOut) {
            EXPECT_EQ(casePort.messages[0].rfind(
                          "The ANT USB stick did not finish opening the channel", 0),
                      0u);
            EXPECT_EQ(casePort.closeRequests, 1);
            EXPECT_TRUE(casePort.terminated.empty());
        } else {
            // Two search time-outs end the program rather than closing the window.
            EXPECT_EQ(casePort.messages[0],
                      "Connection Lost,restart the software and try to run it again.");
            EXPECT_EQ(casePort.terminated, std::vector<int>{0});
            EXPECT_EQ(casePort.closeRequests, 0);
        }
    }
}

TEST_F(MainFormLink, StickLostBeforeAnUpgradeEndsWithAMessageAndDuringOneIsOnlyLogged) {
    for (bool upgrading : {false, true}) {
        SCOPED_TRACE(upgrading ? "upgrading" : "before the upgrade");
        Rig rig;
        auto& [caseClock, casePort, caseLib, f] = rig;
        f.FormCreate(&store);
        f.Btn_StartClick();
        if (upgrading) {
            // Starts the worker, which counts as an upgrade in progress.
            f.Button7Click();
        }
        ASSERT_TRUE(caseLib.stickLostHandler);
        // Only posts: no box appears until the posted call runs.
        caseLib.stickLostHandler();  // on the library's thread: handled on the UI thread
        EXPECT_TRUE(casePort.messages.empty());
        casePort.RunPosted();
        EXPECT_EQ(casePort.logBox.back(), "ANT USB stick lost");
        // During an upgrade the loss is only logged, with no box and no close.
        EXPECT_EQ(casePort.messages.size(), upgrading ? 0u : 1u);
        EXPECT_EQ(casePort.closeRequests, upgrading ? 0 : 1);
        if (f.FFOTAThread) {
            f.FFOTAThread->Terminate();
        }
    }
}

}  // namespace

// "Close" or the window's close box while the worker still runs: the event
// log says the user stopped the upgrade, once, and the worker is stopped; a
// worker already told to stop (fota-cli's Ctrl+C logs its own line) adds none.
TEST_F(MainFormLink, ClosingDuringAnUpgradeLogsThatTheUserStoppedIt) {
    for (bool alreadyStopping : {false, true}) {
        SCOPED_TRACE(alreadyStopping ? "worker already stopping" : "worker running");
        std::vector<std::string> lines;
        eventlog::setObserver([&lines](const std::string& text) { lines.push_back(text); });
        Rig rig;
        // Only the form is needed by name; the rig's members are still built in order for it.
        auto& f = rig.form;
        f.FormCreate(nullptr);
        f.bOpenChannel = true;
        f.bFirstPackReceived = sprReceiving;
        f.Button7Click();
        ASSERT_NE(f.FFOTAThread, nullptr);
        if (alreadyStopping) {
            // Already told to stop, so the close must not log the user line a second time.
            f.FFOTAThread->Terminate();
        }
        f.FormClose();
        eventlog::setObserver(nullptr);
        // Counted rather than searched for, so a doubled line fails too.
        const auto stopped =
            std::count(lines.begin(), lines.end(), "Upgrade stopped by the user (window closed)");
        EXPECT_EQ(stopped, alreadyStopping ? 0 : 1);
        EXPECT_TRUE(f.FFOTAThread->Terminated());
        EXPECT_EQ(rig.lib.calls.back(), "Close");
    }
}

// Once the channel has paired (the first page received, not an RF event), the
// stick is asked once which trainer it paired with; its answer is a log-box
// line, an event-log line and the trainer-found event.
TEST_F(MainFormLink, TheFirstReceivedPageAsksWhichTrainerPairedAndTheAnswerIsReported) {
    std::vector<std::string> lines;
    eventlog::setObserver([&lines](const std::string& text) { lines.push_back(text); });
    std::vector<std::uint16_t> found;
    form.events.trainerFound = [&found](std::uint16_t n, std::uint8_t type) {
        EXPECT_EQ(type, 19);
        found.push_back(n);
    };
    BringUp(0);
    // Counts the recorded request for the channel ID, so repeated requests would show up.
    const auto asked = [this] {
        return std::count(lib.calls.begin(), lib.calls.end(), "RequestMessage(0,81)");
    };
    // An RF event before any page has been received asks nothing.
    form.ProcessChannelEvent(Event(A::EVENT_RX_FAIL));
    EXPECT_EQ(asked(), 0);  // nothing received yet
    form.ProcessChannelEvent(Event(A::EVENT_RX_BROADCAST, {0x01, 0x02}));
    // A second received page does not ask again.
    form.ProcessChannelEvent(Event(A::EVENT_RX_BROADCAST, {0x01, 0x02}));
    EXPECT_EQ(asked(), 1);

    TANTGenericMessage answer;
    answer.MessageType = mtMainEvent;
    answer.Event = A::MESG_CHANNEL_ID_ID;
    // Byte 0 is the channel, then the device number low byte first: 0xE1 + 0x10 * 256 = 4321, then
    // type 19.
    answer.Buffer = {0x00, 0xE1, 0x10, 19};  // device number 4321, type 19
    form.ProcessMainEvent(answer);
    eventlog::setObserver(nullptr);
    EXPECT_EQ(found, std::vector<std::uint16_t>{4321});
    EXPECT_EQ(port.logBox.back(), "Channel ID(0): Device Number 4321, Device Type 19");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Trainer found: device number 4321"), 1);

    // A short answer is dropped.
    answer.Buffer = {0x00, 0xE1};
    // Only two bytes, too short to hold a device number and type, so trainerFound is not called
    // again.
    form.ProcessMainEvent(answer);
    EXPECT_EQ(found.size(), 1u);
}

namespace {

TEST_F(MainFormLink, LinkFiguresCountTheTrainersMessagesFromTheFirstPageHeard) {
    BringUp();
    auto feed = [&](std::uint8_t code) { form.ProcessChannelEvent(Event(code)); };
    // Misses before any page was heard say nothing about the link.
    feed(A::EVENT_RX_FAIL);
    feed(A::EVENT_RX_FAIL_GO_TO_SEARCH);
    EXPECT_EQ(form.linkFigures.Total(), 0u);

    // Heard: three broadcasts and one acknowledged page = 4; missed: the RX fail and the drop to
    // search = 2; TX events are counted as neither. 4 of 6 shows as 66 %, rounded down.
    for (std::uint8_t code : {A::EVENT_RX_BROADCAST, A::EVENT_RX_BROADCAST, A::EVENT_RX_FAIL,
                              A::EVENT_RX_ACKNOWLEDGED, A::EVENT_TX, A::EVENT_RX_FAIL_GO_TO_SEARCH,
                              A::EVENT_TRANSFER_TX_FAILED, A::EVENT_RX_BROADCAST}) {
        feed(code);
    }
    EXPECT_EQ(form.linkFigures.heard, 4u);
    EXPECT_EQ(form.linkFigures.missed, 2u);
    EXPECT_EQ(form.linkFigures.Text(), "Radio link: 4 of 6 messages heard (66 %)");

    // The trainer's silence while it restarts is not the radio's fault.
    form.linkFigures.restarting = true;
    // The two misses before the page do not count and the one after it does, giving 5 heard and 3
    // missed.
    feed(A::EVENT_RX_FAIL);
    feed(A::EVENT_RX_FAIL_GO_TO_SEARCH);
    feed(A::EVENT_RX_BROADCAST);
    feed(A::EVENT_RX_FAIL);
    EXPECT_EQ(form.linkFigures.heard, 5u);
    EXPECT_EQ(form.linkFigures.missed, 3u);

    // Every 60 messages the figures go to the log box.
    while (form.linkFigures.Total() < 60) {
        feed(A::EVENT_RX_BROADCAST);
    }
    EXPECT_EQ(std::count(port.logBox.begin(), port.logBox.end(),
                         "Radio link: 57 of 60 messages heard (95 %)"),
              1);

    // Once the transfer has begun, resends and failed bursts are added to the text.
    form.linkFigures.transferBegun = true;
    form.linkFigures.groupsSentAgain = 2;
    form.linkFigures.burstsFailed = 1;
    EXPECT_EQ(form.linkFigures.Text(),
              "Radio link: 57 of 60 messages heard (95 %), 2 groups sent again, 1 burst failed");

    // Reset clears the figures along with the rest of the link state.
    form.Reset();
    EXPECT_EQ(form.linkFigures.Total(), 0u);
}

}  // namespace
