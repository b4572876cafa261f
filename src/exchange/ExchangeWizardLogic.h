#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <vector>

// The rules of the import and export wizards as plain functions: the
// wizard forms read their widgets, call these and show the outcome.

// One report of a running export or import (the progress callback's
// arguments).
struct TExchangeProgress {
    int Total = 0;
    int Index = 0;
    bool Result = true;
    QString Name;
};

// The counter text "Index/Total".
QString ProgressCounterText(int AIndex, int ATotal);

// The log lines of one import report: "Start importing ... [time]" for the
// opening report (index 0, no name); otherwise "Import "name" ...... OK."
// (or "Failed."), followed by "Finished. [time]" for the last record.
// The lines are not translated.
QStringList ImportLogLines(const TExchangeProgress& AProgress, const QString& ATime);
// The time in the program's time format (24 hours, "h:nn:ss").
QString LogTimeText(const QTime& ATime);

// The export file name the save dialog proposes: "ktContacts_<date>.<ext>"
// with the date in the program's short date format.
QString ProposedExportFileName(const QDate& ADate, const QString& AExt);
// The save dialog's filter for a format ("vCard File (*.vcf)"); empty when
// no format was chosen.
QString ExportFileFilter(const QString& ADescription, const QString& AExt);
// The chosen save name with the format's extension added when the person
// typed none.
QString WithDefaultExtension(const QString& AFileName, const QString& AExt);

// The lower-case extension of a file without the dot ("vcf", "csv").
QString ImportFileExt(const QString& AFileName);
// Whether a file can be handed to the import wizard (an existing .vcf or
// .csv file).
bool IsImportableFile(const QString& AFileName);

// Whether "Next" may leave the selection page: a chosen selection with
// contacts in it.
bool ExportSelectionAllowsNext(int ACount);
