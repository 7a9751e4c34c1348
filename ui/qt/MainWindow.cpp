/*
 * Builds the main window around a TMainForm that holds the logic. The constructor lays out
 * fixed-position controls, most of them hidden, wires each click and value change to TMainForm,
 * and starts the message-pump timer; the state-poll timer runs only while SetStatePoll asks for
 * it. TMainForm talks back through the WindowPort methods, which update the status line, log,
 * progress bar and buttons or show modal boxes. FormCreate must follow construction: it shows the
 * agreement and shrinks the window to its top strip. closing_ and destroying_ keep repeated close
 * requests and posted calls away from a window that is ending.
 */
#include "ui/qt/MainWindow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/Clock.h"
#include "platform/MakerInfo.h"
#include "ui/qt/ActivityIndicator.h"
#include "ui/qt/ChannelSettingsForm.h"
#include "ui/qt/Fonts.h"
#include "ui/qt/FormAgreement.h"
#include "ui/qt/frmDownloadSw.h"

// The window's resources (the banner) live in the static library.
static void initFotaResources() {
    // Q_INIT_RESOURCE may not be used inside a namespace, so it is called from this file-level
    // function.
    Q_INIT_RESOURCE(fota);
}

namespace fota::qt {

namespace {

// A timer interval of the time base in real milliseconds.
int realInterval(const Clock& clock, int protocolMs) {
    // Only a RealClock has a speed, and any other Clock counts as speed 1. For example, 300 ms at
    // speed 4 gives 75 ms. At speed 1000 the result rounds to 0, which the max raises to 1, so the
    // timer never gets a zero interval.
    const auto* real = dynamic_cast<const RealClock*>(&clock);
    const double speed = real ? real->speed() : 1.0;
    return std::max(1, static_cast<int>(std::lround(protocolMs / speed)));
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, QRect place) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(place);
    return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, QPoint place) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    // Plain text, so a caption is never read as markup. adjustSize then sizes the label to its
    // caption, because only a position is given.
    l->setTextFormat(Qt::PlainText);
    l->move(place);
    l->adjustSize();
    return l;
}

}  // namespace

