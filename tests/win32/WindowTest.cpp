// The Win32 window on real controls under Wine: what only the Win32 layer
// can get wrong. The window's logic itself is tested without any toolkit
// (tests/ui); here: controls at their places with their captions, the frame,
// the hidden key, the dialogs and their texts, progress from the worker's
// thread, the ways of closing, and part of an upgrade against the simulated
// trainer.

// The scripted library uses the ANT library's TRUE before the Win32 headers
// make it a macro; then the Win32 headers (through the driver), then the
// common controls.
#include "tests/ui/Fakes.h"

#include "tests/win32/WindowDriver.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "antlink/AntSerialLibrary.h"
#include "antlink/InProcessTransport.h"
#include "platform/Clock.h"
#include "platform/MakerInfo.h"
#include "sim/Simulator.h"
#include "ui/FormAgreementU.h"
#include "ui/frmDownloadSwU.h"
#include "ui/win32/ActivityIndicator.h"
#include "ui/win32/ChannelSettingsForm.h"
#include "ui/win32/Dialogs.h"
#include "ui/win32/MainWindow.h"

using namespace fota;
using namespace fota::testing;
using win32::TextOf;
using win32::TForm1;

namespace {

const std::string kFirst = "\\SOFTWARE\\Norvo\\Mova\\PelorDeviceMovaAnt\\";

MapStore TrainerNumber(const std::string& n) {
    MapStore s;
    s.values[kFirst + "MovaAntSettings_TrainerDeviceNumber"] = n;
    return s;
}

bool Shown(HWND w) {
    return (GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE) != 0;
}

SIZE ClientSize(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return {r.right, r.bottom};
}

// A window on a scripted library whose time base runs 100 times faster than
// real time: the pump ticks every 3 ms, the close sequence's two seconds
// take 20 ms.
struct Fixture {
    Fixture() : window(library, clock) {
        window.setEndProgram([this](int code) { endings.push_back(code); });
    }
    ~Fixture() { window.form().FFOTAThread = nullptr; }

    bool startUp(DeviceNumberStore* store) {
        answers.then(ModalAnswerer::agree());
        return window.FormCreate(store);
    }
    bool run(const std::function<bool()>& done, int timeoutMs = 5000) {
        return RunUntil(done, timeoutMs, [this](MSG& m) { return window.PreTranslateMessage(m); });
    }
    // Start, then acknowledge every command up to the open channel.
    void openChannel() {
        ASSERT_TRUE(Click(window.Btn_Start));
        for (std::uint8_t id :
             {ant::MESG_NETWORK_KEY_ID, ant::MESG_ASSIGN_CHANNEL_ID, ant::MESG_CHANNEL_ID_ID,
              ant::MESG_CHANNEL_MESG_PERIOD_ID, ant::MESG_CHANNEL_SEARCH_TIMEOUT_ID,
              ant::MESG_CHANNEL_RADIO_FREQ_ID, ant::MESG_OPEN_CHANNEL_ID}) {
            library.Respond(0, id, 0);
        }
        ASSERT_TRUE(run([this] { return window.form().bOpenChannel; }));
    }
    int count(const std::string& call) const {
        return static_cast<int>(std::count(library.calls.begin(), library.calls.end(), call));
    }

    RealClock clock{100.0};
    ScriptedAntLibrary library;
    ModalAnswerer answers;
    TForm1 window;
    std::vector<int> endings;
};

}  // namespace

// ------------------------------------------------------------ the window

