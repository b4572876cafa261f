// The import wizard's preview page over a real contact database: the
// encoding detected and chosen, the records marked as duplicates, and the
// actions chosen per record and for all marked records.
#include "ContactDBModel.h"
#include "ContactsUiSupport.h"
#include "ImportPreviewModel.h"
#include "UnitImportContacts.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>

#include <iconv.h>

namespace {

// Converts UTF-8 text to Big5 bytes through iconv, so a test can write a file in that encoding. A
// failed open or conversion is reported by EXPECT_NE, which marks the test failed without leaving
// the function.
QByteArray Big5(const QString& AText) {
    iconv_t cd = iconv_open("BIG5", "UTF-8");
    EXPECT_NE(cd, iconv_t(-1));
    QByteArray in = AText.toUtf8();
    QByteArray out(in.size() * 2 + 16, '\0');
    // iconv moves these pointers and lowers the two counts as it works, so it gets separate
    // variables and the arrays' own sizes stay intact.
    char* i = in.data();
    size_t inLeft = size_t(in.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    EXPECT_NE(iconv(cd, &i, &inLeft, &o, &outLeft), size_t(-1));
    iconv_close(cd);
    // What is left of the room tells how much was written. For 張三 the input is 6 bytes, the buffer
    // 28, and Big5 takes 4, so outLeft ends at 24 and the array is cut to 4 bytes.
    out.resize(out.size() - qsizetype(outLeft));
    return out;
}

// Each test gets a fresh user database, scripted answers for the dialogs and at most one open
// wizard. The usual order is AddContact, OpenPreview, checks through Cell, then RunImport.
class ImportPreviewUi : public TContactsUiFixture {
protected:
    void SetUp() override {
        TContactsUiFixture::SetUp();
        FModel = &OpenUser(1);
        FDialogs = std::make_unique<TScriptedDialogService>();
    }
    void TearDown() override {
        // The wizard was built on a reference to the model, so it is destroyed before the base
        // class tears down.
        FWizard.reset();
        FDialogs.reset();
        // The flag belongs to the session, not to the fixture. Clearing it here keeps a test that
        // stopped halfway from leaving it set for the next one.
        Session::IsImportingContacts = false;
        TContactsUiFixture::TearDown();
    }

    // Stores a contact one field at a time under a newly generated ID and returns that ID. An
    // empty e-mail adds no field, so the contact then has just a name and a phone.
    int AddContact(const QString& AName, const QString& APhone, const QString& AEmail = QString()) {
        const int id = FModel->GenerateContactID();
        EXPECT_TRUE(FModel->InsertContactItem(id, QString(), QStringLiteral("Name"), AName));
        EXPECT_TRUE(FModel->InsertContactItem(id, QString(), QStringLiteral("CellPhone"), APhone));
        if (!AEmail.isEmpty()) {
            EXPECT_TRUE(FModel->InsertContactItem(id, QString(), QStringLiteral("HomeEmail"), AEmail));
        }
        return id;
    }

    // Opens the wizard on AFile and goes on to the preview page.
    TfrmImportContacts& OpenPreview(const QByteArray& ABytes) {
        const QString file = FTemp.Path() + QStringLiteral("/preview.vcf");
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ABytes);
        // Closing writes out the buffered bytes before the wizard is given the path.
        f.close();
        FWizard = std::make_unique<TfrmImportContacts>(*FModel);
        FWizard->show();
        FWizard->SetImportFile(file);
        Click(FWizard.get(), "btnNext");
        Click(FWizard.get(), "btnNext");
        // Confirms that two steps forward really end on the preview; the checks that follow read
        // that page's table.
        EXPECT_EQ(Find<QStackedWidget>(FWizard.get(), "tabImportWizard")->currentWidget()->objectName(),
                  QStringLiteral("tabPreview"));
        return *FWizard;
    }

    // Reads the text the table would display. An invalid index also gives an empty string, so an
    // emptiness check means something only when another cell of the row is known to be filled.
    QString Cell(int ARow, int AColumn) {
        const QAbstractItemModel* model = Find<QTableView>(FWizard.get(), "tvImportPreview")->model();
        return model->index(ARow, AColumn).data().toString();
    }

    // Looks the entry up by its stored value rather than its text, because the shown text can
    // carry a prefix such as "Auto-detected: ".
    void ChooseEncoding(TFileEncoding AEncoding) {
        auto* combo = Find<QComboBox>(FWizard.get(), "cmbbxEncoding");
        combo->setCurrentIndex(combo->findData(int(AEncoding)));
    }

    // Starts the import (Yes to the question) and waits for its end.
    void RunImport() {
        // The answer has to be queued before the click, since the question comes up while the
        // click is handled.
        FDialogs->PushAnswer(true);
        Click(FWizard.get(), "btnNext");
        EXPECT_TRUE(
            WaitUntil([this] { return Find<QPushButton>(FWizard.get(), "btnFinish")->isVisible(); }, 60000));
    }

    // Not owned: it points at the model that OpenUser returned by reference.
    TContactDBModel* FModel = nullptr;
    std::unique_ptr<TScriptedDialogService> FDialogs;
    std::unique_ptr<TfrmImportContacts> FWizard;
};

// A Big5 file shows right as detected and visibly wrong as GB18030; the
// import reads it as the preview showed it and skips the marked record.
TEST_F(ImportPreviewUi, Big5FileDetectedRereadOnChoiceAndMarkedRecordSkipped) {
    // Stored without a country code or spaces, while the file has +86 138 0013 8000. The match
    // expected below therefore depends on comparing numbers apart from their formatting.
    AddContact(QStringLiteral("張三"), QStringLiteral("13800138000"));
    TfrmImportContacts& wizard = OpenPreview(
        Big5(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:張三\r\nTEL;TYPE=CELL:+86 138 0013 8000\r\n"
                            "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:李四 台北市\r\n"
                            "TEL;TYPE=CELL:13900000000\r\nEND:VCARD\r\n")));
    EXPECT_EQ(Find<QComboBox>(&wizard, "cmbbxEncoding")->currentText(),
              QStringLiteral("Auto-detected: Big5"));
    EXPECT_EQ(Find<QLabel>(&wizard, "lblPreviewHint")->text(),
              QStringLiteral("2 records, 1 of them match contacts you have."));
    EXPECT_EQ(Cell(0, TImportPreviewModel::colName), QStringLiteral("張三"));
    EXPECT_EQ(Cell(0, TImportPreviewModel::colPhone), QStringLiteral("+86 138 0013 8000"));
    EXPECT_EQ(Cell(0, TImportPreviewModel::colMatch), QStringLiteral("Same name and phone number: 張三"));
    // A match only marks the record. Its action stays at Add until somebody chooses otherwise.
    EXPECT_EQ(Cell(0, TImportPreviewModel::colAction), QStringLiteral("Add"));
    EXPECT_EQ(Cell(1, TImportPreviewModel::colName), QStringLiteral("李四 台北市"));
    EXPECT_TRUE(Cell(1, TImportPreviewModel::colMatch).isEmpty());

