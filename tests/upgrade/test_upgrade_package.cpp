// Package checks and unpacking into the program folder, and the hand-over
// that the contact manager completes at its start.
#include "UpgradeFixture.h"

#include "FinishUpgrade.h"
#include "UpgradePackage.h"

#include <QDirIterator>

// The digest is compared as hex text without regard to case. A wrong, empty or shortened digest
// and a missing file all give plain false, so a caller needs no separate check for them.
TEST(UpgradePackage, DigestMustMatch) {
    TTempFolder dir;
    const QString file = dir.File(QStringLiteral("p.zip"));
    ASSERT_TRUE(WriteAll(file, "package bytes"));
    const QString digest = Sha256Hex("package bytes");
    EXPECT_TRUE(VerifyPackageDigest(file, digest));
    EXPECT_TRUE(VerifyPackageDigest(file, digest.toUpper()));
    EXPECT_FALSE(VerifyPackageDigest(file, Sha256Hex("package bytez")));
    EXPECT_FALSE(VerifyPackageDigest(file, QString()));
    // A SHA-256 digest is 64 hex digits. These 63 are a correct beginning, so a comparison that
    // stopped at the shorter text would wrongly accept them.
    EXPECT_FALSE(VerifyPackageDigest(file, digest.left(63)));
    EXPECT_FALSE(VerifyPackageDigest(dir.File(QStringLiteral("missing.zip")), digest));
}

TEST(UpgradePackage, UnpacksFoldersFilesAndModesReplacingOldFiles) {
    TTempFolder dir;
    const QString root = dir.File(QStringLiteral("prog"));
    ASSERT_TRUE(WriteAll(root + QStringLiteral("/ktContacts"), "old program"));
    ASSERT_TRUE(WriteAll(root + QStringLiteral("/keep.txt"), "untouched"));
    const QString zip = dir.File(QStringLiteral("p.zip"));
    // Each entry stands for one rule. The folder appdata/lang has no entry of its own and must be
    // made on the way to its file. The name with a leading ./ and a backslash must land at
    // images/logo.png. The first entry replaces a file that is already there.
    ASSERT_TRUE(TZipBuilder()
                    .Add("ktContacts", "new program", 0755)
                    .AddDir("appdata/")
                    .Add("appdata/lang/ktContacts.lang", "table")
                    .Add("./images\\logo.png", "png")
                    .Add("setid", "x", 06777)
                    .Write(zip));
    EXPECT_EQ(CheckUpgradePackage(zip), TPackageCheck::Ok);
    QString reason;
    ASSERT_TRUE(UnpackUpgradePackage(zip, root, &reason)) << reason.toStdString();
    EXPECT_EQ(ReadAll(root + QStringLiteral("/ktContacts")), "new program");
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/ktContacts")).isExecutable());
    EXPECT_EQ(ReadAll(root + QStringLiteral("/appdata/lang/ktContacts.lang")), "table");
    EXPECT_EQ(ReadAll(root + QStringLiteral("/images/logo.png")), "png");
    // Plain stat is used because Qt's permission flags have no set-user-id or set-group-id bits,
    // so QFileInfo could not show whether they were dropped.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/setid")).constData(), &st), 0);
    // The mask 07777 keeps the permission and set-id bits and drops the file type. From the 06777
    // in the archive, 06000 (set-id) and 0022 (writing by group and others) must go, which leaves
    // 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-id bits, no writing by others";
    // The full listing shows two things at once: keep.txt, which the package does not name,
    // survives, and no temporary file is left beside the new ones.
    EXPECT_EQ(FilesBelow(root), QStringList({"appdata/lang/ktContacts.lang", "images/logo.png", "keep.txt",
                                             "ktContacts", "setid"}));
}

// Archives that would write outside the folder (or through a link) are
// refused as a whole: not even their harmless first entry is written.
TEST(UpgradePackage, RefusesEntriesLeavingTheFolder) {
    // Every archive starts with the harmless ok.txt, so an unpacker that checked names only as it
    // reached them would already have written a file before the bad entry.
    struct TCase {
        const char* What;
        TZipBuilder Zip;
    } cases[] = {
        {"parent", TZipBuilder().Add("ok.txt", "x").Add("../escape.txt", "evil")},
        {"nested parent", TZipBuilder().Add("ok.txt", "x").Add("a/../../escape.txt", "evil")},
        {"backslash parent", TZipBuilder().Add("ok.txt", "x").Add("..\\escape.txt", "evil")},
        {"absolute", TZipBuilder().Add("ok.txt", "x").Add("/tmp/escape.txt", "evil")},
        {"drive", TZipBuilder().Add("ok.txt", "x").Add("C:/escape.txt", "evil")},
        {"link entry", TZipBuilder().Add("ok.txt", "x").AddLink("escape", "/etc")},
    };
    for (const TCase& c : cases) {
        TTempFolder dir;
        // The target lies two levels down so that an escape stays visible to the test: from
        // prog/inner, both ../escape.txt and a/../../escape.txt lead to prog/escape.txt, still
        // inside the temporary folder.
        const QString root = dir.File(QStringLiteral("prog/inner"));
        QDir().mkpath(root);
        const QString zip = dir.File(QStringLiteral("p.zip"));
        ASSERT_TRUE(c.Zip.Write(zip)) << c.What;
        // The check alone must already find the bad entry, without a target folder. The unpacking
        // below must refuse it by itself too, with a reason the caller can show.
        EXPECT_EQ(CheckUpgradePackage(zip), TPackageCheck::UnsafeEntry) << c.What;
        QString reason;
        EXPECT_FALSE(UnpackUpgradePackage(zip, root, &reason)) << c.What;
        EXPECT_FALSE(reason.isEmpty()) << c.What;
        // Listing prog rather than prog/inner covers both a written ok.txt and a file that climbed
        // one level up.
        EXPECT_EQ(FilesBelow(dir.File(QStringLiteral("prog"))), QStringList()) << c.What;
        EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("prog/escape.txt")))) << c.What;
    }
}

