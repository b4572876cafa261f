// The local account store on real ktSys.db files.
#include "KorvantaCommon.h"
#include "LocalPassword.h"
#include "LocalUserDBModel.h"
#include "SysDBSchema.h"
#include "TestSupport.h"

#include <QFileInfo>

namespace {

// The digest of the cloud protocol, and what the Password column of local
// accounts held before it kept hashes.
QString Digest(const char* APassword) {
    return MD5Hex(QString::fromUtf8(APassword));
}

QString U(const char* AText) {
    return QString::fromUtf8(AText);
}

class LocalUserStore : public ::testing::Test {
protected:
    void SetUp() override {
        FFile = FTemp.File(QStringLiteral("ktSys.db"));
        CreateSysDB(FFile, U("admin-pw"));
        FStore = std::make_unique<TLocalUserDBModel>(FFile);
    }

    // AStored is the Password column as written (a hash unless a test
    // plants an old digest).
    int AddUser(const QString& AName, const char* APassword, int AType = 1, int ALocked = 0,
                const QString& AStored = {}) {
        TKtLocalUserDB user;
        user.FName = AName;
        user.FPassword = AStored.isEmpty() ? HashLocalPassword(U(APassword)) : AStored;
        user.FType = AType;
        user.FIsLocked = ALocked;
        user.FCreateTime = TDateTime::FromDate(2024, 3, 5, 8, 9, 10);
        EXPECT_TRUE(FStore->AddLocalUser(user)) << AName.toStdString();
        return user.FID;
    }

    // One account row read straight from the file.
    std::unique_ptr<TKtLocalUserDB> Row(int AID) {
        TKtLocalUserList all;
        FStore->ListLocalUsers(all);
        for (auto& u : all)
            if (u->FID == AID)
                return std::move(u);
        return nullptr;
    }

    QString StoredPassword(int AID) {
        TSQLiteQuery q(FStore->SQLiteDB(), QStringLiteral("SELECT Password FROM Sys_LocalUsers WHERE ID = ?"),
                       {AID});
        return q.Next() ? q.Text(0) : QString();
    }

    bool SignIn(const QString& AName, const QString& APassword) {
        TKtLoginUserInfo info;
        QString msg;
        return FStore->LoginValidate(AName, APassword, info, msg);
    }

    int Count(const QString& ASQL, const QVariantList& AParams = {}) {
        TSQLiteQuery q(FStore->SQLiteDB(), ASQL, AParams);
        return q.Next() ? int(q.Int(0)) : -1;
    }

    TTempFolder FTemp;
    QString FFile;
    std::unique_ptr<TLocalUserDBModel> FStore;
};

TEST_F(LocalUserStore, FailedSignInsLeaveTheCountersAlone) {
    const int bob = AddUser(QStringLiteral("bob"), "bob-pw");
    const int carl = AddUser(QStringLiteral("carl"), "carl-pw", 1, 1);
    const auto bobBefore = Row(bob);
    const auto carlBefore = Row(carl);

    struct Case {
        const char* Account;
        QString Password;
        const char* Msg;
        bool Filled;
    };
    const Case cases[] = {
        {"nobody", U("bob-pw"), "Local account does not exist!", false},
        {"bob", U("wrong"), "Local account password is incorrect!", false},
        {"bob", U("BOB-PW"), "Local account password is incorrect!", false},
        // Whoever copied the file cannot sign in with what it holds.
        {"bob", bobBefore->FPassword, "Local account password is incorrect!", false},
        {"bob", Digest("bob-pw"), "Local account password is incorrect!", false},
        {"carl", U("carl-pw"), "The account has been locked! Please contact the administrator!", true},
    };
    for (const Case& c : cases) {
        TKtLoginUserInfo info;
        info.FName = QStringLiteral("untouched");
        QString msg = QStringLiteral("stale");
        EXPECT_FALSE(FStore->LoginValidate(QString::fromUtf8(c.Account), c.Password, info, msg)) << c.Account;
        EXPECT_EQ(msg, QString::fromUtf8(c.Msg)) << c.Account;
        if (c.Filled) {
            EXPECT_EQ(info.FID, carl);
            EXPECT_EQ(info.FName, QStringLiteral("carl"));
            EXPECT_TRUE(info.FIsLocked);
        } else {
            EXPECT_EQ(info.FName, QStringLiteral("untouched")) << c.Account;
        }
    }
    for (const auto& [id, before] : {std::pair{bob, bobBefore.get()}, std::pair{carl, carlBefore.get()}}) {
        const auto after = Row(id);
        EXPECT_EQ(after->FLoginCount, before->FLoginCount);
        EXPECT_EQ(after->FLastLoginTime, before->FLastLoginTime);
    }
}

TEST_F(LocalUserStore, SuccessfulSignInReturnsTheOldCountersAndCountsOnce) {
    const int bob = AddUser(QStringLiteral("bob"), "bob-pw");
    for (int round = 0; round < 2; ++round) {
        TKtLoginUserInfo info;
        QString msg;
        ASSERT_TRUE(FStore->LoginValidate(QStringLiteral("bob"), U("bob-pw"), info, msg));
        EXPECT_EQ(msg, QStringLiteral("Login successfully!"));
        EXPECT_EQ(info.FID, bob);
        EXPECT_EQ(info.FType, 1);
        EXPECT_FALSE(info.FIsLocked);
        EXPECT_EQ(info.FLoginCount, round); // as before this sign-in
        if (round == 0) {
            EXPECT_TRUE(info.FLastLoginTime.IsZero());
        }
        EXPECT_EQ(info.FCreateTime, TDateTime::FromDate(2024, 3, 5, 8, 9, 10));
    }
    const auto row = Row(bob);
    EXPECT_EQ(row->FLoginCount, 2);
    // Written in the program-wide text form and read back to the second.
    EXPECT_LE(std::abs(row->FLastLoginTime.ToQDateTime().secsTo(QDateTime::currentDateTime())), 5);
    TSQLiteQuery q(FStore->SQLiteDB(),
                   QStringLiteral("SELECT LastLoginTime FROM Sys_LocalUsers WHERE ID = ?"), {bob});
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Text(0), FormatDateTimeText(row->FLastLoginTime));
}

