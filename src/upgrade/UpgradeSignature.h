#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// Publisher signatures of the application list. When the program folder
// holds the publisher's public keys ("appdata/ktPublisherKeys.txt": one
// Base64 Ed25519 key a line, "#" starts a comment; several keys let the
// publisher change keys), a list is used only with a detached signature
// (the list's address plus ".sig": one Base64 signature a line) by one of
// those keys over the list's exact bytes.

inline constexpr const char* kPublisherKeysFileName = "ktPublisherKeys.txt";
inline constexpr const char* kListSignatureSuffix = ".sig";

struct TPublisherKeys {
    bool FilePresent = false;     // the key file exists: lists must be signed
    std::vector<QByteArray> Keys; // the 32-byte keys that could be read
    int BadLines = 0;             // lines that are not a key
};

// The key file of the program folder (appdata/).
QString PublisherKeysFile();
TPublisherKeys ReadPublisherKeys(const QString& AFile);

// True when one line of ASignatureText is a signature of AData by one of
// AKeys.
bool VerifyListSignature(const QByteArray& AData, const QByteArray& ASignatureText,
                         const std::vector<QByteArray>& AKeys);
