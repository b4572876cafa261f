// The contact editor's history of kept versions over a real user database:
// the list of versions with their causes and differences, the detail of a
// version, and restoring one from the editor.
#include "EditorUiSupport.h"

#include "ContactUndo.h"
#include "UnitContactHistory.h"

#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace {

class ContactHistoryDialog : public TEditorFixture {
protected:
    void SetUp() override {
        TEditorFixture::SetUp();
        FModel->SetHistoryClock([this] { return FNow; });
        FEditor->SetContext({{}, {}, {}, [this](TContactUndoStep AStep) { FSteps.push_back(AStep); }});
    }

    // Ann, then two edits through the editor and a change of her tags:
    // (1) the cell phone replaced and a photo given, (2) an e-mail added.
    int AnnWithThreeVersions() {
        const int id = Add({{tName, U("Ann")}, {tCellPhone, U("13800001111")}});
        FNow = kFirst;
        OpenStored(id);
        SetRow("Phone", U("13900002222"));
        FEditor->FContactPhoto = QImage(WritePicture(FDir.path(), U("p.png"), 40, 40));
        FEditor->FIsContactPhotoChanged = true;
        FEditor->btnSaveClick();
        EXPECT_TRUE(Saved());
        FNow = kFirst + 3600;
        OpenStored(id);
        SetRow("Email", U("ann@home.example"));
        FEditor->btnSaveClick();
        EXPECT_TRUE(Saved());
        FNow = kFirst + 7200;
        AddTag(U("Family"));
        TKtContact contact;
        EXPECT_TRUE(FModel->GetContactData(id, contact));
        EXPECT_TRUE(FModel->ReplaceContactTagsAndQueue(contact, U("[Family]")));
        return id;
    }
    static QStringList Column(QTreeWidget* AList, int AColumn) {
        QStringList texts;
        for (int i = 0; i < AList->topLevelItemCount(); ++i)
            texts << AList->topLevelItem(i)->text(AColumn);
        return texts;
    }
    static QStringList Contents(QTableWidget* ATable) {
        QStringList texts;
        for (int r = 0; r < ATable->rowCount(); ++r)
            texts << ATable->item(r, 0)->text() + QLatin1Char('|') + ATable->item(r, 1)->text() +
                         QLatin1Char('|') + ATable->item(r, 2)->text();
        return texts;
    }
    static QString LocalTime(qint64 ASeconds) {
        return QDateTime::fromSecsSinceEpoch(ASeconds).toLocalTime().toString(U("yyyy-M-d h:mm"));
    }
    QPushButton* HistoryButton() { return FEditor->findChild<QPushButton*>(U("btnHistory")); }

    static constexpr qint64 kFirst = 1767225600; // 2026-01-01 00:00 UTC
    qint64 FNow = kFirst;
    std::vector<TContactUndoStep> FSteps;
    QTemporaryDir FDir;
};

TEST_F(ContactHistoryDialog, ListsVersionsNewestFirstWithCausesAndWhatDiffers) {
    const int id = AnnWithThreeVersions();
    TfrmContactHistory dialog(*FModel, id, {});
    QTreeWidget* list = dialog.VersionList();
    EXPECT_EQ(dialog.windowTitle(), U("History of Ann"));
    EXPECT_EQ(Column(list, 0),
              (QStringList{LocalTime(kFirst + 7200), LocalTime(kFirst + 3600), LocalTime(kFirst)}));
    EXPECT_EQ(Column(list, 1), (QStringList{U("tags changed"), U("edited"), U("edited")}));
    // Each row tells what changed after its version: the newest against
    // the contact as it is now.
    EXPECT_EQ(Column(list, 2), (QStringList{U("tags changed"), U("Email: ann@home.example added"),
                                            U("Phone: 13800001111 removed; Phone: 13900002222 added; "
                                              "photo changed")}));

    // The newest is selected; the oldest shows its items and no photo, the
    // middle one the photo it had.
    EXPECT_EQ(dialog.SelectedVersion(), 0);
    EXPECT_EQ(Contents(dialog.VersionItems()),
              (QStringList{U("Name|Ann|"), U("Phone|13900002222|(Cell phone)"),
                           U("Email|ann@home.example|(Home)")}));
    auto* photo = dialog.findChild<QLabel*>(U("imgVersionPhoto"));
    EXPECT_FALSE(photo->pixmap().isNull());
    dialog.SelectVersion(2);
    EXPECT_EQ(Contents(dialog.VersionItems()),
              (QStringList{U("Name|Ann|"), U("Phone|13800001111|(Cell phone)")}));
    EXPECT_TRUE(photo->pixmap().isNull());
    dialog.SelectVersion(1);
    EXPECT_FALSE(photo->pixmap().isNull());

    // The composed texts follow the language.
    FixedTexts().SetLanguage(U("zh"));
    EXPECT_EQ(Column(list, 1), (QStringList{U("群组已更改"), U("已编辑"), U("已编辑")}));
    EXPECT_EQ(list->topLevelItem(1)->text(2), U("电子邮件：添加了 ann@home.example"));
    EXPECT_EQ(dialog.SelectedVersion(), 1);
}

