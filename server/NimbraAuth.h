#pragma once

#include <string>
#include <string_view>

// Password hashing and session tokens (libsodium).
namespace nimbra {

// Must be called once before anything else here; false when the library
// cannot start.
bool InitAuth();

// Argon2id hash (libsodium's interactive limits) of the password digest the
// client sends (ClientMD5Hex of the password). Never stores the digest.
std::string HashPasswordDigest(std::string_view ADigest);
// Verifies a digest against a stored hash (constant time inside libsodium).
// An empty or damaged hash verifies nothing but costs the same time.
bool VerifyPasswordDigest(const std::string& AHash, std::string_view ADigest);

// Equality without an early exit.
bool ConstantTimeEquals(std::string_view A, std::string_view B);

// 256 random bits as 64 hex digits: the session cookie's value.
std::string NewSessionToken();
// What the store keeps of a token: its BLAKE2b-256 digest in hex.
std::string SessionTokenHash(std::string_view AToken);

} // namespace nimbra
