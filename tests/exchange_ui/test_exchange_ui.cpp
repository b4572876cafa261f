// The import and export wizards, the options and about dialogs, through the
// real main window signed in over a real contact database.
#include "ContactDBModel.h"
#include "ContactListView.h"
#include "ContactsUiSupport.h"
#include "UnitAbout.h"
#include "UnitContacts.h"
#include "UnitExportContacts.h"
#include "UnitImportContacts.h"
#include "UnitOptions.h"
#include "UserTagsTree.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QSysInfo>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

namespace {

// The arguments go in by one multi-argument arg() call, so a name that itself holds "%2" is left
// as it is. AExtra lands directly before END:VCARD and must consist of whole lines, each ending in
// CRLF, or it would run into the end marker.
QString VCard(const QString& AName, const QString& APhone, const QString& AExtra = QString()) {
    return QStringLiteral(
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%1\r\nN:%1;;;;\r\nTEL;TYPE=CELL:%2\r\n%3END:VCARD\r\n")
        .arg(AName, APhone, AExtra);
}

// Truncate replaces earlier content, but the folder must already exist. A failed open leaves just
// this helper, because ASSERT_TRUE returns from the function it stands in; the calling test goes
// on. The file is flushed and closed when f goes out of scope, so callers can read it straight
// away.
void WriteFile(const QString& AFile, const QString& AText) {
    QFile f(AFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(AText.toUtf8());
}

// A small PNG as the Base64 of a vCard PHOTO line.
QString PhotoLine() {
    // Eight by eight pixels keep the encoded image short. The result is a single unfolded line
    // with its own CRLF, which is the form VCard() needs for AExtra.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("PHOTO;ENCODING=b;TYPE=PNG:") + QString::fromLatin1(png.toBase64()) +
           QStringLiteral("\r\n");
}

// A widget that isn't found counts as not visible, so a false result doesn't prove that the widget
// exists. isVisible() also needs every parent to be shown, so a button on a page that isn't
// current is reported as not visible.
bool Visible(QWidget* AParent, const char* AName) {
    auto* w = Find<QWidget>(AParent, AName);
    return w && w->isVisible();
}

// A missing label gives an empty string, which then fails the comparison in the caller instead of
// crashing the test.
QString LabelText(QWidget* AParent, const char* AName) {
    auto* l = Find<QLabel>(AParent, AName);
    return l ? l->text() : QString();
}

// Each test follows the same order: StoreContacts if contacts are needed, then Start, then
// WithModals to open a dialog and drive it. File names and answers are queued in FDialogs before
// the click that asks for them; a question with nothing queued counts as No and a file dialog as
// cancelled.
class ExchangeUi : public TContactsUiFixture {
protected:
    // The option is stored before Start makes the window, so the window finds it when it reads its
    // settings.
    void SetUp() override {
        TContactsUiFixture::SetUp();
        SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    }
    // The order matters. The window goes first, while the dialog service still exists, and both
    // are gone before the base fixture takes its part down. Left to the destructor, the members
    // would be destroyed the other way round, FDialogs before FWindow.
    void TearDown() override {
        FWindow.reset();
        FDialogs.reset();
        // The flag is static and outlives the fixture. A test that broke off in the middle of an
        // import would otherwise hand it on, still set, to the next test.
        Session::IsImportingContacts = false;
        TContactsUiFixture::TearDown();
    }

    // Stores contacts named ANames in admin's database (each with a cell
    // phone when AWithPhone), the first AInTag of them tagged "[Work]".
    void StoreContacts(const QStringList& ANames, int AInTag = 0, bool AWithPhone = true) {
        // The database belongs to user 1, the same one Start looks for. The model here is local
        // and closed on return, so it isn't open alongside the one of the signed-in session. Call
        // this before Start.
        const QString file = GetUserContactDBFile(1);
        ASSERT_TRUE(PrepareUserContactDB(file, 1));
        TContactDBModel db(file, 1);
        // The tag is created once, before any contact refers to it. With AInTag 0 the database has
        // no tag at all, which matters to tests that count tree items.
        if (AInTag > 0) {
            ASSERT_TRUE(db.AddUserTag(QStringLiteral("Work"), 0));
        }
        int n = 0;
        // n numbers the contacts from 0 and is padded to four digits in the phone: the fourth
        // contact, n = 3, gets 13800000003. The numbers stay distinct and eleven digits long up to
        // n = 9999.
        for (const QString& name : ANames) {
            int id = 0;
            QString vcard =
                VCard(name, AWithPhone ? QStringLiteral("1380000%1").arg(n, 4, 10, QLatin1Char('0'))
                                       : QStringLiteral(""));
            // With an empty phone VCard() still writes the TEL line. It is cut out together with
            // its CRLF, so neither an empty number nor a blank line is left in the card.
            if (!AWithPhone)
                vcard.remove(QStringLiteral("TEL;TYPE=CELL:\r\n"));
            // id goes in as 0 and is used afterwards as the ID of the contact just written. The
            // card ends in CRLF, so the list passed on has an empty string as its last element.
            ASSERT_TRUE(db.WriteVCardToDB(vcard.split(QStringLiteral("\r\n")), id, true));
            // n is still the zero-based index here, so AInTag 2 tags the contacts 0 and 1. A value
            // above the number of names just tags all of them.
            if (n < AInTag) {
                ASSERT_TRUE(db.UpdateContactTags(id, QStringLiteral("[Work]")));
            }
            ++n;
        }
    }

    // Makes the window and the dialog service, then signs in. EXPECT_TRUE is used because
    // ASSERT_TRUE can't stand in a function that returns a value, so a failed sign-in is reported
    // but the test still runs on. The reference stays valid until TearDown.
    TfrmContacts& Start() {
        // A database filled by the test is kept. Without one, an empty list of names just prepares
        // the file, so the session starts with no contacts and no tags.
        if (!QFile::exists(GetUserContactDBFile(1)))
            StoreContacts({});
        FWindow = std::make_unique<TfrmContacts>();
        FDialogs = std::make_unique<TScriptedDialogService>();
        EXPECT_TRUE(StartSignedIn(*FWindow));
        return *FWindow;
    }

    // No separator is added between the two parts. The name may include a subfolder, as in
    // "out/tagged", but the test has to create that folder itself.
    QString FilePath(const char* AName) const { return FTemp.Path() + QLatin1String(AName); }
    // Reads through the session's own database, so it can be called only after Start has signed
    // in.
    int StoredContacts() { return Session::ContactDB()->GetAllContactsCount(); }
    // The object name of a wizard's page on show.
    static QString CurrentPage(QWidget* AWizard) {
        // The export stack is tried with plain findChild, since it is rightly absent in the import
        // wizard. When neither stack exists the result is empty and the page comparison in the
        // test fails.
        auto* pages = AWizard->findChild<QStackedWidget*>(QStringLiteral("tabExportWizard"));
        if (!pages)
            pages = Find<QStackedWidget>(AWizard, "tabImportWizard");
        return pages ? pages->currentWidget()->objectName() : QString();
    }
    // For the import wizard only, as the result of the cast is used directly. An empty log gives
    // one empty line, not zero lines, and a trailing line break would add one more to the count.
    static QStringList LogLines(QWidget* AWizard) {
        return qobject_cast<TfrmImportContacts*>(AWizard)->LogText().split(QLatin1Char('\n'));
    }
    // Waits in the wizard until its run has ended ("Finish" shown).
    static bool WaitForFinish(QWidget* AWizard) {
        // "Finish" also appears after a stopped or a failed run, so a true result says that the
        // run is over, not that it succeeded. False means the time limit was reached; callers
        // check it before they read the results.
        return WaitUntil([AWizard] { return Visible(AWizard, "btnFinish"); }, 60000);
    }
    // Drives the import wizard through a vCard file to the finished page.
    void ImportVCardUntilFinished(QDialog* AWizard, const QString& AFile) {
        // The file name has to be queued before "Select" is clicked, because that click opens the
        // file dialog. This path fits vCards; a CSV file has a mapping page between mode and
        // preview and would need one more click.
        FDialogs->PushFileName(AFile);
        Click(AWizard, "btnSelect");
        Click(AWizard, "btnNext"); // file page
        Click(AWizard, "btnNext"); // mode page: the preview
        // Queued just before the last click. Without it the start question would count as No and
        // the wizard would stay on the preview, so the wait below would run out.
        FDialogs->PushAnswer(true);
        Click(AWizard, "btnNext"); // preview page: the start question
        EXPECT_TRUE(WaitForFinish(AWizard));
    }

    // Both are empty until Start has run. Tests that use FDialogs, directly or through
    // ImportVCardUntilFinished, must call Start first.
    std::unique_ptr<TfrmContacts> FWindow;
    std::unique_ptr<TScriptedDialogService> FDialogs;
};

// ------------------------------------------------------------------ import

TEST_F(ExchangeUi, ImportOfThreeVCardsLogsEachAndRefreshesTheWindow) {
    // One contact is there beforehand, so the database goes from 1 to 4 and a refused start can be
    // told from a finished one.
    StoreContacts({QStringLiteral("Existing One")});
    TfrmContacts& window = Start();
    const QString file = FilePath("three.vcf");
    WriteFile(file, VCard(QStringLiteral("Ann Lee"), QStringLiteral("13800000001")) +
                        VCard(QStringLiteral("Bo Chen"), QStringLiteral("13800000002"),
                              QStringLiteral("CATEGORIES:Imported\r\n")) +
                        VCard(QStringLiteral("Cy Wu"), QStringLiteral("13800000003")));
    // The person's place: a search, a tick and the selection survive the
    // reload when the import finishes.
    TContactListView& list = window.ContactListView();
    auto* search = Find<QLineEdit>(&window, "edtSearchKeyword");
    search->setText(QStringLiteral("existing"));
    // Return submits the search. The count of 1 that follows shows the filter is really active
    // before the import starts; otherwise its survival would prove nothing.
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_EQ(list.GetVisibleContactsCount(), 1);
    // The contact is remembered by its ID, which still identifies it after the list has been
    // reloaded.
    const int existing = list.GetCurrentContactData()->FContactID;
    list.SetContactChecked(existing, true);
    bool flagDuringRun = false;
    // The first callable opens the wizard, the listed one is run with the dialog while it is on
    // show. WithModals returns once the wizard has closed, so capturing locals by reference works.
    // An ASSERT inside the handler leaves only the handler, not the test.
    WithModals(
        [&] { Click(&window, "btnImportContact"); }, {[&](QDialog* AWizard) {
            EXPECT_FALSE(Find<QPushButton>(AWizard, "btnNext")->isEnabled());
            EXPECT_FALSE(Visible(AWizard, "btnFinish"));
            FDialogs->PushFileName(file);
            Click(AWizard, "btnSelect");
            // The expected text is the translated pattern with its %d replaced by hand, which
            // gives "Detect 3 contact records!" in English. The count appears as soon as a file is
            // selected, before any "Next".
            EXPECT_EQ(LabelText(AWizard, "lblRecordCount"),
                      LangTranslate(QStringLiteral("Detect %d contact records!"))
                          .replace(QStringLiteral("%d"), QStringLiteral("3")));
            EXPECT_TRUE(Find<QPushButton>(AWizard, "btnNext")->isEnabled());
            Click(AWizard, "btnNext");
            EXPECT_EQ(Find<QStackedWidget>(AWizard, "tabImportWizard")->currentWidget()->objectName(),
                      QStringLiteral("tabMode"));
            Click(AWizard, "btnNext");
            EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabPreview"));
            EXPECT_EQ(FDialogs->Count(TShownKind::skQuestion), 0);
            // No answer is queued, so the question is shown and taken as No. The stored count
            // below must still be 1, and the wizard must still be on the preview for the next
            // click to ask again.
            Click(AWizard, "btnNext"); // No to the question: nothing starts
            EXPECT_EQ(FDialogs->Texts(TShownKind::skQuestion).value(0),
                      QStringLiteral("Importing contacts will begin. Click on button \"Yes\" to start!"));
            EXPECT_EQ(StoredContacts(), 1);
            FDialogs->PushAnswer(true);
            Click(AWizard, "btnNext");
            // Read straight after the click, while the run is going. It is kept in a variable
            // because the flag is cleared again by the time the wizard closes.
            flagDuringRun = Session::IsImportingContacts;
            EXPECT_FALSE(Visible(AWizard, "btnNext"));
            EXPECT_FALSE(Visible(AWizard, "btnCancel"));
            ASSERT_TRUE(WaitForFinish(AWizard));
            EXPECT_FALSE(Session::IsImportingContacts);
            EXPECT_EQ(LabelText(AWizard, "lblCounter"), QStringLiteral("3/3"));
            EXPECT_EQ(LabelText(AWizard, "lblProgressTitle"), QStringLiteral("Import finished"));
            EXPECT_EQ(LabelText(AWizard, "lblProgressHint"),
                      LangTranslate(QStringLiteral("Import contacts successfully!")));
            const QStringList log = LogLines(AWizard);
            // Five lines: the start, one for each of the three records and the end. This is an
            // ASSERT because the lines below are read by index.
            ASSERT_EQ(log.size(), 5) << log.join(QLatin1Char('|')).toStdString();
            // The first and last lines are compared by their beginning only, as they go on with
            // bracketed text that the test doesn't fix. The record lines are compared in full and
            // in file order.
            EXPECT_TRUE(log[0].startsWith(QStringLiteral("Start importing ... [")));
            EXPECT_EQ(log[1], QStringLiteral("Import \"Ann Lee\" ...... OK."));
            EXPECT_EQ(log[2], QStringLiteral("Import \"Bo Chen\" ...... OK."));
            EXPECT_EQ(log[3], QStringLiteral("Import \"Cy Wu\" ...... OK."));
            EXPECT_TRUE(log[4].startsWith(QStringLiteral("Finished. [")));
            // The log shows in place of "Show Details".
            EXPECT_FALSE(Visible(AWizard, "mmoImportProgress"));
            Click(AWizard, "btnShowDetails");
            EXPECT_TRUE(Visible(AWizard, "mmoImportProgress"));
            EXPECT_FALSE(Visible(AWizard, "btnShowDetails"));
            // The log on the page must be the same text that LogText() returned before the details
            // were opened, line for line.
            EXPECT_EQ(
                Find<QPlainTextEdit>(AWizard, "mmoImportProgress")->toPlainText().split(QLatin1Char('\n')),
                log);
            Click(AWizard, "btnFinish");
        }});
    EXPECT_TRUE(flagDuringRun);
    EXPECT_EQ(StoredContacts(), 4);
    // ListNames gives all four names although the search leaves one contact visible, so it doesn't
    // follow the filter. The order is by name, not by time of storing: "Existing One" was first in
    // the database and is last here.
    EXPECT_EQ(ListNames(), (QStringList{QStringLiteral("Ann Lee"), QStringLiteral("Bo Chen"),
                                        QStringLiteral("Cy Wu"), QStringLiteral("Existing One")}));
    EXPECT_EQ(search->text(), QStringLiteral("existing"));
    // The search text alone could survive while the filter was lost, so the number of visible
    // contacts is checked as well: 1 of 4.
    EXPECT_EQ(list.GetVisibleContactsCount(), 1);
    ASSERT_TRUE(list.GetCurrentContactData());
    EXPECT_EQ(list.GetCurrentContactData()->FContactID, existing);
    EXPECT_EQ(list.GetCheckedContactsCount(), 1);
    // The main tag tree was rebuilt with the tag the file brought.
    auto* tree = Find<QTreeWidget>(&window, "tvUserTagsMain");
    // The whole tree is walked because the place of the new tag isn't fixed. TagString is compared
    // rather than the item's text, which can carry a count as in "Work (1)".
    bool found = false;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        found = found || TagString(*it) == QLatin1String("Imported");
    EXPECT_TRUE(found);
}

TEST_F(ExchangeUi, CsvMappingWithoutNameWarnsAndAutoMappingImports) {
    TfrmContacts& window = Start();
    const QString file = FilePath("people.csv");
    // The second column has no header. It shows that such a column is left out of the mapping
    // table while the others keep their original numbers. Eve Ho has an empty Tags value, which
    // must not stop her from being imported.
    WriteFile(file, QStringLiteral(
                        "Name,,CellPhone,Tags\r\nDan Fox,,13900000001,Friends\r\nEve Ho,,13900000002,\r\n"));
    WithModals([&] { Click(&window, "btnImportContact"); }, {[&](QDialog* AWizard) {
                   FDialogs->PushFileName(file);
                   Click(AWizard, "btnSelect");
                   EXPECT_EQ(LabelText(AWizard, "lblRecordCount"),
                             LangTranslate(QStringLiteral("Detect %d contact records!"))
                                 .replace(QStringLiteral("%d"), QStringLiteral("2")));
                   Click(AWizard, "btnNext");
                   Click(AWizard, "btnNext"); // to the mapping page, no question yet
                   // Each row stands for one named CSV column: cell 0 holds its zero-based number
                   // in the file, cell 1 its header, cell 2 the box with the target field. Four
                   // columns with one unnamed give three rows, numbered 0, 2 and 3. Index 0 in a
                   // box means not mapped.
                   auto* table = Find<QTableWidget>(AWizard, "lstBoxCSVFieldMapping");
                   ASSERT_EQ(table->rowCount(), 3);
                   EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("0"));
                   EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("2"));
                   EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("CellPhone"));
                   // A new file starts mapped automatically.
                   for (int r = 0; r < 3; ++r)
                       EXPECT_GT(qobject_cast<QComboBox*>(table->cellWidget(r, 2))->currentIndex(), 0) << r;
                   // Nothing mapped: the Name warning, and no start question.
                   Click(AWizard, "btnClearMapping");
                   // "Next" has to be refused here: the warning appears, the start question
                   // doesn't, and the wizard stays on the mapping page.
                   Click(AWizard, "btnNext");
                   EXPECT_EQ(FDialogs->Texts(TShownKind::skWarning).value(0),
                             QStringLiteral("No \"Name\" field mapping!"));
                   EXPECT_EQ(FDialogs->Count(TShownKind::skQuestion), 0);
                   EXPECT_EQ(Find<QStackedWidget>(AWizard, "tabImportWizard")->currentWidget()->objectName(),
                             QStringLiteral("tabMapping"));
                   Click(AWizard, "btnAutoMapping");
                   for (int r = 0; r < 3; ++r)
                       EXPECT_GT(qobject_cast<QComboBox*>(table->cellWidget(r, 2))->currentIndex(), 0) << r;
                   // Clearing again right after the automatic mapping shows that the button really
                   // resets the boxes. The mapping must then be made once more, or the missing
                   // Name would block the way to the preview.
                   Click(AWizard, "btnClearMapping");
                   EXPECT_EQ(qobject_cast<QComboBox*>(table->cellWidget(0, 2))->currentIndex(), 0);
                   Click(AWizard, "btnAutoMapping");
                   Click(AWizard, "btnNext"); // the preview
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabPreview"));
                   FDialogs->PushAnswer(true);
                   Click(AWizard, "btnNext");
                   ASSERT_TRUE(WaitForFinish(AWizard));
                   EXPECT_EQ(LabelText(AWizard, "lblCounter"), QStringLiteral("2/2"));
                   Click(AWizard, "btnFinish");
               }});
    EXPECT_EQ(ListNames(), (QStringList{QStringLiteral("Dan Fox"), QStringLiteral("Eve Ho")}));
    // An ID above 0 shows that the tag named in the file was created in the database along with
    // the contact.
    EXPECT_GT(Session::ContactDB()->GetUserTagIDByName(QStringLiteral("Friends")), 0);
}

