// Signed application lists against a real nimbra-server: keys made and lists
// signed by the server program's own commands, the upgrade program trusting
// only lists signed by a key of its program folder.
#include "UpgradeFixture.h"

#include "LangTable.h"
#include "UpgradeSignature.h"

#include <QProcess>

namespace {

// Runs the server program with the arguments; its standard output.
QByteArray RunServerCommand(const QStringList& AArgs, int* AExitCode = nullptr) {
    // With AExitCode the caller judges the exit code itself. Without it, a code other than 0 fails
    // the test and shows the program's error output.
    QProcess p;
    p.start(QString::fromUtf8(KT_DIST_DIR) + QStringLiteral("/nimbra-server"), AArgs);
    // This is EXPECT and not ASSERT because googletest's fatal assertions return without a value
    // and so do not compile in a function that returns one.
    EXPECT_TRUE(p.waitForFinished(20000));
    if (AExitCode)
        *AExitCode = p.exitCode();
    else
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

class SignedListTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureCoreApp();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on against a
        // server that did not start.
        ASSERT_FALSE(Server.Base().isEmpty());
        // View and Engine refer to each other: Engine receives View when it is constructed, and
        // the pointer back can only be set afterwards.
        View.Engine = &Engine;
        Engine.SetListSource(Server.Base(), QStringLiteral("en"));
        KeyA = MakeKey(QStringLiteral("a.key"));
        KeyB = MakeKey(QStringLiteral("b.key"));
    }
    // A key pair made by the server program; returns its public key.
    QByteArray MakeKey(const QString& AName) {
        const QByteArray pk =
            RunServerCommand({QStringLiteral("create-key"), KeyDir.filePath(AName)}).trimmed();
        // The key is read back from its file with the second command, which must print the same
        // public key as the creation did.
        EXPECT_EQ(RunServerCommand({QStringLiteral("public-key"), KeyDir.filePath(AName)}).trimmed(), pk);
        return pk;
    }
    // Signs every list in the served folder, not just one. It also rewrites the list itself,
    // counting its sequence up, so a test that needs the signed bytes must read the list after
    // this call.
    void Sign(const QString& AKeyName) {
        RunServerCommand({QStringLiteral("sign-lists"), KeyDir.filePath(AKeyName), Server.UpgradeDir()});
    }
    // Writes one key per line and replaces the former key file. From then on the engine demands a
    // signature; without the file it takes unsigned lists.
    void TrustKeys(const QList<QByteArray>& AKeys) {
        QByteArray text = "# publisher keys\n";
        for (const QByteArray& k : AKeys)
            text += k + "\n";
        ASSERT_TRUE(WriteAll(PublisherKeysFile(), text));
    }
    // Publishes a list with one application and no signature. Sign has to come after it, as a
    // signature covers the bytes of the list.
    void PublishOne() {
        PublishList(Server, QStringLiteral("ktUpgradeAppList.xml"),
                    {{.Name = QStringLiteral("ktTool"),
                      .Title = QStringLiteral("Tool"),
                      .Version = QStringLiteral("2.0"),
                      .Url = QStringLiteral("auto"),
                      .Package = TZipBuilder().Add("ktTool", "new tool").Bytes()}});
    }
    QString ListFile(const QString& AName) const { return Server.UpgradeDir() + QLatin1Char('/') + AName; }
    // Loads the list and, when it was taken, upgrades; true when the package arrived.
    bool LoadAndUpgrade() {
        // A refused list ends here, before Upgrade is called. The result otherwise rests on the
        // content of the installed file, not on what the engine reports.
        if (!Engine.DownloadAndLoadList(QStringLiteral("ktAllApp")))
            return false;
        EXPECT_EQ(Engine.Rows().size(), 1u);
        Engine.Upgrade();
        return ReadAll(Folder.File(QStringLiteral("ktTool"))) == "new tool";
    }

    QTemporaryDir KeyDir; // outside the program folder and the served folder
    TProgramFolder Folder;
    TUpgradeServer Server;
    TRecordingView View;
    // Must stay declared after View: members are constructed in the order of declaration, and
    // Engine takes View in its initializer.
    TUpgradeEngine Engine{View};
    QByteArray KeyA, KeyB;
};

} // namespace

