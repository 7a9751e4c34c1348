// The main window on real widgets (offscreen): start-up with the agreement
// and the device numbers, the state poll, the progress bar, the hidden key,
// closing, and a short run against the simulated trainer.

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>
#include <mutex>
#include <thread>

#include "antlink/ANTDEFINES.h"
#include "antlink/AccessAdvice.h"
#include "antlink/AntSerialLibrary.h"
#include "antlink/InProcessTransport.h"
#include "log/EventLog.h"
#include "platform/Clock.h"
#include "platform/MakerInfo.h"
#include "sim/Simulator.h"
#include "tests/gui/ModalAnswerer.h"
#include "tests/ui/Fakes.h"
#include "ui/qt/ActivityIndicator.h"
#include "ui/qt/ChannelSettingsForm.h"
#include "ui/qt/MainWindow.h"

using namespace fota;
using namespace fota::testing;
using fota::qt::TForm1;

namespace {

// Key prefixes that start-up reads device numbers under; a value's full key is the prefix followed
// by its name, as TrainerNumber and startUpDeviceNumbers build them.
const std::string kFirst = "\\SOFTWARE\\Norvo\\Mova\\PelorDeviceMovaAnt\\";
const std::string kSecond = "\\SOFTWARE\\Norvo\\Mova\\PelorDeviceAntP\\";

// A store holding only the trainer device number under the first prefix, so start-up asks no
// question.
MapStore TrainerNumber(const std::string& n) {
    MapStore s;
    s.values[kFirst + "MovaAntSettings_TrainerDeviceNumber"] = n;
    return s;
}

// A window on a scripted library whose time base runs 100 times faster than
// real time: the pump ticks every 3 ms, the state poll every 10 ms, and the
// close sequence's two seconds take 20 ms.
struct Fixture {
    // The end-program callback records the code instead of ending the test process; tests expect
    // {0} when the program ended exactly once.
    Fixture() : window(library, clock) {
        window.setEndProgram([this](int code) { endings.push_back(code); });
    }
    // Tests point FFOTAThread at a worker declared after the fixture, which is therefore destroyed
    // first; the pointer is cleared so the window does not hold it while the fixture is torn down.
    ~Fixture() { window.form().FFOTAThread = nullptr; }

    // The agreement answer is queued first because FormCreate opens the agreement before anything
    // else; the result is FormCreate's, false when declined.
    bool startUp(DeviceNumberStore& store) {
        answers.then(ModalAnswerer::agree());
        return window.FormCreate(&store);
    }
    // Start, then acknowledge every command up to the open channel.
    void openChannel() {
        // Start sends the set-up commands; each is then acknowledged with code 0 in the order
        // listed, the opening last.
        window.Btn_Start->click();
        for (std::uint8_t id :
             {ant::MESG_NETWORK_KEY_ID, ant::MESG_ASSIGN_CHANNEL_ID, ant::MESG_CHANNEL_ID_ID,
              ant::MESG_CHANNEL_MESG_PERIOD_ID, ant::MESG_CHANNEL_SEARCH_TIMEOUT_ID,
              ant::MESG_CHANNEL_RADIO_FREQ_ID, ant::MESG_OPEN_CHANNEL_ID}) {
            library.Respond(0, id, 0);
        }
        // QTRY because the acknowledgements are handled on the pump's timer, not inside Respond.
        QTRY_VERIFY(window.form().bOpenChannel);
    }
    // Counts exact matches among the call texts the library recorded.
    int count(const std::string& call) const {
        return static_cast<int>(std::count(library.calls.begin(), library.calls.end(), call));
    }

    // Declared before window, which is built from clock and library; members are built in
    // declaration order.
    RealClock clock{100.0};
    ScriptedAntLibrary library;
    ModalAnswerer answers;
    TForm1 window;
    // Codes passed to the end-program callback, one per ending.
    std::vector<int> endings;
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Event log files go to this folder, which is removed with the test object.
    QTemporaryDir logDir_;
    // Filled by the observer, which can run on worker threads, so every access goes through
    // eventLogMutex_.
    std::vector<std::string> eventLog_;
    std::mutex eventLogMutex_;

    // Returns a copy taken under the lock, so callers can search it while other threads keep
    // logging.
    std::vector<std::string> eventLog() {
        std::lock_guard lock(eventLogMutex_);
        return eventLog_;
    }
    // Matches whole lines only.
    bool logged(const std::string& line) {
        const auto log = eventLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

private slots:
    void initTestCase() {
        QVERIFY(logDir_.isValid());
        // Debug output is switched off; the observer collects every logged line for the tests.
        eventlog::setFolder(logDir_.path().toStdString());
        eventlog::setDebugOutput(false);
        eventlog::setObserver([this](const std::string& text) {
            std::lock_guard lock(eventLogMutex_);
            eventLog_.push_back(text);
        });
    }
    void cleanupTestCase() {
        // Unset before the test object goes, since the observer captures this.
        eventlog::setObserver(nullptr);
        eventlog::setFolder(std::nullopt);
    }
    void init() {
        std::lock_guard lock(eventLogMutex_);
        // Cleared before each test and data row, so expectations see only that run's lines.
        eventLog_.clear();
    }

    void startUpLeavesTheWindowReadyWithOnlyTheTopStripShown() {
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));