// "Undo this import" removes exactly what the run created: items, tags,
// photo files and queue jobs; the contacts that were there stay.
TEST_F(ExchangeUi, UndoRemovesExactlyTheImportedContacts) {
    // Both contacts carry the tag that one imported card also uses. So "Work" grows to three
    // contacts during the import and must be back at two after the undo, without the tag itself
    // disappearing.
    StoreContacts({QStringLiteral("Kept A"), QStringLiteral("Kept B")}, 2);
    TfrmContacts& window = Start();
    TContactDBModel& db = *Session::ContactDB();
    // Storing the first two contacts may have queued jobs of its own, so the later checks compare
    // with this count and not with zero.
    const int queueBefore = db.GetNimbraQueueCount();
    const QString keptText = db.GetContactTagsStr(Session::ContactList().front()->FContactID);
    const QString file = FilePath("undo.vcf");
    // The first card brings a photo and the second an already existing tag, so the undo has both
    // kinds of extra data to remove.
    WriteFile(file, VCard(QStringLiteral("New One"), QStringLiteral("13700000001"), PhotoLine()) +
                        VCard(QStringLiteral("New Two"), QStringLiteral("13700000002"),
                              QStringLiteral("CATEGORIES:Work\r\n")));
    std::vector<int> added;
    WithModals([&] { Click(&window, "btnImportContact"); }, {[&](QDialog* AWizard) {
                   ImportVCardUntilFinished(AWizard, file);
                   auto* wizard = qobject_cast<TfrmImportContacts*>(AWizard);
                   // The IDs are copied out of the wizard because they are needed after it has
                   // closed, to ask the database about contacts that no longer exist.
                   added = wizard->Summary().AddedContactIDs;
                   ASSERT_EQ(added.size(), 2u);
                   // added[0] is the card with the photo, as the IDs are in file order. Checking
                   // that the file exists now gives meaning to the later check that it is gone.
                   EXPECT_TRUE(QFile::exists(db.GenerateContactPhoto(added[0])));
                   EXPECT_EQ(db.GetNimbraQueueCount(), queueBefore + 2);
                   EXPECT_TRUE(Visible(AWizard, "btnUndoImport"));
                   // Nothing is queued, so the question counts as No and all 2 + 2 = 4 contacts
                   // must remain.
                   Click(AWizard, "btnUndoImport"); // No: nothing happens
                   EXPECT_EQ(db.GetAllContactsCount(), 4);
                   FDialogs->PushAnswer(true);
                   Click(AWizard, "btnUndoImport");
                   EXPECT_EQ(FDialogs->Texts(TShownKind::skQuestion).last(),
                             QStringLiteral("Remove the 2 contacts this import added?"));
                   EXPECT_EQ(FDialogs->Texts(TShownKind::skInformation).last(),
                             QStringLiteral("2 contacts were removed."));
                   // Once the contacts are removed the button goes away, so the same undo can't be
                   // started a second time.
                   EXPECT_FALSE(Visible(AWizard, "btnUndoImport"));
                   // The page no longer says the import succeeded.
                   EXPECT_EQ(LabelText(AWizard, "lblProgressTitle"), QStringLiteral("The import was undone"));
                   EXPECT_EQ(LabelText(AWizard, "lblProgressHint"),
                             QStringLiteral("2 contacts were removed."));
                   Click(AWizard, "btnFinish");
               }});
    EXPECT_EQ(db.GetAllContactsCount(), 2);
    EXPECT_EQ(ListNames(), (QStringList{QStringLiteral("Kept A"), QStringLiteral("Kept B")}));
    // Both jobs of the import must be gone as well. A job left behind would refer to a contact
    // that was removed.
    EXPECT_EQ(db.GetNimbraQueueCount(), queueBefore);
    EXPECT_FALSE(QFile::exists(db.GenerateContactPhoto(added[0])));
    TKtContactDBList items;
    EXPECT_FALSE(db.GetContactObj(added[1], items));
    EXPECT_TRUE(db.GetContactTagsStr(added[1]).isEmpty());
    // With the imported contacts gone the first list entry is the same contact as before the
    // import, so its tag text must match the one noted at the start.
    EXPECT_EQ(db.GetContactTagsStr(Session::ContactList().front()->FContactID), keptText);
    EXPECT_EQ(db.GetTagContactsCount(QStringLiteral("Work")), 2);
}

