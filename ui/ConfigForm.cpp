/*
 * Drives an ANT USB stick through a channel set-up and then a firmware upgrade run by a
 * TFOTAThread worker. Library callbacks copy each response or channel event into
 * ChannelGenericQueue, and a timer takes one message per tick: ProcessMainEvent answers each
 * acknowledged set-up command with the next, while ProcessChannelEvent starts the worker on the
 * first channel event and feeds decoded pages into the worker and the wait_ flags. The worker
 * reports back through FOTAEventProcedure and progress posted to the window. boxesUp_ pauses all
 * timer work while a modal box is up, and endAnnounced_ and closing_ let the end of a session be
 * announced only once.
 */
#include "ui/ConfigForm.h"

#include <cstdarg>
#include <cstdio>

#include "antlink/ANTCommands.h"
#include "antlink/ANTDEFINES.h"
#include "log/EventLog.h"
#include "platform/Convert.h"
#include "platform/MakerInfo.h"
#include "protocol/FotaPages.h"

namespace fota {

// Output longer than 511 characters is cut, because vsnprintf returns the length it would have
// written and the min keeps the string inside the buffer; a negative result, an encoding error,
// gives an empty string.
std::string Format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n < 0) {
        return {};
    }
    return std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
}

// Stores pointers to the library and the clock, not copies; PEventResponseBufferChar points into
// EventResponseBuffer, the buffer handed to the library with the response callback.
TMainForm::TMainForm(WindowPort& port, ant::AntLibrary& library, Clock& timeBase) : port_(port) {
    antLibrary = &library;
    clock = &timeBase;
    PEventResponseBufferChar = EventResponseBuffer.data();
}

TMainForm::~TMainForm() {
    // Handlers are cleared first so the stick-lost and serial-error paths stop posting closures
    // that capture this.
    antLibrary->setStickLostHandler(nullptr);
    antLibrary->setSerialErrorHandler(nullptr);
    // The workers use this window's flags and library: stop them first.
    for (auto& w : workers_) {
        w->Terminate();
    }
    for (auto& w : workers_) {
        w->WaitFor();
    }
    // CloseProcedure clears this flag, so a session already stopped is not unhooked and closed a
    // second time here.
    if (libraryInitialised_) {
        antLibrary->ANT_AssignResponseFunction(nullptr, EventResponseBuffer.data());
        antLibrary->ANT_AssignChannelEventFunction(0, nullptr, aucRxBuf.data());
        antLibrary->ANT_Close();
    }
}

// ---------------------------------------------------------------- start-up

void TMainForm::FormCreate(DeviceNumberStore* store) {
    // The ANT library is built in: its files are always present.
    WriteLog("ANT DLLs found!");
    // The device-number field starts hidden; it is shown only when the number had to be typed in,
    // or toggled with Ctrl+Shift+Alt+F2.
    deviceNumberVisible = false;
    port_.SetDeviceNumberVisible(false);
    WriteLog("Run time Mode!");
    WriteLog("FormCreate");

    TrainerDeviceNumber = ReadTrainerDeviceNumber(store);
    // -1 means neither stored location held an integer. The box is asked again until the text
    // converts to a non-negative number; a box with no value reads as "0" and so ends the loop
    // with 0.
    if (TrainerDeviceNumber == -1) {
        std::int32_t answer = -1;
        do {
            const auto text =
                port_.InputBox("Trainer Seral Not Found", "TRainer Serial Number : ", "0");
            try {
                answer = StrToInt(text.value_or("0"));
            } catch (const ConvertError&) {
                answer = -1;
            }
        } while (answer < 0);
        TrainerDeviceNumber = answer;
        deviceNumberVisible = true;
        port_.SetDeviceNumberVisible(true);
    }
    WriteLog("Trainer Device Number " + std::to_string(TrainerDeviceNumber));
    ConsoleDeviceNumber = ReadConsoleDeviceNumber(store);
    WriteLog("Console Device Number " + std::to_string(ConsoleDeviceNumber));
    // Btn_StartClick copies txtDeviceNumber into DeviceNumber and refuses to start when it is
    // negative.
    txtDeviceNumber = TrainerDeviceNumber;

    // A failure here leaves ChannelGenericQueue null; the result is not checked here, but
    // Btn_StartClick checks for null before opening the stick.
    CreateChannelGenericQueue();

    PEventResponseBufferChar = EventResponseBuffer.data();
    NetworkNumber = 0;
    bOpenChannel = false;
    // The same radio values Btn_StartClick sets for its first trainer type.
    MessagePeriod = 31814;
    DeviceType = 19;
    TransmissionType = 1;
    ChannelType = 0;
    Baudrate = 57600;
    RFChannel = 71;
    DeviceNumber = txtDeviceNumber;
    // Reset reads MessagePeriod, so it must run after the period is set: with 31814 the
    // search-fail count becomes 4.
    Reset();
    port_.SetStatusText("Ready to start");
}