    // The digits are ASCII and read the same in both encodings, while the bytes of the Chinese
    // names decode to other characters. So the name stops matching and the phone does not.
    ChooseEncoding(TFileEncoding::Gb18030);
    EXPECT_NE(Cell(0, TImportPreviewModel::colName), QStringLiteral("張三"));
    EXPECT_FALSE(Cell(1, TImportPreviewModel::colName).contains(QStringLiteral("台北")));
    // Still the same number: matched by the phone alone now.
    EXPECT_TRUE(Cell(0, TImportPreviewModel::colMatch).startsWith(QStringLiteral("Same phone number: ")));
    ChooseEncoding(TFileEncoding::Big5);
    EXPECT_EQ(Cell(1, TImportPreviewModel::colName), QStringLiteral("李四 台北市"));

    // Only row 0 is marked, so it alone turns to Skip and row 1 keeps Add.
    Click(&wizard, "btnSkipAllMarked");
    // A picture of the page is saved only when the variable names a folder; the checks do not
    // depend on it.
    if (const QString shots = qEnvironmentVariable("KT_SCREENSHOT_DIR"); !shots.isEmpty())
        wizard.grab().save(shots + QStringLiteral("/import_preview_marked.png"));
    EXPECT_EQ(Cell(0, TImportPreviewModel::colAction), QStringLiteral("Skip"));
    EXPECT_EQ(Cell(1, TImportPreviewModel::colAction), QStringLiteral("Add"));
    RunImport();
    EXPECT_EQ(wizard.Summary().Skipped, 1);
    EXPECT_EQ(wizard.Summary().Added, 1);
    // One contact was there before and one was added; the skipped record leaves no second 張三.
    EXPECT_EQ(FModel->GetAllContactsCount(), 2);
    // Asserted rather than expected because the next line reads element 0.
    ASSERT_EQ(wizard.Summary().AddedContactIDs.size(), 1u);
    EXPECT_EQ(FModel->GetContactNameByID(wizard.Summary().AddedContactIDs[0]), QStringLiteral("李四 台北市"));
    EXPECT_TRUE(wizard.LogText().contains(QStringLiteral("Added 1, merged 0, skipped 1.")));
}

