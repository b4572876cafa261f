// The contact editor over a real user database: rows of a stored contact,
// extra rows, validation, saving, the namesake reminder, tags and photo.
#include "EditorUiSupport.h"

#include "UnitEditContactPhoto.h"
#include "UnitNamesakeRemind.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableView>

namespace {

using ContactEditor = TEditorFixture;

TEST_F(ContactEditor, StoredContactOpensWithARowPerItem) {
    const int id = Add({{tName, U("Ann")},
                        {tHomeEmail, U("ann@home.example")},
                        {tHomeEmail + 1, U("ann@work.example")},
                        {tCompany, U("Acme")},
                        {tCompany + 1, U("Boss")},
                        {tSex, U("Female")},
                        {tNote, U("one\r\ntwo")}});
    OpenStored(id);
    EXPECT_EQ(FEditor->windowTitle(), U("Edit Contact"));
    const auto emails = Rows("Email");
    ASSERT_EQ(emails.size(), 2u);
    EXPECT_EQ(emails[1], emails[0] + 1);
    TContactItemRow* first = FEditor->Row(emails[0]);
    TContactItemRow* second = FEditor->Row(emails[1]);
    EXPECT_EQ(first->FieldName->text(), U("Email"));
    EXPECT_EQ(first->FieldTypeAddDel->text(), U("+"));
    EXPECT_EQ(first->AddDelTag(), 1);
    EXPECT_EQ(first->edtContent->text(), U("ann@home.example"));
    EXPECT_EQ(first->cmbbxFieldType->currentText(), U("Home"));
    EXPECT_EQ(second->FieldName->text(), QString());
    EXPECT_EQ(second->FieldTypeAddDel->text(), U("-"));
    EXPECT_EQ(second->AddDelTag(), 0);
    EXPECT_EQ(second->edtContent->text(), U("ann@work.example"));
    EXPECT_EQ(second->cmbbxFieldType->currentText(), U("Work"));
    EXPECT_GT(second->ItemID(), first->ItemID());
    // One job row holds the company and the position.
    ASSERT_EQ(Rows("Job").size(), 1u);
    EXPECT_EQ(RowOf("Job")->Company->text(), U("Acme"));
    EXPECT_EQ(RowOf("Job")->Position->text(), U("Boss"));
    EXPECT_EQ(RowOf("Sex")->cmbbxSex->currentData().toString(), U("Female"));
    EXPECT_EQ(RowOf("Note")->mmContent->toPlainText(), U("one\ntwo"));
    // Saving unchanged keeps every item as it was (the note's line breaks too).
    const int before = ItemCount(id);
    FEditor->btnSaveClick();
    EXPECT_TRUE(Saved());
    EXPECT_EQ(ItemCount(id), before);
    EXPECT_EQ(Stored(id, "Note"), QStringList{U("one\r\ntwo")});
    EXPECT_EQ(Jobs(0, id), 1); // never uploaded: an add job
}

TEST_F(ContactEditor, RemovedAndEmptiedRowsDeleteOnlyTheirStoredItems) {
    const int id = Add({{tName, U("Bo")},
                        {tCellPhone, U("111")},
                        {tHomePhone, U("222")},
                        {tNickName, U("Bobo")},
                        {tWebsite, U("bo.example")}});
    OpenStored(id);
    ASSERT_EQ(Rows("Phone").size(), 2u);
    // Remove the loaded extra phone row by its own button.
    RowOf("Phone", 1)->FieldTypeAddDel->click();
    EXPECT_EQ(Rows("Phone").size(), 1u);
    ASSERT_EQ(FEditor->FDelItems.size(), 1u);
    // A row added now and removed again deletes nothing.
    RowOf("Phone", 0)->FieldTypeAddDel->click();
    ASSERT_EQ(Rows("Phone").size(), 2u);
    RowOf("Phone", 1)->FieldTypeAddDel->click();
    EXPECT_EQ(FEditor->FDelItems.size(), 1u);
    // A new e-mail row after the first one, and an emptied nick name.
    RowOf("Email")->FieldTypeAddDel->click();
    ASSERT_EQ(Rows("Email").size(), 2u);
    SetRow("Email", U("bo@example.org"), 1);
    RowOf("Email", 1)->cmbbxFieldType->setCurrentIndex(1);
    SetRow("NickName", QString());
    SetRow("Website", U("   ")); // blanks are content for a web site
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(Stored(id, "CellPhone"), QStringList{U("111")});
    EXPECT_TRUE(Stored(id, "HomePhone").isEmpty());
    EXPECT_TRUE(Stored(id, "NickName").isEmpty());
    EXPECT_EQ(Stored(id, "WorkEmail"), QStringList{U("bo@example.org")});
    EXPECT_EQ(Stored(id, "Website"), QStringList{U("   ")});
    // The record in memory is the one read back.
    EXPECT_EQ(TContactDBModel::GetContactFieldValue(*FEdited, U("Email")), U("bo@example.org"));
}

TEST_F(ContactEditor, DatesAndSex) {
    const int id = Add(
        {{tName, U("Cy")}, {tBirthday, U("1990-4-5")}, {tBirthday + 1, U("2010-6-7")}, {tSex, U("Male")}});
    OpenStored(id);
    ASSERT_EQ(Rows("Date").size(), 2u);
    EXPECT_EQ(RowOf("Date", 0)->edtContent->text(), U("1990-4-5"));
    EXPECT_EQ(RowOf("Date", 1)->cmbbxFieldType->currentText(), U("Anniversary"));
    // A cleared date stores nothing and deletes the stored one; Unknown sex too.
    SetRow("Date", QString(), 1);
    SetRow("Date", U("1991-12-31"), 0);
    RowOf("Sex")->cmbbxSex->setCurrentIndex(0);
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(Stored(id, "Birthday"), QStringList{U("1991-12-31")});
    EXPECT_TRUE(Stored(id, "Anniversary").isEmpty());
    EXPECT_TRUE(Stored(id, "Sex").isEmpty());

    // A new contact: an untouched date row stores nothing; Female is stored.
    OpenNew();
    SetRow("Name", U("Dee"));
    RowOf("Sex")->cmbbxSex->setCurrentIndex(2);
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    EXPECT_TRUE(Stored(FNew->FContactID, "Birthday").isEmpty());
    EXPECT_EQ(Stored(FNew->FContactID, "Sex"), QStringList{U("Female")});
    EXPECT_EQ(FNew->FContactName, U("Dee"));
    EXPECT_EQ(Jobs(0, FNew->FContactID), 1);
}

TEST_F(ContactEditor, DateTextThatDoesNotReadIsKept) {
    const int id = Add({{tName, U("Eve")}, {tBirthday, U("spring 1990")}});
    OpenStored(id);
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(Stored(id, "Birthday"), QStringList{U("spring 1990")});
}

TEST_F(ContactEditor, DatesAreTypedAsPeopleWriteThem) {
    struct TCase {
        const char16_t* Typed;
        const char16_t* Stored; // nullptr: refused
    };
    const TCase cases[] = {
        {u"1988-05-20", u"1988-5-20"},
        {u"1988-5-20", u"1988-5-20"},
        {u"1988/5/20", u"1988-5-20"},
        {u"19880520", u"1988-5-20"},
        {u"1988年5月20日", u"1988-5-20"},
        {u"5-12", u"--05-12"}, // a birthday without a year
        {u"5月12日", u"--05-12"},
        {u"--0512", u"--05-12"},
        {u"1988-2-30", nullptr},
        {u"20 May", nullptr},
        {u"1988-5-", nullptr},
    };
    FNamesakeOption = false; // every case saves the same name
    for (const TCase& c : cases) {
        const QString typed = QString::fromUtf16(c.Typed);
        SCOPED_TRACE(typed.toStdString());
        FDialogs->Clear();
        OpenNew();
        Show();
        SetRow("Name", U("Dated"));
        // Typed key by key into the empty field, then Tab leaves it.
        QLineEdit* date = RowOf("Date")->edtContent;
        date->setFocus();
        for (const QChar ch : typed) {
            if (ch.unicode() < 128) {
                QTest::keyClick(date, ch.toLatin1());
            } else {
                // What a Chinese input method hands over.
                QInputMethodEvent commit;
                commit.setCommitString(QString(ch));
                QApplication::sendEvent(date, &commit);
            }
        }
        QTest::keyClick(date, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), date);
        EXPECT_EQ(date->text(), typed) << "the field never rewrites what is typed";
        FEditor->btnSaveClick();
        if (c.Stored) {
            ASSERT_TRUE(Saved());
            EXPECT_EQ(Stored(FNew->FContactID, "Birthday"), QStringList{QString::fromUtf16(c.Stored)});
        } else {
            EXPECT_FALSE(Saved());
            EXPECT_EQ(FDialogs->Texts(TShownKind::skInformation),
                      QStringList{U("\"") + typed +
                                  U("\" in field \"Date\" is not a date. Type a date as "
                                    "1988-5-20, or as 5-20 without a year.")});
            EXPECT_EQ(QApplication::focusWidget(), date);
        }
        FEditor->hide();
    }
    // A stored date retyped over a selection replaces it whole; a year-less
    // one shows as month and day and saves back unchanged.
    const int id = Add({{tName, U("Flo")}, {tBirthday, U("1990-4-5")}, {tBirthday + 1, U("--05-12")}});
    OpenStored(id);
    Show();
    EXPECT_EQ(RowOf("Date", 1)->edtContent->text(), U("5-12"));
    QLineEdit* date = RowOf("Date", 0)->edtContent;
    date->setFocus();
    date->selectAll();
    QTest::keyClicks(date, U("1988-5-20"));
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(Stored(id, "Birthday"), QStringList{U("1988-5-20")});
    EXPECT_EQ(Stored(id, "Anniversary"), QStringList{U("--05-12")});
    FEditor->hide();
}