namespace {

// A stored value that is not an integer counts as absent, with a line saying
// so unless the look-up is quiet.
std::optional<std::int32_t> readNumber(DeviceNumberStore* store, const std::string& key,
                                       const std::string& name, bool quiet) {
    // A null store or a missing value gives nullopt without any log line; only an unconvertible
    // value is logged.
    if (!store) {
        return std::nullopt;
    }
    const auto text = store->ReadString(key, name);
    if (!text) {
        return std::nullopt;
    }
    try {
        return StrToInt(*text);
    } catch (const ConvertError&) {
        if (!quiet) {
            WriteLog("Ignoring " + key + name + ": '" + *text + "' is not a valid integer value");
        }
        return std::nullopt;
    }
}

// The first location is tried first and the second only when the first holds no integer; -1 stands
// for "neither", so a stored -1 reads the same as nothing stored.
std::int32_t lookup(DeviceNumberStore* store, const char* firstName, const char* secondName,
                    bool quiet = false) {
    static const std::string first = "\\SOFTWARE\\Norvo\\Mova\\PelorDeviceMovaAnt\\";
    static const std::string second = "\\SOFTWARE\\Norvo\\Mova\\PelorDeviceAntP\\";
    if (auto v = readNumber(store, first, firstName, quiet)) {
        return *v;
    }
    if (auto v = readNumber(store, second, secondName, quiet)) {
        return *v;
    }
    return -1;
}

}  // namespace

std::int32_t TMainForm::ReadTrainerDeviceNumber(DeviceNumberStore* store) {
    return lookup(store, "MovaAntSettings_TrainerDeviceNumber", "QebAntP_DeviceNumber");
}

// The same look-up as ReadTrainerDeviceNumber but quiet, so merely checking logs nothing about bad
// stored values.
bool TMainForm::TrainerDeviceNumberStored(DeviceNumberStore* store) {
    return lookup(store, "MovaAntSettings_TrainerDeviceNumber", "QebAntP_DeviceNumber",
                  /*quiet=*/true) != -1;
}

std::int32_t TMainForm::ReadConsoleDeviceNumber(DeviceNumberStore* store) {
    return lookup(store, "MovaAntSettings_ConsoleSerialNumber", "QebAntP_ConsoleDeviceNumber");
}

void TMainForm::FormKeyDown(int key, bool shift, bool alt, bool ctrl, bool otherModifiers) {
    constexpr int VK_F2 = 113;
    // Only the exact combination of Ctrl, Shift and Alt with F2 and no other modifier toggles the
    // field.
    if (key == VK_F2 && shift && alt && ctrl && !otherModifiers) {
        deviceNumberVisible = !deviceNumberVisible;
        port_.SetDeviceNumberVisible(deviceNumberVisible);
    }
}

// ----------------------------------------------------------- event intake

bool TMainForm::CreateChannelGenericQueue() {
    try {
        ChannelGenericQueue = std::make_unique<TChannelGenericQueue>(1000);
        return true;
    } catch (const std::exception&) {
        // An exception while building the queue is logged and reported as false instead of
        // propagating out of FormCreate.
        WriteLog(" Error crating ChannelGenericQueue!");
        return false;
    }
}

bool TMainForm::ANTResponseCallback(std::uint8_t channel, std::uint8_t messageId) {
    auto m = std::make_unique<TANTGenericMessage>();
    m->MessageType = mtMainEvent;
    m->Channel = channel;
    m->Event = messageId;
    // The whole buffer is copied at call time because the same buffer is filled for every
    // response; the timer handles the copy later. Returning true is the same for every message.
    m->Buffer.assign(EventResponseBuffer.begin(), EventResponseBuffer.end());
    ChannelGenericQueue->Push(std::move(m));
    return true;
}

bool TMainForm::ANTChannelEventCallback(std::uint8_t channel, std::uint8_t eventCode) {
    auto m = std::make_unique<TANTGenericMessage>();
    m->MessageType = mtChannelEvent;
    m->Channel = channel;
    m->Event = eventCode;
    // Channel events take their bytes from aucRxBuf, the buffer registered with the channel
    // callback, and travel the same queue as responses, told apart by MessageType.
    m->Buffer.assign(aucRxBuf.begin(), aucRxBuf.end());
    ChannelGenericQueue->Push(std::move(m));
    return true;
}

void TMainForm::tmrProcessANTMessageTimer() {
    // A box's own message loop runs the timers too: nothing is handled under it.
    if (boxesUp_ > 0) {
        return;
    }
    // The set-up time-out is checked on every tick, even with an empty queue, so a stick that
    // sends nothing is still noticed.
    CheckSetUpTime();
    if (!ChannelGenericQueue || ChannelGenericQueue->Count() == 0) {
        return;
    }
    // One message per tick: a burst of events is spread over as many ticks, in queue order.
    const auto msg = ChannelGenericQueue->Pop();
    if (!msg) {
        return;
    }
    if (msg->MessageType == mtMainEvent) {
        ProcessMainEvent(*msg);
    } else {
        ProcessChannelEvent(*msg);
    }
}

// ------------------------------------------------------- start and close