TForm1::TForm1(ant::AntLibrary& library, Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      endProgram_([](int code) { QCoreApplication::exit(code); }) {
    // Must come before createControls, which loads the banner from the resource path.
    initFotaResources();
    setObjectName("Form1");
    setWindowTitle("FOTA");
    setFont(windowFont(11, false));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    // The window starts at the full designed size of 464 by 447; FormCreate later cuts it down to
    // the top strip.
    setClientSize(normalSize_);

    form_ = std::make_unique<TMainForm>(*this, library, clock);
    createControls();

    // The pump runs from the window's creation; the state poll when told.
    tmrProcessANTMessage = new QTimer(this);
    tmrProcessANTMessage->setObjectName("tmrProcessANTMessage");
    tmrProcessANTMessage->setTimerType(Qt::PreciseTimer);
    // Unlike TimerStatoProcesso, this timer starts at once. A precise timer keeps the scaled
    // intervals close to what was asked for.
    tmrProcessANTMessage->setInterval(realInterval(clock, 300));
    connect(tmrProcessANTMessage, &QTimer::timeout, this,
            [this] { form_->tmrProcessANTMessageTimer(); });
    tmrProcessANTMessage->start();

    TimerStatoProcesso = new QTimer(this);
    TimerStatoProcesso->setObjectName("TimerStatoProcesso");
    TimerStatoProcesso->setTimerType(Qt::PreciseTimer);
    TimerStatoProcesso->setInterval(realInterval(clock, 1000));
    connect(TimerStatoProcesso, &QTimer::timeout, this,
            [this] { form_->TimerStatoProcessoTimer(); });
}

TForm1::~TForm1() {
    // Set first, so a closeEvent raised during teardown and any queued Post calls do nothing. The
    // timers stop before FormDestroy, so no tick reaches TMainForm while it is being destroyed.
    destroying_ = true;
    tmrProcessANTMessage->stop();
    TimerStatoProcesso->stop();
    form_->FormDestroy();
    form_.reset();  // stops and joins the worker, releases the library
}

void TForm1::createControls() {
    lblTitolo = label(this, "lblTitolo", "Mova Trainer Firmware Update", {24, 8});
    lblTitolo->setFont(windowFont(19, true));
    // Sized a second time, because label() fitted the caption to the default font before the
    // larger one was set.
    lblTitolo->adjustSize();

    img1 = new QLabel(this);
    img1->setObjectName("img1");
    img1->setGeometry(32, 50, 273, 34);
    // The banner is stretched to the 273 by 34 box whatever its own size.
    img1->setScaledContents(true);
    img1->setPixmap(QPixmap(":/fota/banner.png"));

    lblStatus = new QLabel("Ready to start", this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setFont(windowFont(13, true));
    // Width 456 spans the window less the left margin; layoutStatus later moves and resizes this
    // label.
    lblStatus->setGeometry(8, 103, kClientWidth - 8, 17);

    Btn_Start = button(this, "Btn_Start", "Upgrade Trainer", {351, 8, 105, 44});
    connect(Btn_Start, &QPushButton::clicked, this, [this] { form_->Btn_StartClick(); });

    actvtyndctr1 = new ActivityIndicator(this);
    actvtyndctr1->setObjectName("actvtyndctr1");
    actvtyndctr1->setGeometry(388, 55, 32, 32);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(8, 125, 329, 21);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Btn_Stop = button(this, "Btn_Stop", "Close", {353, 121, 105, 25});
    // Stays disabled until TMainForm enables it through SetButtons.
    Btn_Stop->setEnabled(false);
    connect(Btn_Stop, &QPushButton::clicked, this, [this] { form_->Btn_StopClick(); });

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(6, 152, 450, 287);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setPlainText("");  // one empty line; every log line is appended after it

    // Diagnostic controls: all hidden but btn1 and lnklbl1, which sit in the
    // lower part that start-up cuts off.
    Button1 = button(this, "Button1", "Config Channel", {480, 8, 105, 25});
    Button2 = button(this, "Button2", "Select Console", {480, 39, 105, 25});
    Button3 = button(this, "Button3", "MAX Resistance", {480, 70, 105, 25});
    Button5 = button(this, "Button5", "Fw Version", {480, 101, 105, 25});
    Button7 = button(this, "Button7", "Send Firmware", {209, 8, 105, 25});
    for (QPushButton* b : {Button1, Button2, Button3, Button5, Button7}) {
        b->setVisible(false);
    }
    connect(Button1, &QPushButton::clicked, this, [this] {
        // channelSettings_ is null until setChannelSettingsDialog is called, and until then the
        // click does nothing.
        if (channelSettings_) {
            channelSettings_->show();
            channelSettings_->raise();
            channelSettings_->activateWindow();
        }
    });
    connect(Button2, &QPushButton::clicked, this, [this] { form_->Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { form_->Button3Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { form_->Button5Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { form_->Button7Click(); });

    // At y 410 this lies below the 152-pixel top strip, so it is seen only while the window is
    // maximised.
    btn1 = button(this, "btn1", "btn1", {368, 410, 75, 25});
    connect(btn1, &QPushButton::clicked, this, [this] { form_->btn1Click(); });

    lnklbl1 = new QLabel(this);
    lnklbl1->setObjectName("lnklbl1");
    lnklbl1->setTextFormat(Qt::RichText);
    lnklbl1->setText(QString("<a href=\"%1\">SomeLink</a>").arg(maker::kServiceLink));
    lnklbl1->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    lnklbl1->move(300, 415);
    lnklbl1->adjustSize();
    connect(lnklbl1, &QLabel::linkActivated, this, [](const QString& target) {
        const QUrl url(target);
        // Only absolute URLs are opened; relative or malformed targets are ignored.
        if (url.isValid() && !url.scheme().isEmpty()) {
            QDesktopServices::openUrl(url);  // the outcome is ignored
        }
    });
    // Memo1 covers x 6–456 and y 152–439, which includes btn1 (x 368–443, y 410–435) and the link,
    // so both are raised above it to stay clickable.
    btn1->raise();
    lnklbl1->raise();

    // Hidden controls read by the start sequence and the trainer-type switch.
    Label7 = label(this, "Label7", "USB Port No.:", {342, 66});
    Label7->setVisible(false);
    Spin_ChannelID = new QSpinBox(this);
    Spin_ChannelID->setObjectName("Spin_ChannelID");
    Spin_ChannelID->setRange(0, 7);
    Spin_ChannelID->setGeometry(415, 62, 41, 22);
    Spin_ChannelID->setVisible(false);
    // Mirrors the value, limited to 0–7, into TMainForm's field of the same name.
    connect(Spin_ChannelID, &QSpinBox::valueChanged, this,
            [this](int v) { form_->Spin_ChannelID = v; });

    cmbTipoTrainer = new QComboBox(this);
    cmbTipoTrainer->setObjectName("cmbTipoTrainer");
    cmbTipoTrainer->setEditable(true);
    // Typed text is never added as an item, but editTextChanged still fires on every edit.
    cmbTipoTrainer->setInsertPolicy(QComboBox::NoInsert);
    cmbTipoTrainer->addItems({"Mova", "Console"});
    // Set before the signal is connected, so this initial text does not reach TMainForm.
    cmbTipoTrainer->setEditText("Mova");
    cmbTipoTrainer->setGeometry(342, 63, 100, 22);
    cmbTipoTrainer->setVisible(false);
    connect(cmbTipoTrainer, &QComboBox::editTextChanged, this, [this](const QString& text) {
        form_->cmbTipoTrainerChange(text.toStdString());
        // Copies TMainForm's device number back into the box after the type change.
        syncDeviceNumberBox();
    });

    lbl1 = label(this, "lbl1", "Beta version 1.0.0.10", {209, 31});
    lbl1->setVisible(false);

    // The device number: hidden until asked for (or shown by the hidden key).
    lblDevNumber = label(this, "lblDevNumber", "Dev.Num.", {333, 93});
    txtDeviceNumber = new QSpinBox(this);
    txtDeviceNumber->setObjectName("txtDeviceNumber");
    // The full int range lets the box show any number TMainForm holds without clamping.
    // syncDeviceNumberBox's setValue fires valueChanged, which writes the same number back. An
    // unchanged value emits no signal, so this does not loop.
    txtDeviceNumber->setRange(INT_MIN, INT_MAX);
    txtDeviceNumber->setValue(0);
    txtDeviceNumber->setGeometry(396, 90, 60, 22);
    lblDevNumber->setVisible(false);
    txtDeviceNumber->setVisible(false);
    connect(txtDeviceNumber, &QSpinBox::valueChanged, this,
            [this](int v) { form_->txtDeviceNumber = v; });

    // The hidden key combination, seen by the window whichever control has the focus.
    auto* hiddenKey =
        new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_F2), this);
    // A window-wide shortcut fires whichever child has the focus.
    hiddenKey->setContext(Qt::WindowShortcut);
    hiddenKey->setAutoRepeat(false);
    connect(hiddenKey, &QShortcut::activated, this, [this] {
        constexpr int kF2 = 113;
        // The last argument tells whether any mouse button is held at the moment the keys fire.
        form_->FormKeyDown(kF2, true, true, true, QGuiApplication::mouseButtons() != Qt::NoButton);
    });
}

bool TForm1::FormCreate(DeviceNumberStore* store) {
    {
        // Kept in its own scope so the dialog is destroyed before the main set-up continues. On a
        // decline, TMainForm's FormCreate never runs.
        TFormAgreement agreement(this);
        agreement.exec();
        if (agreement.declined()) {
            return false;
        }
    }
    // The ANT library is part of the program, so its files are always there.
    setClientSize({kClientWidth, kTopStripHeight});
    form_->FormCreate(store);
    syncDeviceNumberBox();
    return true;
}

void TForm1::setEndProgram(std::function<void(int)> endProgram) {
    endProgram_ = std::move(endProgram);
}

void TForm1::setSimulated(bool simulated) {
    setWindowTitle(simulated ? QString::fromUtf8("FOTA \u2014 simulated trainer") : "FOTA");
}

void TForm1::blockStart(const QString& reason) {
    startBlocked_ = true;
    // startBlocked_ is never cleared, so from now on SetButtons cannot enable Start again.
    Btn_Start->setEnabled(false);
    SetStatusText(reason.toStdString());
}

void TForm1::syncDeviceNumberBox() {
    txtDeviceNumber->setValue(form_->txtDeviceNumber);
}

// ------------------------------------------------------------- the frame

void TForm1::setClientSize(QSize size) {
    // Recorded even while the window is maximised; changeEvent applies it when the window returns
    // to its normal state.
    normalSize_ = size;
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        resize(size);
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Centres only on the first show, so showing the window again later keeps the place the user
    // moved it to.
    if (shownOnce_) {
        return;
    }
    shownOnce_ = true;
    if (const QScreen* screen = this->screen()) {
        QRect box = frameGeometry();
        box.moveCenter(screen->availableGeometry().center());
        move(box.topLeft());
    }
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange &&
        !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        // Runs for every state change that leaves the window neither maximised nor full screen.
        resize(normalSize_);  // back from maximised: the top strip again
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The log box is anchored to the bottom edge.
    if (Memo1) {
        // bottomMargin is 447 − 439 = 8, so the log is height() − 160 tall: 287 at the full 447,
        // and clamped to 0 at the 152 strip.
        const int bottomMargin = kClientHeight - (152 + 287);
        Memo1->resize(Memo1->width(), std::max(0, height() - 152 - bottomMargin));
    }
    // Fixed in size but maximisable: the frame carries no fixed-size hints
    // (on most Linux window managers they take the maximise box away), and a
    // size dragged by hand springs back.
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) && size() != normalSize_ &&
        !snapPending_) {
        // The snap is deferred so resize() is not called from inside resizeEvent. snapPending_
        // folds a burst of drag resizes into one queued snap, and the state is checked again
        // because the window may have been maximised meanwhile.
        snapPending_ = true;
        QTimer::singleShot(0, this, [this] {
            snapPending_ = false;
            if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
                resize(normalSize_);
            }
        });
    }
}

