// Merging duplicates on a real contact database: the merged contact holds
// every distinct item once, the others go to the trash with their jobs, and
// undo gives back every contact exactly, with the jobs that carry it to the
// service.
#include "ContactMerge.h"
#include "ContactsFixture.h"

#include <QFile>

using ContactMergeTest = TContactsFixture;

namespace {

// The header of a PNG of the given size (all the merge reads of it).
QByteArray PngOfSize(quint32 AWidth, quint32 AHeight) {
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (quint32 v : {AWidth, AHeight})
        for (int shift = 24; shift >= 0; shift -= 8)
            png.append(char((v >> shift) & 0xff));
    return png + QByteArray("rest of the picture");
}

QStringList Contents(const std::vector<TContactVersionItem>& AItems) {
    QStringList list;
    for (const TContactVersionItem& item : AItems)
        list.append(QString::number(item.FieldTypeID) + QLatin1Char('=') + item.Content);
    return list;
}

} // namespace

TEST_F(ContactMergeTest, MergeUnitesItemsAndUndoGivesBackEveryContactExactly) {
    TContactDBModel& db = OpenUser(1);
    const int ann = Add({{tName, QStringLiteral("Ann Lee")},
                         {tCellPhone, QStringLiteral("13800138000")},
                         {tHomeEmail, QStringLiteral("ann@example.com")},
                         {tNote, QStringLiteral("met at the fair")}});
    const int ann2 = Add({{tName, QStringLiteral("ann lee")},
                          {tWorkPhone, QStringLiteral("+86 138-0013-8000")},
                          {tHomeEmail, QStringLiteral("ANN@example.com")},
                          {tHomeEmail, QStringLiteral("lee@work.example")},
                          {tBirthday, QStringLiteral("1990-05-06")},
                          {tNote, QStringLiteral("second note")},
                          {tCompany, QStringLiteral("Acme")}});
    ASSERT_TRUE(db.UpdateContactTags(ann, QStringLiteral("[Friends]")));
    ASSERT_TRUE(db.UpdateContactTags(ann2, QStringLiteral("[Work][Friends]")));
    WriteFile(db.GenerateContactPhoto(ann), PngOfSize(40, 40));
    WriteFile(db.GenerateContactPhoto(ann2), PngOfSize(300, 200));
    // The service knows the second one; the first waits for its add job.
    db.SQLiteDB().Exec(QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = 900 WHERE ContactID = ?"),
                       {ann2});
    ASSERT_TRUE(db.AddContactToNimbraQueue(ndtAdd, ann));
    const TState annBefore = StateOf(db, ann);
    const TState ann2Before = StateOf(db, ann2);

    std::vector<TMergeSource> sources;
    ASSERT_TRUE(ReadMergeSources(db, {ann, ann2}, sources));
    const int survivor = ProposeSurvivor(sources);
    EXPECT_EQ(survivor, ann2); // more items
    EXPECT_EQ(ProposePhoto(sources, survivor), ann2);
    std::vector<TMergeRow> rows = ProposeMergeRows(sources, survivor);
    // The person keeps the first contact's note instead of the survivor's.
    for (TMergeRow& row : rows)
        if (row.Item.FieldID == cfiNote)
            row.Kept = row.Item.Content == QStringLiteral("met at the fair");
    const TContactMergePlan plan = PlanContactMerge(sources, rows, survivor, ann);
    TContactUndoStep step;
    QString error;
    ASSERT_TRUE(MergeContacts(db, plan, sources, step, error)) << error.toStdString();

    // One contact, each distinct item once, in the survivor's form.
    EXPECT_EQ(db.GetAllContactsCount(), 1);
    const TState merged = StateOf(db, ann2);
    EXPECT_EQ(Contents(merged.Items),
              (QStringList{QStringLiteral("1=ann lee"), QStringLiteral("6=+86 138-0013-8000"),
                           QStringLiteral("10=ANN@example.com"), QStringLiteral("10=lee@work.example"),
                           QStringLiteral("22=1990-05-06"), QStringLiteral("24=Acme"),
                           QStringLiteral("31=met at the fair")}));
    EXPECT_EQ(merged.Tags, QStringLiteral("[Work][Friends]"));
    EXPECT_EQ(merged.Photo, annBefore.Photo); // the photo the person chose
    // The merged one is updated on the service, the other one's add job is
    // gone with it (the service never knew it).
    EXPECT_EQ(Jobs(db), (TJobs{{ndtUpdate, 900}}));
    // What was not kept is in the history: the survivor's note in its
    // version, the other contact whole in the trash.
    std::vector<TContactVersion> versions;
    ASSERT_TRUE(db.ListContactVersions(ann2, versions));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].Cause, KtHistoryCause::Merged);
    EXPECT_TRUE(Contents(versions[0].Items).contains(QStringLiteral("31=second note")));
    std::vector<TTrashEntry> trash;
    ASSERT_TRUE(db.ListTrash(trash));
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].ContactID, ann);
    EXPECT_EQ(trash[0].Cause, KtHistoryCause::Merged);

    bool ok = false;
    const TContactUndoStep redo = RevertContactChanges(db, step, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(db.GetAllContactsCount(), 2);
    EXPECT_EQ(StateOf(db, ann), annBefore);
    EXPECT_EQ(StateOf(db, ann2), ann2Before);
    // The first comes back as a new local contact, the second's previous
    // state goes up again.
    EXPECT_EQ(Jobs(db), (TJobs{{ndtUpdate, 900}, {ndtAdd, ann}}));
    EXPECT_EQ(db.GetTrashCount(), 0);

    // Redo merges again.
    RevertContactChanges(db, redo, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(db.GetAllContactsCount(), 1);
    EXPECT_EQ(StateOf(db, ann2), merged);
}

// A contact that is gone by the time the merge runs changes nothing.
TEST_F(ContactMergeTest, AVanishedSurvivorChangesNothing) {
    TContactDBModel& db = OpenUser(1);
    const int a = Add({{tName, QStringLiteral("A")}, {tCellPhone, QStringLiteral("13800000001")}});
    const int b = Add({{tName, QStringLiteral("A")}, {tCellPhone, QStringLiteral("13800000001")}});
    std::vector<TMergeSource> sources;
    ASSERT_TRUE(ReadMergeSources(db, {a, b}, sources));
    const TContactMergePlan plan = PlanContactMerge(sources, ProposeMergeRows(sources, a), a, 0);
    ASSERT_TRUE(db.DeleteContacts({a}));
    TContactUndoStep step;
    QString error;
    EXPECT_FALSE(MergeContacts(db, plan, sources, step, error));
    EXPECT_TRUE(step.Empty());
    EXPECT_EQ(db.GetAllContactsCount(), 1);
    EXPECT_EQ(ItemCount(b), 2);
}

TEST(ContactMergeRules, TagTextsAreUnitedOnce) {
    EXPECT_EQ(
        UniteTagTexts({QStringLiteral("[a][b]"), QString(), QStringLiteral("[b][c]"), QStringLiteral("[a]")}),
        QStringLiteral("[a][b][c]"));
}
