/*
 * Creates Ed25519 publisher keys and signs upgrade lists with them; failures come back as an empty
 * or false result with a message in AError. For each list, SignUpgradeLists reads the file, lets
 * StampUpgradeList put a sequence and a time into it, replaces the file with the stamped text and
 * signs that same text from memory, so that signature and file agree byte for byte. The stamp is a
 * text edit of one start tag, which leaves the rest of the list as it was.
 */
#include "NimbraSigning.h"

#include "NimbraText.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nimbra {

namespace {

// With AExclusive an existing file makes open fail and stays untouched; without it the old content
// is cut off first. Success means that one write call took the whole text and fsync succeeded, so
// a short write counts as a failure and the partial file is removed. AMode applies only when the
// file is created, and the umask can narrow it.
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
    // The callers pass the key to libsodium as a bare pointer, and it reads a fixed number of
    // bytes from there, so a key of another length must not get past this point.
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
    // Exclusive, so a second run with the same file name fails and does not destroy a key in use.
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
    // The libsodium secret key contains the public key, so this only extracts it.
    crypto_sign_ed25519_sk_to_pk(pk, reinterpret_cast<const unsigned char*>(sk.data()));
    sodium_memzero(sk.data(), sk.size());
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
}

namespace {

bool IsXmlSpace(char AChar) {
    return AChar == ' ' || AChar == '\t' || AChar == '\r' || AChar == '\n';
}

// The attributes of a start tag's text (after its name) with their spans,
// the quotes respected; the tag's end ('>' or "/>") in AEnd.
struct TXmlAttr {
    std::string Name, Value;
    std::size_t Begin = 0, End = 0; // the blank before the name to the closing quote
};
// Collects the attributes from AFrom on until the tag closes. False when the text runs out first
// or an attribute has no quoted value; AAttrs may then hold the ones read before. In the text '
// a="1">' read from 0, the attribute gets Begin 0 and End 6, and AEnd becomes 6.
bool ReadAttributes(const std::string& AText, std::size_t AFrom, std::vector<TXmlAttr>& AAttrs,
                    std::size_t& AEnd) {
    std::size_t at = AFrom;
    for (;;) {
        const std::size_t blank = at;
        while (at < AText.size() && IsXmlSpace(AText[at]))
            ++at;
        if (at >= AText.size())
            return false;
        if (AText[at] == '>' || AText.compare(at, 2, "/>") == 0) {
            AEnd = at;
            return true;
        }
        const std::size_t eq = AText.find('=', at);
        // at == blank means that no white space came before the name, as in a="1"b="2", which XML
        // does not allow.
        if (eq == std::string::npos || at == blank)
            return false;
        std::size_t quote = eq + 1;
        while (quote < AText.size() && IsXmlSpace(AText[quote]))
            ++quote;
        if (quote >= AText.size() || (AText[quote] != '"' && AText[quote] != '\''))
            return false;
        // Only the same kind of quote closes the value, so a '>' or the other quote inside it does
        // not end the tag.
        const std::size_t close = AText.find(AText[quote], quote + 1);
        if (close == std::string::npos)
            return false;
        std::size_t nameEnd = eq;
        while (nameEnd > at && IsXmlSpace(AText[nameEnd - 1]))
            --nameEnd;
        AAttrs.push_back(
            {AText.substr(at, nameEnd - at), AText.substr(quote + 1, close - quote - 1), blank, close + 1});
        at = close + 1;
    }
}

} // namespace

