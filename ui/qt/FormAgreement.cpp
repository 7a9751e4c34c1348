/*
 * Shows the agreement as a fixed-size modal dialog. Each line from AgreementLines() passes through
 * Shown, which puts a word joiner after every hyphen of the support address, and the joined lines
 * fill a read-only text box whose copy path strips the joiners out again. Two buttons answer it:
 * agreeing accepts, and declining sets declined_ and then rejects. Escape is swallowed, and each
 * show centres the frame on the screen's available area.
 */
#include "ui/qt/FormAgreement.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "platform/MakerInfo.h"
#include "ui/FormAgreementU.h"

namespace fota::qt {

namespace {

// The support address wraps as one word: a word joiner (zero width, never
// drawn) after each of its hyphens forbids a line break there, and text
// copied from the box leaves the joiners out.
constexpr QChar kWordJoiner(0x2060);

class AgreementText final : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    // Builds the clipboard data from the selection. selectedText marks line ends with the Unicode
    // paragraph separator, so those become '\n', and the joiners are removed so a pasted address
    // matches the plain one.
    QMimeData* createMimeDataFromSelection() const override {
        auto* mime = new QMimeData;
        mime->setText(textCursor()
                          .selectedText()
                          .remove(kWordJoiner)
                          .replace(QChar::ParagraphSeparator, '\n'));
        // Qt's copy and drag code takes ownership of the returned object.
        return mime;
    }
};

// Replaces every occurrence of the support address with a copy whose hyphens each carry a trailing
// joiner; for an address "a-b" the line gets "a-", joiner, "b". Lines without the address come
// back unchanged.
QString Shown(const std::string& line) {
    QString text = QString::fromStdString(line);
    const QString address = QString(maker::kSupportEmail);
    QString whole = address;
    whole.replace('-', QString('-') + kWordJoiner);
    return text.replace(address, whole);
}

void colourCaption(QPushButton* button, const QColor& colour) {
    // Edits a copy of the button's own palette, so only the caption colour changes and the other
    // roles are kept.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
}

}  // namespace

// CustomizeWindowHint leaves the frame only the hints listed here, and the fixed size comes from
// setFixedSize below.
TFormAgreement::TFormAgreement(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("FormAgreement");
    setWindowTitle("Agreement");
    setFixedSize(314, 403);
    setModal(true);

    QStringList lines;
    for (const std::string& line : AgreementLines()) {
        lines << Shown(line);
    }
    Memo1 = new AgreementText(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(8, 8, 298, 350);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setPlainText(lines.join('\n'));

    btnDecline = new QPushButton("I decline", this);
    btnDecline->setObjectName("btnDecline");
    btnDecline->setGeometry(8, 368, 100, 27);
    // Neither button becomes the default when focused, so Return does not answer the agreement by
    // itself.
    btnDecline->setAutoDefault(false);
    colourCaption(btnDecline, QColor(200, 0, 0));

    btnAgree = new QPushButton("I agree", this);
    btnAgree->setObjectName("btnAgree");
    btnAgree->setGeometry(206, 368, 100, 27);
    btnAgree->setAutoDefault(false);
    colourCaption(btnAgree, QColor(0, 140, 0));

    connect(btnAgree, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnDecline, &QPushButton::clicked, this, [this] {
        // Set before reject(): the dialog's result alone cannot tell the caller that the user
        // declined, and FormCreate reads declined() to end the program.
        declined_ = true;
        reject();
    });
}

void TFormAgreement::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // screen() can be null, and then the dialog keeps its position. frameGeometry includes the
    // title bar, so the whole frame is centred.
    if (const QScreen* screen = this->screen()) {
        QRect box = frameGeometry();
        box.moveCenter(screen->availableGeometry().center());
        move(box.topLeft());
    }
}

void TFormAgreement::keyPressEvent(QKeyEvent* event) {
    // Escape does not close the agreement: one of the two buttons answers it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace fota::qt