TEST_F(ContactEditor, CalendarOfANewContactsDateRowPicksADay) {
    OpenNew();
    Show();
    SetRow("Name", U("Cal"));
    TContactItemRow* row = RowOf("Date");
    // Keys go where the keyboard's focus is, as when a person types.
    auto press = [](Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), AKey, AModifiers);
    };
    // The arrow, by mouse: the calendar opens on today's month.
    QTest::mouseClick(row->btnCalendar, Qt::LeftButton);
    ASSERT_TRUE(row->CalendarPopup());
    EXPECT_TRUE(row->CalendarPopup()->isVisible());
    const QDate today = QDate::currentDate();
    EXPECT_EQ(row->Calendar()->monthShown(), today.month());
    // Escape closes it and changes nothing; F4 and Alt+Down open it again.
    press(Qt::Key_Escape);
    EXPECT_FALSE(row->CalendarPopup()->isVisible());
    EXPECT_EQ(row->edtContent->text(), QString());
    press(Qt::Key_F4);
    EXPECT_TRUE(row->CalendarPopup()->isVisible());
    press(Qt::Key_Escape);
    press(Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(row->CalendarPopup()->isVisible());
    // Choosing a day by keyboard: the previous day of the selection, Enter.
    press(Qt::Key_Left);
    press(Qt::Key_Return);
    EXPECT_FALSE(row->CalendarPopup()->isVisible());
    const QDate picked = today.addDays(-1);
    EXPECT_EQ(row->edtContent->text(),
              QStringLiteral("%1-%2-%3").arg(picked.year()).arg(picked.month()).arg(picked.day()));
    // A typed date opens the calendar on its own month; a click on a day cell chooses it.
    row->SetContentText(U("1988-5-20"));
    row->ShowCalendar();
    EXPECT_EQ(row->Calendar()->selectedDate(), QDate(1988, 5, 20));
    auto* view = row->Calendar()->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_TRUE(view);
    QModelIndex day21;
    for (int r = 2; r < view->model()->rowCount() && !day21.isValid(); ++r)
        for (int c = 0; c < view->model()->columnCount(); ++c)
            if (view->model()->index(r, c).data().toInt() == 21) {
                day21 = view->model()->index(r, c);
                break;
            }
    ASSERT_TRUE(day21.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(day21).center());
    EXPECT_EQ(row->edtContent->text(), U("1988-5-21"));
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(Stored(FNew->FContactID, "Birthday"), QStringList{U("1988-5-21")});
    FEditor->hide();
}