TEST_F(SignedListTest, ListSignedByTheConfiguredKeyInstalls) {
    PublishOne();
    Sign(QStringLiteral("a.key"));
    EXPECT_TRUE(QFileInfo::exists(ListFile(QStringLiteral("ktUpgradeAppList.xml.sig"))));
    TrustKeys({KeyA});
    EXPECT_TRUE(LoadAndUpgrade()) << Engine.ListErrorText().toStdString();
    // ltVerified is reached only with a key file and a matching signature; the same list without a
    // key file ends as ltUnsigned.
    EXPECT_EQ(Engine.ListTrust(), TListTrust::ltVerified);
    // The signature file does not stay behind in the program folder.
    EXPECT_FALSE(QFileInfo::exists(Engine.UpgradeAppListFilename() + QStringLiteral(".sig")));
}

// Each of these installs nothing and says the list is not the publisher's.
TEST_F(SignedListTest, ListsNotSignedByAConfiguredKeyInstallNothing) {
    struct TCase {
        const char* What;
        // Runs after PublishOne, so each case starts from a fresh unsigned list and changes the
        // served folder from there.
        std::function<void()> Prepare;
        const char* Reason;
    };
    const std::vector<TCase> cases = {
        {"unsigned", [] {}, "no signature was published with it"},
        {"another key", [&] { Sign(QStringLiteral("b.key")); },
         "its signature does not match the list and the publisher's keys"},
        {"changed after signing",
         [&] {
             // The signature is genuine but belongs to the list with version 2.0. Should the text
             // to replace not be found, the list would stay valid and install, and the case would
             // fail visibly.
             Sign(QStringLiteral("a.key"));
             QByteArray xml = ReadAll(ListFile(QStringLiteral("ktUpgradeAppList.xml")));
             xml.replace("version=\"2.0\"", "version=\"2.1\"");
             ASSERT_TRUE(WriteAll(ListFile(QStringLiteral("ktUpgradeAppList.xml")), xml));
         },
         "its signature does not match the list and the publisher's keys"},
        {"signature of another list",
         [&] {
             Server.Publish(QStringLiteral("ktUpgradeAppList_zh.xml"),
                            "<ktUpgradeAppList><ktAppList/></ktUpgradeAppList>");
             // Signing gives the second list a signature of its own, made with the trusted key.
             // Put beside the first list, it must fail because it covers other bytes.
             Sign(QStringLiteral("a.key"));
             // QFile::copy does not overwrite, so the list's own signature has to go first.
             QFile::remove(ListFile(QStringLiteral("ktUpgradeAppList.xml.sig")));
             ASSERT_TRUE(QFile::copy(ListFile(QStringLiteral("ktUpgradeAppList_zh.xml.sig")),
                                     ListFile(QStringLiteral("ktUpgradeAppList.xml.sig"))));
         },
         "its signature does not match the list and the publisher's keys"},
        {"garbage signature",
         [&] { Server.Publish(QStringLiteral("ktUpgradeAppList.xml.sig"), "not a signature\n"); },
         "its signature does not match the list and the publisher's keys"},
    };
    TrustKeys({KeyA});
    for (const TCase& c : cases) {
        // Signatures and extra lists of the case before must not remain. The call removes the
        // folder itself too, so it is made again before publishing.
        QDir(Server.UpgradeDir()).removeRecursively();
        QDir().mkpath(Server.UpgradeDir());
        PublishOne();
        c.Prepare();
        View.Clear();
        EXPECT_FALSE(LoadAndUpgrade()) << c.What;
        EXPECT_TRUE(Engine.ListSignatureRefused()) << c.What;
        // ltNone marks a refused list, in contrast to ltUnsigned, which is a list that was taken
        // without a key file.
        EXPECT_EQ(Engine.ListTrust(), TListTrust::ltNone) << c.What;
        EXPECT_TRUE(Engine.Rows().empty()) << c.What;
        // Passing both values to one arg call fills %1 and %2 in a single step, so a percent sign
        // in the address cannot be mistaken for a placeholder.
        EXPECT_EQ(Engine.ListErrorText(),
                  QStringLiteral("The list of new versions from %1 is not signed by the publisher (%2). "
                                 "Nothing is installed.")
                      .arg(Engine.UpgradeAppListUrl(), QString::fromLatin1(c.Reason)))
            << c.What;
        EXPECT_FALSE(QFileInfo::exists(Folder.File(QStringLiteral("ktTool")))) << c.What;
        // Not even a downloaded part may stay in the working folder after a refusal.
        EXPECT_EQ(FilesBelow(Folder.Path() + QStringLiteral("apptemp")), QStringList()) << c.What;
    }
}