// ------------------------------------------------------------- closing

void TForm1::closeEvent(QCloseEvent* event) {
    // A second close, or one during destruction, is accepted without running FormClose again.
    if (closing_ || destroying_) {
        event->accept();
        return;
    }
    closing_ = true;
    // FormClose runs while both timers still exist; they are stopped before the program is told to
    // end with code 0.
    form_->FormClose();
    tmrProcessANTMessage->stop();
    TimerStatoProcesso->stop();
    event->accept();
    endProgram(0);
}

void TForm1::endProgram(int exitCode) {
    if (endProgram_) {
        endProgram_(exitCode);
    }
}

// ------------------------------------------------------------ WindowPort

void TForm1::AddLogBoxLine(const std::string& line) {
    // Each line becomes a new paragraph after the empty first one.
    Memo1->appendPlainText(QString::fromStdString(line));
}

void TForm1::ShowMessage(const std::string& text) {
    // Plain text, so a message is never read as rich text.
    QMessageBox box(QMessageBox::NoIcon, "FOTA", QString::fromStdString(text), QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TForm1::AskYesNo(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, "FOTA", QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so Return alone answers No.
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

void TForm1::SetStatusText(const std::string& text) {
    // Kept so layoutStatus can lay the same text out again when the device-number box appears or
    // disappears.
    statusText_ = text;
    layoutStatus();
}

void TForm1::layoutStatus() {
    // The status line runs across the window; while the device-number box
    // stands at its right end, the text wraps into the room left of the box,
    // down to the progress bar. Longer texts get a smaller type to fit.
    const QString status = QString::fromStdString(statusText_);
    const bool boxShown = txtDeviceNumber && !txtDeviceNumber->isHidden();
    const QRect room =
        boxShown ? QRect(8, 86, 333 - 8 - 4, 125 - 86) : QRect(8, 103, kClientWidth - 8, 17);
    const int flags = boxShown ? int(Qt::TextWordWrap) : 0;
    QFont font = windowFont(13, true);
    const auto fits = [&] {
        const QRect needed =
            QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), 10000), flags, status);
        return needed.width() <= room.width() && needed.height() <= room.height();
    };
    // Shrinks one pixel at a time while the font's pixel size is above 9. At 9 the text is set
    // even if it still does not fit.
    while (font.pixelSize() > 9 && !fits()) {
        font.setPixelSize(font.pixelSize() - 1);
    }
    lblStatus->setWordWrap(boxShown);
    lblStatus->setAlignment(Qt::AlignLeft | (boxShown ? Qt::AlignBottom : Qt::AlignTop));
    lblStatus->setGeometry(room);
    lblStatus->setFont(font);
    lblStatus->setText(status);
    // The tooltip carries the whole text even when the label clips it.
    lblStatus->setToolTip(status);
}