TEST_F(ContactEditor, ValidationRefusesWithTheMessageAndFocus) {
    struct TCase {
        const char* Title;
        QString Content;
        QString Message; // empty: accepted
    };
    const QString a500(500, QLatin1Char('a'));
    const TCase cases[] = {
        {"Name", a500, QString()},
        {"Name", a500 + U("a"), U("The length of field \"Name\" cannot be greater than 500!")},
        {"Name", U("   "), U("Field \"Name\" can not be empty!")},
        {"Name", U("Smith, John"), QString()},
        // "|" joins the values of one type in our CSV files: refused where
        // a field has several values; "," is quoted by every file we write.
        {"Phone", U("138|0"), U("Invalid char \"|\" in \"Phone\" field!")},
        {"Email", U("a|b@example.org"), U("Invalid char \"|\" in \"Email\" field!")},
        {"Phone", U("138,0"), QString()},
        {"Address", U("1 Main St, Springfield"), QString()},
        {"Note", U("milk, eggs"), QString()},
        {"Website", U("a|b"), QString()},
        {"Note", a500 + U("b"), U("The length of field \"Note\" cannot be greater than 500!")},
    };
    FNamesakeOption = false; // the accepted cases all save "Valid"
    int stored = ContactCount();
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Title) + " " + c.Content.left(20).toStdString());
        FDialogs->Clear();
        OpenNew();
        Show();
        SetRow("Name", U("Valid"));
        SetRow(c.Title, c.Content);
        FEditor->btnSaveClick();
        if (c.Message.isEmpty()) {
            EXPECT_TRUE(Saved());
            EXPECT_EQ(ContactCount(), ++stored);
            EXPECT_EQ(FDialogs->Count(TShownKind::skInformation), 0);
        } else {
            EXPECT_FALSE(Saved());
            EXPECT_EQ(ContactCount(), stored);
            EXPECT_EQ(FDialogs->Texts(TShownKind::skInformation), QStringList{c.Message});
            EXPECT_EQ(QApplication::focusWidget(), RowOf(c.Title)->ContentControl());
        }
        FEditor->hide();
    }
    // The job row: a too long position refuses it, with the focus there;
    // an extra phone row is checked too, under its empty label.
    FDialogs->Clear();
    OpenNew();
    Show();
    SetRow("Name", U("Job"));
    RowOf("Job")->Company->setText(U("Acme, Inc."));
    RowOf("Job")->Position->setText(a500 + U("x"));
    FEditor->btnSaveClick();
    EXPECT_EQ(FDialogs->Texts(TShownKind::skInformation),
              QStringList{U("The length of field \"Job\" cannot be greater than 500!")});
    EXPECT_EQ(QApplication::focusWidget(), RowOf("Job")->Position);
    RowOf("Job")->Position->setText(U("Boss"));
    RowOf("Phone")->FieldTypeAddDel->click();
    SetRow("Phone", U("1|2"), 1);
    FDialogs->Clear();
    FEditor->btnSaveClick();
    EXPECT_EQ(FDialogs->Texts(TShownKind::skInformation),
              QStringList{U("Invalid char \"|\" in \"\" field!")});
    EXPECT_FALSE(Saved());
    FEditor->hide();
}

