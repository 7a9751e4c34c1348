// The agreement and the software-download dialog on real widgets.

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QUrl>

#include "platform/MakerInfo.h"
#include "ui/qt/FormAgreement.h"
#include "ui/qt/frmDownloadSw.h"

using fota::qt::TFormAgreement;
using fota::qt::TfrmDownloadSw;
namespace maker = fota::maker;

// Receives what the dialogs ask the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Every URL handed to open, in order.
    QList<QUrl> opened;
public slots:
    // Called by name through QDesktopServices, so it must stay a slot named open.
    void open(const QUrl& url) { opened << url; }
};

class DialogsTest : public QObject {
    Q_OBJECT

private:
    // Receives the http and https URLs for the whole test case; init empties it before each test.
    UrlRecorder urls_;

private slots:
    void initTestCase() {
        // Routes both schemes to urls_ instead of the desktop, so a link click opens no browser
        // and the opened URL can be compared.
        QDesktopServices::setUrlHandler("https", &urls_, "open");
        QDesktopServices::setUrlHandler("http", &urls_, "open");
    }
    void cleanupTestCase() {
        // Removed at the end so the handlers do not point at urls_ once the test object is gone.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
    }
    // Runs before each test function, once per data row, so each row sees only its own URLs.
    void init() { urls_.opened.clear(); }

    // Unit types map in pairs to four installer addresses; every other value, including 0, -1 and
    // 255, gets "NOT AVAILABLE".
    void downloadAddressByUnitType_data() {
        QTest::addColumn<int>("unitType");
        QTest::addColumn<QString>("address");
        const QString none = "NOT AVAILABLE";
        QTest::newRow("9 KOV") << 9 << QString(maker::kInstallerKov);
        QTest::newRow("14 KOV") << 14 << QString(maker::kInstallerKov);
        QTest::newRow("11 PU") << 11 << QString(maker::kInstallerPu);
        QTest::newRow("16 PU") << 16 << QString(maker::kInstallerPu);
        QTest::newRow("12 LO") << 12 << QString(maker::kInstallerLo);
        QTest::newRow("15 LO") << 15 << QString(maker::kInstallerLo);
        QTest::newRow("13 WEK") << 13 << QString(maker::kInstallerWek);
        QTest::newRow("17 WEK") << 17 << QString(maker::kInstallerWek);
        // The number itself names the row.
        for (int u : {10, 18, 19, 20, 0, -1, 255}) {
            QTest::newRow(qPrintable(QString::number(u))) << u << none;
        }
    }
    void downloadAddressByUnitType() {
        QFETCH(int, unitType);
        QFETCH(QString, address);
        TfrmDownloadSw dialog;
        // Set before show, because the texts compared below are those the dialog builds for the
        // unit type when shown.
        dialog.FUnitType = unitType;  // after creation, before showing
        dialog.show();
        // The texts, including the spelling "clipborad", are compared exactly as the dialog shows
        // them.
        QCOMPARE(
            dialog.lnkDownload->text(),
            "<a href=\"" + address + "\">Click here to download the installation software.</a>");
        QCOMPARE(dialog.lnkCopy->text(),
                 "<a href=\"" + address + "\">Copy to clipborad the download link.</a>");
        QCOMPARE(dialog.lblDirectLink->text(), "DIRECT LINK -->  " + address);
    }

    // Each address occurs once in the list, so no two models share one, and each host ends in
    // .example.
    void addressesDifferByModel() {
        const QStringList all = {maker::kInstallerKov, maker::kInstallerPu, maker::kInstallerLo,
                                 maker::kInstallerWek};
        for (const QString& a : all) {
            QCOMPARE(all.count(a), 1);
            QVERIFY2(QUrl(a).host().endsWith(".example"), qPrintable(a));
        }
    }

    void beforeAUnitTypeIsGivenNothingIsOffered() {
        TfrmDownloadSw dialog;
        // Without a unit type and without show, the direct link already reads "NOT AVAILABLE".
        QCOMPARE(dialog.lblDirectLink->text(), QString("DIRECT LINK -->  NOT AVAILABLE"));
    }

    void downloadDialogLooks() {
        TfrmDownloadSw dialog;
        QCOMPARE(dialog.windowTitle(), QString("ATTENTION !!!"));
        QCOMPARE(dialog.size(), QSize(345, 241));
        QCOMPARE(dialog.lblTitle->text(), QString("Update the Mova software !!!"));
        QCOMPARE(dialog.lblText->text(),
                 QString("Now your trainer is ANT+  FE-C compatible !!\n"
                         "You must upgrade your Mova software ,otherwise it will not be able to "
                         "connect to the trainer.\n\n"
                         "Here you can find the installation file, don't uninstall the actual "
                         "Mova version :"));
        // No close button in the title bar: btnClose below is the way out.
        QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
        dialog.show();
        dialog.btnClose->click();
        QVERIFY(!dialog.isVisible());
    }