void TMainForm::Btn_StartClick() {
    port_.SetActivity(true);
    if (txtDeviceNumber < 0) {
        ShowBox("No trainer Norvo ANT installed, firmware update noT possible!");
        return;
    }
    DeviceNumber = txtDeviceNumber;
    // The spin value is passed to ANT_Init as the USB device number, picking which stick is
    // opened.
    ucUSBDeviceNum = static_cast<std::uint8_t>(Spin_ChannelID);

    // Each trainer type fixes RF channel, message period, device type and network key; an
    // unrecognised type stops here, before the library is touched.
    if (cmbTipoTrainer == "Mova") {
        RFChannel = 71;
        MessagePeriod = 31814;
        DeviceType = 19;
        aucNetAddr.fill(0);
    } else if (cmbTipoTrainer == "Duf") {
        RFChannel = 57;
        MessagePeriod = 16172;
        DeviceType = 121;
        aucNetAddr = kDefaultNetworkKey;
    } else if (cmbTipoTrainer == "Console") {
        RFChannel = 70;
        MessagePeriod = 8077;
        DeviceType = 18;
        aucNetAddr.fill(0);
    } else {
        ShowBox("Trainer not available. select it again");
        return;
    }

    // Without a queue the callbacks would have nowhere to put what the stick says.
    if (!ChannelGenericQueue) {
        port_.SetActivity(false);
        ShowBox(
            "The program could not prepare its message queue; the upgrade cannot start. "
            "Restart the program.");
        return;
    }

    if (antLibrary->ANT_Init(ucUSBDeviceNum, Baudrate, 0, 0) != ant::TRUE) {
        // The library's reason (a permission, a program holding the stick, a
        // rate) on a line of its own: a stick that is plugged in but cannot be
        // opened is otherwise indistinguishable from no stick at all.
        const std::string why = antLibrary->lastError();
        ShowBox(std::string("ANT USB Dongle Required!! Please plug it in .") +
                (why.empty() ? "" : "\n" + why));
        WriteLog("ANT USB Dongle Required!! Please plug it.");
        if (!why.empty()) {
            WriteLog(why);
        }
        port_.SetActivity(false);
        // A failed init closes the window: this start attempt ends here.
        port_.CloseWindow();
        return;
    }
    // Set as soon as init succeeds, so the destructor, FormClose and CheckSetUpTime know there is
    // an open library to deal with.
    libraryInitialised_ = true;

    // The same buffers are passed again with null callbacks in CloseProcedure and the destructor
    // to unhook them.
    antLibrary->ANT_AssignResponseFunction(
        [this](std::uint8_t ch, std::uint8_t id) { return ANTResponseCallback(ch, id); },
        PEventResponseBufferChar);
    antLibrary->ANT_AssignChannelEventFunction(
        0, [this](std::uint8_t ch, std::uint8_t ev) { return ANTChannelEventCallback(ch, ev); },
        aucRxBuf.data());

    // StickLost is posted to the window instead of being called from the handler, so it runs with
    // the other window work.
    antLibrary->setStickLostHandler([this] { port_.Post([this] { StickLost(); }); });
    // A command that reached the stick garbled: the library sends it again;
    // the log box and the event log say so, with the stick's error code.
    antLibrary->setSerialErrorHandler([this](const std::string& text) {
        port_.Post([this, text] {
            Log(text);
            WriteLog(text);
        });
    });
    // The moment CheckSetUpTime measures kSetUpTimeLimit from.
    startedAt_ = clock->now();

    port_.SetButtons(false, true);

    antLibrary->ANT_ResetSystem();
    Log("Cmd - Reset");
    // After the reset a fixed 600 ms pass before the session state is cleared and the first set-up
    // command is sent.
    clock->sleepFor(std::chrono::milliseconds(600));

    Reset();
    bOpenChannel = false;
    bFirstPackReceived = sprNever;
    // Cleared so that the first page of this session asks the stick for the channel ID again.
    channelIdAsked_ = false;

    // Only the first set-up command is sent here; ProcessMainEvent sends each later one when the
    // previous one is acknowledged.
    antLibrary->ANT_SetNetworkKey(NetworkNumber, aucNetAddr.data());
    Log("Cmd - SetNetworkKey(" +
        Format("%d; [%.2x] [%.2x] [%.2x] [%.2x] [%.2x] [%.2x] [%.2x] [%.2x]", NetworkNumber,
               aucNetAddr[0], aucNetAddr[1], aucNetAddr[2], aucNetAddr[3], aucNetAddr[4],
               aucNetAddr[5], aucNetAddr[6], aucNetAddr[7]) +
        ")");
}

// The stick never answered the whole channel set-up (a lost or garbled
// response stops the chain of commands): say so instead of waiting for ever.
void TMainForm::CheckSetUpTime() {
    // Nothing happens unless the library is up, the window is not closing, no end was announced,
    // the channel is still not open, no channel event has arrived and kSetUpTimeLimit has passed
    // since the start.
    if (!libraryInitialised_ || closing_ || endAnnounced_ || bOpenChannel ||
        bFirstPackReceived != sprNever || clock->now() - startedAt_ < kSetUpTimeLimit) {
        return;
    }
    // Set before the box so that later ticks, StickLost and ConnectionLost announce nothing more.
    endAnnounced_ = true;
    port_.SetActivity(false);
    ShowBox(
        "The ANT USB stick did not finish opening the channel to the trainer. Check the "
        "stick, restart the software and try again.");
    port_.CloseWindow();
}

// The stick went away (unplugged, line failed). An upgrade that runs sees its
// own time-outs and ends in an error; before one runs nothing else would ever
// tell the user.
void TMainForm::StickLost() {
    Log("ANT USB stick lost");
    // With a worker present its own time-outs report the failure, so the box here is only for a
    // stick lost before the upgrade starts.
    if (FFOTAThread || closing_ || endAnnounced_) {
        return;
    }
    endAnnounced_ = true;
    port_.SetActivity(false);
    ShowBox(
        "The ANT USB stick stopped answering (was it unplugged?). Plug it in, restart the "
        "software and try again.");
    port_.CloseWindow();
}

