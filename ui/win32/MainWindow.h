#pragma once
// The main window (TForm1) drawn with the Win32 API. Its logic is TMainForm:
// this class creates the controls, runs the two timers on the window's own
// message loop, forwards clicks and keys to TMainForm and shows what
// TMainForm tells it through the WindowPort.
//
// Closing hides the window and ends the message loop; the window itself goes
// with this object. Order of teardown: the destructor stops the timers, runs
// FormDestroy, then destroys TMainForm (which stops and joins the upgrade
// worker and releases the ANT library) while every control still exists; the
// controls go last.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ui/ConfigForm.h"
#include "ui/WindowPort.h"
#include "ui/win32/Controls.h"

namespace fota {
class Clock;
namespace ant {
class AntLibrary;
}
}  // namespace fota

namespace fota::win32 {

class ActivityIndicator;
class TForm2;

// The identifiers of the window's controls (GetDlgItem).
enum MainWindowControl : int {
    idLblTitolo = 100,
    idImg1,
    idLblStatus,
    idBtnStart,
    idActivity,
    idProgressBar1,
    idBtnStop,
    idMemo1,
    idLblDevNumber,
    idTxtDeviceNumber,
    idTxtDeviceNumberArrows,
    idLabel7,
    idSpinChannelID,
    idSpinChannelIDArrows,
    idCmbTipoTrainer,
    idLbl1,
    idButton1,
    idButton2,
    idButton3,
    idButton5,
    idButton7,
    idBtn1,
    idLnklbl1,
};

class TForm1 : public Window, public WindowPort {
public:
    static constexpr int kClientWidth = 464;
    static constexpr int kClientHeight = 447;  // as designed; start-up cuts it
    // After start-up only the top strip shows, everything above the log box
    // (y = 152), whatever the frame adds; maximising shows the rest.
    static constexpr int kTopStripHeight = 152;

    // The timers follow the time base: a clock running N times faster
    // (a simulated world) makes them tick N times as often.
    TForm1(ant::AntLibrary& library, Clock& clock);
    ~TForm1() override;

    TMainForm& form() { return *form_; }

    // The window's start-up: the agreement, then the main window's own
    // (device numbers, message queue, channel defaults). False when the user
    // declined the agreement: nothing more is shown and the program ends.
    bool FormCreate(DeviceNumberStore* store);

    // Shows the window, centred on the desktop.
    void Show();

    // The channel settings dialog that "Config Channel" shows.
    void setChannelSettingsDialog(TForm2* dialog) { channelSettings_ = dialog; }
    // How the program ends (default: the message loop ends with the code).
    void setEndProgram(std::function<void(int exitCode)> endProgram);
    // The window title names a simulated trainer.
    void setSimulated(bool simulated);
    // No upgrade may start: the start button stays disabled, the reason
    // stands in the status line.
    void blockStart(const std::string& reason);

    // What the window's message loop does with a message before it is
    // dispatched: the hidden key, the channel settings dialog's Enter and
    // tab keys. True when the message was used up.
    bool PreTranslateMessage(MSG& msg);
    // The message loop of the program: until the quit message; its code.
    int RunMessageLoop();

    // The status text as set (the label may show it smaller).
    const std::string& statusText() const { return statusText_; }
    bool closing() const { return closing_; }

    // ---- Controls, under the window's names.
    HWND lblTitolo = nullptr;
    HWND img1 = nullptr;
    HWND lblStatus = nullptr;
    HWND Btn_Start = nullptr;
    ActivityIndicator* actvtyndctr1 = nullptr;
    HWND ProgressBar1 = nullptr;
    HWND Btn_Stop = nullptr;
    HWND Memo1 = nullptr;
    HWND lblDevNumber = nullptr;
    HWND txtDeviceNumber = nullptr;
    HWND Label7 = nullptr;
    HWND Spin_ChannelID = nullptr;
    HWND cmbTipoTrainer = nullptr;
    HWND lbl1 = nullptr;
    // Diagnostic controls.
    HWND Button1 = nullptr;  // "Config Channel"
    HWND Button2 = nullptr;  // "Select Console"
    HWND Button3 = nullptr;  // "MAX Resistance"
    HWND Button5 = nullptr;  // "Fw Version"
    HWND Button7 = nullptr;  // "Send Firmware"
    HWND btn1 = nullptr;
    HWND lnklbl1 = nullptr;
    // Timers: the message pump (300 ms) and the state poll (1000 ms).
    static constexpr UINT_PTR tmrProcessANTMessage = 1;
    static constexpr UINT_PTR TimerStatoProcesso = 2;
    bool statePollRunning() const { return statePollRunning_; }

    // ---- WindowPort
    void AddLogBoxLine(const std::string& line) override;
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    void SetActivity(bool animating) override;
    void SetButtons(bool startEnabled, bool closeEnabled) override;
    void SetProgress(std::int32_t max, std::int32_t position) override;
    void SetStatePoll(bool enabled) override;
    void ShowDownloadDialog(std::uint8_t unitType) override;
    std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                        const std::string& defaultAnswer) override;
    void SetDeviceNumberVisible(bool visible) override;
    void CloseWindow() override;
    void TerminateProgram(int exitCode) override;
    void Post(std::function<void()> fn) override;
    void ProcessMessages() override;

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void createControls();
    void onCommand(int id, int code);
    void onClose();
    void runPosted();
    void layoutStatus();
    void layoutLogBox();
    void syncDeviceNumberBox();
    void endProgram(int exitCode);

    Clock& clock_;
    std::unique_ptr<TMainForm> form_;
    std::unique_ptr<ActivityIndicator> indicator_;
    TForm2* channelSettings_ = nullptr;
    std::function<void(int)> endProgram_;
    HBITMAP banner_ = nullptr;
    UINT pumpInterval_ = 300;
    UINT pollInterval_ = 1000;
    std::string statusText_ = "Ready to start";
    HFONT statusFont_ = nullptr;
    bool statePollRunning_ = false;
    bool closing_ = false;
    bool destroying_ = false;
    bool startBlocked_ = false;
    bool settingDeviceNumber_ = false;

    // Work posted from other threads, run on the UI thread.
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace fota::win32
