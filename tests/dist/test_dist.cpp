/*
 * Checks the built program folder and the set-up tool from the outside. Two tests look at the
 * files below DistDir(), with the program list and expected version fixed at compile time by
 * macros. The last one runs the KT_DATAGEN program as a child process on a database in a temporary
 * folder, then opens the same file through TLocalUserDBModel to see what the tool wrote.
 */
#include "KorvantaCommon.h"
#include "LocalUserDBModel.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QProcess>

TEST(ProgramFolder, HoldsTheShippedData) {
    // QFileInfo gives size 0 for a missing file, so one check catches both an absent and an empty
    // file.
    for (const char* file :
         {"appdata/ktContacts.db", "appdata/ktContactFields.script", "plugin/ktMobile_zh_CN.db"})
        EXPECT_TRUE(QFileInfo(DistDir() + QLatin1String(file)).size() > 0) << file;
    // The pictures are drawn only when the window programs are built.
    if (KT_WITH_WINDOWS) {
        for (const char* file : {"images/default-photo.png", "images/AddContact.png", "images/Help.png"})
            EXPECT_TRUE(QFileInfo(DistDir() + QLatin1String(file)).size() > 0) << file;
    }
}

TEST(ProgramFolder, EveryProgramCarriesTheProjectVersion) {
    // Empty parts are skipped, so a trailing comma cannot add a nameless program that would
    // resolve to the folder itself.
    const QStringList programs = QStringLiteral(KT_DIST_PROGRAMS).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& program : programs) {
        TFileVersionInfo info;
        GetFileVersionInfo(DistDir() + program, info);
        EXPECT_EQ(info.fFileVersion, QStringLiteral(KT_PROJECT_VERSION)) << program.toStdString();
        EXPECT_EQ(info.fInternalName, program);
        EXPECT_FALSE(info.fFileDescription.isEmpty()) << program.toStdString();
    }
}

// A lost admin password is set anew (and the account unlocked) by the
// set-up tool; only "admin" changes.
TEST(SetUpTool, ResetsTheAdminPassword) {
    TTempFolder temp;
    const QString db = temp.File(QStringLiteral("ktSys.db"));
    // Closing the write channel sends end of input after the password, so a tool that reads to the
    // end does not wait for more. A run over 30 seconds is recorded as a failure.
    auto run = [&](const QStringList& AArgs, const QByteArray& AInput) {
        QProcess p;
        p.start(QStringLiteral(KT_DATAGEN), AArgs);
        p.write(AInput);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(30000));
        return p.exitCode();
    };
    EXPECT_NE(run({QStringLiteral("reset-admin"), db}, "new\n"), 0); // no database yet
    ASSERT_EQ(run({QStringLiteral("sysdb"), db}, "old\n"), 0);
    {
        // The block destroys this store before the tool works on the same file again.
        TLocalUserDBModel store(db);
        TKtLocalUserList users;
        ASSERT_TRUE(store.ListLocalUsers(users));
        ASSERT_EQ(users.size(), 1u);
        EXPECT_TRUE(users[0]->FPassword.startsWith(QStringLiteral("$argon2id$")));
        // Locked here so that the login with "new" further down also shows that the reset unlocks
        // the account.
        users[0]->FIsLocked = 1;
        ASSERT_TRUE(store.EditLocalUser(*users[0]));
    }
    EXPECT_NE(run({QStringLiteral("reset-admin"), db}, "\n"), 0); // an empty password is refused
    ASSERT_EQ(run({QStringLiteral("reset-admin"), db}, "new\n"), 0);
    TLocalUserDBModel store(db);
    TKtLoginUserInfo user;
    QString msg;
    EXPECT_FALSE(store.LoginValidate(QStringLiteral("admin"), QStringLiteral("old"), user, msg));
    EXPECT_TRUE(store.LoginValidate(QStringLiteral("admin"), QStringLiteral("new"), user, msg))
        << msg.toStdString();
    // The tool stores the password hashed, never as a bare digest.
    TKtLocalUserList users;
    ASSERT_TRUE(store.ListLocalUsers(users));
    EXPECT_TRUE(users[0]->FPassword.startsWith(QStringLiteral("$argon2id$")))
        << users[0]->FPassword.toStdString();
}