TEST(UpgradePackage, RefusesToWriteThroughALinkInTheFolder) {
    TTempFolder dir;
    const QString root = dir.File(QStringLiteral("prog"));
    const QString outside = dir.File(QStringLiteral("outside"));
    QDir().mkpath(root);
    QDir().mkpath(outside);
    // Two kinds of link are set up: plugin leads to a folder, so a file below it would land in
    // outside, and linked leads to a single file, whose content would be overwritten.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/plugin")));
    ASSERT_TRUE(WriteAll(outside + QStringLiteral("/target"), "outside"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target"), root + QStringLiteral("/linked")));
    const QString zip = dir.File(QStringLiteral("p.zip"));

    ASSERT_TRUE(TZipBuilder().Add("plugin/ktMobile.db", "db").Write(zip));
    EXPECT_EQ(CheckUpgradePackage(zip), TPackageCheck::Ok); // the names alone are fine
    EXPECT_FALSE(UnpackUpgradePackage(zip, root));
    EXPECT_EQ(FilesBelow(outside), QStringList({"target"}));

    // Here the link is the last part of the path, not a folder on the way, so the unpacker has to
    // look at the target itself as well as at its parents.
    ASSERT_TRUE(TZipBuilder().Add("linked", "replaced").Write(zip));
    EXPECT_FALSE(UnpackUpgradePackage(zip, root));
    EXPECT_EQ(ReadAll(outside + QStringLiteral("/target")), "outside");
}

TEST(UpgradePackage, DamagedArchivesAreNotUnpackedAndLeaveNoHalfFile) {
    TTempFolder dir;
    const QString root = dir.File(QStringLiteral("prog"));
    ASSERT_TRUE(WriteAll(root + QStringLiteral("/ktContacts"), "old program"));
    const QString zip = dir.File(QStringLiteral("p.zip"));

    ASSERT_TRUE(WriteAll(zip, "this is not an archive"));
    EXPECT_EQ(CheckUpgradePackage(zip), TPackageCheck::NotZip);
    EXPECT_FALSE(UnpackUpgradePackage(zip, root));
    // A file that cannot be opened gives the same answer as one that is no archive.
    EXPECT_EQ(CheckUpgradePackage(dir.File(QStringLiteral("missing.zip"))), TPackageCheck::NotZip);

    // Cut short: the directory at the end is gone.
    const QByteArray good = TZipBuilder().Add("ktContacts", QByteArray(4000, 'n'), 0755).Bytes();
    // The closing record of a zip without a comment takes 22 bytes, so cutting 30 removes it and
    // the end of the directory before it.
    ASSERT_TRUE(WriteAll(zip, good.left(good.size() - 30)));
    EXPECT_EQ(CheckUpgradePackage(zip), TPackageCheck::NotZip);

    // A changed byte of stored data: the archive opens, the checksum fails
    // at the end of the entry. The old program stays whole, no temp file,
    // and the entry before it is undone too.
    QByteArray body = QByteArray("NEWPROGRAM") + QByteArray(100000, 'p');
    // The entry must be stored uncompressed, or the marker NEWPROGRAM could not be found in the
    // archive's bytes.
    QByteArray bytes = TZipBuilder().Add("a.txt", "first").Add("ktContacts", body, 0755, true).Bytes();
    const qsizetype at = bytes.indexOf("NEWPROGRAM");
    // The marker cannot be at 0, as headers and a.txt come before it, and a missing marker gives
    // -1, which would make the write below hit an unrelated byte.
    ASSERT_GT(at, 0);
    // The marker is 10 bytes long and 100000 bytes of p follow, so offset 5000 lies well inside
    // the data. Names, sizes and headers stay intact.
    bytes[at + 5000] = 'X';
    ASSERT_TRUE(WriteAll(zip, bytes));
    // The check looks at the structure and the names and does not notice changed data, so Ok is no
    // promise that unpacking succeeds.
    EXPECT_EQ(CheckUpgradePackage(zip), TPackageCheck::Ok);
    QString reason;
    EXPECT_FALSE(UnpackUpgradePackage(zip, root, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(ReadAll(root + QStringLiteral("/ktContacts")), "old program");
    EXPECT_EQ(FilesBelow(root), QStringList({"ktContacts"}));
}

// ---------------------------------------------------------------------------

TEST(FinishUpgrade, NewCopyReplacesTheUpgradeProgram) {
    TTempFolder dir;
    ASSERT_TRUE(WriteAll(dir.File(QStringLiteral("ktUpgrade")), "old"));
    // Only the old program is made executable here. The test never sets that on the new copy, yet
    // the program must be executable after the swap.
    ASSERT_TRUE(
        QFile::setPermissions(dir.File(QStringLiteral("ktUpgrade")),
                              QFile::permissions(dir.File(QStringLiteral("ktUpgrade"))) | QFile::ExeOwner));
    ASSERT_TRUE(WriteAll(dir.File(QStringLiteral("ktUpgrade_New")), "new"));
    const TFinishUpgradeResult r = FinishUpgrade(dir.Path());
    EXPECT_TRUE(r.Replaced);
    EXPECT_FALSE(r.Unpacked);
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("ktUpgrade"))), "new");
    EXPECT_TRUE(QFileInfo(dir.File(QStringLiteral("ktUpgrade"))).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("ktUpgrade_New"))));
}