bool StampUpgradeList(std::string& AList, std::int64_t ANow, std::string& AError) {
    static const std::string kRoot = "<ktUpgradeAppList";
    std::size_t root = 0;
    // Looks for the element by its full name: a longer name that merely starts with kRoot is
    // passed over, because the character after it must be white space, '>' or '/'.
    for (;; root += kRoot.size()) {
        root = AList.find(kRoot, root);
        if (root == std::string::npos) {
            AError = "no <ktUpgradeAppList> element";
            return false;
        }
        const std::size_t after = root + kRoot.size();
        if (after < AList.size() && (IsXmlSpace(AList[after]) || AList[after] == '>' || AList[after] == '/'))
            break;
    }
    std::vector<TXmlAttr> attrs;
    std::size_t end = 0;
    if (!ReadAttributes(AList, root + kRoot.size(), attrs, end)) {
        AError = "the <ktUpgradeAppList> element cannot be read";
        return false;
    }
    // The result never falls behind the clock or the former sequence. With ANow 1000, a former
    // 1500 gives 1501, and a former 900 gives 901, so 1000 stays.
    std::int64_t next = ANow;
    for (const TXmlAttr& a : attrs) {
        // At most 18 digits always fit into 64 bits, so neither stoll nor the plus one can
        // overflow. A value that is longer or not all digits is ignored, and ANow stands.
        if (a.Name == "sequence" && !a.Value.empty() && a.Value.size() <= 18 &&
            a.Value.find_first_not_of("0123456789") == std::string::npos)
            next = std::max<std::int64_t>(next, std::stoll(a.Value) + 1);
    }
    std::string tag;
    // Each span begins where the one before ended, so copied moves on to the end of the last
    // attribute, and whatever closes the tag stays outside the replaced range.
    std::size_t copied = root + kRoot.size();
    for (const TXmlAttr& a : attrs) {
        tag += AList.substr(copied, a.Begin - copied);
        if (a.Name != "sequence" && a.Name != "issued")
            tag += AList.substr(a.Begin, a.End - a.Begin);
        copied = a.End;
    }
    char issued[32];
    const std::time_t now = static_cast<std::time_t>(ANow);
    std::tm utc{};
    // UTC, because the format below ends in a literal Z.
    gmtime_r(&now, &utc);
    std::strftime(issued, sizeof issued, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // With ANow 100, ' sequence="5" name="x"' becomes ' sequence="100"
    // issued="1970-01-01T00:01:40Z" name="x"'.
    AList.replace(root + kRoot.size(), copied - root - kRoot.size(),
                  " sequence=\"" + std::to_string(next) + "\" issued=\"" + issued + "\"" + tag);
    return true;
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
    // The names are gathered before any work starts, since the loop below creates and renames
    // files in this same folder.
    std::vector<std::string> lists;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(AFolder, ec)) {
        const std::string name = entry.path().filename().string();
        // Signature and temporary files start with the same prefix but do not end in ".xml", so
        // they are not picked up.
        if (entry.is_regular_file() && name.rfind("ktUpgradeAppList", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".xml") == 0)
            lists.push_back(name);
    }
    if (ec) {
        AError = "cannot read the folder " + AFolder + ": " + ec.message();
        sodium_memzero(sk.data(), sk.size());
        return {};
    }
    // Directory order is unspecified; sorting makes the order of work and of the result
    // repeatable.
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
        std::string data = bytes.str();
        // The stamp goes into the signed bytes, and the stamped list is in
        // place before its signature.
        if (!StampUpgradeList(data, std::time(nullptr), AError) ||
            !WriteNewFile(file + ".tmp", data, 0644, false, AError) ||
            std::rename((file + ".tmp").c_str(), file.c_str()) != 0) {
            // The stamp and the write set their own message, so an empty AError here means that
            // the rename failed.
            if (AError.empty())
                AError = "cannot write " + file;
            ::unlink((file + ".tmp").c_str());
            break;
        }
        unsigned char sig[crypto_sign_BYTES];
        // Signs the stamped text in memory, the same bytes just written. The length is not asked
        // for, as a detached signature always fills crypto_sign_BYTES.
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
    // AError decides the outcome, so the caller must pass it in empty. The first failure ends the
    // loop and gives an empty result, while lists finished before it stay stamped and signed on
    // disk.
    if (!AError.empty())
        return {};
    return signedLists;
}

} // namespace nimbra
