/*
 * Reads dates from many written forms and checks the year, month and day that come out, then sends
 * dates through the stored and the displayed form and back. A year of 0 stands for a date without
 * one. The first test runs a table of texts, each with the locale it is read in; the second needs
 * both text forms to lead back to the same date.
 */
#include "ContactDate.h"

#include <gtest/gtest.h>

namespace {

struct DateCase {
    const char16_t* Text;
    const char* Locale; // "" for the C locale
    bool Ok;
    int Year, Month, Day;
};

} // namespace

TEST(ContactDate, ReadsTheFormsPeopleTypeAndFilesCarry) {
    // Slash dates with the year last are read in the locale's order. February 29 is accepted
    // without a year, as some years have it, but February 30 is not. Mixed separators and a run of
    // six digits are refused.
    const DateCase cases[] = {
        {u"1988-05-20", "", true, 1988, 5, 20},
        {u"1988-5-20", "", true, 1988, 5, 20},
        {u" 1988/5/20 ", "", true, 1988, 5, 20},
        {u"1988.5.20", "", true, 1988, 5, 20},
        {u"19880520", "", true, 1988, 5, 20},
        {u"1988年5月20日", "", true, 1988, 5, 20},
        {u"１９８８－５－２０", "", true, 1988, 5, 20}, // full-width, as a Chinese input method types
        {u"1988-05-20T10:30:00Z", "", true, 1988, 5, 20},
        {u"5/20/88", "en_US", true, 1988, 5, 20},
        {u"20/05/1988", "en_GB", true, 1988, 5, 20},
        {u"2000-2-29", "", true, 2000, 2, 29},
        // Without a year.
        {u"--0512", "", true, 0, 5, 12},
        {u"--05-12", "", true, 0, 5, 12},
        {u"5-12", "", true, 0, 5, 12},
        {u"5/12", "", true, 0, 5, 12},
        {u"5月12日", "", true, 0, 5, 12},
        {u"2-29", "", true, 0, 2, 29},
        // Not dates.
        {u"", "", false, 0, 0, 0},
        {u"   ", "", false, 0, 0, 0},
        {u"1988-2-30", "", false, 0, 0, 0},
        {u"1900-13-1", "", false, 0, 0, 0},
        {u"1988-5/20", "", false, 0, 0, 0},
        {u"198805", "", false, 0, 0, 0},
        {u"13-1", "", false, 0, 0, 0},
        {u"2-30", "", false, 0, 0, 0},
        {u"tomorrow", "", false, 0, 0, 0},
        {u"1988-05-20x", "", false, 0, 0, 0},
    };
    for (const DateCase& c : cases) {
        const QString text = QString::fromUtf16(c.Text);
        const QLocale locale = *c.Locale ? QLocale(QString::fromLatin1(c.Locale)) : QLocale::c();
        // No accepted row expects 1-1-1, so a date that was not written shows up, and so does one
        // changed by a refused text.
        TContactDate date{1, 1, 1};
        EXPECT_EQ(ParseContactDate(text, date, locale), c.Ok) << qPrintable(text);
        if (c.Ok)
            EXPECT_EQ(date, (TContactDate{c.Year, c.Month, c.Day})) << qPrintable(text);
        else
            EXPECT_EQ(date, (TContactDate{1, 1, 1}))
                << qPrintable(text) << ": a refused text changes nothing";
    }
}

TEST(ContactDate, StoredFormReadsBackAndShowsMonthAndDayWithoutYear) {
    for (const TContactDate& d :
         {TContactDate{1988, 5, 20}, TContactDate{0, 5, 12}, TContactDate{0, 12, 1}}) {
        const QString stored = FormatContactDate(d);
        TContactDate back;
        ASSERT_TRUE(ParseContactDate(stored, back)) << qPrintable(stored);
        EXPECT_EQ(back, d);
        // What the screen shows is typed back to the same date.
        ASSERT_TRUE(ParseContactDate(DisplayContactDate(stored), back));
        EXPECT_EQ(back, d);
    }
    EXPECT_EQ(FormatContactDate({1988, 5, 20}), QStringLiteral("1988-5-20"));
    EXPECT_EQ(FormatContactDate({0, 5, 12}), QStringLiteral("--05-12"));
    EXPECT_EQ(DisplayContactDate(QStringLiteral("--05-12")), QStringLiteral("5-12"));
    // A text that cannot be read as a date is shown unchanged, so nothing the user stored
    // disappears.
    EXPECT_EQ(DisplayContactDate(QStringLiteral("someday")), QStringLiteral("someday"));
    // An impossible date has no stored form and gives an empty text.
    EXPECT_EQ(FormatContactDate({1988, 2, 30}), QString());
}
