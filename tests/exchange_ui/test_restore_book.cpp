// Restoring the address book from a snapshot, through the options of the
// real main window signed in over a real contact database and real
// snapshot files.
#include "ContactBookRestore.h"
#include "ContactDBBackup.h"
#include "ContactDBModel.h"
#include "ContactsUiSupport.h"
#include "UnitContacts.h"
#include "UnitOptions.h"
#include "UnitRestoreBook.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Keeps the path of user 1's database, which the tests use both to fill the book directly and to
// find its snapshots. The window is created only by Start, so a test can prepare the files first.
class RestoreBookUi : public TContactsUiFixture {
protected:
    void SetUp() override {
        TContactsUiFixture::SetUp();
        SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
        FFile = GetUserContactDBFile(1);
    }
    void TearDown() override {
        // The window goes before the dialog service, and both before the base class tears down.
        FWindow.reset();
        FDialogs.reset();
        TContactsUiFixture::TearDown();
    }

    // Admin's book with ACount contacts "P0", "P1", ...
    void StoreContacts(int ACount) {
        // The file has to be prepared before the model opens it. The model is local, so it is gone
        // again when this helper returns, before a test takes a snapshot or opens the window.
        ASSERT_TRUE(PrepareUserContactDB(FFile, 1));
        TContactDBModel db(FFile, 1);
        for (int i = 0; i < ACount; ++i) {
            TKtContact contact;
            // The field list is a pointer that starts out empty, so it must be created before a
            // field can be added. The name is the only field each contact gets.
            contact.FContactObj = std::make_unique<TKtContactDBList>();
            auto name = std::make_unique<TKtContactDB>();
            name->FFieldID = 1;
            name->FFieldTypeID = 1;
            name->FContent = QStringLiteral("P%1").arg(i);
            contact.FContactObj->push_back(std::move(name));
            ASSERT_TRUE(db.AddContact(contact));
        }
    }
    TfrmContacts& Start() {
        FWindow = std::make_unique<TfrmContacts>();
        // In place before the sign-in, so dialogs raised from then on meet the scripted service.
        FDialogs = std::make_unique<TScriptedDialogService>();
        EXPECT_TRUE(StartSignedIn(*FWindow));
        return *FWindow;
    }
    // Finds the row of a snapshot file, or -1 when it is not listed. Comparing file infos instead
    // of strings lets two spellings of the same path match. The tests use the result as the row in
    // the visible list too.
    static int RowOf(TfrmRestoreBook* ADialog, const QString& AFile) {
        for (size_t i = 0; i < ADialog->Snapshots().size(); ++i)
            if (QFileInfo(ADialog->Snapshots()[i].File) == QFileInfo(AFile))
                return int(i);
        return -1;
    }
    // Both conditions are needed: being idle alone could also hold before the comparison has
    // begun, or while the result still belongs to another row.
    static bool WaitForCompare(TfrmRestoreBook* ADialog, int ARow) {
        return WaitUntil([&] { return !ADialog->Busy() && ADialog->DiffRow() == ARow; });
    }
    // Flattens the two-level tree into lines, each group followed by its children indented by two
    // spaces, so that one list comparison covers headings, members and order.
    static QStringList Changes(TfrmRestoreBook* ADialog) {
        QStringList lines;
        QTreeWidget* tree = ADialog->ChangeList();
        for (int g = 0; g < tree->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = tree->topLevelItem(g);
            lines << group->text(0);
            for (int c = 0; c < group->childCount(); ++c)
                lines << QStringLiteral("  ") + group->child(c)->text(0);
        }
        return lines;
    }

    QString FFile;
    std::unique_ptr<TfrmContacts> FWindow;
    std::unique_ptr<TScriptedDialogService> FDialogs;
};

