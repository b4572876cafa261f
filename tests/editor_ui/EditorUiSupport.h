/*
 * Drives the contact editor window over the database model that TTagsUiFixture provides. A test
 * opens a contact with OpenNew or OpenStored, fills in rows found by field title and presses save.
 * It then reads the outcome from the dialog result and straight from the database. The fixture
 * owns the contacts and hands the editor plain pointers, so they must outlive its use of them.
 */
#pragma once

// The editor windows on the offscreen platform over a user's contact
// database prepared from the shipped template.

#include "TagsUiSupport.h"

#include "ContactItemRow.h"
#include "ScriptedDialogService.h"
#include "UnitContactAddEdit.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QToolButton>

// The modal dialogs that open meanwhile get the actions in turn.
inline void WithDialogs(const std::function<void()>& ATrigger, std::vector<TModalAction> AActions) {
    WithModals(ATrigger, std::move(AActions));
}

inline QString WritePicture(const QString& AFolder, const QString& AName, int AWidth, int AHeight,
                            const char* AFormat = "PNG") {
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    // Odd sizes round down here and the right and bottom parts take the rest: a width of 5 splits
    // into 2 and 3. This matters because a new QImage is uninitialised, and the four rectangles
    // must cover it fully.
    const int w = AWidth / 2, h = AHeight / 2;
    painter.fillRect(0, 0, w, h, Qt::red);
    painter.fillRect(w, 0, AWidth - w, h, Qt::green);
    painter.fillRect(0, h, w, AHeight - h, Qt::blue);
    painter.fillRect(w, h, AWidth - w, AHeight - h, Qt::yellow);
    painter.end();
    const QString file = AFolder + QLatin1Char('/') + AName;
    EXPECT_TRUE(image.save(file, AFormat));
    return file;
}

class TEditorFixture : public TTagsUiFixture {
protected:
    void SetUp() override {
        TTagsUiFixture::SetUp();
        FDialogs = std::make_unique<TScriptedDialogService>();
        FEditor = std::make_unique<TfrmContactAddEdit>();
        // The editor gets callbacks instead of values, so a test may change FSelectedTag or
        // FNamesakeOption after SetUp.
        FEditor->SetContext({[this] { return FModel.get(); },
                             [this] { return FSelectedTag; },
                             [this] { return FNamesakeOption; },
                             {}});
    }
    void TearDown() override {
        // The editor goes first because its callbacks reach into this fixture and the model, which
        // the base class tears down last.
        FEditor.reset();
        FDialogs.reset();
        TTagsUiFixture::TearDown();
    }

    // Opens the editor for a new contact (FNew) or a stored one (FEdited).
    void OpenNew() {
        // This frees the previous new contact; a test that still needs it moves it out of FNew
        // first.
        FNew = std::make_unique<TKtContact>();
        // One window serves several openings, so an Accepted left by an earlier save would make
        // Saved() true too early.
        FEditor->setResult(0);
        FEditor->LoadContact(FNew.get(), TContactStatus::csAdd);
    }
    void OpenStored(int AContactID) {
        FEdited = Load(AContactID);
        FEditor->setResult(0);
        FEditor->LoadContact(FEdited.get(), TContactStatus::csEdit);
    }
    bool Saved() const { return FEditor->result() == QDialog::Accepted; }
    // Shown and active, so that the focus can be seen.
    void Show() {
        FEditor->show();
        QApplication::setActiveWindow(FEditor.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(FEditor.get()));
    }

    // Indices of the rows of a field title, in row order.
    std::vector<int> Rows(const char* ATitle) {
        // Matches the field's title, not the visible label, because extra rows of a field have an
        // empty label.
        std::vector<int> rows;
        for (int i = 0; i < FEditor->RowCount(); ++i)
            if (FEditor->Row(i)->Field().FTitle == QLatin1String(ATitle))
                rows.push_back(i);
        return rows;
    }
    // AIndex counts within the rows of that title. Rows are looked up anew on each call, since
    // adding or removing one shifts the others.
    TContactItemRow* RowOf(const char* ATitle, size_t AIndex = 0) {
        const auto rows = Rows(ATitle);
        EXPECT_LT(AIndex, rows.size()) << ATitle;
        return AIndex < rows.size() ? FEditor->Row(rows[AIndex]) : nullptr;
    }
    void SetRow(const char* ATitle, const QString& AText, size_t AIndex = 0) {
        if (TContactItemRow* row = RowOf(ATitle, AIndex))
            row->SetContentText(AText);
    }
    // The stored contents of a contact's items of one type key, in ID order.
    QStringList Stored(int AContactID, const char* AType) {
        // AType is the stored type key, such as "HomePhone", not the row title "Phone".
        QStringList values;
        TSQLiteQuery q(
            FModel->SQLiteDB(),
            QStringLiteral("SELECT c.Content FROM AB_Contacts c JOIN AB_ContactFieldTypes t ON "
                           "t.ID = c.FieldTypeID WHERE c.ContactID = ? AND t.Type = ? ORDER BY c.ID"),
            {AContactID, QString::fromLatin1(AType)});
        while (q.Next())
            values << q.Text(0);
        return values;
    }
    // A contact has one table row per item, so a name plus a phone still counts as one contact.
    int ContactCount() {
        return QueryInt(QStringLiteral("SELECT COUNT(DISTINCT ContactID) FROM AB_Contacts"));
    }
    // The ID depends on the job: an add (0) is found by the local contact ID, an update (1) by
    // NimbraContactID.
    int Jobs(int ADealType, int ADealContactID) {
        return QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_NimbraSyncQueue WHERE DealType = ? AND "
                                       "DealContactID = ?"),
                        {ADealType, ADealContactID});
    }

    std::unique_ptr<TScriptedDialogService> FDialogs;
    std::unique_ptr<TfrmContactAddEdit> FEditor;
    std::unique_ptr<TKtContact> FNew;
    std::unique_ptr<TKtContact> FEdited;
    QString FSelectedTag;
    // Tests that save the same name repeatedly turn this off, or the modal reminder would
    // interrupt the save.
    bool FNamesakeOption = true;
};
