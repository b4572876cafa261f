// The local user manager's rules without a window.
#include "AppFolders.h"
#include "KorvantaCommon.h"
#include "LocalPassword.h"
#include "LocalUserRules.h"
#include "TestSupport.h"

#include <QFileInfo>

namespace {

TEST(LocalUserRules, GridTextsAndTheProtectedAccount) {
    EXPECT_EQ(GetIsLockDisplay(0), QStringLiteral("No"));
    EXPECT_EQ(GetIsLockDisplay(1), QStringLiteral("Yes"));
    // Values other than 0 and 1 show as an empty cell rather than as a guess.
    EXPECT_EQ(GetIsLockDisplay(2), QString());
    EXPECT_EQ(GetIsLockDisplay(-1), QString());
    struct TCase {
        const char* Name;
        bool Admin;
    };
    // Only letter case is ignored. The whole name has to match and is not trimmed, so " admin" and
    // "adm" are ordinary accounts.
    for (const TCase& c :
         {TCase{"admin", true}, TCase{"ADMIN", true}, TCase{"aDmIn", true}, TCase{" admin", false},
          TCase{"admin2", false}, TCase{"adm", false}, TCase{"", false}})
        EXPECT_EQ(IsAdminAccount(QString::fromLatin1(c.Name)), c.Admin) << c.Name;
}

// The checks of "Save" in order: the account first, then the two password
// fields, which may both stay empty.
TEST(LocalUserRules, InputChecksInOrder) {
    using E = TLocalUserInputError;
    struct TCase {
        const char* Account;
        const char* Password;
        const char* Confirm;
        E Expected;
    };
    // An account of blanks alone counts as empty, and that result comes before a password
    // mismatch: " \t " with "a" and "b" gives lieAccountEmpty. Blanks around a real name are
    // accepted.
    for (const TCase& c : {
             TCase{"", "a", "a", E::lieAccountEmpty},
             TCase{" \t ", "a", "b", E::lieAccountEmpty}, // the account is checked first
             TCase{"bob", "a", "b", E::liePasswordMismatch},
             TCase{"bob", "", "a", E::liePasswordMismatch},
             TCase{"bob", "a", "", E::liePasswordMismatch},
             TCase{"bob", "a", "A", E::liePasswordMismatch}, // case counts
             TCase{"bob", "", "", E::lieNone},
             TCase{"bob", "pw", "pw", E::lieNone},
             TCase{" bob ", "pw", "pw", E::lieNone},
         }) {
        EXPECT_EQ(CheckLocalUserInput(QString::fromLatin1(c.Account), QString::fromLatin1(c.Password),
                                      QString::fromLatin1(c.Confirm)),
                  c.Expected)
            << c.Account << "/" << c.Password << "/" << c.Confirm;
    }
}

// The values are picked to differ from what the tests below pass in or expect after a reset: type
// 1 against 0, unlocked against locked, ID 7 and 12 logins against 0. A field that was wrongly
// kept or wrongly replaced therefore shows up.
TKtLocalUserDB StoredUser(const char* AName) {
    TKtLocalUserDB user;
    user.FID = 7;
    user.FName = QString::fromLatin1(AName);
    // An MD5 digest, so an edit that leaves the password alone must return this old form
    // unchanged, without hashing it again.
    user.FPassword = MD5Hex(QStringLiteral("old"));
    user.FType = 1;
    user.FIsLocked = 0;
    user.FCreateTime = TDateTime::FromDate(2024, 3, 5, 8, 9, 10);
    user.FLastLoginTime = TDateTime::FromDate(2025, 1, 2, 3, 4, 5);
    user.FLoginCount = 12;
    return user;
}

TEST(LocalUserRules, NewAccountGetsHashTypeLockAndNoLogins) {
    const TDateTime before = TDateTime::Now();
    // luAdd is given a filled record on purpose: ID 7 and 12 logins must not leak into the new
    // account. The edited flag is false, yet "pw" is still hashed, because the flag has no say
    // when adding.
    const TKtLocalUserDB user =
        BuildLocalUserForSave(TLocalUserStatus::luAdd, StoredUser("x"), QStringLiteral("ann"),
                              QStringLiteral("pw"), false, 0, true);
    EXPECT_EQ(user.FID, 0);
    EXPECT_EQ(user.FName, QStringLiteral("ann"));
    EXPECT_EQ(CheckLocalPassword(user.FPassword, QStringLiteral("pw")), TLocalPasswordMatch::lpmRight);
    EXPECT_EQ(user.FType, 0);
    EXPECT_EQ(user.FIsLocked, 1);
    EXPECT_EQ(user.FLoginCount, 0);
    // The creation time is taken during the call, so it can't be earlier than the time read before
    // it; the stored 2024 date would fail here.
    EXPECT_GE(user.FCreateTime.Value, before.Value);
    // An empty password is stored as the hash of the empty text.
    EXPECT_EQ(CheckLocalPassword(BuildLocalUserForSave(TLocalUserStatus::luAdd, {}, QStringLiteral("b"),
                                                       QString(), false, 1, false)
                                     .FPassword,
                                 QString()),
              TLocalPasswordMatch::lpmRight);
}

// Editing: the stored digest stays unless the password fields were edited;
// "admin" in any letter case keeps its name, type and lock.
TEST(LocalUserRules, EditKeepsWhatWasNotChangedAndProtectsAdmin) {
    struct TCase {
        const char* Stored;
        bool PasswordEdited;
        const char* Password;
        bool Protected;
    };
    // In the first row "typed" must be ignored because the fields were not edited. In the third an
    // edited but empty password replaces the old one with the hash of the empty text.
    for (const TCase& c : {TCase{"bob", false, "typed", false}, TCase{"bob", true, "new", false},
                           TCase{"bob", true, "", false}, TCase{"admin", true, "new", true},
                           TCase{"Admin", false, "", true}}) {
        // Names the row in each failure message, since the checks below are shared by all rows.
        SCOPED_TRACE(std::string(c.Stored) + (c.PasswordEdited ? " edited" : ""));
        const TKtLocalUserDB stored = StoredUser(c.Stored);
        const TKtLocalUserDB user =
            BuildLocalUserForSave(TLocalUserStatus::luEdit, stored, QStringLiteral("renamed"),
                                  QString::fromLatin1(c.Password), c.PasswordEdited, 0, true);
        EXPECT_EQ(user.FID, stored.FID);
        if (c.PasswordEdited)
            EXPECT_EQ(CheckLocalPassword(user.FPassword, QString::fromLatin1(c.Password)),
                      TLocalPasswordMatch::lpmRight);
        else
            EXPECT_EQ(user.FPassword, stored.FPassword);
        // A protected account keeps its name as stored, letter case included: "Admin" stays
        // "Admin" and becomes neither "renamed" nor "admin".
        EXPECT_EQ(user.FName, c.Protected ? stored.FName : QStringLiteral("renamed"));
        // The call asks for type 0 and a lock, so a protected account shows its stored 1 and 0,
        // and other accounts show 0 and 1.
        EXPECT_EQ(user.FType, c.Protected ? 1 : 0);
        EXPECT_EQ(user.FIsLocked, c.Protected ? 0 : 1);
        EXPECT_EQ(user.FCreateTime.Value, stored.FCreateTime.Value);
        EXPECT_EQ(user.FLastLoginTime.Value, stored.FLastLoginTime.Value);
        EXPECT_EQ(user.FLoginCount, 12);
    }
}

class LocalUserDataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The program folder is a setting shared by the whole process, so the old one is kept here
        // and put back in TearDown for the tests that follow.
        FOldAppPath = AppPath();
        // The closing slash is needed, because names such as "userdata" are appended to AppPath()
        // directly.
        SetAppPath(FTemp.Path() + QStringLiteral("app/"));
    }
    void TearDown() override { SetAppPath(FOldAppPath); }
    void MakeFile(const QString& AFile) {
        // A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(AFile).path()));
        QFile f(AFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    TTempFolder FTemp;
    QString FOldAppPath;
};

TEST_F(LocalUserDataFolder, RemovesTheAccountsFolderOnly) {
    MakeFile(GetUserDataPath(3) + QStringLiteral("photos/a.png"));
    MakeFile(GetUserContactDBFile(3));
    MakeFile(GetUserContactDBFile(4));
    // ID 0 gets a real folder, so the later call with 0 has something to lose if the lower limit
    // on IDs is not kept.
    MakeFile(GetUserDataPath(0) + QStringLiteral("keep"));
    DeleteLocalUserDataFolder(3);
    EXPECT_FALSE(QFileInfo::exists(GetUserDataPath(3)));
    EXPECT_TRUE(QFileInfo::exists(GetUserContactDBFile(4)));
    // IDs below 1 and accounts without a folder do nothing.
    for (int id : {0, -1, 99})
        DeleteLocalUserDataFolder(id);
    EXPECT_TRUE(QFileInfo::exists(GetUserDataPath(0) + QStringLiteral("keep")));
    EXPECT_TRUE(QFileInfo::exists(GetUserContactDBFile(4)));
}

TEST_F(LocalUserDataFolder, LinkIsRemovedAsALink) {
    const QString outside = FTemp.Path() + QStringLiteral("elsewhere/");
    MakeFile(outside + QStringLiteral("precious.txt"));
    // QFile::link does not create parent folders, so userdata has to exist first.
    ASSERT_TRUE(QDir().mkpath(AppPath() + QStringLiteral("userdata")));
    QString link = GetUserDataPath(5);
    // Without its closing slash the path names the link itself; with it, the path would lead
    // through to the target folder.
    link.chop(1);
    ASSERT_TRUE(QFile::link(outside, link));
    DeleteLocalUserDataFolder(5);
    // Both checks are needed: QFileInfo::exists follows links and is also false for a link whose
    // target is gone, while isSymLink looks at the link itself.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(link));
    // Deleting through the link would have emptied the outside folder, so this file proves that
    // only the link went.
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("precious.txt")));
    // A dangling link goes too.
    ASSERT_TRUE(QFile::link(FTemp.Path() + QStringLiteral("gone"), link));
    DeleteLocalUserDataFolder(5);
    // The target "gone" was never created, so an existence check would pass even with the link
    // still there; only isSymLink can tell.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

} // namespace