TEST_F(LocalUserStore, NamesAreOneAccountInAnyLetterCase) {
    TKtLoginUserInfo info;
    QString msg;
    EXPECT_TRUE(FStore->LoginValidate(QStringLiteral("ADMIN"), U("admin-pw"), info, msg));
    EXPECT_EQ(info.FName, QStringLiteral("admin"));
    EXPECT_EQ(Count(QStringLiteral("SELECT LoginCount FROM Sys_LocalUsers WHERE ID = 1")), 1);

    // A second "Admin" is refused and does not take over admin's ID.
    TKtLocalUserDB clash;
    clash.FName = QStringLiteral("Admin");
    clash.FPassword = HashLocalPassword(U("x"));
    EXPECT_FALSE(FStore->AddLocalUser(clash));
    EXPECT_EQ(clash.FID, 0);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM Sys_LocalUsers")), 1);
    EXPECT_EQ(FStore->GetLocalUserIDByName(QStringLiteral("aDmIn")), 1);
}

TEST_F(LocalUserStore, AddListEditAndDeleteKeepEveryValue) {
    // Quotes and SQL text in values are stored as they are.
    const QString odd = QStringLiteral("o'neil\"; DROP TABLE Sys_LocalUsers; --");
    const int id = AddUser(odd, "pw", 0, 1);
    ASSERT_GT(id, 1);
    TKtLocalUserList all;
    ASSERT_TRUE(FStore->ListLocalUsers(all));
    ASSERT_EQ(all.size(), 2u);
    const TKtLocalUserDB& u = *all[1];
    EXPECT_EQ(u.FID, id);
    EXPECT_EQ(u.FName, odd);
    EXPECT_EQ(CheckLocalPassword(u.FPassword, U("pw")), TLocalPasswordMatch::lpmRight);
    EXPECT_EQ(u.FType, 0); // mapped through the UserType alias
    EXPECT_EQ(u.FIsLocked, 1);
    EXPECT_EQ(u.FCreateTime, TDateTime::FromDate(2024, 3, 5, 8, 9, 10));
    EXPECT_TRUE(u.FLastLoginTime.IsZero());

    TKtLocalUserDB edited = u;
    edited.FName = QStringLiteral("dora");
    edited.FPassword = HashLocalPassword(U("new"));
    edited.FType = 1;
    edited.FIsLocked = 0;
    edited.FLoginCount = 99; // not written by an edit
    ASSERT_TRUE(FStore->EditLocalUser(edited));
    const auto row = Row(id);
    EXPECT_EQ(row->FName, QStringLiteral("dora"));
    EXPECT_EQ(row->FPassword, edited.FPassword);
    EXPECT_EQ(row->FType, 1);
    EXPECT_EQ(row->FIsLocked, 0);
    EXPECT_EQ(row->FLoginCount, 0);

    // Renaming onto another account's name fails; so does adding an
    // account with an empty password value (what a failed hash gives).
    edited.FName = QStringLiteral("ADMIN");
    EXPECT_FALSE(FStore->EditLocalUser(edited));
    TKtLocalUserDB blank;
    blank.FName = QStringLiteral("erin");
    EXPECT_FALSE(FStore->AddLocalUser(blank));
    EXPECT_EQ(FStore->GetLocalUserIDByName(QStringLiteral("erin")), 0);

    ASSERT_TRUE(FStore->BindingToLocalUser(QStringLiteral("dora@cloud"), id, Digest("c"), 0));
    ASSERT_TRUE(FStore->DelLocalUser(*row));
    EXPECT_EQ(Row(id), nullptr);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM Sys_CloudUsers WHERE LocalUserID = ?"), {id}), 0);
    // Its cloud account is no longer bound anywhere.
    EXPECT_FALSE(FStore->CheckCloudUserIsBinding(QStringLiteral("dora@cloud"), 0, 0));
    TKtLoginUserInfo info;
    EXPECT_FALSE(FStore->GetLocalUserInfo(QStringLiteral("dora@cloud"), info));
}