void TMainForm::Reset() {
    bFirstPackReceived = sprNever;
    bOpenChannel = false;
    // Periods above 29789 give a fixed search-fail count of 4; shorter ones give 65535 / period +
    // 1 in floating point, so 16172 gives about 5.05 and 8077 about 9.11.
    if (MessagePeriod > 29789) {
        ucRxFailSearchCount = 4.0;
    } else {
        ucRxFailSearchCount = 65535.0 / MessagePeriod + 1;
    }
    usRxCount = 0;
    usNoConnection = 0.0;
    RxEventCounter = 0;
    // The link figures restart from zero with every session.
    linkFigures.Clear();
}

void TMainForm::CloseProcedure() {
    // Handlers and callbacks are unhooked before the reset, so anything the stick sends after it
    // reaches no callback and queues nothing; the 2 s pause follows the reset, before ANT_Close.
    antLibrary->setStickLostHandler(nullptr);
    antLibrary->setSerialErrorHandler(nullptr);
    antLibrary->ANT_AssignResponseFunction(nullptr, PEventResponseBufferChar);
    Log("ANT_AssignResponseFunction @nil");
    antLibrary->ANT_AssignChannelEventFunction(0, nullptr, aucRxBuf.data());
    Log("ANT_AssignChannelEventFunction @nil");
    antLibrary->ANT_ResetSystem();
    Log("Cmd - ResetSystem");
    clock->sleepFor(std::chrono::milliseconds(2000));
    antLibrary->ANT_Close();
    Log("Cmd - Close");
    bOpenChannel = false;
    // Cleared so FormClose, CheckSetUpTime and the destructor treat the library as closed.
    libraryInitialised_ = false;
}

void TMainForm::Btn_StopClick() {
    // "Close" (or closing the window) while the worker is still sending: the
    // event log, the complete record of the upgrade, says who stopped it.
    if (TFOTAThread* w = FFOTAThread; w && !w->Finished() && !w->Terminated()) {
        WriteLog("Upgrade stopped by the user (window closed)");
        // Terminate is not waited for here; FormDestroy and the destructor wait for every worker.
        w->Terminate();
    }
    CloseProcedure();
    port_.SetButtons(true, false);
    port_.CloseWindow();
}

void TMainForm::FormClose() {
    // closing_ makes any further call return at once and also stops CheckSetUpTime and StickLost
    // from announcing an end while the window goes.
    if (closing_) {
        return;
    }
    closing_ = true;
    if (bOpenChannel || libraryInitialised_) {
        // Also while the channel is still being configured: no callback may
        // run into a window that is going away.
        Btn_StopClick();
    }
}

void TMainForm::FormDestroy() {
    // Only an open channel is stopped here; all workers are then stopped and waited for before the
    // last log line.
    if (bOpenChannel) {
        Btn_StopClick();
    }
    for (auto& w : workers_) {
        w->Terminate();
    }
    for (auto& w : workers_) {
        w->WaitFor();
    }
    AppendLogLine("FormDestroy " + LogTimeStamp());
}

// ------------------------------------------------------ response handling