TEST(Win32Window, ControlsStandAtTheirPlacesWithTheirCaptions) {
    Fixture f;
    MapStore store = TrainerNumber("1234");
    ASSERT_TRUE(f.startUp(&store));
    f.window.Show();
    Screenshot(f.window.hwnd(), "ready");

    struct Case {
        HWND control;
        RECT place;  // left, top, right, bottom
        const char* caption;
        bool shown;
    };
    const Case cases[] = {
        {f.window.Btn_Start, {351, 8, 456, 52}, "Upgrade Trainer", true},
        {f.window.actvtyndctr1->hwnd(), {388, 55, 420, 87}, "", true},
        {f.window.ProgressBar1, {8, 125, 337, 146}, "", true},
        {f.window.Btn_Stop, {353, 121, 458, 146}, "Close", true},
        // Anchored to the bottom edge: nothing of it shows in the top strip.
        {f.window.Memo1, {6, 152, 456, 0}, "", true},
        {f.window.img1, {32, 50, 305, 84}, "", true},
        {f.window.lblDevNumber, {333, 93, 393, 109}, "Dev.Num.", false},
        // The box and its arrows (the last 16 pixels) share the place.
        {f.window.txtDeviceNumber, {396, 90, 440, 112}, "1234", false},
        {f.window.Button1, {480, 8, 585, 33}, "Config Channel", false},
        {f.window.Button2, {480, 39, 585, 64}, "Select Console", false},
        {f.window.Button3, {480, 70, 585, 95}, "MAX Resistance", false},
        {f.window.Button5, {480, 101, 585, 126}, "Fw Version", false},
        {f.window.Button7, {209, 8, 314, 33}, "Send Firmware", false},
        {f.window.btn1, {368, 410, 443, 435}, "btn1", true},
        {f.window.Label7, {342, 66, 412, 82}, "USB Port No.:", false},
        {f.window.cmbTipoTrainer, {342, 63, 442, 0}, "Mova", false},
        {f.window.lbl1, {209, 31, 329, 47}, "Beta version 1.0.0.10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        const RECT r = PlaceOf(c.control);
        EXPECT_EQ(r.left, c.place.left);
        EXPECT_EQ(r.top, c.place.top);
        EXPECT_EQ(r.right, c.place.right);
        if (c.place.bottom) {  // a drop-down list's height is its own, the log box's too
            EXPECT_EQ(r.bottom, c.place.bottom);
        }
        EXPECT_EQ(TextOf(c.control), c.caption);
        EXPECT_EQ(Shown(c.control), c.shown);
    }
    EXPECT_EQ(TextOf(f.window.lblTitolo), "Mova Trainer Firmware Update");
    EXPECT_EQ(PlaceOf(f.window.lblTitolo).left, 24);
    EXPECT_EQ(PlaceOf(f.window.lblTitolo).top, 8);
    EXPECT_EQ(TextOf(f.window.lblStatus), "Ready to start");
    EXPECT_EQ(PlaceOf(f.window.lblStatus).left, 8);
    EXPECT_EQ(PlaceOf(f.window.lblStatus).top, 103);
    EXPECT_TRUE(IsWindowEnabled(f.window.Btn_Start));
    EXPECT_FALSE(IsWindowEnabled(f.window.Btn_Stop));
    EXPECT_FALSE(f.window.actvtyndctr1->animate());
    // The banner is the picture carried in the program's resources.
    EXPECT_NE(SendMessageW(f.window.img1, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    // The service link carries its target.
    LITEM item{};
    item.mask = LIF_ITEMINDEX | LIF_URL;
    ASSERT_TRUE(SendMessageW(f.window.lnklbl1, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(win32::Utf8(item.szUrl), maker::kServiceLink);
    // The smooth bar from 0 to 100.
    EXPECT_TRUE(GetWindowLongPtrW(f.window.ProgressBar1, GWL_STYLE) & PBS_SMOOTH);
    PBRANGE range{};
    SendMessageW(f.window.ProgressBar1, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(SendMessageW(f.window.ProgressBar1, PBM_GETPOS, 0, 0), 0);
}

TEST(Win32Window, FixedFrameShowsTheTopStripAndMaximisesToTheLogBox) {
    Fixture f;
    MapStore store = TrainerNumber("1234");
    ASSERT_TRUE(f.startUp(&store));
    f.window.Show();
    HWND w = f.window.hwnd();
    EXPECT_EQ(TextOf(w), "FOTA");
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);  // not resizable by dragging
    EXPECT_EQ(ClientSize(w).cx, TForm1::kClientWidth);
    EXPECT_EQ(ClientSize(w).cy, TForm1::kTopStripHeight);
    // Centred on the desktop.
    RECT work{}, box{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(w, &box);
    EXPECT_NEAR((box.left + box.right) / 2, (work.left + work.right) / 2, 1);
    EXPECT_NEAR((box.top + box.bottom) / 2, (work.top + work.bottom) / 2, 1);

    ShowWindow(w, SW_MAXIMIZE);
    ASSERT_TRUE(f.run([&] { return ClientSize(w).cy >= TForm1::kClientHeight; }));
    EXPECT_GT(PlaceOf(f.window.Memo1).bottom - PlaceOf(f.window.Memo1).top, 287);
    ShowWindow(w, SW_RESTORE);
    ASSERT_TRUE(f.run([&] { return ClientSize(w).cy == TForm1::kTopStripHeight; }));
    EXPECT_EQ(ClientSize(w).cx, TForm1::kClientWidth);
}

// A stick that cannot be opened for a permission reason: the box keeps its
// sentence and adds, on a line of its own, the library's reason; the program
// then ends.
TEST(Win32Window, AStickWithoutPermissionShowsTheSentenceAndTheReason) {
    Fixture f;
    MapStore store = TrainerNumber("1234");
    ASSERT_TRUE(f.startUp(&store));
    f.library.initResult = 0;  // FALSE (a macro of the Win32 headers here)
    f.library.initError =
        "cannot open USB 0fcf:1008 (bus 1, device 5): Access denied (insufficient permissions)";
    f.window.Show();
    f.answers.then(ModalAnswerer::ok());
    ASSERT_TRUE(Click(f.window.Btn_Start));
    ASSERT_FALSE(f.answers.seen.empty());
    EXPECT_EQ(f.answers.seen.back().kind, "message");
    EXPECT_EQ(f.answers.seen.back().text,
              "ANT USB Dongle Required!! Please plug it in .\n" + f.library.initError);
    EXPECT_EQ(f.endings, std::vector<int>{0});
    EXPECT_EQ(f.count("Close"), 0);  // nothing to close: the library never opened
}

TEST(Win32Window, HiddenKeyTogglesTheDeviceNumberBox) {
    struct Case {
        bool ctrl, alt, shift;
        bool toggles;
    };
    const Case cases[] = {
        {true, true, true, true},
        {true, false, true, false},
        {false, true, true, false},
        {true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ctrl << c.alt << c.shift);
        Fixture f;
        MapStore store = TrainerNumber("1234");
        ASSERT_TRUE(f.startUp(&store));
        f.window.Show();
        BYTE keys[256] = {};
        keys[VK_CONTROL] = c.ctrl ? 0x80 : 0;
        keys[VK_MENU] = c.alt ? 0x80 : 0;
        keys[VK_SHIFT] = c.shift ? 0x80 : 0;
        SetKeyboardState(keys);
        // Whichever control has the focus, the window sees the key first.
        for (int press = 1; press <= 2; ++press) {
            PostMessageW(f.window.Btn_Start, c.alt ? WM_SYSKEYDOWN : WM_KEYDOWN, VK_F2, 0);
            f.run([] { return false; }, 100);
            const bool shown = c.toggles && press == 1;
            EXPECT_EQ(Shown(f.window.txtDeviceNumber), shown) << "press " << press;
            EXPECT_EQ(Shown(f.window.lblDevNumber), shown) << "press " << press;
        }
        BYTE none[256] = {};
        SetKeyboardState(none);
    }
}

TEST(Win32Window, ProgressFromTheWorkerThreadReachesTheBar) {
    Fixture f;
    MapStore store = TrainerNumber("1234");
    ASSERT_TRUE(f.startUp(&store));
    std::thread worker([&] {
        f.window.form().ProgressFOTAProgramming(nullptr, 100, 40);
        f.window.form().ProgressFOTAProgramming(nullptr, 120, 1);
    });
    worker.join();
    ASSERT_TRUE(f.run([&] { return SendMessageW(f.window.ProgressBar1, PBM_GETPOS, 0, 0) == 1; }));
    EXPECT_EQ(SendMessageW(f.window.ProgressBar1, PBM_GETRANGE, FALSE, 0), 120);
}

TEST(Win32Window, LongStatusTextsFitTheirRoom) {
    Fixture f;
    MapStore store = TrainerNumber("1234");
    ASSERT_TRUE(f.startUp(&store));
    const std::string longest = TMainForm::StatusText(psfFinishOK);
    for (bool boxShown : {false, true}) {
        SCOPED_TRACE(boxShown);
        f.window.SetDeviceNumberVisible(boxShown);
        f.window.SetStatusText(longest);
        EXPECT_EQ(TextOf(f.window.lblStatus), longest);
        const RECT r = PlaceOf(f.window.lblStatus);
        // Never under the device-number box nor over the progress bar.
        EXPECT_LE(r.right, boxShown ? 329 : TForm1::kClientWidth);
        EXPECT_LE(r.bottom, 125);
        EXPECT_GE(r.top, 86);
        // The type got smaller until the text fits.
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(f.window.lblStatus, WM_GETFONT, 0, 0));
        HDC dc = GetDC(f.window.lblStatus);
        HGDIOBJ old = SelectObject(dc, font);
        RECT needed{0, 0, r.right - r.left, 0};
        const std::wstring text = win32::Wide(longest);
        DrawTextW(dc, text.c_str(), -1, &needed,
                  DT_CALCRECT | DT_NOPREFIX | (boxShown ? DT_WORDBREAK : DT_SINGLELINE));
        SelectObject(dc, old);
        ReleaseDC(f.window.lblStatus, dc);
        EXPECT_LE(needed.right, r.right - r.left);
        EXPECT_LE(needed.bottom, r.bottom - r.top);
    }
}

TEST(Win32Window, HiddenDiagnosticControlsReachTheirHandlers) {
    Fixture f;
    MapStore store = TrainerNumber("1234");
    store.values[kFirst + "MovaAntSettings_ConsoleSerialNumber"] = "777";
    ASSERT_TRUE(f.startUp(&store));
    f.window.Show();
    // Each page-sending button's click arrives as its command.
    struct Page {
        int id;
        std::vector<std::uint8_t> page;
        const char* send;
    };
    const Page pages[] = {
        {win32::idButton2, {0x09, 0x01, 0, 0, 0, 0, 0, 0}, "SendBroadcastData"},
        {win32::idButton3, {0x01, 0xFF, 0, 0, 0, 0, 0, 0}, "SendBroadcastData"},
        {win32::idButton5, {0x11, 0, 0, 0, 0, 0, 0, 0x11}, "SendAcknowledgedData"},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.id);
        f.library.calls.clear();
        SendMessageW(f.window.hwnd(), WM_COMMAND, MAKEWPARAM(p.id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(f.window.hwnd(), p.id)));
        const auto& sent = f.window.form().aucTxBuf;
        EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 8), p.page);
        EXPECT_EQ(f.library.calls, std::vector<std::string>{p.send});
    }
    // The trainer-type box puts the console's or the trainer's number into
    // the device-number box; other texts change nothing.
    struct Choice {
        const char* text;
        const char* shown;
    };
    const Choice choices[] = {{"Console", "777"}, {"console", "777"}, {"Mova", "1234"}};
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.text);
        win32::SetText(f.window.cmbTipoTrainer, c.text);
        SendMessageW(f.window.hwnd(), WM_COMMAND,
                     MAKEWPARAM(win32::idCmbTipoTrainer, CBN_EDITCHANGE),
                     reinterpret_cast<LPARAM>(f.window.cmbTipoTrainer));
        EXPECT_EQ(TextOf(f.window.txtDeviceNumber), c.shown);
    }
    // Chosen from the list.
    SendMessageW(f.window.cmbTipoTrainer, CB_SETCURSEL, 1, 0);  // "Console"
    SendMessageW(f.window.hwnd(), WM_COMMAND, MAKEWPARAM(win32::idCmbTipoTrainer, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(f.window.cmbTipoTrainer));
    EXPECT_EQ(TextOf(f.window.txtDeviceNumber), "777");
    EXPECT_EQ(f.window.form().txtDeviceNumber, 777);
}

// ------------------------------------------------------------ closing

TEST(Win32Window, EveryWayOfClosingRunsTheCloseSequenceOnceWhenTheChannelIsOpen) {
    enum class How { CloseButton, CloseBox, SystemMenu };
    struct Case {
        How how;
        bool channelOpen;
        int closeSequences;
    };
    const Case cases[] = {
        {How::CloseButton, true, 1},
        {How::CloseBox, true, 1},
        {How::SystemMenu, true, 1},
        {How::CloseBox, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.how) << " open " << c.channelOpen);
        Fixture f;
        MapStore store = TrainerNumber("1234");
        ASSERT_TRUE(f.startUp(&store));
        f.window.Show();
        if (c.channelOpen) {
            f.openChannel();
            EXPECT_TRUE(IsWindowEnabled(f.window.Btn_Stop));
            EXPECT_FALSE(IsWindowEnabled(f.window.Btn_Start));
        }
        switch (c.how) {
            case How::CloseButton:
                ASSERT_TRUE(Click(f.window.Btn_Stop));
                break;
            case How::CloseBox:
                PostMessageW(f.window.hwnd(), WM_CLOSE, 0, 0);
                break;
            case How::SystemMenu:
                PostMessageW(f.window.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
                break;
        }
        ASSERT_TRUE(f.run([&] { return !f.endings.empty(); }));
        f.run([] { return false; }, 50);
        EXPECT_EQ(f.endings, std::vector<int>{0});
        EXPECT_EQ(f.count("Close"), c.closeSequences);
        EXPECT_FALSE(IsWindowVisible(f.window.hwnd()));
        EXPECT_FALSE(f.window.form().LibraryInitialised() && c.channelOpen);
    }
}

// ------------------------------------------------------------ dialogs

TEST(Win32Dialogs, AgreementShowsTheTextAndItsButtons) {
    for (bool decline : {false, true}) {
        SCOPED_TRACE(decline);
        Fixture f;
        f.answers.onSeen = [](const Seen& box) {
            HWND memo = GetDlgItem(box.hwnd, win32::TFormAgreement::idMemo1);
            std::string expected;
            const auto lines = AgreementLines();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                expected += lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
            }
            EXPECT_EQ(TextOf(memo), expected);
            // The whole text shows: no scroll bar.
            EXPECT_FALSE(GetWindowLongPtrW(memo, GWL_STYLE) & WS_VSCROLL);
            // The support address is never broken over two lines.
            const std::wstring text = win32::Wide(TextOf(memo));
            const std::wstring address = win32::Wide(maker::kSupportEmail);
            const auto at = static_cast<WPARAM>(text.find(address));
            EXPECT_EQ(SendMessageW(memo, EM_LINEFROMCHAR, at, 0),
                      SendMessageW(memo, EM_LINEFROMCHAR, at + address.size() - 1, 0));
            EXPECT_EQ(ClientSize(box.hwnd).cx, 314);
            EXPECT_EQ(ClientSize(box.hwnd).cy, 403);
            EXPECT_FALSE(GetWindowLongPtrW(box.hwnd, GWL_STYLE) & WS_SYSMENU);  // no close box
            EXPECT_EQ(TextOf(GetDlgItem(box.hwnd, win32::TFormAgreement::idBtnDecline)),
                      "I decline");
            EXPECT_EQ(TextOf(GetDlgItem(box.hwnd, win32::TFormAgreement::idBtnAgree)), "I agree");
            // Escape does not answer it.
            SendMessageW(box.hwnd, WM_COMMAND, IDCANCEL, 0);
            EXPECT_TRUE(IsWindowVisible(box.hwnd));
            Screenshot(box.hwnd, "agreement");
        };
        f.answers.then(decline ? ModalAnswerer::decline() : ModalAnswerer::agree());
        MapStore store = TrainerNumber("1234");
        EXPECT_EQ(f.window.FormCreate(&store), !decline);
        ASSERT_EQ(f.answers.seen.size(), 1u);
        EXPECT_EQ(f.answers.seen[0].kind, "agreement");
    }
}

