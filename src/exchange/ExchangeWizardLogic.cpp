/*
 * Turns plain values into the texts and yes-or-no answers the import and export wizards need; it
 * keeps no state, and only IsImportableFile depends on what is on disk.
 */
#include "ExchangeWizardLogic.h"

#include "ExchangeCommon.h"

#include <QFileInfo>

QString ProgressCounterText(int AIndex, int ATotal) {
    return QStringLiteral("%1/%2").arg(AIndex).arg(ATotal);
}

QStringList ImportLogLines(const TExchangeProgress& AProgress, const QString& ATime) {
    if (AProgress.Index == 0 && AProgress.Name.isEmpty())
        return {QStringLiteral("Start importing ... [%1]").arg(ATime)};
    QStringList lines{
        QStringLiteral("Import \"%1\" ...... %2.")
            .arg(AProgress.Name, AProgress.Result ? QStringLiteral("OK") : QStringLiteral("Failed"))};
    // The last record, say 3 of 3, yields two lines: its own result and the closing one.
    if (AProgress.Index == AProgress.Total)
        lines << QStringLiteral("Finished. [%1]").arg(ATime);
    return lines;
}

QString LogTimeText(const QTime& ATime) {
    // A single H gives no leading zero: "9:05:07".
    return ATime.toString(QStringLiteral("H:mm:ss"));
}

QString ProposedExportFileName(const QDate& ADate, const QString& AExt) {
    return QStringLiteral("ktContacts_%1.%2").arg(FormatShortDate(ADate), AExt);
}

QString ExportFileFilter(const QString& ADescription, const QString& AExt) {
    if (AExt.isEmpty())
        return QString();
    // A format without a description falls back to a bare pattern such as "*.vcf".
    return ADescription.isEmpty() ? QStringLiteral("*.") + AExt : ADescription;
}

QString WithDefaultExtension(const QString& AFileName, const QString& AExt) {
    // Any suffix counts as typed: "list" becomes "list.vcf", but "list.txt" stays as it is.
    if (AFileName.isEmpty() || AExt.isEmpty() || !QFileInfo(AFileName).suffix().isEmpty())
        return AFileName;
    return AFileName + QLatin1Char('.') + AExt;
}

QString ImportFileExt(const QString& AFileName) {
    return QFileInfo(AFileName).suffix().toLower();
}

bool IsImportableFile(const QString& AFileName) {
    const QString ext = ImportFileExt(AFileName);
    // isFile also turns down a folder named like "old.vcf".
    return (ext == QLatin1String("vcf") || ext == QLatin1String("csv")) && QFileInfo(AFileName).isFile();
}

bool ExportSelectionAllowsNext(int ACount) {
    return ACount > 0;
}