// A reader error ends the run: the cause is shown, the progress page stays,
// IsImportingContacts is cleared and "Finish" still closes the wizard.
TEST_F(ExchangeUi, ReaderErrorIsShownAndClearsTheImportingFlag) {
    TfrmContacts& window = Start();
    const QString file = FilePath("gone.vcf");
    WriteFile(file, VCard(QStringLiteral("Gone"), QStringLiteral("13100000001")));
    WithModals(
        [&] { Click(&window, "btnImportContact"); }, {[&](QDialog* AWizard) {
            FDialogs->PushFileName(file);
            Click(AWizard, "btnSelect");
            Click(AWizard, "btnNext");
            Click(AWizard, "btnNext"); // the preview read the file
            // The preview has already succeeded, so the removal makes the run itself fail. This
            // works because the run opens the file again instead of using what the preview read.
            ASSERT_TRUE(QFile::remove(file));
            FDialogs->PushAnswer(true);
            Click(AWizard, "btnNext");
            ASSERT_TRUE(WaitForFinish(AWizard));
            EXPECT_FALSE(Session::IsImportingContacts);
            // Exactly one message box for the whole failure, and its text has to name the file so
            // that the person knows which one couldn't be read.
            EXPECT_EQ(FDialogs->Count(TShownKind::skError), 1);
            EXPECT_TRUE(FDialogs->Texts(TShownKind::skError).value(0).contains(QStringLiteral("gone.vcf")))
                << FDialogs->Texts(TShownKind::skError).value(0).toStdString();
            // The title must stay at "Importing" and not change to "Import finished". No contact
            // was added, so there is nothing to undo and that button stays hidden.
            EXPECT_EQ(LabelText(AWizard, "lblProgressTitle"), LangTranslate(QStringLiteral("Importing")));
            EXPECT_FALSE(Visible(AWizard, "btnUndoImport"));
            Click(AWizard, "btnFinish");
        }});
    EXPECT_EQ(StoredContacts(), 0);
}