void TForm1::SetActivity(bool animating) {
    actvtyndctr1->setAnimate(animating);
}

void TForm1::SetButtons(bool startEnabled, bool closeEnabled) {
    // startBlocked_ overrides TMainForm's request.
    Btn_Start->setEnabled(startEnabled && !startBlocked_);
    Btn_Stop->setEnabled(closeEnabled);
}

void TForm1::SetProgress(std::int32_t max, std::int32_t position) {
    // A max of 0 or less keeps the current maximum. The position is clamped to 0..maximum: with a
    // maximum of 100, a position of 150 shows as 100.
    if (max > 0 && ProgressBar1->maximum() != max) {
        ProgressBar1->setMaximum(max);
    }
    ProgressBar1->setValue(std::clamp(position, 0, ProgressBar1->maximum()));
}

void TForm1::SetStatePoll(bool enabled) {
    // The poll cannot restart once closing or teardown has begun.
    if (enabled && !closing_ && !destroying_) {
        TimerStatoProcesso->start();
    } else {
        TimerStatoProcesso->stop();
    }
}

void TForm1::ShowDownloadDialog(std::uint8_t unitType) {
    // Owned by the window: it stays until the program ends.
    auto* dialog = new TfrmDownloadSw(this);
    dialog->FUnitType = unitType;
    // Blocks until the dialog closes; each call creates a new dialog.
    dialog->exec();
}