// Ten contacts are saved in a snapshot and five are then deleted. The restore goes through the
// real dialogs, and the test ends by checking the stored book, the window's list and the undo
// list.
TEST_F(RestoreBookUi, ASnapshotBringsBackTheDeletedHalfAndPushesOneUndoStep) {
    StoreContacts(10);
    QString error;
    // A fixed day gives a predictable file name and date text: January 5 is shown as 2026-1-5,
    // without leading zeros.
    const QDate day(2026, 1, 5);
    ASSERT_TRUE(SnapshotContactDB(FFile, ContactDBSnapshotDir(FFile), day, error)) << error.toStdString();
    const QString snapshot = ContactDBSnapshotDir(FFile) + ContactDBSnapshotName(FFile, day);
    TfrmContacts& window = Start();
    // Half of the book goes to the trash; the window shows the rest.
    std::vector<int> gone;
    // Dropping the first letter leaves the number: P7 gives 7, which is odd and goes, while P4
    // stays. The IDs are gathered first and deleted after the loop, so the list is not changed
    // while it is being walked.
    for (const auto& c : Session::ContactList())
        if (c->FContactName.mid(1).toInt() % 2 == 1)
            gone.push_back(c->FContactID);
    ASSERT_EQ(gone.size(), 5u);
    ASSERT_TRUE(Session::ContactDB()->DeleteContacts(gone));
    // The deletion went straight to the database, so the window is told to reload before its list
    // is checked.
    Click(&window, "btnRefreshContact");
    ASSERT_TRUE(WaitUntil([&] { return ListNames().size() == 5; }));

    // Starts as false and is set only inside the restore dialog's handler, so the check afterwards
    // also fails if that point was never reached.
    bool busyWhileRestoring = false;
    // Queued ahead of time for the question that the Restore button raises further down.
    FDialogs->PushAnswer(true);
    // The handlers stand in the order in which the dialogs open: the options first, then the
    // restore dialog that their button brings up.
    WithModals([&] { Click(&window, "btnOptions"); },
               {[&](QDialog* AOptions) {
                    // The only way in: the options' button, reached by Tab.
                    auto* button = Find<QPushButton>(AOptions, "btnRestoreBook");
                    ASSERT_NE(button, nullptr);
                    EXPECT_TRUE(button->isVisible());
                    // The focus policy is a set of bits, so the Tab bit is tested alone and a
                    // policy that also accepts clicks passes.
                    EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0);
                    button->click();
                    Click(AOptions, "btnClose");
                },
                [&](QDialog* ADialog) {
                    // The cast gives null for any other kind of dialog, and the assertion then
                    // leaves this handler before the pointer is used.
                    auto* dialog = qobject_cast<TfrmRestoreBook*>(ADialog);
                    ASSERT_NE(dialog, nullptr);
                    const int row = RowOf(dialog, snapshot);
                    ASSERT_GE(row, 0);
                    QTreeWidgetItem* item = dialog->SnapshotList()->topLevelItem(row);
                    EXPECT_EQ(item->text(0), QStringLiteral("2026-1-5"));
                    EXPECT_EQ(item->text(1), QStringLiteral("daily"));
                    EXPECT_EQ(item->text(2), QStringLiteral("10"));
                    dialog->SelectSnapshot(row);
                    // Selecting only starts the comparison; the summary and the change list are
                    // read once it has finished for this row.
                    ASSERT_TRUE(WaitForCompare(dialog, row));
                    EXPECT_EQ(Find<QLabel>(ADialog, "lblSummary")->text(),
                              QStringLiteral("Restoring it brings back 5 contacts, moves 0 to the trash and "
                                             "changes 0."));
                    // The odd names deleted above, under a single heading. No other group appears,
                    // which agrees with the two zeros in the summary.
                    EXPECT_EQ(Changes(dialog),
                              (QStringList{QStringLiteral("Brought back (5)"), QStringLiteral("  P1"),
                                           QStringLiteral("  P3"), QStringLiteral("  P5"),
                                           QStringLiteral("  P7"), QStringLiteral("  P9")}));
                    Click(ADialog, "btnRestore");
                    // Running beside the window: busy, and it cannot be closed.
                    dialog->reject();
                    // Read right after the attempt to close: the dialog must still be visible and
                    // working, with its progress bar shown and its close button disabled.
                    busyWhileRestoring = dialog->Busy() && dialog->isVisible() &&
                                         Find<QProgressBar>(ADialog, "prgBusy")->isVisible() &&
                                         !Find<QPushButton>(ADialog, "btnClose")->isEnabled();
                }});
    EXPECT_TRUE(busyWhileRestoring);
    // Exactly one question, so the queued answer was used for the restore. It is asserted because
    // the next line reads the first text.
    ASSERT_EQ(FDialogs->Count(TShownKind::skQuestion), 1);
    EXPECT_TRUE(FDialogs->Texts(TShownKind::skQuestion)[0].contains(QStringLiteral("2026-1-5")));
    EXPECT_EQ(FDialogs->Count(TShownKind::skError), 0);
    // Stored, listed by the window, and one step on its undo list.
    EXPECT_EQ(Session::ContactDB()->GetAllContactsCount(), 10);
    // The window refreshes its list in its own time, so the names are waited for, and a failure
    // prints those that were there.
    EXPECT_TRUE(WaitUntil([&] { return ListNames().size() == 10; })) << ListNames().join(',').toStdString();
    // Asserted first, because the step fetched next is a pointer that is read without a further
    // check.
    ASSERT_TRUE(window.UndoStack().CanUndo());
    const TContactUndoStep* step = window.UndoStack().NextUndo();
    EXPECT_EQ(step->Action, KtUndoAction::RestoreBook);
    // The five contacts form one step, so a single undo covers the whole restore.
    EXPECT_EQ(step->Count(), 5);
}