// "Stop" ends a long import after the current record; what was stored stays
// and the page says how many; closing while it runs only stops it.
TEST_F(ExchangeUi, StoppedImportKeepsWhatWasStoredAndSaysHowMany) {
    TfrmContacts& window = Start();
    const QString file = FilePath("many.vcf");
    QString text;
    // The large number keeps the run going long enough to be stopped right after its start. The
    // index fills four digits, so i = 37 gives the phone 13600000037 and every person has a
    // different number.
    for (int i = 0; i < 4000; ++i)
        text += VCard(QStringLiteral("Person %1").arg(i),
                      QStringLiteral("1360000%1").arg(i, 4, 10, QLatin1Char('0')));
    WriteFile(file, text);
    WithModals([&] { Click(&window, "btnImportContact"); }, {[&](QDialog* AWizard) {
                   FDialogs->PushFileName(file);
                   Click(AWizard, "btnSelect");
                   Click(AWizard, "btnNext");
                   Click(AWizard, "btnNext");
                   FDialogs->PushAnswer(true);
                   Click(AWizard, "btnNext");
                   auto* wizard = qobject_cast<TfrmImportContacts*>(AWizard);
                   EXPECT_TRUE(wizard->IsRunning());
                   // While a run is going reject() only asks for a stop: the wizard must still be
                   // on show afterwards, and it becomes closable once the run has really ended.
                   AWizard->reject(); // closing while running is a stop
                   EXPECT_TRUE(AWizard->isVisible());
                   ASSERT_TRUE(WaitForFinish(AWizard));
                   EXPECT_TRUE(wizard->Summary().Cancelled);
                   const int stored = wizard->Summary().Stored;
                   // The exact number depends on how far the run got, so it is read from the
                   // summary and compared with the database and the hint. Only a full 4000 would
                   // mean that the stop had no effect; 0 is accepted.
                   EXPECT_LT(stored, 4000);
                   EXPECT_EQ(Session::ContactDB()->GetAllContactsCount(), stored);
                   EXPECT_EQ(LabelText(AWizard, "lblProgressHint"),
                             QStringLiteral("Import stopped: %1 contacts were stored.").arg(stored));
                   EXPECT_FALSE(Session::IsImportingContacts);
                   // After a run, closing the window is "Finish".
                   AWizard->reject();
               }});
    // A stopped run must refresh the contacts in memory too, so their number has to match the
    // database whatever the count is.
    EXPECT_EQ(int(Session::ContactList().size()), Session::ContactDB()->GetAllContactsCount());
}

TEST_F(ExchangeUi, DroppedFileOpensTheImportWizardWithIt) {
    TfrmContacts& window = Start();
    const QString file = FilePath("dropped.vcf");
    WriteFile(file, VCard(QStringLiteral("Dropped"), QStringLiteral("13500000001")));
    const QString other = FilePath("notes.txt");
    WriteFile(other, QStringLiteral("hello"));

    // Plays a drag the way the window would see it: first the enter event, and the drop only if
    // that was accepted. The result tells whether the window took the file. The mime data lives on
    // the stack, so it is gone once the lambda returns and the window can't rely on it later.
    auto drag = [&](const QString& AFile) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(AFile)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        return true;
    };
    // A text file has to be refused on entering already, so no drop is sent and no wizard opens.
    EXPECT_FALSE(drag(other));
    WithModals(
        [&] {
            EXPECT_TRUE(drag(file));
            // The condition is never true, so this simply lets time pass after the drop, enough
            // for a wizard that opens only after the event handler has returned.
            WaitUntil([] { return false; }, 300);
        },
        {[&](QDialog* AWizard) {
            // The dropped file is already selected and counted, without a click on "Select" and
            // with no file name queued.
            EXPECT_EQ(Find<QLineEdit>(AWizard, "edtFileName")->text(), file);
            EXPECT_EQ(LabelText(AWizard, "lblRecordCount"),
                      LangTranslate(QStringLiteral("Detect %d contact records!"))
                          .replace(QStringLiteral("%d"), QStringLiteral("1")));
            // One answer is enough for three clicks. The file and mode pages ask nothing, so it
            // stays queued until the click on the preview page.
            FDialogs->PushAnswer(true);
            Click(AWizard, "btnNext");
            Click(AWizard, "btnNext");
            Click(AWizard, "btnNext");
            ASSERT_TRUE(WaitForFinish(AWizard));
            Click(AWizard, "btnFinish");
        }});
    EXPECT_EQ(ListNames(), QStringList{QStringLiteral("Dropped")});
}

// ------------------------------------------------------------------ export

