/*
 * Builds the Qt channel settings dialog (TForm2) on two tabs, Computer and Trainer. The boxes that
 * texts() reads start from a default-constructed ChannelSettingsTexts; the other boxes start from
 * literals given here. OK passes the texts() snapshot and the main form to StoreChannelSettings: a
 * returned error text is shown in a critical box and the dialog stays open; otherwise the dialog
 * hides. An event filter on the dialog and on every child present at construction turns an Enter
 * release into OK, but only when the press was also seen here. Each show clears that press and
 * centres a dialog that has no parent.
 */
#include "ui/qt/ChannelSettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include "ui/ConfigForm.h"

namespace fota::qt {

namespace {

// The parent widget owns the new box through Qt's parent ownership; the object name makes it
// findable by name.
QLineEdit* edit(QWidget* parent, const char* name, const std::string& text) {
    auto* e = new QLineEdit(QString::fromStdString(text), parent);
    e->setObjectName(name);
    return e;
}

QLabel* label(const char* text, QWidget* parent) {
    return new QLabel(text, parent);
}

}  // namespace

TForm2::TForm2(TMainForm& mainForm, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), mainForm_(mainForm) {
    setObjectName("Form2");
    setWindowTitle("Form2");
    setFixedSize(450, 381);

    // Its fields are the starting texts of the boxes that texts() later reads back.
    const ChannelSettingsTexts initial;

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setGeometry(8, 8, 434, 328);

    // ---- "Computer"
    auto* computer = new QWidget;
    computer->setObjectName("TabSheetComputer");
    auto* grid = new QGridLayout(computer);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(5);

    Edt_Baudrate = new QComboBox(computer);
    Edt_Baudrate->setObjectName("Edt_Baudrate");
    Edt_Baudrate->setEditable(true);
    // A typed baudrate is not added to the list, yet it still counts: texts() reads currentText,
    // which is the edit text.
    Edt_Baudrate->setInsertPolicy(QComboBox::NoInsert);
    Edt_Baudrate->addItems(
        {"1200", "2400", "4800", "9600", "19200", "38400", "50000", "57600", "115200"});
    // No list item is selected, so the box starts with exactly the edit text set two lines below.
    Edt_Baudrate->setCurrentIndex(-1);
    Edt_Baudrate->setMinimumWidth(110);
    Edt_Baudrate->setEditText(QString::fromStdString(initial.baudrate));
    grid->addWidget(label("Baudrate:", computer), 0, 0);
    grid->addWidget(Edt_Baudrate, 0, 1);

    Edt_NetworkNumber = edit(computer, "Edt_NetworkNumber", "0");
    grid->addWidget(label("Network Number:", computer), 0, 2);
    grid->addWidget(Edt_NetworkNumber, 0, 3);

    grid->addWidget(label("Channel Type:", computer), 1, 0);

    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(3);
    // One narrow box per key byte, named Edt_NetworkKey0 onward; the number of boxes follows the
    // array's size, and the label asks for decimal values.
    for (std::size_t i = 0; i < Edt_NetworkKey.size(); ++i) {
        const std::string name = "Edt_NetworkKey" + std::to_string(i);
        Edt_NetworkKey[i] = edit(computer, name.c_str(), initial.networkKey[i]);
        Edt_NetworkKey[i]->setFixedWidth(34);
        keyRow->addWidget(Edt_NetworkKey[i]);
    }
    keyRow->addStretch();
    grid->addWidget(label("Network key (dec):", computer), 2, 0);
    grid->addLayout(keyRow, 2, 1, 1, 3);

    Edt_RFChannel = edit(computer, "Edt_RFChannel", initial.rfChannel);
    Edt_TransmissionType = edit(computer, "Edt_TransmissionType", initial.transmissionType);
    grid->addWidget(label("RF Channel:", computer), 3, 0);
    grid->addWidget(Edt_RFChannel, 3, 1);
    grid->addWidget(label("Trensmission type:", computer), 3, 2);
    grid->addWidget(Edt_TransmissionType, 3, 3);

    Edt_DeviceType = edit(computer, "Edt_DeviceType", initial.deviceType);
    Edt_DeviceNumber = edit(computer, "Edt_DeviceNumber", initial.deviceNumber);
    grid->addWidget(label("Device Type:", computer), 4, 0);
    grid->addWidget(Edt_DeviceType, 4, 1);
    grid->addWidget(label("Device Number:", computer), 4, 2);
    grid->addWidget(Edt_DeviceNumber, 4, 3);

    Edt_MessagePeriod = edit(computer, "Edt_MessagePeriod", initial.messagePeriod);
    grid->addWidget(label("Message Period:", computer), 5, 0);
    grid->addWidget(Edt_MessagePeriod, 5, 1);

    Chk_EnableTrasmission = new QCheckBox("Enable Trasmission", computer);
    Chk_EnableTrasmission->setObjectName("Chk_EnableTrasmission");
    Chk_EnableTrasmission->setChecked(true);
    chk_TransmittAlways = new QCheckBox("Transmit always", computer);
    chk_TransmittAlways->setObjectName("chk_TransmittAlways");
    chk_TransmittAlways->setToolTip(
        "The console transmitts only when a command is sent to the console (i.e. changed the "
        "power or level).");
    chk_RandomLastByte = new QCheckBox("Random last byte", computer);
    chk_RandomLastByte->setObjectName("chk_RandomLastByte");
    Chb_NewProtocol = new QCheckBox("New Protocol", computer);
    Chb_NewProtocol->setObjectName("Chb_NewProtocol");
    Chb_NewProtocol->setChecked(true);
    grid->addWidget(Chk_EnableTrasmission, 6, 0, 1, 2);
    grid->addWidget(chk_TransmittAlways, 6, 2, 1, 2);
    grid->addWidget(chk_RandomLastByte, 7, 0, 1, 2);
    grid->addWidget(Chb_NewProtocol, 7, 2, 1, 2);
    // Unticking Enable Trasmission greys out Transmit always; toggled fires only on a change, so
    // both start enabled.
    connect(Chk_EnableTrasmission, &QCheckBox::toggled, chk_TransmittAlways, &QWidget::setEnabled);

    Edt_HWVersion = edit(computer, "Edt_HWVersion", "5");
    Edt_SWVersion = edit(computer, "Edt_SWVersion", "8");
    grid->addWidget(label("Hardware v:", computer), 8, 0);
    grid->addWidget(Edt_HWVersion, 8, 1);
    grid->addWidget(label("Software v.:", computer), 8, 2);
    grid->addWidget(Edt_SWVersion, 8, 3);

    Edit3 = edit(computer, "Edit3", "987");
    grid->addWidget(label("HR dev. num.:", computer), 9, 0);
    grid->addWidget(Edit3, 9, 1);
    grid->setRowStretch(10, 1);
    PageControl1->addTab(computer, "Computer");

    // ---- "Trainer"
    auto* trainer = new QWidget;
    trainer->setObjectName("TabSheetTrainer");
    auto* trainerGrid = new QGridLayout(trainer);
    Edt_TrainerDeviceNumber = edit(trainer, "Edt_TrainerDeviceNumber", "54321");
    trainerGrid->addWidget(label("Trainer Dev. Number:", trainer), 0, 0);
    trainerGrid->addWidget(Edt_TrainerDeviceNumber, 0, 1);
    trainerGrid->setColumnStretch(2, 1);
    trainerGrid->setRowStretch(1, 1);
    PageControl1->addTab(trainer, "Trainer");
    // The dialog opens on the Computer tab.
    PageControl1->setCurrentIndex(0);

    // Enter is handled on its release (below), never by a default button.
    Btn_OK = new QPushButton("OK", this);
    Btn_OK->setObjectName("Btn_OK");
    // Neither button is a default button, so Enter never clicks one directly; it reaches OK only
    // through eventFilter.
    Btn_OK->setAutoDefault(false);
    Btn_OK->setGeometry(286, 346, 75, 25);
    Btn_Cancel = new QPushButton("Cancel", this);
    Btn_Cancel->setObjectName("Btn_Cancel");
    Btn_Cancel->setAutoDefault(false);
    Btn_Cancel->setGeometry(367, 346, 75, 25);
    connect(Btn_OK, &QPushButton::clicked, this, &TForm2::Btn_OKClick);
    connect(Btn_Cancel, &QPushButton::clicked, this, &TForm2::Btn_CancelClick);

    // The dialog sees the keys before its boxes do.
    for (QWidget* child : findChildren<QWidget*>()) {
        // Only widgets that exist at this point get the filter; a box added later would let Enter
        // through unseen.
        child->installEventFilter(this);
    }
    installEventFilter(this);
}

// Copies each box's current text as it stands, with no parsing; checking and converting the values
// is left to StoreChannelSettings.
ChannelSettingsTexts TForm2::texts() const {
    ChannelSettingsTexts t;
    t.baudrate = Edt_Baudrate->currentText().toStdString();
    for (std::size_t i = 0; i < Edt_NetworkKey.size(); ++i) {
        t.networkKey[i] = Edt_NetworkKey[i]->text().toStdString();
    }
    t.rfChannel = Edt_RFChannel->text().toStdString();
    t.transmissionType = Edt_TransmissionType->text().toStdString();
    t.deviceType = Edt_DeviceType->text().toStdString();
    t.deviceNumber = Edt_DeviceNumber->text().toStdString();
    t.messagePeriod = Edt_MessagePeriod->text().toStdString();
    return t;
}

void TForm2::Btn_OKClick() {
    // A returned text means the settings were refused; the dialog stays open so the user can
    // correct them.
    if (const auto error = StoreChannelSettings(texts(), mainForm_)) {
        QMessageBox box(QMessageBox::Critical, "FOTA", QString::fromStdString(*error),
                        QMessageBox::Ok, this);
        // Shows the error text literally, never as rich text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    // Hides rather than destroys the dialog, so the typed values are still there the next time it
    // is shown.
    hide();
}

void TForm2::Btn_CancelClick() {
    // Stores nothing, but the edits stay in the boxes for the next show.
    hide();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    // Both key presses and key releases from the dialog and from every filtered child pass through
    // here.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Auto-repeats are ignored, so holding Enter down still gives one OK.
        if (enter && !key->isAutoRepeat()) {
            // A release whose press went elsewhere (the press that closed an
            // error box, say) is not a new OK.
            if (event->type() == QEvent::KeyPress) {
                enterPressed_ = true;
            } else if (enterPressed_) {
                enterPressed_ = false;
                Btn_OKClick();
                // Consumes the release so the focused box does not handle it as well; the press
                // itself was passed on.
                return true;
            }
        }
    }
    // Every other event goes on to the base class unchanged.
    return QDialog::eventFilter(watched, event);
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Cleared on every show, so an Enter pressed before the dialog appeared cannot complete an OK
    // in it.
    enterPressed_ = false;
    // Only a dialog without a parent is centred here, on the free area of its own screen.
    if (!parentWidget()) {
        if (const QScreen* screen = this->screen()) {
            QRect box = frameGeometry();
            // Uses the frame geometry, so the whole window, title bar included, sits at the
            // centre.
            box.moveCenter(screen->availableGeometry().center());
            move(box.topLeft());
        }
    }
}

}  // namespace fota::qt