void TMainForm::ProcessMainEvent(const TANTGenericMessage& msg) {
    // A channel ID reply answers the request made on the first page and is handled as the trainer
    // found, before the response checks below.
    if (msg.MessageType == mtMainEvent && msg.Event == ant::MESG_CHANNEL_ID_ID) {
        TrainerFound(msg);
        return;
    }
    // A response carries at least three bytes: the channel, the ID of the command answered and the
    // result code.
    if (msg.MessageType != mtMainEvent || msg.Event != ant::MESG_RESPONSE_EVENT_ID ||
        msg.Buffer.size() < 3) {
        return;
    }
    // ch comes from the callback and decides whether the next command is sent; ch0, the channel
    // byte in the buffer, is what failure lines show.
    const int ch = msg.Channel;
    const int ch0 = msg.Buffer[0];
    const int id = msg.Buffer[1];
    const int code = msg.Buffer[2];
    const bool ok = code == ant::RESPONSE_NO_ERROR;
    using namespace ant;

    // Each acknowledged step sends the next: network key, assign channel, channel ID, period,
    // search time-out, RF frequency, open. A failure logs and sends nothing, so the chain stops
    // and CheckSetUpTime ends the session after its limit.
    switch (id) {
        case MESG_NETWORK_KEY_ID:
            if (!ok) {
                Log(Format("Fail(0x%.2dX) - NetworkKey", code));
                return;
            }
            Log("Ack - SetNetworkKey");
            antLibrary->ANT_AssignChannel(0, ChannelType, NetworkNumber);
            Log("Cmd - AssignChannel(" +
                Format("%d; %d, %d", ucChannel, ChannelType, NetworkNumber) + ")");
            return;
        case MESG_ASSIGN_CHANNEL_ID:
            if (!ok) {
                Log(Format("Fail(0x%.2dX) - AssignChannel(%.2d)", code, ch0));
                return;
            }
            Log("Ack - AssignChannel(" + Format("%d; %d; %d", ch, ChannelType, NetworkNumber) +
                ")");
            if (ch == 0) {
                antLibrary->ANT_SetChannelId(0, static_cast<std::uint16_t>(DeviceNumber & 0xFFFF),
                                             DeviceType, TransmissionType);
            }
            Log("Cmd - SetChannelId(" +
                Format("%d; %d; %d; %d", ch, DeviceNumber, DeviceType, TransmissionType) + ")");
            return;
        case MESG_CHANNEL_ID_ID:
            if (!ok) {
                Log(Format("Fail(0x%.2X) - SetChannelID(%.2d)", code, ch0));
                return;
            }
            Log("Ack - SetChannelID");
            if (ch == 0) {
                antLibrary->ANT_SetChannelPeriod(0, MessagePeriod);
            }
            Log("Cmd - SetChannelPeriod(" + Format("%d; %d", ucChannel, MessagePeriod) + ")");
            return;
        case MESG_CHANNEL_MESG_PERIOD_ID:
            if (!ok) {
                Log(Format("Fail(0x%.2dX) - SetChannelPeriod(%.2d)", code, ch0));
                return;
            }
            Log("Ack - SetChannelPeriod");
            if (ch == 0) {
                antLibrary->ANT_SetChannelSearchTimeout(0, 15);
            }
            Log("Cmd - SetChannelSearchTimeout(" + Format("%d: %d", ucChannel, 15) + ")");
            return;
        case MESG_CHANNEL_SEARCH_TIMEOUT_ID:
            if (!ok) {
                Log(Format("Fail(0x%.2X) - SetChannelSearchTimeout(%.2d)", code, ch0));
                return;
            }
            Log("Ack - SetChannelSearchTimeout");
            if (ch == 0) {
                antLibrary->ANT_SetChannelRFFreq(ucChannel, RFChannel);
            }
            Log("Cmd - SetChannelRFFreq(" + Format("%d; %d", ucChannel, RFChannel) + ")");
            return;
        case MESG_CHANNEL_RADIO_FREQ_ID:
            if (!ok) {
                Log(Format("Fail(0x%.2dX) - SetRFFreq(%.2d)", code, ch0));
                return;
            }
            Log("Ack - SetRFFreq");
            // The channel counts as open only once the open command is acknowledged below.
            bOpenChannel = false;
            if (ch == 0) {
                antLibrary->ANT_OpenChannel(0);
            }
            Log("Cmd - OpenChannel");
            return;
        case MESG_OPEN_CHANNEL_ID:
            if (!ok) {
                Log(Format("Fail(0x%.2x) - Open(%.2d). Ch: %d", code, ch0, ucChannel));
                return;
            }
            Log("Ack - Open. Ch: " + std::to_string(ucChannel));
            // From here on ProcessChannelEvent handles channel events instead of returning early.
            bOpenChannel = true;
            return;
        case MESG_CLOSE_CHANNEL_ID:
            if (!ok) {
                Log(Format("Fail(0x%.2x) - Close(%.2d)", code, ch0));
                return;
            }
            Log("Ack - Close");
            // A closed channel makes ProcessChannelEvent ignore further pages, though its
            // first-event step still runs.
            bOpenChannel = false;
            return;
        case MESG_UNASSIGN_CHANNEL_ID:
            if (!ok) {
                Log(Format("Fail((0x%dX)) - UnassignChannel(%d)", code, ch0));
                return;
            }
            Log("Ack - UnassignChannel");
            return;
        default:
            if (!ok) {
                Log(Format("Fail(0x%.2X) - MesgID:(0x%.2X) - Channel:(%.2d)", code, id, ch0));
                return;
            }
            Log(Format("Ack - MesgID:(0x%.2X) - Channel:(%.2d)", id, ch0));
            return;
    }
}

// ------------------------------------------------- channel event handling