std::optional<std::string> TForm1::InputBox(const std::string& caption, const std::string& prompt,
                                            const std::string& defaultAnswer) {
    QInputDialog box(this);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setLabelText(QString::fromStdString(prompt));
    box.setTextValue(QString::fromStdString(defaultAnswer));
    // Below the answer, before the buttons: where the number is found. The
    // dialog lays itself out when first asked for its size.
    box.minimumSizeHint();
    if (auto* layout = qobject_cast<QBoxLayout*>(box.layout())) {
        auto* hint = new QLabel(kDeviceNumberHint, &box);
        hint->setObjectName("hint");
        hint->setWordWrap(true);
        // count − 1 places the hint before the last item, the buttons; an empty layout gets it at
        // index 0.
        layout->insertWidget(std::max(0, layout->count() - 1), hint);
    }
    box.adjustSize();
    // Asked during start-up, before the window is on screen: in the middle of
    // the screen rather than at the corner of a window not yet placed.
    if (!isVisible()) {
        if (const QScreen* screen = this->screen()) {
            QRect place = box.frameGeometry();
            place.moveCenter(screen->availableGeometry().center());
            box.move(place.topLeft());
        }
    }
    // Cancel gives nullopt. An accepted answer is returned even when it is empty.
    if (box.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return box.textValue().toStdString();
}

void TForm1::SetDeviceNumberVisible(bool visible) {
    lblDevNumber->setVisible(visible);
    txtDeviceNumber->setVisible(visible);
    // The status room depends on whether the box shows, so the text is laid out again.
    layoutStatus();
}

void TForm1::CloseWindow() {
    if (closing_ || destroying_) {
        return;
    }
    // close() raises closeEvent, which runs FormClose and ends the program.
    close();
}

void TForm1::TerminateProgram(int exitCode) {
    // Sets closing_ so a later closeEvent is accepted without FormClose. The window is not closed
    // here; ending the program is left to endProgram_.
    closing_ = true;
    tmrProcessANTMessage->stop();
    TimerStatoProcesso->stop();
    endProgram(exitCode);
}

void TForm1::Post(std::function<void()> fn) {
    // Runs on the UI thread; dropped when the window is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn)] {
            if (form_ && !destroying_) {
                fn();
            }
        },
        Qt::QueuedConnection);
}

void TForm1::ProcessMessages() {
    // Handlers, clicks and timer ticks included, can run inside this call while the caller waits.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace fota::qt