TEST_F(ContactEditor, ValuesThatCameInUnchangedNeverBlockASave) {
    // As an import or sync down stores them: characters and lengths the
    // editor would refuse when typed.
    const QString long600(600, QLatin1Char('n'));
    const int id = Add({{tName, U("Imported")},
                        {tCellPhone, U("138|139")},
                        {tNote, U("Met at the fair, booth 12")},
                        {tCompany, long600}});
    OpenStored(id);
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(FDialogs->Count(TShownKind::skInformation), 0);
    EXPECT_EQ(Stored(id, "CellPhone"), QStringList{U("138|139")});
    EXPECT_EQ(Stored(id, "Note"), QStringList{U("Met at the fair, booth 12")});
    EXPECT_EQ(Stored(id, "Company"), QStringList{long600});
    // Changed, the same value is checked like a typed one.
    OpenStored(id);
    SetRow("Phone", U("138|1390"));
    FEditor->btnSaveClick();
    EXPECT_FALSE(Saved());
    EXPECT_EQ(FDialogs->Texts(TShownKind::skInformation),
              QStringList{U("Invalid char \"|\" in \"Phone\" field!")});
}

TEST_F(ContactEditor, ValidationMessagesInChinese) {
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    OpenNew();
    SetRow("Name", QString());
    FEditor->btnSaveClick();
    EXPECT_EQ(FDialogs->Texts(TShownKind::skInformation), QStringList{U("字段 “姓名” 不能为空！")});
}

