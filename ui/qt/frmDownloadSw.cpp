/*
 * Builds a fixed-size modal tool dialog that asks the user to download software. It shows a red
 * bold heading, a wrapped plain-text paragraph, two bold rich-text link labels, a mouse-selectable
 * plain label and a Close button that accepts. The texts of the two link labels and the plain
 * label come from DownloadSwTextsFor(FUnitType) in FormCreate. FormCreate runs once in the
 * constructor and again on every show, so a change to FUnitType between showings is picked up.
 * Activating the first link opens its target through the desktop, and activating the second copies
 * its target to the clipboard.
 */
#include "ui/qt/frmDownloadSw.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "ui/frmDownloadSwU.h"

namespace fota::qt {

namespace {

// Gives a bold rich-text label whose links respond to mouse and keyboard; opening external links
// is off, so activation only emits linkActivated, which the constructor routes to its own
// handlers.
QLabel* linkLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setOpenExternalLinks(false);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

TfrmDownloadSw::TfrmDownloadSw(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("frmDownloadSw");
    setWindowTitle(kDownloadSwCaption);
    // The size matches the child geometry: each child is 329 wide from x = 8, leaving 8 on each
    // side (8 + 329 + 8 = 345), and Close ends at 208 + 25 = 233, 8 above the bottom.
    setFixedSize(345, 241);
    setModal(true);

    lblTitle = new QLabel(kDownloadSwHeading, this);
    lblTitle->setObjectName("lblTitle");
    QFont titleFont = lblTitle->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    QPalette red = lblTitle->palette();
    red.setColor(QPalette::WindowText, QColor(220, 0, 0));
    lblTitle->setPalette(red);
    lblTitle->setGeometry(8, 8, 329, 28);

    lblText = new QLabel(this);
    lblText->setObjectName("lblText");
    // Plain text, so the paragraph is never read as markup.
    lblText->setTextFormat(Qt::PlainText);
    lblText->setWordWrap(true);
    lblText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblText->setText(kDownloadSwText);
    lblText->setGeometry(8, 42, 329, 96);

    lnkDownload = linkLabel(this, "lnkDownload");
    lnkDownload->setGeometry(8, 142, 329, 18);
    lnkCopy = linkLabel(this, "lnkCopy");
    lnkCopy->setGeometry(8, 164, 329, 18);

    lblDirectLink = new QLabel(this);
    lblDirectLink->setObjectName("lblDirectLink");
    lblDirectLink->setTextFormat(Qt::PlainText);
    // Selectable so the user can copy the direct link by hand; it is not a link and has no
    // handler.
    lblDirectLink->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblDirectLink->setGeometry(8, 186, 329, 18);

    btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    btnClose->setGeometry(262, 208, 75, 25);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    // Both links act only on a link that carries a target.
    connect(lnkDownload, &QLabel::linkActivated, this, [](const QString& target) {
        const QUrl url(target);
        // A target that parses but has no scheme, such as a bare word, is ignored rather than
        // opened.
        if (!target.isEmpty() && url.isValid() && !url.scheme().isEmpty()) {
            QDesktopServices::openUrl(url);  // a failure is not reported
        }
    });
    connect(lnkCopy, &QLabel::linkActivated, this, [](const QString& target) {
        if (!target.isEmpty()) {
            QGuiApplication::clipboard()->setText(target);
        }
    });

    // Fills the link texts so that they are present before the first show.
    FormCreate();
}

void TfrmDownloadSw::FormCreate() {
    const DownloadSwTexts texts = DownloadSwTextsFor(FUnitType);
    lnkDownload->setText(QString::fromStdString(texts.downloadLink));
    lnkCopy->setText(QString::fromStdString(texts.copyLink));
    lblDirectLink->setText(QString::fromStdString(texts.directLink));
}

void TfrmDownloadSw::showEvent(QShowEvent* event) {
    // Refreshes the texts before the base class shows the dialog.
    FormCreate();
    QDialog::showEvent(event);
}

}  // namespace fota::qt
