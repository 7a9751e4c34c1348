/*
 * Runs the main window's logic without a toolkit. The constructor builds the TMainForm on this
 * port, starts the 300 ms pump at once and creates the 1000 ms state poll switched off. Each
 * WindowPort call records what is shown and passes it to the matching observer callback, if one is
 * set. Teardown stops both timers before FormDestroy and before the form is destroyed. Closing
 * runs FormClose at most once and then quits the loop with 0; terminating quits with the given
 * code and skips FormClose.
 */
#include "ui/HeadlessWindow.h"

namespace fota {

HeadlessWindow::HeadlessWindow(EventLoop& loop, ant::AntLibrary& library, Observer observer)
    : loop_(loop), observer_(std::move(observer)) {
    form_ = std::make_unique<TMainForm>(*this, library, loop.clock());
    pump_ = loop_.addTimer(std::chrono::milliseconds(300),
                           [this] { form_->tmrProcessANTMessageTimer(); });
    // The trailing false creates the poll switched off; the form turns it on and off through
    // SetStatePoll.
    poll_ = loop_.addTimer(
        std::chrono::milliseconds(1000), [this] { form_->TimerStatoProcessoTimer(); }, false);
}

HeadlessWindow::~HeadlessWindow() {
    // Both timers stop first, so neither callback can reach the form while FormDestroy and the
    // reset tear it down.
    loop_.setTimerEnabled(pump_, false);
    loop_.setTimerEnabled(poll_, false);
    form_->FormDestroy();
    form_.reset();  // stops the workers and releases the library
}

int HeadlessWindow::Run() {
    return loop_.run();
}

void HeadlessWindow::AddLogBoxLine(const std::string& line) {
    logBox_.push_back(line);
    if (observer_.logBoxLine) {
        observer_.logBoxLine(line);
    }
}

void HeadlessWindow::ShowMessage(const std::string& text) {
    messages_.push_back(text);
    if (observer_.message) {
        observer_.message(text);
    }
}

bool HeadlessWindow::AskYesNo(const std::string& text) {
    // With no question callback the answer is No, and the text is not added to messages_, unlike
    // the base AskYesNo.
    return observer_.question && observer_.question(text);
}

void HeadlessWindow::SetStatusText(const std::string& text) {
    // The observer hears only changes: the same text set twice is reported once, though status_ is
    // always updated.
    if (text != status_ && observer_.status) {
        observer_.status(text);
    }
    status_ = text;
}

void HeadlessWindow::SetProgress(std::int32_t max, std::int32_t position) {
    if (observer_.progress) {
        observer_.progress(max, position);
    }
}

void HeadlessWindow::SetStatePoll(bool enabled) {
    loop_.setTimerEnabled(poll_, enabled);
}

void HeadlessWindow::ShowDownloadDialog(std::uint8_t unitType) {
    if (observer_.downloadDialog) {
        observer_.downloadDialog(unitType);
    }
}

std::optional<std::string> HeadlessWindow::InputBox(const std::string& caption,
                                                    const std::string& prompt,
                                                    const std::string& defaultAnswer) {
    if (observer_.inputBox) {
        return observer_.inputBox(caption, prompt, defaultAnswer);
    }
    // No inputBox callback counts as a cancel.
    return std::nullopt;
}

void HeadlessWindow::CloseWindow() {
    // Makes a second close, or a close after TerminateProgram, do nothing, so FormClose never runs
    // twice.
    if (closed_) {
        return;
    }
    closed_ = true;
    form_->FormClose();
    loop_.quit(0);
}

void HeadlessWindow::TerminateProgram(int exitCode) {
    // Marks the window closed so that a later CloseWindow skips FormClose and does not quit again.
    closed_ = true;
    loop_.quit(exitCode);
}

void HeadlessWindow::Post(std::function<void()> fn) {
    loop_.post(std::move(fn));
}

}  // namespace fota