TEST_F(LocalUserStore, BindingLookups) {
    const int bob = AddUser(QStringLiteral("bob"), "b");
    const int carl = AddUser(QStringLiteral("carl"), "c");
    const int dora = AddUser(QStringLiteral("dora"), "d");
    ASSERT_TRUE(FStore->BindingToLocalUser(QStringLiteral("bob@cloud"), bob, Digest("cloud"), 0));

    EXPECT_TRUE(FStore->CheckCloudUserIsBinding(QStringLiteral("bob@cloud"), 0, 0)); // account and type alone
    EXPECT_TRUE(FStore->CheckCloudUserIsBinding(QStringLiteral("bob@cloud"), bob, 0));
    EXPECT_FALSE(FStore->CheckCloudUserIsBinding(QStringLiteral("bob@cloud"), carl, 0));
    EXPECT_FALSE(FStore->CheckCloudUserIsBinding(QStringLiteral("bob@cloud"), 0, 1)); // other cloud
    EXPECT_FALSE(FStore->CheckCloudUserIsBinding(QStringLiteral("BOB@cloud"), 0, 0)); // exact account
    EXPECT_TRUE(FStore->CheckLocalUserIsBinding(bob));
    EXPECT_FALSE(FStore->CheckLocalUserIsBinding(carl));
    EXPECT_EQ(FStore->GetCloudAccountByLocalUserID(bob), QStringLiteral("bob@cloud"));
    EXPECT_EQ(FStore->GetCloudAccountByLocalUserID(carl), QString());

    TKtLocalUserList list;
    ASSERT_TRUE(FStore->ListLocalUsersNoBinding(list, 0));
    std::vector<int> ids;
    for (const auto& u : list)
        ids.push_back(u->FID);
    EXPECT_EQ(ids, (std::vector<int>{1, carl, dora}));
    ASSERT_TRUE(FStore->ListLocalUsersNoBinding(list, bob)); // bound, still listed alone
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->FName, QStringLiteral("bob"));

    // Entering through the cloud account counts a sign-in of bob.
    TKtLoginUserInfo info;
    ASSERT_TRUE(FStore->GetLocalUserInfo(QStringLiteral("bob@cloud"), info));
    EXPECT_EQ(info.FID, bob);
    EXPECT_EQ(info.FLoginCount, 0);
    EXPECT_EQ(Row(bob)->FLoginCount, 1);
    TKtLoginUserInfo none;
    none.FID = -5;
    EXPECT_FALSE(FStore->GetLocalUserInfo(QStringLiteral("ghost@cloud"), none));
    EXPECT_EQ(none.FID, -5);

    // The cloud digest is a credential of the service: only its hash is kept.
    EXPECT_TRUE(FStore->UpdateCloudUserBinding(QStringLiteral("bob@cloud"), Digest("fresh")));
    {
        TSQLiteQuery q(FStore->SQLiteDB(),
                       QStringLiteral("SELECT Password FROM Sys_CloudUsers WHERE Account = ?"),
                       {QStringLiteral("bob@cloud")});
        ASSERT_TRUE(q.Next());
        EXPECT_EQ(CheckLocalPassword(q.Text(0), Digest("fresh")), TLocalPasswordMatch::lpmRight);
        EXPECT_FALSE(q.Next());
    }
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM Sys_CloudUsers WHERE Password LIKE '%' || ? || '%'"),
                    {Digest("fresh")}),
              0);
    EXPECT_TRUE(
        FStore->UpdateCloudUserBinding(QStringLiteral("ghost@cloud"), Digest("x"))); // no row: still true

    // A second binding of the same local account makes the one-row lookups fail.
    ASSERT_TRUE(FStore->BindingToLocalUser(QStringLiteral("bob2@cloud"), bob, Digest("c2"), 0));
    EXPECT_FALSE(FStore->CheckLocalUserIsBinding(bob));
    EXPECT_EQ(FStore->GetCloudAccountByLocalUserID(bob), QString());
    // One cloud account bound twice: no longer "exactly one"; the first wins on entry.
    ASSERT_TRUE(FStore->BindingToLocalUser(QStringLiteral("bob@cloud"), carl, Digest("c"), 0));
    EXPECT_FALSE(FStore->CheckCloudUserIsBinding(QStringLiteral("bob@cloud"), 0, 0));
    EXPECT_TRUE(FStore->CheckCloudUserIsBinding(QStringLiteral("bob@cloud"), carl, 0));

    EXPECT_TRUE(FStore->DelBindingToLocalUser(QStringLiteral("bob@cloud"), carl));
    EXPECT_TRUE(FStore->DelBindingToLocalUser(QStringLiteral("bob@cloud"), carl)); // nothing left: still true
    EXPECT_TRUE(FStore->CheckCloudUserIsBinding(QStringLiteral("bob@cloud"), 0, 0));
}