TEST(Win32Dialogs, DeviceNumberQuestionIsAskedUntilTheAnswerIsANumber) {
    Fixture f;
    std::vector<std::string> defaults;
    f.answers.onSeen = [&](const Seen& box) {
        if (box.kind != "input") {
            return;
        }
        defaults.push_back(TextOf(GetDlgItem(box.hwnd, win32::TInputBox::idAnswer)));
        // The hint stands below the answer; the box is centred on the screen
        // while the window is not shown yet.
        EXPECT_EQ(TextOf(GetDlgItem(box.hwnd, win32::TInputBox::idHint)), kDeviceNumberHint);
        EXPECT_GT(PlaceOf(GetDlgItem(box.hwnd, win32::TInputBox::idHint)).top,
                  PlaceOf(GetDlgItem(box.hwnd, win32::TInputBox::idAnswer)).bottom);
        RECT work{}, r{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        GetWindowRect(box.hwnd, &r);
        EXPECT_NEAR((r.left + r.right) / 2, (work.left + work.right) / 2, 1);
        if (defaults.size() == 1) {
            Screenshot(box.hwnd, "device-number");
        }
    };
    f.answers.then(ModalAnswerer::agree())
        .then(ModalAnswerer::type("abc"))
        .then(ModalAnswerer::type("-3"))
        .then(ModalAnswerer::type("0012"));
    MapStore empty;
    ASSERT_TRUE(f.window.FormCreate(&empty));
    ASSERT_EQ(f.answers.seen.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(f.answers.seen[i].caption, "Trainer Seral Not Found");
        EXPECT_EQ(f.answers.seen[i].text, "TRainer Serial Number : ");
    }
    EXPECT_EQ(defaults, (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(f.window.form().TrainerDeviceNumber, 12);
    EXPECT_EQ(TextOf(f.window.txtDeviceNumber), "12");
    EXPECT_TRUE(Shown(f.window.txtDeviceNumber));
    EXPECT_TRUE(Shown(f.window.lblDevNumber));
    // A number typed into the box is the one the start uses.
    win32::SetText(f.window.txtDeviceNumber, "4321");
    EXPECT_EQ(f.window.form().txtDeviceNumber, 4321);
    win32::SetText(f.window.txtDeviceNumber, "12x");
    EXPECT_EQ(f.window.form().txtDeviceNumber, 0);
}

TEST(Win32Dialogs, DownloadDialogOffersTheInstallerOfTheUnitType) {
    Fixture f;
    MapStore store = TrainerNumber("1234");
    ASSERT_TRUE(f.startUp(&store));
    f.window.Show();
    ShowWindow(f.window.hwnd(), SW_MAXIMIZE);  // btn1 stands in the lower part
    f.run([] { return false; }, 100);
    const std::string address = DownloadAddress(9);
    std::string copied;
    f.answers.onSeen = [&](const Seen& box) {
        EXPECT_EQ(box.caption, kDownloadSwCaption);
        EXPECT_EQ(box.text, "DIRECT LINK -->  " + address);
        EXPECT_EQ(ClientSize(box.hwnd).cx, 345);
        EXPECT_EQ(ClientSize(box.hwnd).cy, 241);
        EXPECT_TRUE(GetWindowLongPtrW(box.hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        EXPECT_FALSE(GetWindowLongPtrW(box.hwnd, GWL_STYLE) & WS_SYSMENU);
        EXPECT_EQ(TextOf(GetDlgItem(box.hwnd, win32::TfrmDownloadSw::idLblTitle)),
                  kDownloadSwHeading);
        // Both links carry the address as their target.
        for (int id : {win32::TfrmDownloadSw::idLnkDownload, win32::TfrmDownloadSw::idLnkCopy}) {
            LITEM item{};
            item.mask = LIF_ITEMINDEX | LIF_URL;
            HWND link = GetDlgItem(box.hwnd, id);
            ASSERT_TRUE(SendMessageW(link, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)));
            EXPECT_EQ(win32::Utf8(item.szUrl), address);
        }
        // The copy link puts exactly the address on the clipboard.
        win32::CopyToClipboard(nullptr, "something else");
        HWND copy = GetDlgItem(box.hwnd, win32::TfrmDownloadSw::idLnkCopy);
        NMLINK click{};
        click.hdr = {copy, static_cast<UINT_PTR>(win32::TfrmDownloadSw::idLnkCopy), NM_CLICK};
        click.item.mask = LIF_ITEMINDEX | LIF_URL;
        SendMessageW(copy, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&click.item));
        SendMessageW(box.hwnd, WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
        if (OpenClipboard(nullptr)) {
            if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                copied = win32::Utf8(static_cast<const wchar_t*>(GlobalLock(data)));
                GlobalUnlock(data);
            }
            CloseClipboard();
        }
        Screenshot(box.hwnd, "download-dialog");
    };
    f.answers.then(ModalAnswerer::closeDialog());
    ASSERT_TRUE(Click(f.window.btn1));
    ASSERT_EQ(f.answers.seen.size(), 2u);  // the agreement, the dialog
    EXPECT_EQ(copied, address);
    EXPECT_TRUE(IsWindowEnabled(f.window.hwnd()));  // the owner is usable again
}

TEST(Win32Dialogs, ChannelSettingsStoreOnOkAndReportConversionErrors) {
    Fixture f;
    MapStore store = TrainerNumber("1234");
    ASSERT_TRUE(f.startUp(&store));
    win32::TForm2 settings(f.window.form());
    f.window.setChannelSettingsDialog(&settings);
    f.window.Show();
    TMainForm& form = f.window.form();
    const auto baudrate = form.Baudrate;

    // "Config Channel" is hidden: its click arrives as the button's command.
    SendMessageW(f.window.hwnd(), WM_COMMAND, MAKEWPARAM(win32::idButton1, BN_CLICKED),
                 reinterpret_cast<LPARAM>(f.window.Button1));
    ASSERT_TRUE(IsWindowVisible(settings.hwnd()));
    EXPECT_EQ(TextOf(settings.hwnd()), "Form2");
    EXPECT_EQ(ClientSize(settings.hwnd()).cx, 450);
    EXPECT_EQ(ClientSize(settings.hwnd()).cy, 381);
    Screenshot(settings.hwnd(), "settings-computer");

    // Untouched: the baud-rate box's text is not a number.
    f.answers.then(ModalAnswerer::ok());
    ASSERT_TRUE(Click(settings.Btn_OK));
    ASSERT_EQ(f.answers.seen.size(), 2u);  // the agreement, the error
    EXPECT_EQ(f.answers.seen[1].text, "'Edt_Baudrate' is not a valid integer value");
    EXPECT_TRUE(IsWindowVisible(settings.hwnd()));
    EXPECT_EQ(form.Baudrate, baudrate);

    // "Enable Trasmission" enables "Transmit always".
    ASSERT_TRUE(Click(settings.Chk_EnableTrasmission));
    EXPECT_FALSE(IsWindowEnabled(settings.chk_TransmittAlways));
    ASSERT_TRUE(Click(settings.Chk_EnableTrasmission));
    EXPECT_TRUE(IsWindowEnabled(settings.chk_TransmittAlways));

    // The "Trainer" page.
    TabCtrl_SetCurSel(settings.PageControl1, 1);
    NMHDR change{settings.PageControl1, win32::TForm2::idPageControl1, TCN_SELCHANGE};
    SendMessageW(settings.hwnd(), WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));
    EXPECT_TRUE(IsWindowVisible(settings.Edt_TrainerDeviceNumber));
    EXPECT_FALSE(IsWindowVisible(settings.Edt_RFChannel));
    Screenshot(settings.hwnd(), "settings-trainer");
    TabCtrl_SetCurSel(settings.PageControl1, 0);
    SendMessageW(settings.hwnd(), WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));

    // 57600 chosen, a hexadecimal device number, and Enter released in a box: OK.
    SendMessageW(settings.Edt_Baudrate, CB_SETCURSEL, 7, 0);
    win32::SetText(settings.Edt_DeviceNumber, "$FF");
    win32::SetText(settings.Edt_NetworkKey[0], "256");
    PostMessageW(settings.Edt_RFChannel, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(settings.Edt_RFChannel, WM_KEYUP, VK_RETURN, 0xC0000001);
    ASSERT_TRUE(f.run([&] { return !IsWindowVisible(settings.hwnd()); }));
    EXPECT_EQ(form.Baudrate, 57600);
    EXPECT_EQ(form.ChannelType, 16);
    EXPECT_EQ(form.DeviceNumber, 255);
    EXPECT_EQ(form.NetworkKey[0], 0);
    EXPECT_EQ(form.RFChannel, 57);

    // A release whose press went elsewhere is not an OK.
    settings.Show();
    win32::SetText(settings.Edt_RFChannel, "x");
    PostMessageW(settings.Edt_RFChannel, WM_KEYUP, VK_RETURN, 0xC0000001);
    f.run([] { return false; }, 100);
    EXPECT_TRUE(IsWindowVisible(settings.hwnd()));
    EXPECT_EQ(f.answers.seen.size(), 2u);
    ASSERT_TRUE(Click(settings.Btn_Cancel));
    EXPECT_FALSE(IsWindowVisible(settings.hwnd()));
    f.window.setChannelSettingsDialog(nullptr);
}

// ------------------------------------------------------------ an upgrade

// The simulated trainer (a KOV on old firmware: bootloader first), the window
// and its timers 20 times faster than real time; the simulated stick waits
// for late burst packets (Wine's threads are slow to wake at that speed): the
// progress reaches the bar from the
// worker, the state poll shows the step; "Close" in the middle of the
// transfer runs the close sequence, and the worker is stopped and joined
// before the window goes. (A whole upgrade to its end: ProgramTest.cpp.)
TEST(Win32Upgrade, ClosingDuringTheTransferStopsTheWorker) {
    RealClock clock(20.0);
    ant::InProcessLine line(clock);
    sim::SimConfig config;
    config.stick.burstHostSlack = std::chrono::seconds(1);
    sim::Simulator simulator(clock, line, config);
    ant::AntSerialLibrary library(
        clock, [&line](ant::UCHAR, ant::ULONG) { return ant::OpenedTransport(line.programEnd()); });
    ModalAnswerer answers;
    std::vector<int> endings;
    {
        TForm1 window(library, clock);
        window.setSimulated(true);
        window.setEndProgram([&](int code) { endings.push_back(code); });
        answers.then(ModalAnswerer::agree());
        MapStore store = TrainerNumber("1234");
        ASSERT_TRUE(window.FormCreate(&store));
        window.Show();
        const auto filter = [&window](MSG& m) { return window.PreTranslateMessage(m); };
        ASSERT_TRUE(Click(window.Btn_Start));
        EXPECT_TRUE(window.actvtyndctr1->animate());
        EXPECT_FALSE(IsWindowEnabled(window.Btn_Start));
        // A third into the bootloader's transfer.
        ASSERT_TRUE(RunUntil(
            [&] {
                return SendMessageW(window.ProgressBar1, PBM_GETPOS, 0, 0) * 3 >
                       SendMessageW(window.ProgressBar1, PBM_GETRANGE, FALSE, 0);
            },
            120000, filter))
            << "status: " << TextOf(window.lblStatus) << "\nlog box:" << TextOf(window.Memo1);
        EXPECT_EQ(TextOf(window.lblStatus), "Step 1 of 2: Programming Bootloader...");
        EXPECT_TRUE(window.statePollRunning());
        EXPECT_NE(TextOf(window.Memo1).find("Ack - Open. Ch: 0"), std::string::npos);
        Screenshot(window.hwnd(), "upgrading");
        // The whole window as designed, the log box below the top strip.
        win32::SetClientSize(window.hwnd(), TForm1::kClientWidth, TForm1::kClientHeight);
        Screenshot(window.hwnd(), "upgrading-full");
        win32::SetClientSize(window.hwnd(), TForm1::kClientWidth, TForm1::kTopStripHeight);
        // The newest line of the log box shows from its start.
        EXPECT_EQ(GetScrollPos(window.Memo1, SB_HORZ), 0);
        ASSERT_TRUE(window.form().FFOTAThread && !window.form().FFOTAThread->Finished());

        ASSERT_TRUE(Click(window.Btn_Stop));
        EXPECT_EQ(endings, std::vector<int>{0});
        EXPECT_FALSE(window.form().LibraryInitialised());
        EXPECT_FALSE(window.statePollRunning());
    }  // the worker is stopped and joined here, before the window's state goes
    EXPECT_EQ(answers.seen.size(), 1u);
}