void TMainForm::ProcessChannelEvent(const TANTGenericMessage& msg) {
    // The first channel event after a start begins the upgrade.
    if (bFirstPackReceived == sprNever) {
        // The states advance never, first, receiving; Button7Click runs only on the first event,
        // even before the channel reads as open, and that event also stops CheckSetUpTime from
        // firing.
        bFirstPackReceived = sprFirst;
        Button7Click();
    } else if (bFirstPackReceived == sprFirst) {
        bFirstPackReceived = sprReceiving;
    }
    if (!bOpenChannel || msg.MessageType != mtChannelEvent) {
        return;
    }

    // Page byte k is Buffer byte k + 1; a short buffer reads as zeros.
    Page page{};
    // A buffer of 5 bytes, for example, fills page bytes 0 to 3 and leaves the rest zero.
    for (std::size_t k = 0; k < page.size() && k + 1 < msg.Buffer.size(); ++k) {
        page[k] = msg.Buffer[k + 1];
    }
    auto recvLine = [&](const char* tail) {
        return Format(
            "Recv(%d): [%.2X][%.2X][%.2X][%.2X][%.2X][%.2X][%.2X][%.2X] RF Freq:%d "
            "RxCount:%lld%s",
            msg.Channel, page[0], page[1], page[2], page[3], page[4], page[5], page[6], page[7],
            RFChannel, static_cast<long long>(RxEventCounter), tail);
    };
    // Read once for this event; each use below checks for null.
    TFOTAThread* worker = FFOTAThread;

    // A page received: the channel has paired. Ask the stick which trainer
    // it paired with (with device number 0 it may be any in range).
    const bool received = msg.Event == ant::EVENT_RX_BROADCAST ||
                          msg.Event == ant::EVENT_RX_ACKNOWLEDGED ||
                          msg.Event == ant::EVENT_RX_BURST_PACKET;
    // Asked once per session; the answer comes back as a MESG_CHANNEL_ID_ID response and reaches
    // TrainerFound.
    if (received && !channelIdAsked_) {
        channelIdAsked_ = true;
        antLibrary->ANT_RequestMessage(0, ant::MESG_CHANNEL_ID_ID);
        Log("Cmd - RequestMessage(0; Channel ID)");
    }

    // Counted before the switch, so every event, including those that return early, reaches the
    // link figures.
    CountLinkMessage(msg.Event);
    switch (msg.Event) {
        case ant::EVENT_RX_SEARCH_TIMEOUT:
            // A search time-out ends the session and the program through ConnectionLost.
            ConnectionLost();
            return;
        case ant::EVENT_RX_FAIL:
            Log(Format("Rx Fail RF Freq:%d NoConnectCount:%.2f.0", RFChannel, usNoConnection));
            Log("msg: EVENT_RX_FAIL");
            usNoConnection += 1;
            return;
        case ant::EVENT_TX:
            Log("msg: EVENT_TX");
            return;
        case ant::EVENT_TRANSFER_TX_COMPLETED:
            // The count rises by one per completed transfer but stops at twice
            // ucRxFailSearchCount: with 4 it stops at 8.
            if (2 * ucRxFailSearchCount > usRxCount) {
                ++usRxCount;
            }
            usNoConnection = 0.0;
            Log("msg: EVENT_TRANSFER_TX_COMPLETED");
            // The wait_ flags are set or cleared here; nothing in this file reads them.
            wait_msg_tx = true;
            return;
        case ant::EVENT_TRANSFER_TX_FAILED:
            wait_msg_tx_fail = true;
            Log(Format("Ack Fail RF Freq:%d RxCount:%d NoConnectCount:%.0f", RFChannel, usRxCount,
                       usNoConnection));
            Log("msg: EVENT_TRANSFER_TX_FAILED");
            return;
        case ant::EVENT_RX_FAIL_GO_TO_SEARCH:
            usNoConnection = 0.0;
            // Dropping to search resets the count; the line is logged only when the count had been
            // non-zero.
            if (usRxCount != 0) {
                usRxCount = 0;
                Log("msg: EVENT_RX_FAIL_GO_TO_SEARCH");
            }
            Log("Drop to Search");
            return;
        case ant::EVENT_CHANNEL_COLLISION:
            return;
        case ant::EVENT_RX_ACKNOWLEDGED:
            // One acknowledged page is tried against several decoders, and each that matches acts.
            // The unit type comes from a version reply only when its sub-version is non-zero.
            if (const auto v = VersionReply::decode(page)) {
                Log("Firmware version: " + std::to_string(v->version));
                if (worker) {
                    worker->SetFirmwareVersion(v->version);
                    worker->SetFirmwareSubVersion(v->subVersion);
                    if (v->subVersion != 0) {
                        worker->SetUnitType(v->unitType);
                    }
                }
                wait_ack_fw_ver = true;
            }
            // The flags are not reset here, so a read reply sets the unit type once and the zero
            // position once; while both flags are false the same value goes to both.
            if (const auto r = ReadReply::decode(page)) {
                if (!wait_ack_unit_type) {
                    Log("Unit type : " + std::to_string(r->value));
                    if (worker) {
                        worker->SetUnitType(r->value);
                    }
                    wait_ack_unit_type = true;
                }
                if (!wait_ack_zero_pos) {
                    Log("Zero Position : " + std::to_string(r->value));
                    if (worker) {
                        worker->SetZeroPositionValue(r->value);
                    }
                    wait_ack_zero_pos = true;
                }
            }
            // Only an acknowledgement of the write command clears this flag.
            if (const auto a = CommandAck::decode(page); a && a->command == page::kWrite) {
                wait_ack_rd_eprom = false;
                Log("ACK write eprom received!");
            }
            ++RxEventCounter;
            // Any acknowledged page leaves the count at least 1.
            if (usRxCount == 0) {
                usRxCount = 1;
            }
            usNoConnection = 0.0;
            Log(recvLine(""));
            Log("msg: EVENT_RX_ACKNOWLEDGED");
            if (BlockAck::decode(page)) {
                wait_ack = false;  // whatever address it carries
            }
            return;
        case ant::EVENT_RX_BROADCAST:
            // Any broadcast tells a worker waiting for the trainer's restart that it is back.
            if (worker && worker->WaitingForBoot()) {
                worker->SetWaitingForBoot(false);
            }
            if (const auto v = VersionReply::decode(page)) {
                // The unit type is never taken from a broadcast.
                Log("Firmware version: " + std::to_string(v->version));
                if (worker) {
                    worker->SetFirmwareVersion(v->version);
                    worker->SetFirmwareSubVersion(v->subVersion);
                }
                wait_ack_fw_ver = true;
            }
            ++RxEventCounter;
            usNoConnection = 0.0;
            Log(recvLine(" EVENT_RX_BROADCAST"));
            return;
        default:
            // Other events log the transmit buffer, not the page received.
            Log(Format("msg(%d): [%.2X][%.2X][%.2X][%.2X][%.2X][%.2X][%.2X][%.2X] RF Freq:%d",
                       msg.Channel, aucTxBuf[0], aucTxBuf[1], aucTxBuf[2], aucTxBuf[3], aucTxBuf[4],
                       aucTxBuf[5], aucTxBuf[6], aucTxBuf[7], RFChannel));
            return;
    }
}