TEST_F(LocalUserStore, ChangePassword) {
    const int bob = AddUser(QStringLiteral("bob"), "old");
    const QString before = StoredPassword(bob);
    QString msg;
    EXPECT_FALSE(FStore->ChangeLocalUserPassword(QStringLiteral("bob"), U("wrong"), U("new"), msg));
    EXPECT_EQ(msg, QStringLiteral("Old password is incorrect!"));
    EXPECT_FALSE(FStore->ChangeLocalUserPassword(QStringLiteral("nobody"), U("old"), U("new"), msg));
    EXPECT_EQ(msg, QStringLiteral("Old password is incorrect!"));
    EXPECT_EQ(StoredPassword(bob), before);

    EXPECT_TRUE(FStore->ChangeLocalUserPassword(QStringLiteral("bob"), U("old"), U("新密码 new"), msg));
    EXPECT_EQ(msg, QStringLiteral("Change password successfully!"));
    EXPECT_TRUE(IsLocalPasswordHash(StoredPassword(bob)));
    EXPECT_TRUE(SignIn(QStringLiteral("bob"), U("新密码 new")));
    EXPECT_FALSE(SignIn(QStringLiteral("bob"), U("?? new")));
    EXPECT_FALSE(SignIn(QStringLiteral("bob"), U("old")));
}

// A database from before hashes: the column holds the MD5 digest, which
// digests every Chinese character as "?". The first sign-in that proves the
// password replaces it with a hash; from then on only the password itself
// fits.
TEST_F(LocalUserStore, OldDigestsSignInOnceAndAreRehashed) {
    const QString chinese = U("密码密码密码");
    const int li = AddUser(QStringLiteral("li"), "", 1, 0, MD5Hex(chinese));
    const int bob = AddUser(QStringLiteral("bob"), "", 1, 0, Digest("bob-pw"));

    EXPECT_FALSE(SignIn(QStringLiteral("li"), U("wrong")));
    EXPECT_EQ(StoredPassword(li), MD5Hex(chinese)); // a wrong password changes nothing
    ASSERT_TRUE(SignIn(QStringLiteral("li"), chinese));
    const QString hash = StoredPassword(li);
    EXPECT_TRUE(hash.startsWith(QStringLiteral("$argon2id$"))) << hash.toStdString();
    EXPECT_FALSE(SignIn(QStringLiteral("li"), U("??????")));
    EXPECT_FALSE(SignIn(QStringLiteral("li"), U("wrong")));
    EXPECT_TRUE(SignIn(QStringLiteral("li"), chinese));
    EXPECT_EQ(StoredPassword(li), hash); // a current hash is not rewritten

    // A locked account proves its password too: rehashed, still locked out.
    ASSERT_TRUE(
        FStore->ExeSQL({QStringLiteral("UPDATE Sys_LocalUsers SET IsLocked = 1 WHERE ID = ?"), {bob}}));
    EXPECT_FALSE(SignIn(QStringLiteral("bob"), U("bob-pw")));
    EXPECT_TRUE(IsLocalPasswordHash(StoredPassword(bob)));

    // The password change and the admin's first password go the same way.
    const int dora = AddUser(QStringLiteral("dora"), "", 1, 0, MD5Hex(chinese));
    QString msg;
    EXPECT_TRUE(FStore->ChangeLocalUserPassword(QStringLiteral("dora"), chinese, U("next"), msg));
    EXPECT_TRUE(IsLocalPasswordHash(StoredPassword(dora)));
    EXPECT_TRUE(IsLocalPasswordHash(StoredPassword(1)));
}