        // The number came from the store, so the agreement was the only box.
        QCOMPARE(f.answers.seen.size(), 1);
        QCOMPARE(f.answers.seen[0].kind, QString("agreement"));
        QCOMPARE(f.window.lblStatus->text(), QString("Ready to start"));
        QVERIFY(f.window.Btn_Start->isEnabled());
        QVERIFY(!f.window.Btn_Stop->isEnabled());
        QCOMPARE(f.window.ProgressBar1->minimum(), 0);
        QCOMPARE(f.window.ProgressBar1->maximum(), 100);
        QCOMPARE(f.window.ProgressBar1->value(), 0);
        QCOMPARE(f.window.Memo1->toPlainText(), QString(""));
        // Idle after start-up: the pump timer runs, the state poll and the activity indicator do
        // not.
        QVERIFY(!f.window.actvtyndctr1->animate());
        QVERIFY(f.window.tmrProcessANTMessage->isActive());
        QVERIFY(!f.window.TimerStatoProcesso->isActive());
        QCOMPARE(f.window.txtDeviceNumber->value(), 1234);
        // The diagnostic controls stay hidden; hiddenKey shows how the number box comes back.
        for (QWidget* hidden : std::initializer_list<QWidget*>{
                 f.window.lblDevNumber, f.window.txtDeviceNumber, f.window.Label7,
                 f.window.Spin_ChannelID, f.window.cmbTipoTrainer, f.window.lbl1, f.window.Button1,
                 f.window.Button7}) {
            QVERIFY2(!hidden->isVisible(), qPrintable(hidden->objectName()));
        }
        // isVisibleTo checks visibility relative to the window itself.
        QVERIFY(f.window.btn1->isVisibleTo(&f.window));
        // Exactly the top strip, down to the log box, whatever the frame.
        QTRY_COMPARE(f.window.height(), TForm1::kTopStripHeight);
        QCOMPARE(f.window.width(), TForm1::kClientWidth);
        QCOMPARE(f.window.Memo1->y(), TForm1::kTopStripHeight);
        QVERIFY(f.window.ProgressBar1->geometry().bottom() < TForm1::kTopStripHeight);

        // The exact log of a start-up, in order; -1 is the console number when the store holds
        // none.
        const std::vector<std::string> expected = {"ANT DLLs found!", "Run time Mode!",
                                                   "FormCreate", "Trainer Device Number 1234",
                                                   "Console Device Number -1"};
        QCOMPARE(eventLog(), expected);
    }

    void declinedAgreementEndsStartUpWithoutAnotherQuestion() {
        Fixture f;
        MapStore empty;  // would make start-up ask for the number
        f.answers.then(ModalAnswerer::decline());
        // Declining makes FormCreate return false before the number is looked up, so the empty
        // store asks nothing.
        QVERIFY(!f.window.FormCreate(&empty));
        // Gives any box posted after FormCreate returned the time to appear before the count.
        QTest::qWait(50);
        QCOMPARE(f.answers.seen.size(), 1);
        QCOMPARE(f.answers.seen[0].kind, QString("agreement"));
        // Neither the FormCreate log line nor any library call follows a decline.
        QVERIFY(!logged("FormCreate"));
        QVERIFY(f.library.calls.empty());
    }

