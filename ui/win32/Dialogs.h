#pragma once
// The modal dialogs of the Win32 window: the agreement shown at start-up, the
// software-download dialog shown after an upgrade, and the input box. Their
// texts come from the UI-free sources (ui/FormAgreementU.h,
// ui/frmDownloadSwU.h); each runs its own modal loop over its owner.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/win32/Controls.h"

namespace fota::win32 {

// The agreement: "I agree" lets start-up continue, "I decline" ends the program.
class TFormAgreement : public Window {
public:
    static constexpr int idMemo1 = 10;
    static constexpr int idBtnDecline = 11;
    static constexpr int idBtnAgree = 12;

    explicit TFormAgreement(HWND owner);
    // Shows the dialog modally, centred on the desktop.
    void ShowModal();
    bool declined() const { return declined_; }

    HWND Memo1 = nullptr;
    HWND btnDecline = nullptr;
    HWND btnAgree = nullptr;

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    HWND owner_;
    bool done_ = false;
    bool declined_ = false;
};

// The software-download dialog for a unit type.
class TfrmDownloadSw : public Window {
public:
    static constexpr int idLblTitle = 10;
    static constexpr int idLblText = 11;
    static constexpr int idLnkDownload = 12;
    static constexpr int idLnkCopy = 13;
    static constexpr int idLblDirectLink = 14;
    static constexpr int idBtnClose = 15;

    explicit TfrmDownloadSw(HWND owner);

    // The trainer's unit type; set it before showing the dialog.
    std::int32_t FUnitType = 0;

    // Builds the texts from FUnitType (also done at every showing).
    void FormCreate();
    // Shows the dialog modally, centred on its owner.
    void ShowModal();

    HWND lblTitle = nullptr;
    HWND lblText = nullptr;
    HWND lnkDownload = nullptr;  // opens the address
    HWND lnkCopy = nullptr;      // copies the address to the clipboard
    HWND lblDirectLink = nullptr;
    HWND btnClose = nullptr;

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    HWND owner_;
    bool done_ = false;
};

// The input box: a caption, a prompt, the answer (default given), a hint
// below it, OK and Cancel. Centred on the owner, or on the screen while the
// owner is not shown. nullopt when cancelled.
class TInputBox : public Window {
public:
    static constexpr int idPrompt = 1001;
    static constexpr int idAnswer = 1002;
    static constexpr int idHint = 1003;

    TInputBox(HWND owner, const std::string& caption, const std::string& prompt,
              const std::string& defaultAnswer, const std::string& hint);
    std::optional<std::string> ShowModal();

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    HWND owner_;
    HWND answer_ = nullptr;
    bool done_ = false;
    std::optional<std::string> result_;
};

}  // namespace fota::win32
