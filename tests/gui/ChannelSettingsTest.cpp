// The channel settings dialog on real widgets: what OK stores, where it stops
// on a text that is no integer, Enter released as OK, the check-box coupling.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "platform/Clock.h"
#include "tests/gui/ModalAnswerer.h"
#include "tests/ui/Fakes.h"
#include "ui/ConfigForm.h"
#include "ui/qt/ChannelSettingsForm.h"

using namespace fota;
using namespace fota::testing;
using fota::qt::TForm2;

namespace {

// The channel fields OK writes, as one comparable text.
QString Fields(const TMainForm& f) {
    // Collects the eight key bytes as decimal numbers joined by commas, so a whole key reads as
    // one field such as NetworkKey=0,0,0,0,0,0,0,0.
    QStringList key;
    for (int i = 0; i < 8; ++i) {
        key << QString::number(f.NetworkKey[i]);
    }
    // Each .arg fills the lowest unused %n, so the calls below must stay in the order of the names
    // in the template; a swapped pair would print one field's value under the other's name.
    return QString(
               "Baudrate=%1 ChannelType=%2 NetworkKey=%3 RFChannel=%4 TransmissionType=%5 "
               "DeviceType=%6 DeviceNumber=%7 MessagePeriod=%8")
        .arg(f.Baudrate)
        .arg(f.ChannelType)
        .arg(key.join(','))
        .arg(f.RFChannel)
        .arg(f.TransmissionType)
        .arg(f.DeviceType)
        .arg(f.DeviceNumber)
        .arg(f.MessagePeriod);
}

// Builds a dialog over a form whose fields are preset, and shows it, so every test starts from a
// visible dialog and from kUntouched.
struct Fixture {
    Fixture() {
        // Values none of the rows produce, so that what OK left alone shows.
        form.Baudrate = 1;
        form.ChannelType = 0;
        // The key is compared in kUntouched as eight zeros, so every byte is cleared, not only the
        // first.
        form.NetworkKey.fill(0);
        form.RFChannel = 2;
        form.TransmissionType = 3;
        form.DeviceType = 4;
        form.DeviceNumber = 5;
        form.MessagePeriod = 6;
        // Shown here so that the tests can tell a closed dialog from an open one by isVisible.
        dialog.show();
    }
    RealClock clock;
    RecordingPort port;
    ScriptedAntLibrary library;
    // The form is built from port, library and clock, and members are built in declaration order,
    // so these three must stay declared above it; the dialog in turn must stay below the form it
    // is built on.
    TMainForm form{port, library, clock};
    TForm2 dialog{form};
    // Answers the modal boxes the dialog opens; the tests queue answers with then() before the
    // action and read back what was shown from seen.
    ModalAnswerer answers;
};

// What Fields gives for the preset values above, that is, when OK stored nothing.
const QString kUntouched =
    "Baudrate=1 ChannelType=0 NetworkKey=0,0,0,0,0,0,0,0 RFChannel=2 TransmissionType=3 "
    "DeviceType=4 DeviceNumber=5 MessagePeriod=6";
// What Fields gives when OK stores the dialog's initial content with 57600 chosen as the baud
// rate; other rows derive their expectation from it with replace.
const QString kDefaults =
    "Baudrate=57600 ChannelType=16 NetworkKey=78,111,114,118,111,75,101,121 RFChannel=57 "
    "TransmissionType=1 DeviceType=121 DeviceNumber=12345 MessagePeriod=16172";

}  // namespace

class ChannelSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the dialog as the fixture shows it, before anything is typed or chosen.
    void initialContent() {
        Fixture f;
        QCOMPARE(f.dialog.windowTitle(), QString("Form2"));
        QCOMPARE(f.dialog.size(), QSize(450, 381));
        QCOMPARE(f.dialog.PageControl1->count(), 2);
        QCOMPARE(f.dialog.PageControl1->tabText(0), QString("Computer"));
        QCOMPARE(f.dialog.PageControl1->tabText(1), QString("Trainer"));
        QCOMPARE(f.dialog.PageControl1->currentIndex(), 0);
        // With no item chosen (index -1) the editable box shows its own name as text, which is why
        // OK on an untouched dialog fails with that name in the message.
        QCOMPARE(f.dialog.Edt_Baudrate->currentText(), QString("Edt_Baudrate"));
        QCOMPARE(f.dialog.Edt_Baudrate->currentIndex(), -1);
        // Nine baud rates with 57600 at index 7, the index the other tests pick to make OK
        // succeed.
        QCOMPARE(f.dialog.Edt_Baudrate->count(), 9);
        QCOMPARE(f.dialog.Edt_Baudrate->itemText(7), QString("57600"));
        QCOMPARE(f.dialog.Edt_Baudrate->itemText(8), QString("115200"));
        QStringList key;
        for (QLineEdit* e : f.dialog.Edt_NetworkKey) {
            key << e->text();
        }
        // The same key the "Duf" trainer type sends.
        QStringList expected;
        // Built from kDefaultNetworkKey, so the expected key follows that constant.
        for (std::uint8_t b : kDefaultNetworkKey) {
            expected << QString::number(b);
        }
        QCOMPARE(key, expected);
        // Transmission enabled leaves transmit-always unchecked but enabled;
        // enableTransmissionCouplesTransmitAlways checks the other half of this coupling.
        QVERIFY(f.dialog.Chk_EnableTrasmission->isChecked());
        QVERIFY(!f.dialog.chk_TransmittAlways->isChecked());
        QVERIFY(f.dialog.chk_TransmittAlways->isEnabled());
        QVERIFY(f.dialog.Chb_NewProtocol->isChecked());
        QCOMPARE(f.dialog.Edt_TrainerDeviceNumber->text(), QString("54321"));
    }

    // One row per press of OK: the boxes to fill, the error message expected (empty when OK
    // succeeds) and the form fields afterwards.
    void ok_data() {
        QTest::addColumn<QStringList>("typed");  // "box=text", in order
        QTest::addColumn<QString>("error");      // "" when OK succeeds
        QTest::addColumn<QString>("fields");

        // The untouched baud box holds its name, and it is the first value OK reads, so nothing at
        // all is stored.
        QTest::newRow("untouched: the baud rate box is no number")
            << QStringList{} << "'Edt_Baudrate' is not a valid integer value" << kUntouched;
        QTest::newRow("57600 chosen: every row stored")
            << QStringList{"Edt_Baudrate=57600"} << "" << kDefaults;
        // 115200 is above 65535, so this row shows the baud rate is not cut to 16 bits.
        QTest::newRow("115200 chosen: held whole")
            << QStringList{"Edt_Baudrate=115200"} << ""
            << QString(kDefaults).replace("Baudrate=57600", "Baudrate=115200");
        // Each key byte keeps the low 8 bits of the number typed: 256 is 0x100 and stores 0, -1
        // stores 255.
        QTest::newRow("key bytes keep their low bits")
            << QStringList{"Edt_Baudrate=57600", "Edt_NetworkKey0=256", "Edt_NetworkKey1=-1"} << ""
            << "Baudrate=57600 ChannelType=16 NetworkKey=0,255,114,118,111,75,101,121 "
               "RFChannel=57 TransmissionType=1 DeviceType=121 DeviceNumber=12345 "
               "MessagePeriod=16172";
        // $E100 is 57600, 0x39 is 57 and x3F2C is 16172, all equal to the defaults, so only $FF,
        // stored as 255, changes the fields.
        QTest::newRow("hexadecimal with $, 0x and x")
            << QStringList{"Edt_Baudrate=$E100", "Edt_DeviceNumber=$FF", "Edt_RFChannel=0x39",
                           "Edt_MessagePeriod=x3F2C"}
            << "" << QString(kDefaults).replace("DeviceNumber=12345", "DeviceNumber=255");
        // 300 - 256 = 44 in the 8-bit RF channel and 70000 - 65536 = 4464 in the 16-bit message
        // period, while the device number keeps -2.
        QTest::newRow("narrow fields: 300 in 8 bits, 70000 in 16 bits")
            << QStringList{"Edt_Baudrate=57600", "Edt_RFChannel=300", "Edt_MessagePeriod=70000",
                           "Edt_DeviceNumber=-2"}
            << ""
            << "Baudrate=57600 ChannelType=16 NetworkKey=78,111,114,118,111,75,101,121 "
               "RFChannel=44 TransmissionType=1 DeviceType=121 DeviceNumber=-2 "
               "MessagePeriod=4464";
        // The fields show the store order: everything before the device type is stored, while the
        // device type and every field after it, including the device number typed as 7, keep their
        // preset values.
        QTest::newRow("device type no number: stops there")
            << QStringList{"Edt_Baudrate=57600", "Edt_DeviceType=abc", "Edt_DeviceNumber=7"}
            << "'abc' is not a valid integer value"
            << "Baudrate=57600 ChannelType=16 NetworkKey=78,111,114,118,111,75,101,121 "
               "RFChannel=57 TransmissionType=1 DeviceType=4 DeviceNumber=5 MessagePeriod=6";
        // Key bytes are stored one at a time: bytes 0 to 2 are written, byte 3 stops OK, so bytes
        // 3 to 7 and every later field stay preset.
        QTest::newRow("a trailing space is no number")
            << QStringList{"Edt_Baudrate=57600", "Edt_NetworkKey3=7 "}
            << "'7 ' is not a valid integer value"
            << "Baudrate=57600 ChannelType=16 NetworkKey=78,111,114,0,0,0,0,0 RFChannel=2 "
               "TransmissionType=3 DeviceType=4 DeviceNumber=5 MessagePeriod=6";
        // The message period is the last field read, so every other field is already stored when
        // its empty text stops OK.
        QTest::newRow("an empty box is no number")
            << QStringList{"Edt_Baudrate=57600", "Edt_MessagePeriod="}
            << "'' is not a valid integer value"
            << QString(kDefaults).replace("MessagePeriod=16172", "MessagePeriod=6");
        // 4294967296 is 2^32: a decimal text beyond 32 bits is refused as no integer, unlike the
        // narrow fields above, which wrap.
        QTest::newRow("decimal beyond 32 bits")
            << QStringList{"Edt_Baudrate=4294967296"} << "'4294967296' is not a valid integer value"
            << kUntouched;
    }
    void ok() {
        QFETCH(QStringList, typed);
        QFETCH(QString, error);
        QFETCH(QString, fields);
        Fixture f;
        for (const QString& entry : typed) {
            // The name is the text before the first '='; section('=', 1) keeps everything after
            // it, and gives an empty text for "Edt_MessagePeriod=".
            const QString name = entry.section('=', 0, 0);
            const QString text = entry.section('=', 1);
            if (name == "Edt_Baudrate") {
                // A listed rate is chosen by index, as a user picks it; anything else, such as
                // $E100 or 4294967296, is typed into the box's editor.
                const int item = f.dialog.Edt_Baudrate->findText(text);
                if (item >= 0) {
                    f.dialog.Edt_Baudrate->setCurrentIndex(item);  // chosen from the list
                } else {
                    f.dialog.Edt_Baudrate->setEditText(text);
                }
            } else {
                // Boxes are found by object name, so a row naming a box that does not exist fails
                // here with that name.
                auto* box = f.dialog.findChild<QLineEdit*>(name);
                QVERIFY2(box, qPrintable(name));
                box->setText(text);
            }
        }
        // Queued before the click because the error box is modal and the click does not return
        // until it is answered; when OK succeeds the answer stays unused.
        f.answers.then(ModalAnswerer::accept());
        f.dialog.Btn_OK->click();

        QCOMPARE(Fields(f.form), fields);
        if (error.isEmpty()) {
            QVERIFY(f.answers.seen.isEmpty());
            // On success the dialog closes itself; on failure it stays open for another try.
            QVERIFY(!f.dialog.isVisible());
        } else {
            QCOMPARE(f.answers.seen.size(), 1);
            QCOMPARE(f.answers.seen[0].kind, QString("message"));
            QCOMPARE(f.answers.seen[0].text, error);
            QVERIFY(f.dialog.isVisible());
        }
    }

    void cancelStoresNothing() {
        Fixture f;
        // Index 7 is 57600, so OK would succeed here; Cancel still stores nothing.
        f.dialog.Edt_Baudrate->setCurrentIndex(7);
        f.dialog.Btn_Cancel->click();
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(Fields(f.form), kUntouched);
    }

    void enterReleasedInAnyBoxActsAsOk_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("modifiers");
        // The Shift row shows a modifier does not stop the release from acting; the trainer row
        // uses a box on the second page.
        QTest::newRow("device number box") << "Edt_DeviceNumber" << int(Qt::NoModifier);
        QTest::newRow("network key box with Shift") << "Edt_NetworkKey5" << int(Qt::ShiftModifier);
        QTest::newRow("trainer page box") << "Edt_TrainerDeviceNumber" << int(Qt::NoModifier);
    }
    void enterReleasedInAnyBoxActsAsOk() {
        QFETCH(QString, box);
        QFETCH(int, modifiers);
        Fixture f;
        // 57600 chosen, so the OK that the release triggers succeeds and stores kDefaults.
        f.dialog.Edt_Baudrate->setCurrentIndex(7);
        auto* edit = f.dialog.findChild<QLineEdit*>(box);
        QVERIFY(edit);
        const auto mods = Qt::KeyboardModifiers(modifiers);
        QTest::keyPress(edit, Qt::Key_Return, mods);
        QVERIFY(f.dialog.isVisible());  // nothing on the press
        QCOMPARE(Fields(f.form), kUntouched);
        QTest::keyRelease(edit, Qt::Key_Return, mods);
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(Fields(f.form), kDefaults);
    }

    // The Enter that dismisses the error box is released over the dialog:
    // that release is not taken as another OK.
    void enterThatClosedTheErrorBoxIsNoNewOk() {
        // The baud box is left untouched, so the OK from the first release fails and opens the
        // error box, which the queued accept closes.
        Fixture f;
        f.answers.then(ModalAnswerer::accept());
        QTest::keyPress(f.dialog.Edt_RFChannel, Qt::Key_Enter);
        QTest::keyRelease(f.dialog.Edt_RFChannel, Qt::Key_Enter);
        QCOMPARE(f.answers.seen.size(), 1);
        // This release stands for the Enter lifted after the error box closed; qWait lets anything
        // it posted run before the count is checked again.
        QTest::keyRelease(f.dialog.Edt_RFChannel, Qt::Key_Enter);
        QTest::qWait(20);
        QCOMPARE(f.answers.seen.size(), 1);
        QVERIFY(f.dialog.isVisible());
    }

    void enableTransmissionCouplesTransmitAlways() {
        Fixture f;
        // A real mouse click toggles the box and fires the coupling: unchecked disables
        // transmit-always, checked again enables it.
        QTest::mouseClick(f.dialog.Chk_EnableTrasmission, Qt::LeftButton);
        QVERIFY(!f.dialog.Chk_EnableTrasmission->isChecked());
        QVERIFY(!f.dialog.chk_TransmittAlways->isEnabled());
        QTest::mouseClick(f.dialog.Chk_EnableTrasmission, Qt::LeftButton);
        QVERIFY(f.dialog.chk_TransmittAlways->isEnabled());
    }

    void keepsWhatTheUserLeftBetweenShowings() {
        Fixture f;
        // Typed, cancelled and shown again: showing does not reload the boxes from the form, so
        // the 66 stays.
        f.dialog.Edt_RFChannel->setText("66");
        f.dialog.Btn_Cancel->click();
        f.dialog.show();
        QCOMPARE(f.dialog.Edt_RFChannel->text(), QString("66"));
    }
};

// QTEST_MAIN provides main; the .moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(ChannelSettingsTest)
#include "ChannelSettingsTest.moc"