// Rotation: the program folder trusts the old and the new key; a list signed
// with either installs. A key file without any usable key refuses all.
TEST_F(SignedListTest, SeveralKeysAllowRotation) {
    TrustKeys({KeyA, KeyB});
    for (const char* key : {"a.key", "b.key"}) {
        // Without this, the file installed in the first round would make LoadAndUpgrade return
        // true in the second, even if nothing was installed.
        QFile::remove(Folder.File(QStringLiteral("ktTool")));
        PublishOne();
        // The list signed in the second round must not carry a lower sequence than the one
        // accepted in the first, or it would be refused as replayed.
        Sign(QString::fromLatin1(key));
        EXPECT_TRUE(LoadAndUpgrade()) << key << ": " << Engine.ListErrorText().toStdString();
    }
    // The file exists but yields no key. This must not be treated like a missing file, which would
    // let unsigned lists through.
    ASSERT_TRUE(WriteAll(PublisherKeysFile(), "# the key was lost\nnot-a-key\n"));
    QFile::remove(Folder.File(QStringLiteral("ktTool")));
    EXPECT_FALSE(LoadAndUpgrade());
    EXPECT_TRUE(
        Engine.ListErrorText().contains(QStringLiteral("the program folder holds no valid publisher key")));
}

TEST_F(SignedListTest, WithoutAKeyFileTheDigestsAloneDecide) {
    // Makes sure the fixture starts without a key file, as the mode tested here depends on its
    // absence.
    ASSERT_FALSE(QFileInfo::exists(PublisherKeysFile()));
    PublishOne();
    EXPECT_TRUE(LoadAndUpgrade());
    EXPECT_EQ(Engine.ListTrust(), TListTrust::ltUnsigned);
}

TEST(PublisherKeys, KeyFileLinesAndSignatureLines) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("keys.txt"));
    EXPECT_FALSE(ReadPublisherKeys(file).FilePresent);
    const QByteArray key(32, 'k');
    // Only one line is a key: 32 bytes in Base64, with blanks around it and a Windows line end.
    // The word short and the 33 bytes, whose line has no line end, are the two bad lines. The
    // comment and the empty line are not counted.
    ASSERT_TRUE(WriteAll(file, "# comment\n\n  " + key.toBase64() + "  \r\nshort\n" +
                                   QByteArray(33, 'x').toBase64()));
    const TPublisherKeys keys = ReadPublisherKeys(file);
    EXPECT_TRUE(keys.FilePresent);
    ASSERT_EQ(keys.Keys.size(), 1u);
    EXPECT_EQ(keys.Keys[0], key);
    EXPECT_EQ(keys.BadLines, 2);
    // The signature has a plausible length of 64 bytes but does not fit. The next check has an
    // empty key list, which must verify nothing.
    EXPECT_FALSE(VerifyListSignature("data", QByteArray(64, 's').toBase64(), keys.Keys));
    EXPECT_FALSE(VerifyListSignature("data", "x", {}));
}