// Per record: a marked record can be merged, an unmarked one only added or
// skipped (its editor offers no merge). The merge adds the new e-mail to
// the existing contact and queues its upload.
TEST_F(ImportPreviewUi, PerRecordMergeIntoTheMatchedContact) {
    // The file spells this number 138-0000-0001, so the record is matched although the two strings
    // differ.
    const int id = AddContact(QStringLiteral("Ann Lee"), QStringLiteral("13800000001"));
    TfrmImportContacts& wizard = OpenPreview(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nTEL;TYPE=CELL:138-0000-0001\r\nEMAIL:ann@example.org\r\n"
        "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo "
        "Chen\r\nTEL;TYPE=CELL:13900000002\r\nEND:VCARD\r\n");
    auto* view = Find<QTableView>(&wizard, "tvImportPreview");
    QAbstractItemModel* model = view->model();
    TImportActionDelegate delegate;
    // Pairs of row and expected number of choices: the matched row 0 offers three, the unmatched
    // row 1 two, as merging needs a contact to merge into.
    for (const auto& [row, choices] : {std::pair{0, 3}, std::pair{1, 2}}) {
        // The editor gets the view as its parent, yet the pointer deletes it at the end of each
        // round; Qt then takes it off the parent's list, so it is not deleted twice.
        std::unique_ptr<QWidget> editor(
            delegate.createEditor(view, {}, model->index(row, TImportPreviewModel::colAction)));
        EXPECT_EQ(qobject_cast<QComboBox*>(editor.get())->count(), choices) << row;
    }
    // The model itself refuses the merge, so the rule holds even for a caller that does not go
    // through the editor.
    EXPECT_FALSE(model->setData(model->index(1, TImportPreviewModel::colAction), int(TImportAction::Merge)));
    EXPECT_TRUE(model->setData(model->index(0, TImportPreviewModel::colAction), int(TImportAction::Merge)));
    EXPECT_EQ(Cell(0, TImportPreviewModel::colAction), QStringLiteral("Merge"));
    // Counted just before the import, so that jobs already waiting, for instance from storing the
    // contact above, do not disturb the later comparison.
    const int queued = FModel->GetNimbraQueueCount();
    RunImport();
    EXPECT_EQ(wizard.Summary().Merged, 1);
    EXPECT_EQ(wizard.Summary().Added, 1);
    // The merge creates no contact: one stored plus one added makes two.
    EXPECT_EQ(FModel->GetAllContactsCount(), 2);
    TKtContactDBList items;
    ASSERT_TRUE(FModel->GetContactObj(id, items));
    QStringList contents;
    for (const auto& item : items)
        contents << item->FContent;
    // Sorting makes the check independent of the order in which the fields come back. Digits sort
    // before capitals and capitals before small letters, which gives the order below. The phone
    // appears once, in its stored spelling.
    contents.sort();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("13800000001"), QStringLiteral("Ann Lee"),
                                     QStringLiteral("ann@example.org")}));
    // The merged contact's job and the added contact's.
    EXPECT_EQ(FModel->GetNimbraQueueCount(), queued + 2);
}

} // namespace