TEST_F(ExchangeUi, ExportWritesTheChosenContactsAndOpensTheirFolder) {
    // The first two contacts get the tag and the third doesn't, so a correct export by tag holds
    // two cards and leaves "C Three" out.
    StoreContacts({QStringLiteral("A One"), QStringLiteral("B Two"), QStringLiteral("C Three")}, 2);
    TfrmContacts& window = Start();
    // The name has no extension on purpose; the wizard is expected to add ".vcf". The folder is
    // created next, since the export needs an existing one.
    const QString file = FilePath("out/tagged");
    QDir().mkpath(FilePath("out"));
    QString opened;
    WithModals([&] { Click(&window, "btnExportContact"); }, {[&](QDialog* AWizard) {
                   auto* wizard = qobject_cast<TfrmExportContacts*>(AWizard);
                   // The hook takes the place of the real shell call and records its target. It
                   // must be set before "View" is clicked, or the desktop would be asked to open
                   // something.
                   wizard->FOpenWithShell = [&](const QString& ATarget) { opened = ATarget; };
                   EXPECT_FALSE(Visible(AWizard, "btnViewExportFile"));
                   EXPECT_FALSE(Visible(AWizard, "btnFinish"));
                   Find<QRadioButton>(AWizard, "rdBtnVCard")->setChecked(true);
                   Click(AWizard, "btnNext");
                   EXPECT_EQ(Find<QRadioButton>(AWizard, "rdBtnAllContacts")->text(),
                             QStringLiteral("All contacts (3)"));
                   EXPECT_EQ(Find<QRadioButton>(AWizard, "rdBtnCheckedContacts")->text(),
                             QStringLiteral("The current checked contacts (0)"));
                   // The text is compared exactly, including the two spaces before the number. All
                   // three stored contacts have a phone.
                   EXPECT_EQ(Find<QRadioButton>(AWizard, "rdBtnHaveNumContacts")->text(),
                             QStringLiteral("The contacts having telephone number  (3)"));
                   Find<QRadioButton>(AWizard, "rdBtnCheckedContacts")->setChecked(true);
                   // A selection with zero contacts can't go on, so "Next" is disabled as soon as
                   // this button is chosen.
                   EXPECT_FALSE(Find<QPushButton>(AWizard, "btnNext")->isEnabled());
                   Find<QRadioButton>(AWizard, "rdBtnTagContacts")->setChecked(true);
                   auto* tree = Find<QTreeWidget>(AWizard, "tvUserTags");
                   EXPECT_TRUE(tree->isVisible());
                   // Choosing "by tag" shows the tree but doesn't pick a tag, and until one is
                   // current there is nothing to export. The button's text changes to the tag and
                   // its count once an item is selected.
                   EXPECT_FALSE(Find<QPushButton>(AWizard, "btnNext")->isEnabled());
                   ASSERT_EQ(tree->topLevelItemCount(), 1);
                   tree->setCurrentItem(tree->topLevelItem(0));
                   EXPECT_EQ(Find<QRadioButton>(AWizard, "rdBtnTagContacts")->text(),
                             QStringLiteral("Work (2)"));
                   EXPECT_TRUE(Find<QPushButton>(AWizard, "btnNext")->isEnabled());
                   // Cancelling the save dialog returns to the selection page.
                   Click(AWizard, "btnNext");
                   // No file name was queued, so the save dialog was shown once and came back as
                   // cancelled. The counts in FDialogs add up over the whole test.
                   EXPECT_EQ(FDialogs->Count(TShownKind::skSaveFile), 1);
                   EXPECT_EQ(Find<QStackedWidget>(AWizard, "tabExportWizard")->currentWidget()->objectName(),
                             QStringLiteral("tabSelect"));
                   EXPECT_TRUE(Visible(AWizard, "btnNext"));
                   EXPECT_TRUE(Visible(AWizard, "btnCancel"));
                   // A name typed without extension gets it; an existing file of
                   // that name is replaced only after the question.
                   WriteFile(file + QStringLiteral(".vcf"), QStringLiteral("keep"));
                   FDialogs->PushFileName(file);
                   Click(AWizard, "btnNext");
                   // The name became "tagged.vcf", which exists, so the wizard asks. With no
                   // answer queued that means No, and the page must not change. Each new try opens
                   // the save dialog again, so the next one needs a file name as well as an
                   // answer.
                   EXPECT_EQ(FDialogs->Count(TShownKind::skQuestion), 1);
                   EXPECT_EQ(Find<QStackedWidget>(AWizard, "tabExportWizard")->currentWidget()->objectName(),
                             QStringLiteral("tabSelect"));
                   FDialogs->PushFileName(file);
                   FDialogs->PushAnswer(true);
                   Click(AWizard, "btnNext");
                   ASSERT_TRUE(WaitForFinish(AWizard));
                   EXPECT_EQ(LabelText(AWizard, "lblCounter"), QStringLiteral("2/2"));
                   EXPECT_EQ(LabelText(AWizard, "lblProgressHint"),
                             LangTranslate(QStringLiteral("Export contacts successfully!")));
                   EXPECT_TRUE(Visible(AWizard, "btnViewExportFile"));
                   Click(AWizard, "btnViewExportFile");
                   Click(AWizard, "btnFinish");
               }});
    // The button opens the folder that holds the file, not the file itself.
    EXPECT_EQ(opened, FilePath("out"));
    QFile out(file + QStringLiteral(".vcf"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(out.readAll());
    EXPECT_EQ(text.count(QStringLiteral("BEGIN:VCARD")), 2);
    EXPECT_TRUE(text.contains(QStringLiteral("A One")));
    EXPECT_FALSE(text.contains(QStringLiteral("C Three")));
}

// "Stop" during an export ends the writer before the file is written; an
// existing file of the chosen name is left as it was.
TEST_F(ExchangeUi, StoppedExportWritesNoFile) {
    {
        // The contacts are imported directly into the database rather than through the wizard. The
        // enclosing block ends the life of this database object before Start opens the same file
        // for the session.
        const QString many = FilePath("many_export.vcf");
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += VCard(QStringLiteral("Export %1").arg(i),
                          QStringLiteral("1350000%1").arg(i, 4, 10, QLatin1Char('0')));
        WriteFile(many, text);
        ASSERT_TRUE(PrepareUserContactDB(GetUserContactDBFile(1), 1));
        TContactDBModel db(GetUserContactDBFile(1), 1);
        ASSERT_TRUE(db.ImportContactsVCF(many, 3000, nullptr, true));
    }
    TfrmContacts& window = Start();
    const QString file = FilePath("stopped.vcf");
    // The old content is the mark to look for at the end: if the writer had touched the file
    // before it was complete, "old" would be gone.
    WriteFile(file, QStringLiteral("old"));
    WithModals([&] { Click(&window, "btnExportContact"); }, {[&](QDialog* AWizard) {
                   Find<QRadioButton>(AWizard, "rdBtnVCard")->setChecked(true);
                   Click(AWizard, "btnNext");
                   // This name already has its extension and no answer is queued, yet the run
                   // starts. The wizard's own question about replacing comes up when it had to add
                   // the extension itself, as in the test before.
                   FDialogs->PushFileName(file);
                   Click(AWizard, "btnNext");
                   // The export must still be running when the click returns, otherwise there is
                   // nothing left to stop. The 3000 contacts make sure of that.
                   EXPECT_TRUE(qobject_cast<TfrmExportContacts*>(AWizard)->IsRunning());
                   EXPECT_TRUE(Visible(AWizard, "btnStop"));
                   Click(AWizard, "btnStop");
                   ASSERT_TRUE(WaitForFinish(AWizard));
                   EXPECT_EQ(LabelText(AWizard, "lblProgressHint"),
                             LangTranslate(QStringLiteral("Export stopped: no file was written.")));
                   EXPECT_FALSE(Visible(AWizard, "btnViewExportFile"));
                   Click(AWizard, "btnFinish");
               }});
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The content is compared, not just the existence, because a file that was emptied or half
    // written would still exist.
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
}

TEST_F(ExchangeUi, ExportEdgeCasesNoFormatAndNoContacts) {
    TfrmContacts& window = Start(); // no contacts at all
    const QString file = FilePath("nothing.vcf");
    WithModals([&] { Click(&window, "btnExportContact"); }, {[&](QDialog* AWizard) {
                   auto* next = Find<QPushButton>(AWizard, "btnNext");
                   // No format chosen: "Next" cannot be pressed.
                   EXPECT_FALSE(next->isEnabled());
                   // A click on a disabled button does nothing, so the wizard must still be on its
                   // first page.
                   Click(AWizard, "btnNext");
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabFormat"));
                   Find<QRadioButton>(AWizard, "rdBtnVCard")->setChecked(true);
                   EXPECT_TRUE(next->isEnabled());
                   Click(AWizard, "btnNext");
                   EXPECT_EQ(Find<QRadioButton>(AWizard, "rdBtnAllContacts")->text(),
                             QStringLiteral("All contacts (0)"));
                   // "All contacts" is selected when the page opens and leaves "Next" enabled even
                   // with zero contacts. Compare the check a few lines down, where the same button
                   // is chosen by hand.
                   EXPECT_TRUE(next->isEnabled());
                   Find<QRadioButton>(AWizard, "rdBtnHaveNumContacts")->setChecked(true);
                   EXPECT_FALSE(next->isEnabled());
                   Find<QRadioButton>(AWizard, "rdBtnAllContacts")->setChecked(true);
                   // Choosing a button by hand applies the rule that zero contacts can't go on, so
                   // the same selection as at the start now disables "Next". A change to this
                   // logic must keep the two cases apart.
                   EXPECT_FALSE(next->isEnabled());
                   Click(AWizard, "btnCancel");
               }});
    // The preselected all-contacts button (0) still goes on: an empty file.
    WithModals([&] { Click(&window, "btnExportContact"); }, {[&](QDialog* AWizard) {
                   Find<QRadioButton>(AWizard, "rdBtnVCard")->setChecked(true);
                   Click(AWizard, "btnNext");
                   FDialogs->PushFileName(file);
                   Click(AWizard, "btnNext");
                   ASSERT_TRUE(WaitForFinish(AWizard));
                   EXPECT_TRUE(Visible(AWizard, "btnViewExportFile"));
                   Click(AWizard, "btnFinish");
               }});
    EXPECT_TRUE(QFileInfo(file).isFile());
    // The file is created but holds no bytes at all: with no contacts there are no cards, and
    // nothing else is written around them.
    EXPECT_EQ(QFileInfo(file).size(), 0);
}

// "Back" returns to the page before with everything chosen kept; it does
// not show on the progress pages.
TEST_F(ExchangeUi, BackKeepsWhatWasChosenInBothWizards) {
    StoreContacts({QStringLiteral("A One"), QStringLiteral("B Two"), QStringLiteral("C Three")}, 2);
    TfrmContacts& window = Start();
    // Unlike Visible(), this expects the button to exist, since the result of Find is used
    // directly.
    auto enabled = [](QWidget* AWizard, const char* AButton) {
        return Find<QPushButton>(AWizard, AButton)->isEnabled();
    };
    WithModals([&] { Click(&window, "btnExportContact"); }, {[&](QDialog* AWizard) {
                   // On the first page "Back" is on show but disabled. It disappears only when a
                   // run begins.
                   EXPECT_TRUE(Visible(AWizard, "btnBack"));
                   EXPECT_FALSE(enabled(AWizard, "btnBack"));
                   Find<QRadioButton>(AWizard, "rdBtnCSV")->setChecked(true);
                   Click(AWizard, "btnNext");
                   EXPECT_TRUE(enabled(AWizard, "btnBack"));
                   Find<QRadioButton>(AWizard, "rdBtnTagContacts")->setChecked(true);
                   auto* tree = Find<QTreeWidget>(AWizard, "tvUserTags");
                   tree->setCurrentItem(tree->topLevelItem(0));
                   Click(AWizard, "btnBack");
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabFormat"));
                   EXPECT_TRUE(Find<QRadioButton>(AWizard, "rdBtnCSV")->isChecked());
                   EXPECT_TRUE(enabled(AWizard, "btnNext"));
                   EXPECT_FALSE(enabled(AWizard, "btnBack"));
                   Click(AWizard, "btnNext");
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabSelect"));
                   // Both parts of the selection must come back, the chosen button and the tag
                   // picked in the tree. The text "Work (2)" shows that the tag is still the
                   // current one.
                   EXPECT_TRUE(Find<QRadioButton>(AWizard, "rdBtnTagContacts")->isChecked());
                   EXPECT_EQ(Find<QRadioButton>(AWizard, "rdBtnTagContacts")->text(),
                             QStringLiteral("Work (2)"));
                   EXPECT_TRUE(tree->isVisible());
                   EXPECT_TRUE(enabled(AWizard, "btnNext"));
                   // A selection that cannot go on is kept as it was too.
                   Find<QRadioButton>(AWizard, "rdBtnCheckedContacts")->setChecked(true);
                   Click(AWizard, "btnBack");
                   Click(AWizard, "btnNext");
                   EXPECT_TRUE(Find<QRadioButton>(AWizard, "rdBtnCheckedContacts")->isChecked());
                   // The kept selection has zero contacts, so "Next" must be disabled again on
                   // return, just as it was when the page was left.
                   EXPECT_FALSE(enabled(AWizard, "btnNext"));
                   Find<QRadioButton>(AWizard, "rdBtnTagContacts")->setChecked(true);
                   tree->setCurrentItem(tree->topLevelItem(0));
                   FDialogs->PushFileName(FilePath("back.csv"));
                   Click(AWizard, "btnNext");
                   // Hidden as soon as the run starts, without waiting for its end, so nobody can
                   // go back to the selection while it is being exported.
                   EXPECT_FALSE(Visible(AWizard, "btnBack"));
                   ASSERT_TRUE(WaitForFinish(AWizard));
                   EXPECT_EQ(LabelText(AWizard, "lblCounter"), QStringLiteral("2/2"));
                   Click(AWizard, "btnFinish");
               }});
    EXPECT_TRUE(QFile::exists(FilePath("back.csv")));

    const QString csv = FilePath("back_in.csv");
    // Memo is the third column and so row 2 of the mapping table. It is the one unmapped by hand
    // below.
    WriteFile(csv, QStringLiteral("Name,CellPhone,Memo\r\nDan Fox,13900000001,x\r\n"));
    WithModals([&] { Click(&window, "btnImportContact"); }, {[&](QDialog* AWizard) {
                   EXPECT_FALSE(enabled(AWizard, "btnBack"));
                   FDialogs->PushFileName(csv);
                   Click(AWizard, "btnSelect");
                   Click(AWizard, "btnNext");
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabMode"));
                   Click(AWizard, "btnBack");
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabFile"));
                   EXPECT_EQ(Find<QLineEdit>(AWizard, "edtFileName")->text(), csv);
                   EXPECT_TRUE(enabled(AWizard, "btnNext"));
                   EXPECT_FALSE(enabled(AWizard, "btnBack"));
                   Click(AWizard, "btnNext");
                   Click(AWizard, "btnNext");
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabMapping"));
                   auto* table = Find<QTableWidget>(AWizard, "lstBoxCSVFieldMapping");
                   Click(AWizard, "btnAutoMapping");
                   auto* memo = qobject_cast<QComboBox*>(table->cellWidget(2, 2));
                   memo->setCurrentIndex(0); // the third column left out by hand
                   // The indexes are noted after the manual change, so the list ends with 0 for
                   // Memo. If the wizard mapped the file again on the way forward, that entry
                   // would become non-zero and show the loss.
                   QList<int> chosen;
                   for (int r = 0; r < table->rowCount(); ++r)
                       chosen << qobject_cast<QComboBox*>(table->cellWidget(r, 2))->currentIndex();
                   // Name must be mapped, or the later "Next" would bring the warning instead of
                   // the preview.
                   ASSERT_GT(chosen[0], 0);
                   Click(AWizard, "btnBack");
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabMode"));
                   Click(AWizard, "btnNext");
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabMapping"));
                   // The boxes are fetched from the table again rather than remembered, so the
                   // comparison holds even if the page rebuilt its rows in between.
                   for (int r = 0; r < table->rowCount(); ++r)
                       EXPECT_EQ(qobject_cast<QComboBox*>(table->cellWidget(r, 2))->currentIndex(), chosen[r])
                           << r;
                   EXPECT_EQ(FDialogs->Count(TShownKind::skQuestion), 0);
                   Click(AWizard, "btnNext");
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabPreview"));
                   // Back from the preview returns to the mapping as it was.
                   Click(AWizard, "btnBack");
                   EXPECT_EQ(CurrentPage(AWizard), QStringLiteral("tabMapping"));
                   EXPECT_EQ(qobject_cast<QComboBox*>(table->cellWidget(2, 2))->currentIndex(), 0);
                   Click(AWizard, "btnNext");
                   FDialogs->PushAnswer(true);
                   Click(AWizard, "btnNext");
                   EXPECT_FALSE(Visible(AWizard, "btnBack"));
                   ASSERT_TRUE(WaitForFinish(AWizard));
                   Click(AWizard, "btnFinish");
               }});
    // Only the presence of the name is checked, because the three contacts stored at the start are
    // in the list too.
    EXPECT_TRUE(ListNames().contains(QStringLiteral("Dan Fox")));
}

// The import and export file dialogs start in the person's Documents folder
// (the home folder without one), then each in the folder it last used.
TEST_F(ExchangeUi, FileDialogsStartInDocumentsThenTheLastFolderUsed) {
    // Declared before Start so that the application sees the temporary home from the beginning. It
    // has no Documents folder until the test makes one further down.
    TTempHome home;
    TfrmContacts& window = Start();
    const QString in = FilePath("in");
    const QString out = FilePath("out");
    QDir().mkpath(in);
    QDir().mkpath(out);
    const QString vcf = in + QStringLiteral("/one.vcf");
    WriteFile(vcf, VCard(QStringLiteral("Folder One"), QStringLiteral("13600000001")));
    // The name offered for an export contains the date, so it is worked out here with the same
    // function instead of being written into the expected lists.
    const QString proposed = ProposedExportFileName(QDate::currentDate(), QStringLiteral("vcf"));
    // An empty name stands for a cancelled save dialog: no run starts and reject() closes the
    // wizard at once. With a real name the run must be over first, because reject() during a run
    // would only stop it and leave the wizard open.
    auto exportTo = [&](const QString& AFile) {
        WithModals([&] { Click(&window, "btnExportContact"); }, {[&](QDialog* AWizard) {
                       Find<QRadioButton>(AWizard, "rdBtnVCard")->setChecked(true);
                       Click(AWizard, "btnNext");
                       FDialogs->PushFileName(AFile);
                       Click(AWizard, "btnNext");
                       if (!AFile.isEmpty()) {
                           EXPECT_TRUE(WaitForFinish(AWizard));
                       }
                       AWizard->reject();
                   }});
    };
    // The wizard is closed right after the file was chosen. Selecting a file is enough for its
    // folder to be remembered; nothing has to be imported.
    auto selectImport = [&](const QString& AFile) {
        WithModals([&] { Click(&window, "btnImportContact"); }, {[&](QDialog* AWizard) {
                       FDialogs->PushFileName(AFile);
                       Click(AWizard, "btnSelect");
                       AWizard->reject();
                   }});
    };
    // Both dialogs are opened and cancelled here. Cancelling must not store a folder, otherwise
    // the next ones would start in the home folder again instead of in Documents.
    selectImport(QString()); // no Documents folder: home
    exportTo(QString());
    // The folder appears while the program is running, so the start folder has to be worked out
    // each time a dialog opens and not once at sign-in.
    const QString documents = home.MakeFolder("Documents");
    selectImport(vcf);
    selectImport(QString());
    exportTo(out + QStringLiteral("/all.vcf"));
    exportTo(QString());
    selectImport(QString());
    // Four open dialogs in order: home while there is no Documents, then Documents, then "in"
    // after the file chosen there, and "in" again. The last one shows that the export to "out" in
    // between didn't change the import's folder.
    EXPECT_EQ(FDialogs->Dirs(TShownKind::skOpenFile), (QStringList{home.Path(), documents, in, in}));
    // The save dialogs get a folder together with the proposed name. The third shows "out", the
    // folder of the finished export, and not "in", so the two wizards remember their folders
    // separately.
    EXPECT_EQ(FDialogs->Dirs(TShownKind::skSaveFile),
              (QStringList{home.Path() + QLatin1Char('/') + proposed, documents + QLatin1Char('/') + proposed,
                           out + QLatin1Char('/') + proposed}));
    EXPECT_EQ(UserOption(1, "LastImportFolder"), in);
    EXPECT_EQ(UserOption(1, "LastExportFolder"), out);
}

// ----------------------------------------------------- options and about

TEST_F(ExchangeUi, OptionsPreviewTheLanguageCloseUndoesSaveKeeps) {
    TfrmContacts& window = Start();
    auto* importButton = Find<QPushButton>(&window, "btnImportContact");
    // The English caption is kept to prove that the preview changes it and that closing brings it
    // back.
    const QString english = importButton->text();
    // The entry is found by its language code, so the test doesn't depend on the order or the
    // captions of the list.
    auto chooseZh = [](QDialog* ADialog) {
        auto* combo = Find<QComboBox>(ADialog, "cmbbxLang");
        combo->setCurrentIndex(combo->findData(QStringLiteral("zh")));
    };
    WithModals([&] { Click(&window, "btnOptions"); }, {[&](QDialog* ADialog) {
                   chooseZh(ADialog);
                   // Choosing the entry is enough: the main window behind the dialog changes at
                   // once, before anything is saved.
                   EXPECT_EQ(CurrentLang(), QStringLiteral("zh"));
                   EXPECT_EQ(importButton->text(), LangTranslate(QStringLiteral("Import")));
                   // The comparison above would also pass if nothing had switched, because
                   // LangTranslate would then give the English text on both sides. This one rules
                   // that out.
                   EXPECT_NE(importButton->text(), english);
                   EXPECT_EQ(ADialog->windowTitle(), LangTranslate(QStringLiteral("Options")));
                   Click(ADialog, "btnClose");
               }});
    EXPECT_EQ(CurrentLang(), QStringLiteral("en"));
    EXPECT_EQ(importButton->text(), english);
    // "<missing>" stands for a key that isn't stored. Closing must not just restore the old
    // language but also write nothing.
    EXPECT_EQ(UserOption(1, "Lang"), QStringLiteral("<missing>"));

    WithModals([&] { Click(&window, "btnOptions"); }, {[&](QDialog* ADialog) {
                   chooseZh(ADialog);
                   Click(ADialog, "btnSave");
               }});
    EXPECT_EQ(CurrentLang(), QStringLiteral("zh"));
    EXPECT_EQ(UserOption(1, "Lang"), QStringLiteral("zh"));
    EXPECT_EQ(window.windowTitle(), LangTranslate(QStringLiteral("Korvanta Nimbra Contacts")));
    auto* about = window.findChild<QAction*>(QStringLiteral("pmHelpItemAbout"));
    ASSERT_NE(about, nullptr);
    // The menu text is put together from the translated word, a space and the window title, so it
    // has to be rebuilt when the language changes and not merely translated.
    EXPECT_EQ(about->text(),
              LangTranslate(QStringLiteral("About")) + QLatin1Char(' ') + window.windowTitle());
    EXPECT_EQ(importButton->text(), LangTranslate(QStringLiteral("Import")));
}

TEST_F(ExchangeUi, OptionsDefaultsMissingKeysAndTheTagCounts) {
    StoreContacts({QStringLiteral("Tagged")}, 1);
    // Written before Start, so they are in place when the window first reads the options. The keys
    // not set here are the ones whose defaults are checked.
    SetUserOption(1, "CheckNewVerWhenAppStart", QStringLiteral("0"));
    SetUserOption(1, "SyncUpInterval", QStringLiteral("2.5"));
    TfrmContacts& window = Start();
    auto* tree = Find<QTreeWidget>(&window, "tvUserTagsMain");
    // "Work" is the second top-level item here; in the export wizard's tree the same tag is the
    // first. The count is shown because the option for it isn't stored and its default is on.
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Work (1)"));
    WithModals([&] { Click(&window, "btnOptions"); }, {[&](QDialog* ADialog) {
                   // A missing key shows its default: the count box checked.
                   EXPECT_TRUE(Find<QCheckBox>(ADialog, "chkbxShowContactCountInTags")->isChecked());
                   EXPECT_FALSE(Find<QCheckBox>(ADialog, "chkbxCheckNewVerWhenAppStart")->isChecked());
                   EXPECT_DOUBLE_EQ(Find<QDoubleSpinBox>(ADialog, "spnbxSyncUpInterval")->value(), 2.5);
                   // Nothing is stored for this interval, so the default of 5.0 appears, while the
                   // other one shows the stored 2.5.
                   EXPECT_DOUBLE_EQ(Find<QDoubleSpinBox>(ADialog, "spnbxSyncDownInterval")->value(), 5.0);
                   // Both boxes are moved away from their defaults first, so that "Default" has
                   // something visible to put back.
                   Find<QCheckBox>(ADialog, "chkbxSupportMutilLevelTags")->setChecked(true);
                   Find<QCheckBox>(ADialog, "chkbxSyncUpWithPhoto")->setChecked(false);
                   Click(ADialog, "btnDefault");
                   EXPECT_FALSE(Find<QCheckBox>(ADialog, "chkbxSupportMutilLevelTags")->isChecked());
                   EXPECT_TRUE(Find<QCheckBox>(ADialog, "chkbxSyncUpWithPhoto")->isChecked());
                   EXPECT_DOUBLE_EQ(Find<QDoubleSpinBox>(ADialog, "spnbxSyncUpInterval")->value(), 0.5);
                   // "Default" leaves the new-version box as it was.
                   EXPECT_FALSE(Find<QCheckBox>(ADialog, "chkbxCheckNewVerWhenAppStart")->isChecked());
                   // Changed after "Default" was clicked, so what is saved is a mix: values from
                   // the defaults and two set by hand.
                   Find<QCheckBox>(ADialog, "chkbxShowContactCountInTags")->setChecked(false);
                   Find<QDoubleSpinBox>(ADialog, "spnbxSyncDownInterval")->setValue(7.3);
                   Click(ADialog, "btnSave");
               }});
    EXPECT_EQ(UserOption(1, "ShowContactCountInTags"), QStringLiteral("0"));
    EXPECT_EQ(UserOption(1, "CheckNewVerWhenAppStart"), QStringLiteral("0"));
    EXPECT_EQ(UserOption(1, "SyncDownInterval"), QStringLiteral("7.3"));
    // "Default" only changed the dialog; the 0.5 replaces the stored 2.5 because "Save" followed.
    // The language is written as well, although nobody touched it in this test.
    EXPECT_EQ(UserOption(1, "SyncUpInterval"), QStringLiteral("0.5"));
    EXPECT_EQ(UserOption(1, "Lang"), QStringLiteral("en"));
    // The window read the options again: counts gone from the tag tree.
    EXPECT_FALSE(window.FOptions.FIsShowContactsCount);
    // The dialog's 7.3 is held in the session multiplied by 60000, as from minutes to
    // milliseconds: 7.3 * 60000 = 438000. The comparison is exact, so a conversion that ends one
    // below through rounding would fail.
    EXPECT_EQ(Session::Options.SyncDownInterval, 438000);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Work"));

    // The local user manager is started from the program folder.
    QString started;
    // The hook records the program path instead of starting a process, and must be set before the
    // button is clicked. The path is AppPath() with the program name appended directly.
    WithModals([&] { Click(&window, "btnOptions"); }, {[&](QDialog* ADialog) {
                   qobject_cast<TfrmOptions*>(ADialog)->FStartProgram = [&](const QString& AProgram) {
                       started = AProgram;
                   };
                   Click(ADialog, "btnLocalUserManage");
                   Click(ADialog, "btnClose");
               }});
    EXPECT_EQ(started, AppPath() + QStringLiteral("ktLocalUserManager"));
}

TEST_F(ExchangeUi, AboutShowsVersionPlatformAndLinks) {
    TfrmContacts& window = Start();
    auto* about = window.findChild<QAction*>(QStringLiteral("pmHelpItemAbout"));
    ASSERT_NE(about, nullptr);
    // Collects the targets in the order of the clicks, the website first and the mail address
    // second; the checks at the end rely on that order.
    QStringList opened;
    WithModals([&] { about->trigger(); }, {[&](QDialog* ADialog) {
                   auto* dialog = qobject_cast<TfrmAbout*>(ADialog);
                   ASSERT_NE(dialog, nullptr);
                   dialog->FOpenWithShell = [&](const QString& ATarget) { opened << ATarget; };
                   EXPECT_EQ(ADialog->windowTitle(), QStringLiteral("About Korvanta Nimbra Contacts"));
                   const QString title = LabelText(ADialog, "lblAppTitle");
                   EXPECT_TRUE(title.startsWith(QStringLiteral("Korvanta Nimbra Contacts  Version ")))
                       << title.toStdString();
                   // The title ends with the processor architecture and the platform, for example
                   // " (x86_64 Linux)". The platform name is fixed in the test, so it passes on
                   // Linux only.
                   EXPECT_TRUE(title.endsWith(QStringLiteral(" (") + QSysInfo::currentCpuArchitecture() +
                                              QStringLiteral(" Linux)")))
                       << title.toStdString();
                   EXPECT_TRUE(LabelText(ADialog, "lblPlatform").contains(QSysInfo::kernelVersion()));
                   auto* site = Find<QLabel>(ADialog, "lblWebsiteUrl");
                   auto* mail = Find<QLabel>(ADialog, "lblEmailAddress");
                   QTest::mouseClick(site, Qt::LeftButton);
                   QTest::mouseClick(mail, Qt::LeftButton);
                   // The events are sent to the label directly, so the result doesn't depend on
                   // where the real pointer is. The underline must show only between enter and
                   // leave.
                   QEvent enter(QEvent::Enter);
                   QApplication::sendEvent(site, &enter);
                   EXPECT_TRUE(site->styleSheet().contains(QStringLiteral("underline")));
                   QEvent leave(QEvent::Leave);
                   QApplication::sendEvent(site, &leave);
                   EXPECT_FALSE(site->styleSheet().contains(QStringLiteral("underline")));
                   Click(ADialog, "btnOK");
               }});
    // An ASSERT, because the two entries are read by index next. It also shows that each click
    // opened one target and that hovering opened none.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(opened[1].startsWith(QStringLiteral("mailto:")));
}

// The wizards and the options dialog in Chinese: every fixed text shown
// translated. With KT_SCREENSHOT_DIR set, pictures of each page are saved
// there for a person to look at.
TEST_F(ExchangeUi, ChineseWindowsShowTranslatedTexts) {
    StoreContacts({QStringLiteral("张三"), QStringLiteral("李四")}, 1);
    TfrmContacts& window = Start();
    // The language is switched after sign-in and without the options dialog. The main window is
    // already open at this point, while the wizards and dialogs below are created with Chinese
    // active.
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    const QString shots = qEnvironmentVariable("KT_SCREENSHOT_DIR");
    // Events are processed even when no folder is set, so the test takes the same path in both
    // cases. Before a picture this lets pending layout and painting finish. The folder must exist
    // already, since save() doesn't create it and its result isn't checked.
    auto shot = [&](QWidget* AWidget, const char* AName) {
        QApplication::processEvents();
        if (!shots.isEmpty())
            AWidget->grab().save(shots + QLatin1Char('/') + QLatin1String(AName) + QStringLiteral(".png"));
    };
    const QString csv = FilePath("zh.csv");
    // Names, company and tag are Chinese and WriteFile stores them as UTF-8, so the mapping and
    // preview pages are shown with real non-Latin values.
    WriteFile(csv,
              QStringLiteral(
                  "Name,CellPhone,HomeEmail,Company,Tags\r\n王五,13900000001,w@example.org,公司,朋友\r\n"));
    const QString vcf = FilePath("zh.vcf");
    WriteFile(vcf, VCard(QStringLiteral("赵六"), QStringLiteral("13800000009")));

    WithModals([&] { Click(&window, "btnExportContact"); }, {[&](QDialog* AWizard) {
                   EXPECT_EQ(AWizard->windowTitle(), LangTranslate(QStringLiteral("Export Contacts")));
                   EXPECT_EQ(LabelText(AWizard, "lblWizardTitle"),
                             LangTranslate(QStringLiteral("Export contacts wizard")));
                   shot(AWizard, "export_format_zh");
                   Find<QRadioButton>(AWizard, "rdBtnVCard")->setChecked(true);
                   Click(AWizard, "btnNext");
                   Find<QRadioButton>(AWizard, "rdBtnTagContacts")->setChecked(true);
                   auto* tree = Find<QTreeWidget>(AWizard, "tvUserTags");
                   tree->setCurrentItem(tree->topLevelItem(0));
                   // The pattern is translated with its %d still in it, because that is the form
                   // of the key; the number goes in afterwards. With "2" filled in first, the
                   // lookup would use a different text.
                   EXPECT_EQ(Find<QRadioButton>(AWizard, "rdBtnAllContacts")->text(),
                             LangTranslate(QStringLiteral("All contacts (%d)"))
                                 .replace(QStringLiteral("%d"), QStringLiteral("2")));
                   shot(AWizard, "export_select_zh");
                   FDialogs->PushFileName(FilePath("zh_out.vcf"));
                   Click(AWizard, "btnNext");
                   ASSERT_TRUE(WaitForFinish(AWizard));
                   shot(AWizard, "export_done_zh");
                   Click(AWizard, "btnFinish");
               }});
    WithModals([&] { Click(&window, "btnImportContact"); }, {[&](QDialog* AWizard) {
                   EXPECT_EQ(AWizard->windowTitle(), LangTranslate(QStringLiteral("Import Contacts")));
                   FDialogs->PushFileName(csv);
                   Click(AWizard, "btnSelect");
                   shot(AWizard, "import_file_zh");
                   Click(AWizard, "btnNext");
                   Click(AWizard, "btnNext");
                   Click(AWizard, "btnAutoMapping");
                   shot(AWizard, "import_mapping_zh");
                   Click(AWizard, "btnNext");
                   EXPECT_EQ(LabelText(AWizard, "lblPreviewTitle"),
                             LangTranslate(QStringLiteral("Check the records before importing")));
                   shot(AWizard, "import_preview_zh");
                   FDialogs->PushAnswer(true);
                   Click(AWizard, "btnNext");
                   ASSERT_TRUE(WaitForFinish(AWizard));
                   // The details are opened before the picture is taken, so that it includes the
                   // log.
                   Click(AWizard, "btnShowDetails");
                   EXPECT_EQ(LabelText(AWizard, "lblProgressTitle"),
                             LangTranslate(QStringLiteral("Import finished")));
                   shot(AWizard, "import_done_zh");
                   Click(AWizard, "btnFinish");
               }});
    WithModals([&] { Click(&window, "btnOptions"); }, {[&](QDialog* ADialog) {
                   EXPECT_EQ(ADialog->windowTitle(), LangTranslate(QStringLiteral("Options")));
                   EXPECT_EQ(Find<QCheckBox>(ADialog, "chkbxSupportNamesakeRemind")->text(),
                             LangTranslate(QStringLiteral("Support the namesake remind")));
                   shot(ADialog, "options_general_zh");
                   // Switches to the second tab, so that both pages of the options are pictured.
                   // The dialog is then closed without saving.
                   Find<QTabWidget>(ADialog, "tabOptions")->setCurrentIndex(1);
                   shot(ADialog, "options_cloud_zh");
                   Click(ADialog, "btnClose");
               }});
    auto* about = window.findChild<QAction*>(QStringLiteral("pmHelpItemAbout"));
    WithModals([&] { about->trigger(); }, {[&](QDialog* ADialog) {
                   shot(ADialog, "about_zh");
                   Click(ADialog, "btnOK");
               }});
    // Taken last, when the import has finished, so the picture of the main window includes the
    // imported contact as well as the two stored at the start.
    shot(&window, "main_zh");
}

} // namespace