TEST(FinishUpgrade, NewCopyStaysWhenThereIsNoProgramToReplace) {
    TTempFolder dir;
    ASSERT_TRUE(WriteAll(dir.File(QStringLiteral("ktUpgrade_New")), "new"));
    EXPECT_FALSE(FinishUpgrade(dir.Path()).Replaced);
    EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("ktUpgrade"))));
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("ktUpgrade_New"))), "new");
    // And nothing at all to do is not an error.
    TTempFolder empty;
    // Both flags false with an empty folder is the normal outcome of a start without a pending
    // upgrade.
    const TFinishUpgradeResult r = FinishUpgrade(empty.Path());
    EXPECT_FALSE(r.Replaced);
    EXPECT_FALSE(r.Unpacked);
}

TEST(FinishUpgrade, UnpacksTheLeftArchiveAndDeletesIt) {
    TTempFolder dir;
    ASSERT_TRUE(WriteAll(dir.File(QStringLiteral("ktUpgrade")), "old"));
    const QString zip = dir.File(QStringLiteral("apptemp/ktUpgrade.zip"));
    ASSERT_TRUE(TZipBuilder()
                    .Add("ktUpgrade_New", "next upgrade program", 0755)
                    .Add("appdata/ktUpgrade.txt", "notes")
                    .Write(zip));
    // The proof holds the digest of the archive's final bytes, so it has to be written after the
    // archive. It is deleted together with the archive once unpacking succeeds.
    ASSERT_TRUE(WritePackageProof(zip, Sha256Hex(ReadAll(zip)))); // the upgrade program checked it
    const TFinishUpgradeResult r = FinishUpgrade(dir.Path());
    EXPECT_TRUE(r.Unpacked) << r.UnpackError.toStdString();
    EXPECT_FALSE(QFileInfo::exists(zip));
    EXPECT_FALSE(QFileInfo::exists(PackageProofFile(zip)));
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("appdata/ktUpgrade.txt"))), "notes");
    // The copy it brought is installed by the following start.
    EXPECT_FALSE(r.Replaced);
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("ktUpgrade"))), "old");
    // A package that brings ktUpgrade_New thus needs two calls: the first unpacks the copy, the
    // second moves it over ktUpgrade.
    EXPECT_TRUE(FinishUpgrade(dir.Path()).Replaced);
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("ktUpgrade"))), "next upgrade program");
}

TEST(FinishUpgrade, DamagedOrUnsafeArchiveStaysForTheNextStart) {
    const QByteArray archives[] = {
        QByteArray("PK\x03\x04 broken"),
        TZipBuilder().Add("ok", "x").Add("../../escape", "evil").Bytes(),
    };
    for (const QByteArray& bytes : archives) {
        TTempFolder dir;
        const QString zip = dir.File(QStringLiteral("prog/apptemp/ktUpgrade.zip"));
        ASSERT_TRUE(WriteAll(zip, bytes));
        // The proof matches the bytes, so the refusal must come from the archive's content and not
        // from the digest.
        ASSERT_TRUE(WritePackageProof(zip, Sha256Hex(bytes)));
        const TFinishUpgradeResult r = FinishUpgrade(dir.File(QStringLiteral("prog")));
        EXPECT_FALSE(r.Unpacked);
        EXPECT_FALSE(r.UnpackError.isEmpty());
        // The archive is kept byte for byte and its proof stays with it, so a later start finds
        // the same state again.
        EXPECT_EQ(ReadAll(zip), bytes);
        EXPECT_EQ(FilesBelow(dir.Path()),
                  QStringList({"prog/apptemp/ktUpgrade.zip", "prog/apptemp/ktUpgrade.zip.sha256"}));
    }
}
