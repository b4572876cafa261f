#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Publisher keys for the upgrade lists: an Ed25519 key pair (libsodium), and
// detached signatures over a list file's exact bytes, kept beside it under
// the same name plus kSignatureSuffix. The upgrade program verifies them with
// the public keys in its program folder.
//
// Files: the secret key is one line of Base64 (the 64-byte libsodium secret
// key, which holds the public key too), mode 0600; a public key is one line
// of Base64 (32 bytes); a signature file holds one Base64 signature (64
// bytes) a line.
namespace nimbra {

inline constexpr const char* kSignatureSuffix = ".sig";

// Creates a key pair into ASecretKeyFile (never replacing an existing file)
// and returns the public key's Base64 text; on failure returns empty and
// sets AError.
std::string CreatePublisherKey(const std::string& ASecretKeyFile, std::string& AError);

// The public key (Base64) of a secret key file; empty with AError on failure.
std::string PublisherPublicKey(const std::string& ASecretKeyFile, std::string& AError);

// Stamps a list for signing: its <ktUpgradeAppList> element gets
// sequence="N" (the larger of ANow and the list's former sequence plus one,
// so that each signing of a list counts up) and issued="<UTC time of ANow>"
// (ISO 8601), replacing former ones. The upgrade program refuses a signed
// list whose sequence is below one it accepted before, and one issued more
// than 30 days ahead of its clock. False with AError when the text has no
// such element.
bool StampUpgradeList(std::string& AList, std::int64_t ANow, std::string& AError);

// Stamps (see StampUpgradeList) and signs every application list of the
// folder (the files named "ktUpgradeAppList*.xml" in it), writing each
// stamped list back and its signature file beside it. Returns the names of the lists signed; empty with
// AError when none could be signed.
std::vector<std::string> SignUpgradeLists(const std::string& ASecretKeyFile, const std::string& AFolder,
                                          std::string& AError);

} // namespace nimbra
