/*
 * Fills the about dialog once, in the constructor, and makes its web site and mail labels behave
 * as links. Both labels hand their events to eventFilter(), which turns hovering into the link
 * look, leaving into the plain look and a released mouse button into a call of FOpenWithShell. The
 * text a label shows is also its target, since lblClick() only puts a scheme in front of it.
 */
#include "UnitAbout.h"

#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "ui_UnitAbout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSysInfo>

namespace {
// The maker's details.
const char* kWebsite = "www.korvanta.example";
const char* kAuthor = "Korvanta Software Team";
const char* kEmail = "support@korvanta.example";
const char* kQQ = "80012345";
const char* kQQGroup1 = "81234567";
const char* kQQGroup0 = "81234568";
// Decoded as UTF-8, while the other details go through fromLatin1(), so in a UTF-8 source only
// this one may hold characters outside ASCII.
const char* kCopyright = "Copyright (C) 2012-2026 Korvanta Software. All rights reserved.";
} // namespace

QString AboutTitleText(const QString& ATitle, const QString& AVersion) {
    QString system = QSysInfo::kernelType();
    // Indexing an empty string is not allowed, hence the check; otherwise "linux" becomes "Linux".
    if (!system.isEmpty())
        system[0] = system[0].toUpper();
    return ATitle + QStringLiteral("  Version ") + AVersion + QStringLiteral(" (") +
           QSysInfo::currentCpuArchitecture() + QLatin1Char(' ') + system + QStringLiteral(")");
}

QString AboutPlatformText() {
    // WordSize is fixed when the program is built, so a 32-bit build shows "32-bit" on a 64-bit
    // system too.
    const QString bits = QSysInfo::WordSize == 64 ? QStringLiteral("64-bit") : QStringLiteral("32-bit");
    return QSysInfo::prettyProductName() + QStringLiteral(", ") + QSysInfo::kernelType() + QLatin1Char(' ') +
           QSysInfo::kernelVersion() + QStringLiteral(" (") + bits + QLatin1Char(')');
}

TfrmAbout::TfrmAbout(QWidget* AParent) : QDialog(AParent), ui(std::make_unique<Ui::TfrmAbout>()) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    setWindowTitle(LangTranslate(QStringLiteral("About")) + QLatin1Char(' ') +
                   LangTranslate(QStringLiteral("Korvanta Nimbra Contacts")));
    TFileVersionInfo info;
    GetFileVersionInfo(QCoreApplication::applicationFilePath(), info);
    ui->lblAppTitle->setText(
        AboutTitleText(LangTranslate(QStringLiteral("Korvanta Nimbra Contacts")), info.fFileVersion));
    ui->lblCopyright->setText(QString::fromUtf8(kCopyright));
    ui->lblPlatform->setText(AboutPlatformText());
    ui->lblWebsiteUrl->setText(QString::fromLatin1(kWebsite));
    ui->lblAuthorName->setText(LangTranslate(QString::fromLatin1(kAuthor)));
    ui->lblEmailAddress->setText(QString::fromLatin1(kEmail));
    ui->lblQQNum->setText(QString::fromLatin1(kQQ));
    ui->lblQQGroup1->setText(QString::fromLatin1(kQQGroup1));
    ui->lblQQGroup0->setText(QString::fromLatin1(kQQGroup0));
    FOpenWithShell = [](const QString& ATarget) { OpenWithShell(ATarget); };
    for (QLabel* link : {ui->lblWebsiteUrl, ui->lblEmailAddress}) {
        // Without tracking, a label gets MouseMove only while a button is held down.
        link->setMouseTracking(true);
        link->installEventFilter(this);
        // Gives the label its plain look from the start, before the mouse has ever been over it.
        lblMouseLeave(link);
    }
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here, where ui_UnitAbout.h is included: the unique_ptr can only delete a complete
// Ui::TfrmAbout, and the header merely declares it.
TfrmAbout::~TfrmAbout() = default;

bool TfrmAbout::eventFilter(QObject* AWatched, QEvent* AEvent) {
    auto* label = qobject_cast<QLabel*>(AWatched);
    if (label && (label == ui->lblWebsiteUrl || label == ui->lblEmailAddress)) {
        switch (AEvent->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
            lblMouseMove(label);
            break;
        case QEvent::Leave:
            lblMouseLeave(label);
            break;
        case QEvent::MouseButtonRelease:
            lblClick(label);
            // The release is used up here and does not reach the label; the hover events above go
            // on to the normal handling.
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmAbout::lblClick(QLabel* ALabel) {
    if (!FOpenWithShell)
        return;
    // The site is opened over https.
    if (ALabel == ui->lblWebsiteUrl)
        FOpenWithShell(QStringLiteral("https://") + ALabel->text());
    else if (ALabel == ui->lblEmailAddress)
        FOpenWithShell(QStringLiteral("mailto:") + ALabel->text());
}

void TfrmAbout::lblMouseMove(QLabel* ALabel) {
    ALabel->setStyleSheet(QStringLiteral("QLabel { color: #0000FF; text-decoration: underline; }"));
    ALabel->setCursor(Qt::PointingHandCursor);
}

void TfrmAbout::lblMouseLeave(QLabel* ALabel) {
    ALabel->setStyleSheet(QStringLiteral("QLabel { color: #000000; text-decoration: none; }"));
    ALabel->unsetCursor();
}
