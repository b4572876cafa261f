#include "NimbraSigning.h"

#include "NimbraText.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbra {

namespace {

bool WriteNewFile(const std::string& AFile, const std::string& AText, mode_t AMode, bool AExclusive,
                  std::string& AError) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (AExclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(AFile.c_str(), flags, AMode);
    if (fd < 0) {
        AError = "cannot create " + AFile + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::write(fd, AText.data(), AText.size()) == ssize_t(AText.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        AError = "cannot write " + AFile;
        ::unlink(AFile.c_str());
    }
    return ok;
}

bool ReadSecretKey(const std::string& AFile, std::string& AKey, std::string& AError) {
    std::ifstream in(AFile, std::ios::binary);
    if (!in) {
        AError = "cannot read " + AFile;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    const auto key = Base64Decode(text.str());
    if (!key || key->size() != crypto_sign_SECRETKEYBYTES) {
        AError = AFile + " is not a secret key of nimbra-server";
        return false;
    }
    AKey = *key;
    return true;
}

} // namespace

std::string CreatePublisherKey(const std::string& ASecretKeyFile, std::string& AError) {
    if (sodium_init() < 0) {
        AError = "libsodium could not start";
        return {};
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const std::string text =
        Base64Encode(std::string_view(reinterpret_cast<const char*>(sk), sizeof sk)) + "\n";
    sodium_memzero(sk, sizeof sk);
    if (!WriteNewFile(ASecretKeyFile, text, 0600, true, AError))
        return {};
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
}

std::string PublisherPublicKey(const std::string& ASecretKeyFile, std::string& AError) {
    if (sodium_init() < 0) {
        AError = "libsodium could not start";
        return {};
    }
    std::string sk;
    if (!ReadSecretKey(ASecretKeyFile, sk, AError))
        return {};
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(pk, reinterpret_cast<const unsigned char*>(sk.data()));
    sodium_memzero(sk.data(), sk.size());
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
}

std::vector<std::string> SignUpgradeLists(const std::string& ASecretKeyFile, const std::string& AFolder,
                                          std::string& AError) {
    namespace fs = std::filesystem;
    if (sodium_init() < 0) {
        AError = "libsodium could not start";
        return {};
    }
    std::string sk;
    if (!ReadSecretKey(ASecretKeyFile, sk, AError))
        return {};
    std::vector<std::string> lists;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(AFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind("ktUpgradeAppList", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".xml") == 0)
            lists.push_back(name);
    }
    if (ec) {
        AError = "cannot read the folder " + AFolder + ": " + ec.message();
        sodium_memzero(sk.data(), sk.size());
        return {};
    }
    std::sort(lists.begin(), lists.end());
    std::vector<std::string> signedLists;
    for (const std::string& name : lists) {
        const std::string file = (fs::path(AFolder) / name).string();
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        if (!in) {
            AError = "cannot read " + file;
            break;
        }
        const std::string data = bytes.str();
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             reinterpret_cast<const unsigned char*>(sk.data()));
        // Written beside the list under a temporary name and renamed, so the
        // server never hands out half a signature.
        const std::string target = file + kSignatureSuffix;
        const std::string temp = target + ".tmp";
        const std::string text =
            Base64Encode(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig)) + "\n";
        if (!WriteNewFile(temp, text, 0644, false, AError) ||
            std::rename(temp.c_str(), target.c_str()) != 0) {
            if (AError.empty())
                AError = "cannot write " + target;
            ::unlink(temp.c_str());
            break;
        }
        signedLists.push_back(name);
    }
    sodium_memzero(sk.data(), sk.size());
    if (lists.empty())
        AError = "no application list (ktUpgradeAppList*.xml) in " + AFolder;
    if (!AError.empty())
        return {};
    return signedLists;
}

} // namespace nimbra
