// The import and export wizards' rules without a window.
#include "ExchangeWizardLogic.h"

#include <gtest/gtest.h>

namespace {

TEST(ExchangeWizardLogic, LogLinesAndNames) {
    // Index 0 is the call made before the first record, so it gives only the start line with the
    // time.
    EXPECT_EQ(ImportLogLines({3, 0, true, QString()}, QStringLiteral("9:05:01")),
              QStringList{QStringLiteral("Start importing ... [9:05:01]")});
    EXPECT_EQ(ImportLogLines({3, 2, false, QStringLiteral("Bo")}, QStringLiteral("t")),
              QStringList{QStringLiteral("Import \"Bo\" ...... Failed.")});
    // An index equal to the total adds the closing line after the record's own; 2 of 3 above gives
    // just one line.
    EXPECT_EQ(ImportLogLines({3, 3, true, QStringLiteral("Cy")}, QStringLiteral("t")),
              (QStringList{QStringLiteral("Import \"Cy\" ...... OK."), QStringLiteral("Finished. [t]")}));
    EXPECT_EQ(LogTimeText(QTime(9, 5, 1)), QStringLiteral("9:05:01"));
    // Month and day have no leading zeros, like the hour above.
    EXPECT_EQ(ProposedExportFileName(QDate(2026, 3, 4), QStringLiteral("csv")),
              QStringLiteral("ktContacts_2026-3-4.csv"));
    EXPECT_EQ(WithDefaultExtension(QStringLiteral("/a/b"), QStringLiteral("vcf")),
              QStringLiteral("/a/b.vcf"));
    // An extension already typed is kept, even if it differs from the default.
    EXPECT_EQ(WithDefaultExtension(QStringLiteral("/a/b.txt"), QStringLiteral("vcf")),
              QStringLiteral("/a/b.txt"));
    EXPECT_EQ(ImportFileExt(QStringLiteral("/x/Y.VCF")), QStringLiteral("vcf"));
}

} // namespace