TEST_F(ContactEditor, NamesakeReminderAnswers) {
    const int ann = Add({{tName, U("Ann")}, {tCellPhone, U("13800001111")}});
    auto openNamedAnn = [&] {
        OpenNew();
        SetRow("Name", U("Ann"));
    };
    // Cancel: the editor stays, nothing stored or queued.
    openNamedAnn();
    QString tip, listed;
    WithDialogs([&] { FEditor->btnSaveClick(); }, {[&](QDialog* ADialog) {
                    tip = Find<QLabel>(ADialog, "lblTip")->text();
                    listed = Find<QPlainTextEdit>(ADialog, "mmNamesakeContacts")->toPlainText();
                    EXPECT_EQ(ADialog->windowTitle(), U("Namesake Remind"));
                    Click(ADialog, "btnCancel");
                }});
    EXPECT_EQ(tip, U("There have been 1 contact(s) with the same name \"Ann\"!  What will you do next?"));
    EXPECT_TRUE(listed.contains(U("13800001111")));
    EXPECT_FALSE(Saved());
    EXPECT_EQ(ContactCount(), 1);
    EXPECT_EQ(QueryInt(U("SELECT COUNT(*) FROM AB_NimbraSyncQueue")), 0);

    // Auto Rename: the name gets "(" + one mark + ")".
    WithDialogs([&] { FEditor->btnSaveClick(); },
                {[](QDialog* ADialog) { Click(ADialog, "btnAutoRename"); }});
    ASSERT_TRUE(Saved());
    EXPECT_TRUE(QRegularExpression(U("^Ann\\([@A-Z]\\)$")).match(FNew->FContactName).hasMatch())
        << FNew->FContactName.toStdString();
    EXPECT_EQ(FModel->GetContactNameByID(FNew->FContactID), FNew->FContactName);

    // Continue: stored as typed.
    openNamedAnn();
    WithDialogs([&] { FEditor->btnSaveClick(); }, {[](QDialog* ADialog) { Click(ADialog, "btnContinue"); }});
    ASSERT_TRUE(Saved());
    EXPECT_EQ(FModel->GetContactNameByID(FNew->FContactID), U("Ann"));

    // Editing a contact under its own name is no namesake of itself; two
    // others now bear it.
    OpenStored(ann);
    WithDialogs([&] { FEditor->btnSaveClick(); }, {[&](QDialog* ADialog) {
                    tip = Find<QLabel>(ADialog, "lblTip")->text();
                    ADialog->reject(); // closing the window stops like Cancel
                }});
    EXPECT_TRUE(tip.startsWith(U("There have been 1 contact(s)")));
    EXPECT_FALSE(Saved());

    // With the option off no reminder is shown.
    FNamesakeOption = false;
    openNamedAnn();
    WithDialogs([&] { FEditor->btnSaveClick(); }, {});
    EXPECT_TRUE(Saved());
    EXPECT_EQ(FModel->GetContactNameByID(FNew->FContactID), U("Ann"));
}

TEST_F(ContactEditor, AbandonedSaveKeepsTheRecordAndARefilledRowItsItem) {
    Add({{tName, U("Twin")}});
    const int id = Add({{tName, U("Twin")}, {tNickName, U("T")}});
    OpenStored(id);
    SetRow("NickName", QString());
    WithDialogs([&] { FEditor->btnSaveClick(); }, {[](QDialog* ADialog) { Click(ADialog, "btnCancel"); }});
    EXPECT_FALSE(Saved());
    // Nothing was stored, and the record in memory still shows what is stored.
    EXPECT_EQ(TContactDBModel::GetContactFieldValue(*FEdited, U("NickName")), U("T"));
    SetRow("NickName", U("T2"));
    WithDialogs([&] { FEditor->btnSaveClick(); }, {[](QDialog* ADialog) { Click(ADialog, "btnContinue"); }});
    ASSERT_TRUE(Saved());
    EXPECT_EQ(Stored(id, "NickName"), QStringList{U("T2")});
}

TEST_F(ContactEditor, ContactDeletedMeanwhile) {
    const int id = Add({{tName, U("Gone")}, {tCellPhone, U("1")}});
    OpenStored(id);
    ASSERT_TRUE(FModel->DelContacts({id}));
    SetRow("Phone", U("2"));
    FEditor->btnSaveClick();
    EXPECT_FALSE(Saved());
    EXPECT_EQ(FDialogs->Texts(TShownKind::skError), QStringList{U("The contact \"Gone\" may not exist!")});
    EXPECT_EQ(ItemCount(id), 0);
    EXPECT_EQ(TContactDBModel::GetContactFieldValue(*FEdited, U("Phone")), U("1"));
}

TEST_F(ContactEditor, NewContactPreChecksTheSelectedTagAndStoresTheChecked) {
    AddTag(U("Family"));
    AddTag(U("Work"));
    FSelectedTag = U("Work");
    OpenNew();
    EXPECT_EQ(FEditor->windowTitle(), U("Add Contact"));
    EXPECT_EQ(CheckedTagsText(FEditor->UserTagsTree()), U("[Work]"));
    NodeByTag(FEditor->UserTagsTree(), U("Family"))->setCheckState(0, Qt::Checked);
    SetRow("Name", U("Tagged"));
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(StoredTags(FNew->FContactID), U("[Family][Work]"));
    EXPECT_EQ(FNew->FContactTags, U("[Family][Work]"));
    // Editing shows the contact's own tags, whatever is selected in the main tree.
    FSelectedTag = U("Family");
    OpenStored(AddTagged(U("Other"), U("[Work]")));
    EXPECT_EQ(CheckedTagsText(FEditor->UserTagsTree()), U("[Work]"));
}