// The binding dialog's check: the entry as listed, the password as typed.
TEST_F(LocalUserStore, BindingCheckUsesTheSameVerification) {
    const QString chinese = U("密码密码密码");
    const int li = AddUser(QStringLiteral("li"), "", 1, 0, MD5Hex(chinese));
    TKtLocalUserList list;
    ASSERT_TRUE(FStore->ListLocalUsersNoBinding(list, li));
    ASSERT_EQ(list.size(), 1u);
    TKtLocalUserDB& entry = *list[0];
    EXPECT_FALSE(FStore->VerifyLocalUserPassword(entry, U("wrong")));
    ASSERT_TRUE(FStore->VerifyLocalUserPassword(entry, chinese));
    EXPECT_TRUE(IsLocalPasswordHash(StoredPassword(li)));
    EXPECT_EQ(entry.FPassword, StoredPassword(li)); // the listed entry follows
    EXPECT_FALSE(FStore->VerifyLocalUserPassword(entry, U("??????")));
}

TEST_F(LocalUserStore, WriteErrorsAreFalseAndReadErrorsReachTheCaller) {
    EXPECT_FALSE(FStore->ExeSQL({QStringLiteral("INSERT INTO NoSuchTable VALUES (?)"), {1}}));
    ASSERT_TRUE(FStore->ExeSQL({QStringLiteral("DROP TABLE Sys_CloudUsers"), {}}));
    EXPECT_FALSE(FStore->BindingToLocalUser(QStringLiteral("a"), 1, QString(), 0));
    TKtLocalUserDB admin;
    admin.FID = 1;
    EXPECT_FALSE(FStore->DelLocalUser(admin)); // the binding delete failed
    EXPECT_THROW(FStore->GetCloudAccountByLocalUserID(1), ESQLiteError);
}

TEST(LocalUserStoreFile, AMissingFileIsNeverCreated) {
    TTempFolder temp;
    const QString file = temp.File(QStringLiteral("ktSys.db"));
    EXPECT_THROW(TLocalUserDBModel{file}, ESQLiteError);
    EXPECT_FALSE(QFileInfo::exists(file));
}

// Without the unique name of the shipped schema, two rows may share a
// name; the one-row lookup then yields 0 and the add reports false.
TEST(LocalUserStoreFile, DuplicateNamesWithoutTheUniqueConstraint) {
    TTempFolder temp;
    const QString file = temp.File(QStringLiteral("ktSys.db"));
    {
        TSQLiteDatabase db(file, true);
        db.ExecScript(SysDBSchemaSQL().replace(QStringLiteral("UNIQUE COLLATE NOCASE"), QString()));
    }
    TLocalUserDBModel store(file);
    TKtLocalUserDB first;
    first.FName = QStringLiteral("eve");
    first.FPassword = Digest("pw");
    ASSERT_TRUE(store.AddLocalUser(first));
    TKtLocalUserDB second;
    second.FName = QStringLiteral("eve");
    second.FPassword = Digest("pw");
    EXPECT_FALSE(store.AddLocalUser(second));
    EXPECT_EQ(store.GetLocalUserIDByName(QStringLiteral("eve")), 0);
    TKtLocalUserList all;
    store.ListLocalUsers(all);
    EXPECT_EQ(all.size(), 2u);
}

} // namespace
