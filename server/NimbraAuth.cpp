#include "NimbraAuth.h"

#include <sodium.h>

namespace nimbra {

namespace {
std::string ToHex(const unsigned char* AData, std::size_t ALen) {
    std::string out(ALen * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), AData, ALen);
    out.resize(ALen * 2);
    return out;
}

// A valid hash of a random secret, verified against when the account does
// not exist, so that a missing account answers as slowly as a wrong password.
const std::string& DummyHash() {
    static const std::string hash = HashPasswordDigest(NewSessionToken());
    return hash;
}
} // namespace

bool InitAuth() {
    return sodium_init() >= 0;
}

std::string HashPasswordDigest(std::string_view ADigest) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, ADigest.data(), ADigest.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::string(); // out of memory; the caller refuses the request
    return out;
}

bool VerifyPasswordDigest(const std::string& AHash, std::string_view ADigest) {
    const std::string& hash = AHash.empty() ? DummyHash() : AHash;
    const bool ok = crypto_pwhash_str_verify(hash.c_str(), ADigest.data(), ADigest.size()) == 0;
    return ok && !AHash.empty();
}

bool ConstantTimeEquals(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    return sodium_memcmp(A.data(), B.data(), A.size()) == 0;
}

std::string NewSessionToken() {
    unsigned char buf[32];
    randombytes_buf(buf, sizeof buf);
    return ToHex(buf, sizeof buf);
}

std::string SessionTokenHash(std::string_view AToken) {
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(AToken.data()), AToken.size(),
                       nullptr, 0);
    return ToHex(out, sizeof out);
}

} // namespace nimbra