TEST_F(ContactHistoryDialog, OnlyAStoredContactHasAHistoryButton) {
    const int id = Add({{tName, U("Bo")}});
    OpenNew();
    FEditor->show();
    EXPECT_FALSE(HistoryButton()->isVisible());
    OpenStored(id);
    EXPECT_TRUE(HistoryButton()->isVisible());
    // A contact without kept versions: an empty list, nothing to restore.
    TfrmContactHistory dialog(*FModel, id, {});
    EXPECT_EQ(dialog.VersionList()->topLevelItemCount(), 0);
    EXPECT_FALSE(dialog.findChild<QPushButton*>(U("btnRestoreVersion"))->isEnabled());
}

TEST_F(ContactHistoryDialog, RestoringAVersionFromTheEditorBringsItBackAndPushesOneUndoStep) {
    const int id = AnnWithThreeVersions();
    FSteps.clear(); // the saves that made the versions pushed their own steps
    OpenStored(id);
    Show();
    const int oldest = [&] {
        std::vector<TContactVersion> versions;
        FModel->ListContactVersions(id, versions);
        return versions.back().ID;
    }();
    bool stayedOpen = false;
    FDialogs->PushAnswer(false); // the first question: No
    FDialogs->PushAnswer(true);
    WithDialogs([&] { QTest::keyClick(FEditor.get(), Qt::Key_H, Qt::AltModifier); }, {[&](QDialog* ADialog) {
                    auto* dialog = qobject_cast<TfrmContactHistory*>(ADialog);
                    ASSERT_NE(dialog, nullptr);
                    dialog->SelectVersion(2);
                    auto* restore = dialog->findChild<QPushButton*>(U("btnRestoreVersion"));
                    restore->click(); // answered No: nothing happens
                    stayedOpen = dialog->isVisible() && FSteps.empty();
                    restore->click();
                }});
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(FDialogs->Count(TShownKind::skQuestion), 2);
    EXPECT_TRUE(FDialogs->Texts(TShownKind::skQuestion).first().contains(LocalTime(kFirst)));
    // Stored and in the list's record: the first phone, no e-mail, no
    // photo; the editor closed as after a save.
    EXPECT_TRUE(Saved());
    EXPECT_EQ(Stored(id, "CellPhone"), QStringList{U("13800001111")});
    EXPECT_TRUE(Stored(id, "HomeEmail").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(FModel->GenerateContactPhoto(id)));
    EXPECT_EQ(TContactDBModel::GetContactFieldValue(*FEdited, U("Phone")), U("13800001111"));
    // One step, whose version is the state the restore replaced.
    ASSERT_EQ(FSteps.size(), 1u);
    EXPECT_EQ(FSteps[0].Action, KtUndoAction::RestoreVersion);
    ASSERT_EQ(FSteps[0].Changes.size(), 1u);
    const TContactChange& change = FSteps[0].Changes[0];
    EXPECT_EQ(change.Kind, TContactChange::TKind::Changed);
    EXPECT_EQ(change.ContactID, id);
    TContactVersion replaced;
    ASSERT_TRUE(FModel->GetContactVersion(change.HistoryID, replaced));
    EXPECT_NE(change.HistoryID, oldest);
    EXPECT_EQ(replaced.Cause, KtHistoryCause::Restored);
    EXPECT_EQ(replaced.Tags, U("[Family]"));
    EXPECT_EQ(replaced.Items.size(), 3u);
}

TEST_F(ContactHistoryDialog, AFailedRestoreIsShownAndTheDialogStaysOpen) {
    const int id = AnnWithThreeVersions();
    TfrmContactHistory dialog(*FModel, id, [this](TContactUndoStep AStep) { FSteps.push_back(AStep); });
    FailWrites(U("INSERT"), U("AB_Contacts"), U("1"));
    FailWrites(U("UPDATE"), U("AB_Contacts"), U("1"));
    dialog.SelectVersion(2);
    FDialogs->PushAnswer(true);
    dialog.btnRestoreVersionClick();
    ASSERT_EQ(FDialogs->Count(TShownKind::skError), 1);
    EXPECT_TRUE(
        FDialogs->Texts(TShownKind::skError).first().startsWith(U("The version could not be restored: ")))
        << FDialogs->Texts(TShownKind::skError).first().toStdString();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Stored(id, "CellPhone"), QStringList{U("13900002222")});
}

} // namespace