    void downloadLinkOpensTheAddress() {
        TfrmDownloadSw dialog;
        dialog.FUnitType = 13;
        dialog.show();
        // Emitting linkActivated stands for a click on the link; the dialog then asks the desktop
        // to open the address, which urls_ records.
        emit dialog.lnkDownload->linkActivated(maker::kInstallerWek);
        QCOMPARE(urls_.opened, QList<QUrl>{QUrl(maker::kInstallerWek)});
    }

    void downloadLinkWithoutAnAddressOpensNothing() {
        TfrmDownloadSw dialog;
        dialog.FUnitType = 99;
        dialog.show();
        // Neither the "NOT AVAILABLE" text nor an empty link reaches the desktop.
        emit dialog.lnkDownload->linkActivated("NOT AVAILABLE");
        emit dialog.lnkDownload->linkActivated("");
        QVERIFY(urls_.opened.isEmpty());
    }

    void copyLinkPutsExactlyTheAddressOnTheClipboard() {
        // Preset to other text so the compare below proves the copy happened; the copy link must
        // also open nothing.
        QGuiApplication::clipboard()->setText("something else");
        TfrmDownloadSw dialog;
        dialog.FUnitType = 12;
        dialog.show();
        emit dialog.lnkCopy->linkActivated(maker::kInstallerLo);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString(maker::kInstallerLo));
        QVERIFY(urls_.opened.isEmpty());
    }

    void agreementText() {
        TFormAgreement dialog;
        QCOMPARE(dialog.windowTitle(), QString("Agreement"));
        QCOMPARE(dialog.size(), QSize(314, 403));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
        // The support address is shown with word joiners after its hyphens.
        const QStringList lines = dialog.Memo1->toPlainText().remove(QChar(0x2060)).split('\n');
        QCOMPARE(lines.size(), 21);
        QCOMPARE(lines[0], QString("FOTA upgrade software agreement."));
        // Trailing spaces are part of the text and compared as they are.
        QCOMPARE(lines[2], QString("This firmware upgrade procedure is irreversible.  "));
        QCOMPARE(lines[13], QString("in this case please contact us (") + maker::kSupportEmail +
                                ") to have the ");
        QCOMPARE(lines[17], QString::fromUtf8("Click on \u201CI agree\u201D to accept these "
                                              "conditions."));
        QCOMPARE(lines[19], QString(maker::kCompanyName) + " ");
        QCOMPARE(lines[20], QString(""));
        QCOMPARE(dialog.btnDecline->text(), QString("I decline"));
        QCOMPARE(dialog.btnAgree->text(), QString("I agree"));
        // Decline stands left of agree.
        QVERIFY(dialog.btnDecline->x() < dialog.btnAgree->x());
    }

    // The support address is never broken across two lines of the box, and
    // copying it gives the address as it is.
    void agreementKeepsTheSupportAddressWhole() {
        TFormAgreement dialog;
        dialog.show();
        // Waits until the window is exposed so the text has been laid out into lines.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QTextBlock block = dialog.Memo1->document()->findBlockByNumber(13);
        const QString shown = block.text();
        QString address = maker::kSupportEmail;
        // replace changes address itself: from here on it holds the address with a joiner after
        // each hyphen, the form the box shows, and its size counts those joiners.
        const int start = shown.indexOf(address.replace('-', QString('-') + QChar(0x2060)));
        QVERIFY(start >= 0);
        const QTextLayout* layout = block.layout();
        QVERIFY(layout && layout->lineCount() > 0);
        // The first and the last character of the shown address lie on the same layout line.
        QCOMPARE(layout->lineForTextPosition(start).lineNumber(),
                 layout->lineForTextPosition(start + int(address.size()) - 1).lineNumber());

        // Selects exactly the shown address, joiners included, and copies it; the clipboard must
        // then hold the address without joiners.
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + start);
        cursor.setPosition(block.position() + start + int(address.size()), QTextCursor::KeepAnchor);
        dialog.Memo1->setTextCursor(cursor);
        dialog.Memo1->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString(maker::kSupportEmail));
    }

    void agreementButtons_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("declined");
        QTest::newRow("I agree") << "agree" << false;
        QTest::newRow("I decline") << "decline" << true;
    }
    void agreementButtons() {
        QFETCH(QString, press);
        QFETCH(bool, declined);
        TFormAgreement dialog;
        dialog.show();
        (press == "agree" ? dialog.btnAgree : dialog.btnDecline)->click();
        QVERIFY(!dialog.isVisible());
        // Both buttons close the dialog; only decline sets declined.
        QCOMPARE(dialog.declined(), declined);
    }

    void escapeDoesNotAnswerTheAgreement() {
        TFormAgreement dialog;
        dialog.show();
        // Escape, which closes a QDialog by default, leaves this one open and unanswered.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.declined());
    }
};

// main and the .moc include, as in the other test files.
QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