    // Rows: what the store keys hold, the answers typed, how many questions come, the number that
    // results, whether the number box is shown and the console line logged.
    void startUpDeviceNumbers_data() {
        QTest::addColumn<QString>("first");        // trainer number, first location ("" none)
        QTest::addColumn<QString>("second");       // trainer number, second location
        QTest::addColumn<QString>("console");      // console number, first location
        QTest::addColumn<QStringList>("answers");  // "<cancel>" cancels
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("boxShown");
        QTest::addColumn<QString>("consoleLine");

        const QStringList none;
        // A number only under the second prefix, with value name QebAntP_DeviceNumber, is used
        // without a question.
        QTest::newRow("only the second location")
            << ""
            << "77"
            << "" << none << 0 << 77 << false << "Console Device Number -1";
        // The first prefix wins over the second; the console number also comes from the first
        // prefix.
        QTest::newRow("both: the first wins")
            << "12"
            << "77"
            << "4321" << none << 0 << 12 << false << "Console Device Number 4321";
        // -1 under the first prefix counts as no number: asked, though the second prefix holds 77.
        QTest::newRow("first holds -1: asked")
            << "-1"
            << "77"
            << "" << QStringList{"5"} << 1 << 5 << true << "Console Device Number -1";
        // Any other stored negative number is kept as it is.
        QTest::newRow("first holds -5: kept")
            << "-5"
            << ""
            << "" << none << 0 << -5 << false << "Console Device Number -1";
        // Nothing stored: "abc" and the typed -3 are refused and asked again, and "0012" is taken
        // as 12; a typed negative is refused though a stored -5 is kept.
        QTest::newRow("abc and -3 asked again") << ""
                                                << ""
                                                << "" << QStringList{"abc", "-3", "0012"} << 3 << 12
                                                << true << "Console Device Number -1";
        // Cancelling the question sets 0 and asks no more.
        QTest::newRow("cancel gives 0")
            << ""
            << ""
            << "" << QStringList{"<cancel>"} << 1 << 0 << true << "Console Device Number -1";
        // A stored text that is no integer is ignored with a log line, and the number is asked.
        QTest::newRow("stored text that is no number")
            << "12x"
            << ""
            << "" << QStringList{"8"} << 1 << 8 << true << "Console Device Number -1";
    }
    void startUpDeviceNumbers() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, console);
        QFETCH(QStringList, answers);
        QFETCH(int, questions);
        QFETCH(int, number);
        QFETCH(bool, boxShown);
        QFETCH(QString, consoleLine);

        MapStore store;
        if (!first.isEmpty()) {
            store.values[kFirst + "MovaAntSettings_TrainerDeviceNumber"] = first.toStdString();
        }
        if (!second.isEmpty()) {
            store.values[kSecond + "QebAntP_DeviceNumber"] = second.toStdString();
        }
        if (!console.isEmpty()) {
            store.values[kFirst + "MovaAntSettings_ConsoleSerialNumber"] = console.toStdString();
        }
        Fixture f;
        f.answers.then(ModalAnswerer::agree());
        for (const QString& a : answers) {
            // Answers queue in order after the agreement, one per question.
            f.answers.then(a == "<cancel>" ? ModalAnswerer::cancel() : ModalAnswerer::type(a));
        }
        // Each question carries the hint and stands in the middle of the
        // screen: the window is not on screen yet.
        QStringList hints;
        QList<QPoint> offCentre;
        // Runs for every modal box seen; only the number questions are measured.
        f.answers.onSeen = [&](QWidget* w, const ModalAnswerer::Seen& seen) {
            if (seen.kind != "input") {
                return;
            }
            const auto* hint = w->findChild<QLabel*>("hint");
            hints << (hint ? hint->text() : QString());
            // Offset from the box's centre to the centre of its screen's available area.
            offCentre << w->frameGeometry().center() - w->screen()->availableGeometry().center();
        };
        QVERIFY(f.window.FormCreate(&store));
        QCOMPARE(hints.size(), questions);
        for (int i = 0; i < questions; ++i) {
            QCOMPARE(hints[i], QString(kDeviceNumberHint));
            // Centred within 4 pixels, counted as |x| + |y|, which leaves room for rounding of the
            // frame.
            QVERIFY2(offCentre[i].manhattanLength() <= 4,
                     qPrintable(QString("%1,%2").arg(offCentre[i].x()).arg(offCentre[i].y())));
        }

        // Box 0 is the agreement, boxes 1 to questions are the number questions; titles and texts
        // are compared as shown, spelling included.
        QCOMPARE(f.answers.seen.size(), 1 + questions);
        for (int i = 1; i <= questions; ++i) {
            QCOMPARE(f.answers.seen[i].kind, QString("input"));
            QCOMPARE(f.answers.seen[i].title, QString("Trainer Seral Not Found"));
            QCOMPARE(f.answers.seen[i].text, QString("TRainer Serial Number : "));
        }
        QCOMPARE(f.window.txtDeviceNumber->value(), number);
        QCOMPARE(f.window.form().txtDeviceNumber, number);
        // The number box and its label are shown exactly when a question was asked.
        QCOMPARE(f.window.txtDeviceNumber->isVisibleTo(&f.window), boxShown);
        QCOMPARE(f.window.lblDevNumber->isVisibleTo(&f.window), boxShown);
        QVERIFY(logged("Trainer Device Number " + std::to_string(number)));
        QVERIFY(logged(consoleLine.toStdString()));
        // Only the "12x" row logs why the stored value was ignored.
        if (first == "12x") {
            QVERIFY(logged("Ignoring " + kFirst +
                           "MovaAntSettings_TrainerDeviceNumber: '12x' is not a valid integer "
                           "value"));
        }
    }

    // Every status text can be read whole, in the strip or, while the
    // device-number box is shown, in the room left of it.
    void statusTextsStayReadable() {
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        // Each status text is checked once with the number box hidden and once shown, since the
        // box takes room from the status label.
        for (bool boxShown : {false, true}) {
            f.window.SetDeviceNumberVisible(boxShown);
            // Walks the states by integer from psfBeforeStart to psfNoNewFirmwareFound, covering
            // every state between them.
            for (int s = psfBeforeStart; s <= psfNoNewFirmwareFound; ++s) {
                const std::string text =
                    TMainForm::StatusText(static_cast<TProgrammingStateFota>(s));
                f.window.SetStatusText(text);
                const QLabel* label = f.window.lblStatus;
                const QString why = QString("%1, box %2").arg(text.c_str()).arg(boxShown);
                QCOMPARE(label->text(), QString::fromStdString(text));
                QVERIFY2(label->font().pixelSize() >= 9, qPrintable(why));
                // The rectangle the text needs at the label's width, word-wrapped only while the
                // box is shown; the 10000 height leaves room so the needed height is measured, not
                // clipped.
                const QRect needed =
                    QFontMetrics(label->font())
                        .boundingRect(QRect(0, 0, label->width(), 10000),
                                      boxShown ? int(Qt::TextWordWrap) : 0, label->text());
                QVERIFY2(needed.width() <= label->width(), qPrintable(why));
                QVERIFY2(needed.height() <= label->height(), qPrintable(why));
                // The label lies between the image and the progress bar, and left of the number
                // label while that is shown.
                QVERIFY2(label->geometry().bottom() < f.window.ProgressBar1->y(), qPrintable(why));
                QVERIFY2(label->geometry().top() > f.window.img1->geometry().bottom(),
                         qPrintable(why));
                if (boxShown) {
                    QVERIFY2(label->geometry().right() < f.window.lblDevNumber->x(),
                             qPrintable(why));
                }
            }
        }
    }

    // A stored -5 passes start-up unasked, but Start refuses it with a message, calls no library
    // function and stays enabled.
    void negativeDeviceNumberRefusesTheStart() {
        Fixture f;
        MapStore store = TrainerNumber("-5");
        QVERIFY(f.startUp(store));
        f.answers.then(ModalAnswerer::accept());
        f.window.Btn_Start->click();
        QCOMPARE(f.answers.seen.size(), 2);
        QCOMPARE(f.answers.seen[1].text,
                 QString("No trainer Norvo ANT installed, firmware update noT possible!"));
        QVERIFY(f.library.calls.empty());
        QVERIFY(f.window.Btn_Start->isEnabled());
    }

    // One row per state: the status text the poll shows and whether the poll and the activity
    // indicator keep running afterwards.
    void statePoll_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keepsRunning");  // poll and indicator
        const QString zero =
            QString("SetZeroPosition Failed,contact ") + maker::kSupportEmail + " !!!";
        struct Row {
            TProgrammingStateFota state;
            QString text;
            bool running;
        } rows[] = {
            {psfBeforeStart, "....", true},
            {psfStart, "Start Programming!", true},
            {psfProgrammingBoot, "Step 1 of 2: Programming Bootloader...", true},
            {psfProgrammingFirmware, "Step 2 of 2: Programming Firmware....", true},
            {psfEnd, "Finish Correctly Programming!", false},
            {psfError, "Generic Error. Try Again!", false},
            {psfAlreadyUpdated,
             "The system is already updated, no action required! Close the software.", false},
            {psfErrorFirmwareImage, "No firmaware image available", false},
            {psfWaitignConnection, "Waiting for Connection", true},
            {psfUpgradeNotPossible, "Upgrade not possible!", false},
            {psfZeroPositionError, zero, false},
            {psf64MicroBlock, "Firmware not available for 64K micro.", true},
            {psfNoNewFirmwareFound,
             "Starting firmware version is not found, please contact norvo. "
             "[psfNoNewFirmwareFound]",
             true},
        };
        for (const Row& r : rows) {
            // StateName gives each row the state's name.
            QTest::newRow(StateName(r.state)) << int(r.state) << r.text << r.running;
        }
    }
    void statePoll() {
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(bool, keepsRunning);
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        // Declared after f so it is destroyed first; the fixture's destructor then clears the
        // pointer set below.
        TFOTAThread worker(f.window.form());  // never started: the state is set by hand
        worker.SetState(static_cast<TProgrammingStateFota>(state));
        f.window.form().FFOTAThread = &worker;
        // Switched on by hand, as a started upgrade would; the state decides whether they stay on.
        f.window.SetActivity(true);
        f.window.SetStatePoll(true);

        QTRY_COMPARE(f.window.lblStatus->text(), text);
        // With a poll tick every 10 ms, 50 ms gives several more ticks in which a stopping state
        // would have stopped them.
        QTest::qWait(50);  // several more ticks
        QCOMPARE(f.window.TimerStatoProcesso->isActive(), keepsRunning);
        QCOMPARE(f.window.actvtyndctr1->animate(), keepsRunning);
        if (keepsRunning) {
            // Every tick sets the text again.
            f.window.lblStatus->setText("overwritten");
            QTRY_COMPARE(f.window.lblStatus->text(), text);
        }
        // No state here opens a box or ends the program.
        QVERIFY(f.answers.seen.size() == 1);  // no box but the agreement
        QVERIFY(f.endings.empty());
    }

    void finishOkShowsMessageThenDownloadDialogThenClosesTheLink() {
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        // Opens the channel first, so there is a link for the finish to close.
        f.openChannel();
        TFOTAThread worker(f.window.form());
        // Unit type 16 selects the PU installer in the download dialog.
        worker.SetUnitType(16);
        worker.SetState(psfFinishOK);
        f.window.form().FFOTAThread = &worker;

        struct Moment {
            QString status;
            bool pollRunning;
            std::size_t libraryCalls;
        };
        std::vector<Moment> moments;
        // Records a snapshot each time a box opens: status text, poll state and library call
        // count.
        f.answers.onSeen = [&](QWidget*, const ModalAnswerer::Seen&) {
            moments.push_back({f.window.lblStatus->text(), f.window.TimerStatoProcesso->isActive(),
                               f.library.calls.size()});
        };
        // The success message is accepted, then the download dialog is closed.
        f.answers.then(ModalAnswerer::accept()).then(ModalAnswerer::closeDownload());
        // Calls made so far, all of them by openChannel.
        const std::size_t callsBefore = f.library.calls.size();
        f.window.SetStatePoll(true);

        // QTRY because the finish runs from the poll's timer.
        QTRY_COMPARE(f.endings, std::vector<int>{0});
        const QString finish =
            "Update finish correctly! Pay attention: Intall the Mova software for FEC trainer.";
        QCOMPARE(f.answers.seen.size(), 3);
        QCOMPARE(f.answers.seen[1].kind, QString("message"));
        QCOMPARE(f.answers.seen[1].text, QString("Firmware Upgraded Successfully!"));
        QCOMPARE(f.answers.seen[2].kind, QString("download"));
        QCOMPARE(f.answers.seen[2].unitType, 16);
        QCOMPARE(f.answers.seen[2].text, QString("DIRECT LINK -->  ") + maker::kInstallerPu);
        // The text first, the poll off before the first box, the link still
        // open while the boxes are up, closed once afterwards.
        QCOMPARE(moments.size(), std::size_t{2});
        // At the first box the finish text was already set and the poll already off.
        QCOMPARE(moments[0].status, finish);
        QVERIFY(!moments[0].pollRunning);
        // At the download dialog the library had still received no call since the poll was
        // switched on.
        QCOMPARE(moments[1].libraryCalls, callsBefore);
        // Afterwards the link was closed exactly once.
        QCOMPARE(f.count("AssignResponse(nil)"), 1);
        QCOMPARE(f.count("Close"), 1);
        QVERIFY(!f.window.form().bOpenChannel);
        QCOMPARE(f.window.lblStatus->text(), finish);
        QVERIFY(!f.window.TimerStatoProcesso->isActive());
        QVERIFY(!f.window.actvtyndctr1->animate());
        // 30 more milliseconds of ticks open no further box.
        QTest::qWait(30);
        QCOMPARE(f.answers.seen.size(), 3);
    }

    void progressReachesTheBarFromTheWorkersThread() {
        Fixture f;
        // Progress reported from a thread other than the UI thread, as a worker reports it.
        std::thread worker([&] {
            f.window.form().ProgressFOTAProgramming(nullptr, 100, 5);
            f.window.form().ProgressFOTAProgramming(nullptr, 120, 1);
        });
        worker.join();
        // After the join nothing has reached the bar: the update waits for the UI thread's event
        // loop, which QTRY_COMPARE then runs.
        QCOMPARE(f.window.ProgressBar1->value(), 0);  // not yet: it goes through the UI thread
        // The later call wins: maximum 120 and value 1.
        QTRY_COMPARE(f.window.ProgressBar1->maximum(), 120);
        QCOMPARE(f.window.ProgressBar1->value(), 1);
        QCOMPARE(f.window.ProgressBar1->minimum(), 0);
    }

    void hiddenKey_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("presses");
        QTest::addColumn<bool>("shown");
        // The key is F2 with exactly Control, Alt and Shift; a missing or an extra modifier, Meta
        // included, does nothing.
        const int all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
        QTest::newRow("Ctrl+Alt+Shift+F2 shows") << all << 1 << true;
        // The second press hides what the first showed.
        QTest::newRow("twice hides again") << all << 2 << false;
        QTest::newRow("Ctrl+Shift+F2 does nothing")
            << int(Qt::ControlModifier | Qt::ShiftModifier) << 1 << false;
        QTest::newRow("with Meta does nothing") << int(all | Qt::MetaModifier) << 1 << false;
        QTest::newRow("F2 alone does nothing") << int(Qt::NoModifier) << 1 << false;
    }
    void hiddenKey() {
        QFETCH(int, modifiers);
        QFETCH(int, presses);
        QFETCH(bool, shown);
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        f.window.show();
        // Waits for the window to be active so the key events are delivered; they go to the
        // progress bar, so the key works from a child widget.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        for (int i = 0; i < presses; ++i) {
            QTest::keyClick(f.window.ProgressBar1, Qt::Key_F2, Qt::KeyboardModifiers(modifiers));
        }
        QCOMPARE(f.window.lblDevNumber->isVisible(), shown);
        QCOMPARE(f.window.txtDeviceNumber->isVisible(), shown);
    }

    // Rows: how far Start got before the close, and how many close sequences (AssignResponse(nil)
    // and Close) the library should see.
    void closingTheWindow_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("closeSequences");
        QTest::newRow("channel open: once") << "open" << 1;
        QTest::newRow("still configuring: once") << "configuring" << 1;
        QTest::newRow("never started: none") << "idle" << 0;
    }
    void closingTheWindow() {
        QFETCH(QString, link);
        QFETCH(int, closeSequences);
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        f.window.show();
        if (link == "open") {
            f.openChannel();
        } else if (link == "configuring") {
            // Start clicked but no command acknowledged, so the link is still being set up.
            f.window.Btn_Start->click();
        }
        f.window.close();  // as the title bar's close box does
        // Closing the window ends the program with code 0 in every row.
        QCOMPARE(f.endings, std::vector<int>{0});
        QCOMPARE(f.count("AssignResponse(nil)"), closeSequences);
        QCOMPARE(f.count("Close"), closeSequences);
        // The close also stops the pump timer.
        QVERIFY(!f.window.tmrProcessANTMessage->isActive());
        // A second close adds no Close.
        f.window.close();
        QCOMPARE(f.count("Close"), closeSequences);
    }

    void closeButtonEndsTheProgram() {
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        f.openChannel();
        // With the channel open, Start is disabled and the indicator runs.
        QVERIFY(!f.window.Btn_Start->isEnabled());
        QVERIFY(f.window.actvtyndctr1->animate());
        f.window.Btn_Stop->click();
        QCOMPARE(f.endings, std::vector<int>{0});
        QCOMPARE(f.count("Close"), 1);
        const auto log = f.window.Memo1->toPlainText();
        // The log box ends with the close sequence in this order: both callbacks cleared, then the
        // reset, then Close.
        QVERIFY(
            log.endsWith("ANT_AssignResponseFunction @nil\n"
                         "ANT_AssignChannelEventFunction @nil\nCmd - ResetSystem\n"
                         "Cmd - Close"));
    }

    // A demo build on a real stick: the start stays refused, whatever enables buttons.
    void aBlockedStartStaysBlocked() {
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        // Blocks Start and shows the given text as the status.
        f.window.blockStart("Demo images: for the simulated trainer only (--simulate)");
        QVERIFY(!f.window.Btn_Start->isEnabled());
        QCOMPARE(f.window.lblStatus->text(),
                 QString("Demo images: for the simulated trainer only (--simulate)"));
        // SetButtons asking for Start enabled leaves it disabled once blocked.
        f.window.SetButtons(true, false);
        QVERIFY(!f.window.Btn_Start->isEnabled());
    }

    void noStickShowsTheMessageAndEndsTheProgram() {
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        // Init fails, as with no stick plugged in.
        f.library.initResult = ant::FALSE;
        f.answers.then(ModalAnswerer::accept());
        f.window.Btn_Start->click();
        // The last box seen is the dongle message; the program then ends with 0.
        QCOMPARE(f.answers.seen.last().text,
                 QString("ANT USB Dongle Required!! Please plug it in ."));
        QCOMPARE(f.endings, std::vector<int>{0});
        QVERIFY(!f.window.actvtyndctr1->animate());
        QCOMPARE(f.count("Close"), 0);  // nothing to close: the library never opened
    }

    // A stick that cannot be opened for a permission reason: the sentence,
    // and under it the reason the library gives (what fota-cli prints).
    void aStickWithoutPermissionShowsTheSentenceAndTheReason() {
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        // The reason is the library's error text, built from the open error and accessAdvice.
        f.library.initResult = ant::FALSE;
        f.library.initError = "cannot open /dev/ttyUSB0: Permission denied: " +
                              ant::accessAdvice("/dev/ttyUSB0", ant::kSerialPortGroup);
        f.answers.then(ModalAnswerer::accept());
        f.window.Btn_Start->click();
        // The sentence, a newline, then the library's reason unchanged.
        QCOMPARE(f.answers.seen.last().text,
                 QString("ANT USB Dongle Required!! Please plug it in .\n") +
                     QString::fromStdString(f.library.initError));
        QCOMPARE(f.endings, std::vector<int>{0});
    }

    // The first channel event starts the worker; a search timeout then ends
    // the program after its message, the worker stopped.
    void lostTrainerShowsTheMessageAndEndsTheProgram() {
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        f.openChannel();
        f.answers.then(ModalAnswerer::accept());
        // One search time-out event on the open channel.
        f.library.Event(ant::EVENT_RX_SEARCH_TIMEOUT);
        // QTRY since the time-out is handled on the pump.
        QTRY_COMPARE(f.endings, std::vector<int>{0});
        QCOMPARE(f.answers.seen.last().text,
                 QString("Connection Lost,restart the software and try to run it again."));
        // Stop is requested on the worker by the time the program ends; its thread finishes
        // afterwards, hence the QTRY.
        TFOTAThread* worker = f.window.form().FFOTAThread;
        QVERIFY(worker && worker->Terminated());
        QTRY_VERIFY(worker->Finished());
        // After the ending the pump is stopped and the indicator off.
        QVERIFY(!f.window.tmrProcessANTMessage->isActive());
        QVERIFY(!f.window.actvtyndctr1->animate());
    }

    // A box opened from the pump stays up for a while (100 pump ticks here)
    // while the stick is pulled out: no second box opens, and the window
    // ends once, after it.
    void boxFromThePumpIsTheOnlyOne_data() {
        // Whether to leave the opening unacknowledged instead of queueing two search time-outs.
        QTest::addColumn<bool>("setUpNeverFinishes");
        QTest::addColumn<QString>("text");
        QTest::newRow("the stick never answers the opening")
            << true
            << QString(
                   "The ANT USB stick did not finish opening the channel to the trainer. "
                   "Check the stick, restart the software and try again.");
        QTest::newRow("two search time-outs queued")
            << false << QString("Connection Lost,restart the software and try to run it again.");
    }
    void boxFromThePumpIsTheOnlyOne() {
        QFETCH(bool, setUpNeverFinishes);
        QFETCH(QString, text);
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        bool answered = false;
        // This answer runs when the box opens, while the pump's tick that opened it is still
        // running.
        f.answers.then([&](QWidget* box) {
            // Qt does not run a timer's slot again while it is still running
            // (the pump under its own box), but other timers and posted calls
            // do run: the stick pulled out meanwhile posts its own message.
            if (f.library.stickLostHandler) {
                f.library.stickLostHandler();
            }
            // 300 ms at a pump tick of 3 ms is the 100 ticks the box stays up; with box as
            // context, the call is dropped if the box is destroyed first.
            QTimer::singleShot(300, box, [box, &answered] {
                answered = true;
                qobject_cast<QDialog*>(box)->accept();
            });
        });
        if (setUpNeverFinishes) {
            f.window.Btn_Start->click();
            // Every set-up command but the opening is acknowledged; this row's text is what the
            // window shows when the opening stays unacknowledged.
            for (std::uint8_t id :
                 {ant::MESG_NETWORK_KEY_ID, ant::MESG_ASSIGN_CHANNEL_ID, ant::MESG_CHANNEL_ID_ID,
                  ant::MESG_CHANNEL_MESG_PERIOD_ID, ant::MESG_CHANNEL_SEARCH_TIMEOUT_ID,
                  ant::MESG_CHANNEL_RADIO_FREQ_ID}) {
                f.library.Respond(0, id, 0);  // the opening is never answered
            }
        } else {
            f.openChannel();
            // Two time-outs queued back to back; only the first may lead to a box.
            f.library.Event(ant::EVENT_RX_SEARCH_TIMEOUT);
            f.library.Event(ant::EVENT_RX_SEARCH_TIMEOUT);
        }
        // 10 s leaves room for the 300 ms answer and the ending.
        QTRY_VERIFY_WITH_TIMEOUT(answered && !f.endings.empty(), 10000);
        QTest::qWait(100);                   // the window's loop runs on a while
        QCOMPARE(f.answers.seen.size(), 2);  // the agreement, then the one box
        QCOMPARE(f.answers.seen.last().text, text);
        QCOMPARE(f.endings, std::vector<int>{0});
        if (setUpNeverFinishes) {
            QCOMPARE(f.count("Close"), 1);  // the window's close released the stick, once
        }
    }

    void diagnosticControls() {
        Fixture f;
        MapStore store = TrainerNumber("1234");
        // A console number beside the trainer number, so the trainer-type box can switch between
        // them.
        store.values[kFirst + "MovaAntSettings_ConsoleSerialNumber"] = "4321";
        QVERIFY(f.startUp(store));
        // The settings dialog is handed to the window, which Button1 then shows without a modal
        // loop.
        qt::TForm2 settings(f.window.form());
        f.window.setChannelSettingsDialog(&settings);

        f.window.Button1->click();  // "Config Channel", without blocking
        QVERIFY(settings.isVisible());
        QVERIFY(!settings.isModal());
        settings.hide();

        // "Console" in either case selects the console number 4321; "Mova" goes back to the
        // trainer number 1234.
        f.window.cmbTipoTrainer->setEditText("Console");
        QCOMPARE(f.window.txtDeviceNumber->value(), 4321);
        f.window.cmbTipoTrainer->setEditText("console");
        QCOMPARE(f.window.txtDeviceNumber->value(), 4321);
        f.window.cmbTipoTrainer->setEditText("Mova");
        QCOMPARE(f.window.txtDeviceNumber->value(), 1234);

        // Typing in the device-number box is what the start sequence sends.
        f.window.txtDeviceNumber->setValue(70000);
        f.window.Btn_Start->click();
        // Start opens the library at 57600 baud.
        QVERIFY(std::find(f.library.calls.begin(), f.library.calls.end(), "Init(0,57600)") !=
                f.library.calls.end());
        // The channel id is sent only after the key and the assignment are acknowledged, hence the
        // QTRY below.
        f.library.Respond(0, ant::MESG_NETWORK_KEY_ID, 0);
        f.library.Respond(0, ant::MESG_ASSIGN_CHANNEL_ID, 0);
        QTRY_VERIFY(std::find(f.library.calls.begin(), f.library.calls.end(),
                              "SetChannelId(0,4464,19,1)") != f.library.calls.end());

        f.answers.then(ModalAnswerer::closeDownload());
        // btn1 opens the download dialog for unit type 9, the KOV installer.
        f.window.btn1->click();
        QCOMPARE(f.answers.seen.last().kind, QString("download"));
        QCOMPARE(f.answers.seen.last().unitType, 9);
        QCOMPARE(f.answers.seen.last().text, QString("DIRECT LINK -->  ") + maker::kInstallerKov);
    }

    void maximisingShowsTheLogBox() {
        Fixture f;
        MapStore store = TrainerNumber("1234");
        QVERIFY(f.startUp(store));
        f.window.show();
        // Starts as the top strip only.
        QTRY_COMPARE(f.window.height(), TForm1::kTopStripHeight);
        // No fixed-size hint, which would take the maximise box away.
        QVERIFY(f.window.maximumHeight() > TForm1::kClientHeight);
        QVERIFY(f.window.windowFlags() & Qt::WindowMaximizeButtonHint);
        // Maximised, the window shows the log box below the strip.
        f.window.showMaximized();
        QTRY_VERIFY(f.window.height() >= TForm1::kClientHeight);
        QVERIFY(f.window.Memo1->height() > 200);
        // Back to normal, the strip size returns; QTRY because the window system applies the
        // change later.
        f.window.showNormal();
        QTRY_COMPARE(f.window.size(), QSize(TForm1::kClientWidth, TForm1::kTopStripHeight));
        // A size dragged by hand springs back.
        f.window.resize(600, 400);
        QTRY_COMPARE(f.window.size(), QSize(TForm1::kClientWidth, TForm1::kTopStripHeight));
    }

    // A few seconds of a real upgrade against the simulated trainer, the
    // simulated world and the window running 20 times faster than real time;
    // closed in the middle of the transfer.
    void closingDuringAnUpgradeStopsTheWorker() {
        // A world where the library talks to the simulator over an in-process line, all on one
        // clock running 20 times faster.
        RealClock clock(20.0);
        ant::InProcessLine line(clock);
        sim::SimConfig config;  // a KOV trainer on old firmware: bootloader first
        sim::Simulator simulator(clock, line, config);
        // The transport factory ignores its two arguments and opens the program end of the line,
        // so Init reaches the simulator.
        ant::AntSerialLibrary library(clock, [&line](ant::UCHAR, ant::ULONG) {
            return ant::OpenedTransport(line.programEnd());
        });
        std::vector<int> endings;
        ModalAnswerer answers;
        {
            // In its own scope, so the window is destroyed at the closing brace, before the
            // library, simulator, line and clock it uses.
            TForm1 window(library, clock);
            window.setEndProgram([&](int code) { endings.push_back(code); });
            answers.then(ModalAnswerer::agree());
            MapStore store = TrainerNumber("1234");
            QVERIFY(window.FormCreate(&store));
            window.show();
            window.Btn_Start->click();
            // At least 2 on the bar shows the transfer is under way; 60 s allows for slow
            // machines.
            QTRY_VERIFY_WITH_TIMEOUT(window.ProgressBar1->value() >= 2, 60000);
            QCOMPARE(window.lblStatus->text(), QString("Step 1 of 2: Programming Bootloader..."));
            // The worker is still running when Stop is pressed.
            QVERIFY(window.form().FFOTAThread && !window.form().FFOTAThread->Finished());
            window.Btn_Stop->click();
            QCOMPARE(endings, std::vector<int>{0});
            // Stop has also closed the library.
            QVERIFY(!window.form().LibraryInitialised());
        }  // the worker is stopped and joined here, before the window's state goes
        // Across the whole run the only box was the agreement.
        QCOMPARE(answers.seen.size(), 1);
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