// The trainer's messages heard and missed, from the first page heard on (not
// while it restarts after programming), and the stick's acknowledged sends
// before the block transfer; the
// figures go to the log box once a minute's worth (60 messages) has passed.
void TMainForm::CountLinkMessage(std::uint8_t event) {
    // Heard pages also end the restarting state. Misses count only after the first page heard and
    // not while restarting; sends count only after a page was heard and before the block transfer,
    // and return without triggering the periodic log.
    if (event == ant::EVENT_RX_BROADCAST || event == ant::EVENT_RX_ACKNOWLEDGED) {
        ++linkFigures.heard;
        linkFigures.restarting = false;
    } else if ((event == ant::EVENT_RX_FAIL || event == ant::EVENT_RX_FAIL_GO_TO_SEARCH) &&
               linkFigures.heard != 0 && !linkFigures.restarting) {
        ++linkFigures.missed;
    } else {
        if ((event == ant::EVENT_TRANSFER_TX_COMPLETED || event == ant::EVENT_TRANSFER_TX_FAILED) &&
            linkFigures.heard != 0 && !linkFigures.transferBegun) {
            ++linkFigures.sends;  // the stick's acknowledged sends: evidence for the check only
            if (event == ant::EVENT_TRANSFER_TX_FAILED) {
                ++linkFigures.sendsFailed;
            }
        }
        return;
    }
    // Checked only after heard or missed changed, so the figures are logged each time Total()
    // reaches a multiple of kLinkFiguresEvery.
    if (linkFigures.Total() % kLinkFiguresEvery == 0) {
        Log(linkFigures.Text());
    }
}

void TMainForm::TrainerFound(const TANTGenericMessage& msg) {
    if (msg.Buffer.size() < 4) {
        return;
    }
    // Buffer bytes 1 and 2 form the device number low byte first: 0x34 then 0x12 gives 0x1234,
    // that is 4660.
    const auto deviceNumber = static_cast<std::uint16_t>(msg.Buffer[1] | (msg.Buffer[2] << 8));
    const std::uint8_t deviceType = msg.Buffer[3];
    Log(Format("Channel ID(%d): Device Number %u, Device Type %u", msg.Buffer[0], deviceNumber,
               deviceType));
    WriteLog("Trainer found: device number " + std::to_string(deviceNumber));
    if (events.trainerFound) {
        events.trainerFound(deviceNumber, deviceType);
    }
}

void TMainForm::ConnectionLost() {
    // Only the first call acts; the flag is shared with CheckSetUpTime and StickLost.
    if (endAnnounced_) {
        return;
    }
    endAnnounced_ = true;
    if (TFOTAThread* worker = FFOTAThread) {
        if (worker->WaitingForBoot()) {
            // Either way the box below is shown and the program then ends.
            antLibrary->ANT_OpenChannel(0);  // the trainer is restarting after programming
        } else {
            const bool running = !worker->Finished();
            worker->Terminate();  // stops at once, leaves its state lock free
            if (running) {
                // The figures are written only when the worker was still running, because a
                // stopped worker writes none itself.
                WriteLog(linkFigures.Text());  // the worker, stopped, says nothing more
            }
        }
    }
    port_.SetActivity(false);
    if (events.connectionLost) {
        events.connectionLost();
    }
    ShowBox("Connection Lost,restart the software and try to run it again.");
    port_.TerminateProgram(0);
}

// --------------------------------------------------------------- upgrade

void TMainForm::Button7Click() {
    // workers_ owns every worker made, so the destructor and FormDestroy wait for all of them;
    // FFOTAThread points at the newest. Every handler is set before Start.
    workers_.push_back(std::make_unique<TFOTAThread>(*this));
    FFOTAThread = workers_.back().get();
    FFOTAThread->OnFotaEvent = [this](void* sender) { FOTAEventProcedure(sender); };
    FFOTAThread->OnFOTAProgress = [this](TFOTAThread* sender, std::int32_t max, std::int32_t min) {
        ProgressFOTAProgramming(sender, max, min);
    };
    FFOTAThread->OnBeforeProgramming = BeforeProgramming;
    FFOTAThread->OnSelection = SelectionMade;
    FFOTAThread->OnLinkReport = LinkReported;
    FFOTAThread->LinkRule = LinkRule;
    FFOTAThread->OnWeakLink =
        WeakLink ? WeakLink : [this](TFOTAThread& worker, const TLinkFigures& figures) {
            return AskWeakLink(worker, figures);
        };
    FFOTAThread->Start();
    // State polling stays on until FOTAEventProcedure sees a final or failed state.
    SetStatePoll(true);
}

