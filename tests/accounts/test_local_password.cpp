// The one check of local passwords against every form the Password column
// of Sys_LocalUsers can hold.
#include "KorvantaCommon.h"
#include "LocalPassword.h"

#include <gtest/gtest.h>

#include <sodium.h>

namespace {

// Decodes UTF-8, so the Chinese literals below become real characters instead of one per byte.
QString U(const char* AText) {
    return QString::fromUtf8(AText);
}

// A valid argon2id hash made with costs below the ones the program uses.
QString WeakHash(const char* APassword) {
    // crypto_pwhash_STRBYTES includes the closing zero byte, so the buffer can be read back as a C
    // string.
    char out[crypto_pwhash_STRBYTES];
    // sodium_init gives 0 the first time, 1 when it already ran and -1 on failure, so 0 and above
    // both count as success.
    EXPECT_GE(sodium_init(), 0);
    const std::string bytes(APassword);
    // The costs are written into the hash text itself, so a checker can verify the password and
    // still see that the hash was made too cheaply.
    EXPECT_EQ(crypto_pwhash_str_alg(out, bytes.data(), bytes.size(), crypto_pwhash_OPSLIMIT_MIN,
                                    crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13),
              0);
    return QString::fromLatin1(out);
}

} // namespace

TEST(LocalPassword, HashesAreSaltedAndReadable) {
    const QString a = HashLocalPassword(U("密码密码密码"));
    const QString b = HashLocalPassword(U("密码密码密码"));
    EXPECT_TRUE(a.startsWith(QStringLiteral("$argon2id$"))) << a.toStdString();
    EXPECT_TRUE(IsLocalPasswordHash(a));
    // Two hashes of one password differ, so stored texts can't be compared with each other; a
    // password has to go through CheckLocalPassword.
    EXPECT_NE(a, b); // a fresh salt each time
    EXPECT_FALSE(IsLocalPasswordHash(MD5Hex(U("x"))));
}

TEST(LocalPassword, OneCheckForEveryStoredForm) {
    using M = TLocalPasswordMatch;
    const QString chinese = U("密码密码密码");
    const QString hashChinese = HashLocalPassword(chinese);
    // An empty password has a hash of its own and can be matched, unlike an empty column, which
    // fits nothing, not even empty input.
    const QString hashEmpty = HashLocalPassword(QString());
    const QString md5Chinese = MD5Hex(chinese);
    const QString md5Abc = MD5Hex(U("abc"));
    const QString weak = WeakHash("abc");
    struct TCase {
        const char* What;
        QString Stored;
        QString Typed;
        M Expected;
    };
    // lpmRightRehash means the password fits but the stored form should be replaced: "abc" gives
    // it against its MD5 digest and against the cheap hash. A digest counts only as the exact
    // lower-case text, so capitals or 31 of its characters give lpmWrong.
    const TCase cases[] = {
        {"hash, right", hashChinese, chinese, M::lpmRight},
        {"hash, question marks", hashChinese, U("??????"), M::lpmWrong},
        {"hash, one character off", hashChinese, U("密码密码密吗"), M::lpmWrong},
        {"hash, empty", hashChinese, QString(), M::lpmWrong},
        {"hash, the stored text typed", hashChinese, hashChinese, M::lpmWrong},
        {"hash of empty, empty", hashEmpty, QString(), M::lpmRight},
        {"hash of empty, space", hashEmpty, U(" "), M::lpmWrong},
        // Old digests verify as they always did, and ask for a new hash.
        {"old digest, right", md5Abc, U("abc"), M::lpmRightRehash},
        {"old digest, letter case", md5Abc, U("ABC"), M::lpmWrong},
        {"old digest, the digest typed", md5Abc, md5Abc, M::lpmWrong},
        {"old digest, Chinese", md5Chinese, chinese, M::lpmRightRehash},
        {"old digest in capitals", md5Abc.toUpper(), U("abc"), M::lpmWrong},
        {"old digest cut short", md5Abc.left(31), U("abc"), M::lpmWrong},
        {"cheaper hash, right", weak, U("abc"), M::lpmRightRehash},
        {"cheaper hash, wrong", weak, U("abd"), M::lpmWrong},
        {"empty column", QString(), QString(), M::lpmWrong},
        {"damaged hash", QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$broken"), U("abc"), M::lpmWrong},
        {"other scheme", QStringLiteral("$argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA"), U("abc"), M::lpmWrong},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CheckLocalPassword(c.Stored, c.Typed), c.Expected) << c.What;
}