// Last month's validly signed list served again after a newer one was taken
// is refused; each signing counts the list's sequence up.
TEST_F(SignedListTest, AReplayedOlderSignedListIsRefused) {
    TrustKeys({KeyA});
    PublishOne();
    Sign(QStringLiteral("a.key"));
    const QByteArray oldList = ReadAll(ListFile(QStringLiteral("ktUpgradeAppList.xml")));
    const QByteArray oldSig = ReadAll(ListFile(QStringLiteral("ktUpgradeAppList.xml.sig")));
    const TListStamp oldStamp = ReadListStamp(oldList);
    ASSERT_TRUE(oldStamp.HasSequence) << oldList.toStdString();
    // The difference is taken without its sign, so the issue time may lie up to a minute before or
    // after the test's clock.
    EXPECT_LE(qAbs(oldStamp.Issued.secsTo(QDateTime::currentDateTimeUtc())), 60) << oldList.toStdString();
    EXPECT_TRUE(Engine.DownloadAndLoadList(QStringLiteral("ktAllApp")))
        << Engine.ListErrorText().toStdString();
    // The sequence of an accepted list is remembered under the list's file name, and later lists
    // are measured against it.
    EXPECT_EQ(AcceptedListSequence(QStringLiteral("ktUpgradeAppList.xml")), oldStamp.Sequence);

    Sign(QStringLiteral("a.key")); // the next publication of the same list
    const TListStamp newStamp = ReadListStamp(ReadAll(ListFile(QStringLiteral("ktUpgradeAppList.xml"))));
    EXPECT_GT(newStamp.Sequence, oldStamp.Sequence);
    EXPECT_TRUE(Engine.DownloadAndLoadList(QStringLiteral("ktAllApp")))
        << Engine.ListErrorText().toStdString();
    EXPECT_TRUE(Engine.DownloadAndLoadList(QStringLiteral("ktAllApp"))) << "the same list again is fine";

    // List and signature are put back together, so the signature is valid and only the remembered
    // sequence can give the replay away.
    Server.Publish(QStringLiteral("ktUpgradeAppList.xml"), oldList); // the replay
    Server.Publish(QStringLiteral("ktUpgradeAppList.xml.sig"), oldSig);
    EXPECT_FALSE(Engine.DownloadAndLoadList(QStringLiteral("ktAllApp")));
    EXPECT_TRUE(Engine.Rows().empty());
    EXPECT_EQ(Engine.ListTrust(), TListTrust::ltNone);
    EXPECT_EQ(Engine.ListErrorText(),
              QStringLiteral("The list of new versions from %1 is refused (it is older than a list accepted "
                             "before). Nothing is installed.")
                  .arg(Engine.UpgradeAppListUrl()));
    // The refusal must leave the remembered sequence at the newer value; if it fell back, a second
    // replay would be accepted.
    EXPECT_EQ(AcceptedListSequence(QStringLiteral("ktUpgradeAppList.xml")), newStamp.Sequence);
}

TEST(ListStamp, SequenceAndIssueTimeRules) {
    // A fixed time is handed to the check, so the results do not depend on the day the test runs.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-06-01T00:00:00Z"), Qt::ISODate);
    struct TCase {
        const char* Root;
        // The highest sequence taken so far, with -1 for none. After 5, the sequences 5 and 6 pass
        // and 4 is a replay, while -7 counts as no sequence at all. An issue time 29 days ahead of
        // now still passes and one 31 days ahead does not, so the limit lies between them.
        qint64 Accepted;
        TStampCheck Result;
    } cases[] = {
        {"<ktUpgradeAppList>", -1, TStampCheck::Ok}, // lists from before stamps, until a stamped one came
        {"<ktUpgradeAppList>", 5, TStampCheck::Unstamped},
        {"<ktUpgradeAppList sequence=\"5\" issued=\"2026-05-01T00:00:00Z\">", 5, TStampCheck::Ok},
        {"<ktUpgradeAppList sequence=\"6\" issued=\"2026-05-01T00:00:00Z\">", 5, TStampCheck::Ok},
        {"<ktUpgradeAppList sequence=\"4\" issued=\"2026-05-01T00:00:00Z\">", 5, TStampCheck::Replayed},
        {"<ktUpgradeAppList sequence=\"-7\">", 5, TStampCheck::Unstamped},
        {"<ktUpgradeAppList sequence=\"9\" issued=\"2026-06-30T00:00:00Z\">", 5, TStampCheck::Ok},
        {"<ktUpgradeAppList sequence=\"9\" issued=\"2026-07-02T00:00:00Z\">", 5, TStampCheck::IssuedAhead},
    };
    for (const TCase& c : cases) {
        // The cases hold only the opening tag; the rest is added here so that the stamp is read
        // from a complete document.
        const TListStamp stamp = ReadListStamp(QByteArray(c.Root) + "<ktAppList/></ktUpgradeAppList>");
        EXPECT_EQ(CheckListStamp(stamp, c.Accepted, now), c.Result) << c.Root << " after " << c.Accepted;
    }
}