// The worker found the link poor: the window asks on the UI thread while the
// worker waits for the answer (a stop from outside ends the wait: No).
bool TMainForm::AskWeakLink(TFOTAThread& worker, const TLinkFigures& figures) {
    struct Answer {
        std::atomic<bool> given{false};
        std::atomic<bool> yes{false};
    };
    // Shared, so the posted box can still write its answer after this call has returned on a stop.
    auto answer = std::make_shared<Answer>();
    const std::string text = figures.Text() + "\n\n" + kWeakLinkQuestion;
    Clock* const timeBase = clock;
    port_.Post([this, answer, text, timeBase] {
        // Raising boxesUp_ keeps the timer and FOTAEventProcedure idle while the question is up.
        ++boxesUp_;
        answer->yes = port_.AskYesNo(text);
        --boxesUp_;
        answer->given = true;
        timeBase->notify();
    });
    // The worker's thread blocks with no time limit until the box is answered or the worker is
    // terminated; notify wakes the wait after an answer.
    timeBase->waitUntil(kForever, [&] { return answer->given.load() || worker.Terminated(); });
    // A stop before the answer, or a No, both give false.
    return answer->given && answer->yes;
}

// The states after which polling stops and the activity display clears; a state missing from this
// list keeps the poll running.
bool TMainForm::IsFinalState(TProgrammingStateFota s) {
    switch (s) {
        case psfEnd:
        case psfError:
        case psfAlreadyUpdated:
        case psfErrorFirmwareImage:
        case psfFinishOK:
        case psfUpgradeNotPossible:
        case psfZeroPositionError:
            return true;
        default:
            return false;
    }
}

void TMainForm::ShowState(TProgrammingStateFota state) {
    if (events.stateShown) {
        events.stateShown(state);
    }
    port_.SetStatusText(StatusText(state));
}

void TMainForm::SetStatePoll(bool on) {
    statePoll_ = on;
    port_.SetStatePoll(on);
}

std::string TMainForm::StatusText(TProgrammingStateFota s) {
    switch (s) {
        case psfBeforeStart:
            return "....";
        case psfStart:
            return "Start Programming!";
        case psfProgrammingBoot:
            return "Step 1 of 2: Programming Bootloader...";
        case psfProgrammingFirmware:
            return "Step 2 of 2: Programming Firmware....";
        case psfEnd:
            return "Finish Correctly Programming!";
        case psfError:
            return "Generic Error. Try Again!";
        case psfAlreadyUpdated:
            return "The system is already updated, no action required! Close the software.";
        case psfErrorFirmwareImage:
            return "No firmaware image available";
        case psfFinishOK:
            return "Update finish correctly! Pay attention: Intall the Mova software for FEC "
                   "trainer.";
        case psfWaitignConnection:
            return "Waiting for Connection";
        case psfUpgradeNotPossible:
            return "Upgrade not possible!";
        case psfZeroPositionError:
            return std::string("SetZeroPosition Failed,contact ") + maker::kSupportEmail + " !!!";
        case psf64MicroBlock:
            return "Firmware not available for 64K micro.";
        case psfNoNewFirmwareFound:
            return "Starting firmware version is not found, please contact norvo. "
                   "[psfNoNewFirmwareFound]";
    }
    // Reached only for a value outside the listed states.
    return "....";
}

void TMainForm::FOTAEventProcedure(void*) {
    TFOTAThread* worker = FFOTAThread;
    // A tick skipped while a box is up is made good by the next poll.
    if (!worker || boxesUp_ > 0) {
        return;
    }
    // Whether the worker has ended is read before its state: a worker that
    // ends between the two reads has by then written its last state, so a
    // step in progress read after "ended" is a step it never finished. The
    // one state read serves the whole tick; a newer one is shown by the next.
    const bool ended = worker->Finished();
    const TProgrammingStateFota state = worker->GetState();
    // A worker that has ended while its state still reads as a step in
    // progress has failed (its event log says where): the window says so
    // instead of showing the step for ever.
    const bool inProgress =
        state == psfStart || state == psfProgrammingBoot || state == psfProgrammingFirmware;
    // A worker stopped before programming keeps its own last state instead of being shown as
    // failed.
    if (inProgress && ended && !worker->StoppedBeforeProgramming()) {
        ShowState(psfError);
        SetStatePoll(false);
        port_.SetActivity(false);
        return;
    }
    // A finished upgrade shows its box and the download dialog, with boxesUp_ raised for the
    // dialog, then closes the window; the state is still shown and polling ended below.
    if (state == psfFinishOK) {
        ShowState(state);
        SetStatePoll(false);
        ShowBox("Firmware Upgraded Successfully!");
        ++boxesUp_;
        port_.ShowDownloadDialog(worker->UnitType());
        --boxesUp_;
        port_.CloseWindow();
    }
    ShowState(state);
    if (IsFinalState(state)) {
        SetStatePoll(false);
        port_.SetActivity(false);
    }
}

void TMainForm::ShowBox(const std::string& text) {
    // boxesUp_ counts open boxes, so a box opened from inside another box's message loop keeps the
    // timer idle until both close.
    ++boxesUp_;
    port_.ShowMessage(text);
    --boxesUp_;
}

void TMainForm::ProgressFOTAProgramming(void*, std::int32_t max, std::int32_t val) {
    // Called on the worker's thread: the bar is set on the UI thread.
    port_.Post([this, max, val] {
        // The posted closure holds copies of max and val; the cached maximum is kept in
        // progressMax_ and passed with each value.
        if (progressMax_ != max) {
            progressMax_ = max;
        }
        port_.SetProgress(progressMax_, val);
    });
}

}  // namespace fota