// Puts a readable and an unreadable snapshot side by side and checks that neither can be restored,
// each for its own reason.
TEST_F(RestoreBookUi, AnUnreadableSnapshotIsShownAndCannotBeRestored) {
    StoreContacts(2);
    QString error;
    ASSERT_TRUE(SnapshotContactDB(FFile, ContactDBSnapshotDir(FFile), QDate(2026, 1, 5), error));
    // Named like a snapshot of the following day and placed in the same folder, so the dialog
    // lists it next to the good one.
    const QString broken = ContactDBSnapshotDir(FFile) + ContactDBSnapshotName(FFile, QDate(2026, 1, 6));
    {
        // The inner block closes the file, which writes its text to disk before the dialog looks
        // at it.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a database at all, just some text that is long enough");
    }
    TContactDBModel db(FFile, 1);
    // Built directly on a model, without the main window, since nothing here gets as far as a
    // restore.
    TfrmRestoreBook dialog(db, FFile, {});
    const int bad = RowOf(&dialog, broken);
    const int good =
        RowOf(&dialog, ContactDBSnapshotDir(FFile) + ContactDBSnapshotName(FFile, QDate(2026, 1, 5)));
    ASSERT_GE(bad, 0);
    ASSERT_GE(good, 0);
    // The damaged file keeps its row; the message takes the place of the number of contacts.
    EXPECT_EQ(dialog.SnapshotList()->topLevelItem(bad)->text(2), QStringLiteral("cannot be read"));
    auto* restore = Find<QPushButton>(&dialog, "btnRestore");
    auto* summary = Find<QLabel>(&dialog, "lblSummary");
    dialog.SelectSnapshot(bad);
    // A comparison that fails still ends and records its row, so the same wait works for a broken
    // snapshot.
    ASSERT_TRUE(WaitForCompare(&dialog, bad));
    EXPECT_TRUE(summary->text().startsWith(QStringLiteral("The snapshot cannot be read: ")))
        << summary->text().toStdString();
    EXPECT_FALSE(restore->isEnabled());
    // The same book as now: nothing to restore either.
    dialog.SelectSnapshot(good);
    ASSERT_TRUE(WaitForCompare(&dialog, good));
    EXPECT_EQ(summary->text(), QStringLiteral("The address book is the same as this snapshot."));
    // The button was already disabled for the broken file; here it stays so because there is no
    // difference to apply.
    EXPECT_FALSE(restore->isEnabled());
    // In Chinese the list follows.
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    // The same column reads "daily" in English. The dialog is neither reopened nor reselected, so
    // the rows must follow the change of language while it is open.
    EXPECT_EQ(dialog.SnapshotList()->topLevelItem(good)->text(1), QStringLiteral("每日备份"));
}

} // namespace
