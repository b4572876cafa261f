#include "LocalPassword.h"

#include "DigestAndVersion.h"

#include <sodium.h>

namespace {

const QLatin1String kHashPrefix("$argon2id$");

// One check costs a few tens of milliseconds (3 passes over 32 MiB; more
// memory costs far more time on the machines measured): quick for a person
// signing in, slow for anyone guessing at a copied ktSys.db. A hash made
// with other costs is replaced at its next successful check.
constexpr unsigned long long kOpsLimit = 3;
constexpr std::size_t kMemLimit = std::size_t(32) << 20;
static_assert(kOpsLimit >= crypto_pwhash_OPSLIMIT_MIN && kMemLimit >= crypto_pwhash_MEMLIMIT_MIN);

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool IsOldDigest(const QString& AStored) {
    if (AStored.size() != 32)
        return false;
    for (const QChar c : AStored)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

bool EqualsInConstantTime(const QByteArray& A, const QByteArray& B) {
    return A.size() == B.size() && sodium_memcmp(A.constData(), B.constData(), std::size_t(A.size())) == 0;
}

} // namespace

QString HashLocalPassword(const QString& APassword) {
    if (!SodiumReady())
        return {};
    const QByteArray bytes = APassword.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, bytes.constData(), std::size_t(bytes.size()), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return QString::fromLatin1(out);
}

bool IsLocalPasswordHash(const QString& AStored) {
    return AStored.startsWith(kHashPrefix);
}

TLocalPasswordMatch CheckLocalPassword(const QString& AStored, const QString& APassword) {
    if (IsLocalPasswordHash(AStored)) {
        if (!SodiumReady())
            return TLocalPasswordMatch::lpmWrong;
        const QByteArray stored = AStored.toLatin1();
        const QByteArray bytes = APassword.toUtf8();
        if (crypto_pwhash_str_verify(stored.constData(), bytes.constData(), std::size_t(bytes.size())) != 0)
            return TLocalPasswordMatch::lpmWrong;
        return crypto_pwhash_str_needs_rehash(stored.constData(), kOpsLimit, kMemLimit) == 0
                   ? TLocalPasswordMatch::lpmRight
                   : TLocalPasswordMatch::lpmRightRehash;
    }
    if (IsOldDigest(AStored) && EqualsInConstantTime(AStored.toLatin1(), MD5Hex(APassword).toLatin1()))
        return TLocalPasswordMatch::lpmRightRehash;
    return TLocalPasswordMatch::lpmWrong;
}