TEST_F(ContactEditor, PhotoChosenStoredAndCleared) {
    const QString picture = WritePicture(FTemp.Path(), U("face.png"), 300, 200);
    OpenNew();
    SetRow("Name", U("Pic"));
    WithDialogs([&] { FEditor->btnContactPhotoClick(); }, {[&](QDialog* ADialog) {
                    auto* photo = qobject_cast<TfrmEditContactPhoto*>(ADialog);
                    ASSERT_NE(photo, nullptr);
                    ASSERT_TRUE(photo->LoadPhotoFile(picture));
                    Click(ADialog, "btnSave");
                }});
    EXPECT_TRUE(FEditor->FIsContactPhotoChanged);
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    const QString file = FModel->GenerateContactPhoto(FNew->FContactID);
    QImage stored(file);
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(stored.size(), QSize(75, 75));

    // Clear Photo: the default picture shows, and saving deletes the file.
    auto edited = std::move(FNew);
    FEdited = Load(edited->FContactID);
    FEditor->LoadContact(FEdited.get(), TContactStatus::csEdit);
    EXPECT_FALSE(FEditor->FContactPhoto.isNull());
    WithDialogs([&] { FEditor->btnContactPhotoClick(); },
                {[](QDialog* ADialog) { Click(ADialog, "btnClearPhoto"); }});
    EXPECT_TRUE(FEditor->FIsContactPhotoClear);
    FEditor->setResult(0);
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    EXPECT_FALSE(QFile::exists(file));
    // Preparing again forgets both choices.
    FEditor->LoadContact(FEdited.get(), TContactStatus::csEdit);
    EXPECT_FALSE(FEditor->FIsContactPhotoClear);
    EXPECT_FALSE(FEditor->FIsContactPhotoChanged);
}

TEST_F(ContactEditor, EditOfAnUploadedContactQueuesAnUpdate) {
    const int id = Add({{tName, U("Up")}});
    FModel->SQLiteDB().Exec(U("UPDATE AB_Contacts SET NimbraContactID = 777 WHERE ContactID = ?"), {id});
    OpenStored(id);
    SetRow("NickName", U("U"));
    FEditor->btnSaveClick();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(Jobs(1, 777), 1);
    EXPECT_EQ(Jobs(0, id), 0);
}

TEST_F(ContactEditor, LooksInEnglishAndChinese) {
    const int id = Add({{tName, U("Ann")},
                        {tCellPhone, U("13800001111")},
                        {tHomeEmail, U("ann@example.org")},
                        {tHomeEmail + 1, U("ann@work.example")},
                        {tCompany, U("Acme")},
                        {tBirthday, U("1990-4-5")}});
    AddTag(U("Work"));
    for (const char* lang : {"en", "zh"}) {
        FixedTexts().SetLanguage(QString::fromLatin1(lang));
        OpenStored(id);
        FEditor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FEditor.get()));
        const QImage shot = FEditor->grab().toImage();
        EXPECT_EQ(shot.size(), QSize(750, 550));
        if (!ShotsDir().isEmpty()) {
            EXPECT_TRUE(
                shot.save(ShotsDir() + U("/contact_editor_") + QString::fromLatin1(lang) + U(".png")));
        }
        FEditor->hide();
        TfrmNamesakeRemind remind(*FModel);
        remind.UpdateFormUI(U("Ann"), {id});
        remind.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&remind));
        EXPECT_FALSE(Find<QPlainTextEdit>(&remind, "mmNamesakeContacts")->toPlainText().isEmpty());
        if (!ShotsDir().isEmpty()) {
            EXPECT_TRUE(
                remind.grab().save(ShotsDir() + U("/namesake_") + QString::fromLatin1(lang) + U(".png")));
        }
    }
    // The same rows in Chinese: the labels and type names are translated.
    EXPECT_EQ(RowOf("Phone")->FieldName->text(), U("电话"));
    EXPECT_EQ(FEditor->windowTitle(), U("编辑联系人"));
}

} // namespace
