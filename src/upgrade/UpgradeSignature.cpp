#include "UpgradeSignature.h"

#include "AppFolders.h"

#include <QFile>

#include <sodium.h>

namespace {
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A Base64 line decoded to exactly ASize bytes, else empty.
QByteArray DecodeLine(const QByteArray& ALine, qsizetype ASize) {
    const auto result =
        QByteArray::fromBase64Encoding(ALine.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != ASize)
        return {};
    return result.decoded;
}
} // namespace

QString PublisherKeysFile() {
    return GetAppDataPath() + QString::fromLatin1(kPublisherKeysFileName);
}

TPublisherKeys ReadPublisherKeys(const QString& AFile) {
    TPublisherKeys keys;
    QFile file(AFile);
    if (!file.exists())
        return keys;
    keys.FilePresent = true; // even unreadable: then no key verifies anything
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QByteArray key = DecodeLine(line, crypto_sign_PUBLICKEYBYTES);
        if (key.isEmpty())
            ++keys.BadLines;
        else
            keys.Keys.push_back(key);
    }
    return keys;
}

bool VerifyListSignature(const QByteArray& AData, const QByteArray& ASignatureText,
                         const std::vector<QByteArray>& AKeys) {
    if (!SodiumReady() || AKeys.empty())
        return false;
    for (const QByteArray& line : ASignatureText.split('\n')) {
        const QByteArray signature = DecodeLine(line, crypto_sign_BYTES);
        if (signature.isEmpty())
            continue;
        for (const QByteArray& key : AKeys) {
            if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                            reinterpret_cast<const unsigned char*>(AData.constData()),
                                            quint64(AData.size()),
                                            reinterpret_cast<const unsigned char*>(key.constData())) == 0)
                return true;
        }
    }
    return false;
}
