/*
 * Decides whether a downloaded application list may be used, from the publisher's signature over
 * its bytes and from the stamp inside it. The stamp check compares the list's own sequence number
 * with the highest one accepted under that list's name, which is kept in a small text file between
 * runs. Nothing here links the two checks: ReadListStamp reads whatever bytes it is given, so its
 * result means something only for bytes that passed VerifyListSignature.
 */
#include "UpgradeSignature.h"

#include "AppFolders.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <map>

#include <sodium.h>

namespace {
bool SodiumReady() {
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so both
    // 0 and 1 count as ready. The static keeps the first answer for the whole run.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A Base64 line decoded to exactly ASize bytes, else empty.
QByteArray DecodeLine(const QByteArray& ALine, qsizetype ASize) {
    const auto result =
        QByteArray::fromBase64Encoding(ALine.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // The exact size tells a key from a signature: 32 bytes against 64. Blank lines decode to
    // nothing and fail here as well.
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
    // Any one matching pair is enough, so a list signed with both an old and a new key passes for
    // programs that hold either. Lines that are no signature are skipped, not treated as a
    // failure.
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

TListStamp ReadListStamp(const QByteArray& AList) {
    TListStamp stamp;
    QXmlStreamReader xml(AList);
    if (!xml.readNextStartElement())
        return stamp;
    const QXmlStreamAttributes attrs = xml.attributes();
    const QString sequence = attrs.value(QLatin1String("sequence")).toString();
    bool ok = false;
    const qint64 value = sequence.toLongLong(&ok);
    // toLongLong also takes a sign or leading blanks; the test of the first character leaves plain
    // digits only, so "12" counts and "+12" does not.
    if (ok && value >= 0 && !sequence.isEmpty() && sequence.front().isDigit()) {
        stamp.HasSequence = true;
        stamp.Sequence = value;
    }
    stamp.Issued = QDateTime::fromString(attrs.value(QLatin1String("issued")).toString(), Qt::ISODate);
    return stamp;
}

TStampCheck CheckListStamp(const TListStamp& AStamp, qint64 AAccepted, const QDateTime& ANow) {
    if (!AStamp.HasSequence)
        return AAccepted >= 0 ? TStampCheck::Unstamped : TStampCheck::Ok;
    // An equal sequence passes, so the current list can be fetched again: with 7 accepted, 6 is
    // refused, while 7 and 8 go on to the date check.
    if (AStamp.Sequence < AAccepted)
        return TStampCheck::Replayed;
    if (AStamp.Issued.isValid() && AStamp.Issued > ANow.addDays(kListIssuedAheadDays))
        return TStampCheck::IssuedAhead;
    return TStampCheck::Ok;
}

QString ListSequenceFile() {
    return GetAppDataPath() + QString::fromLatin1(kListSequenceFileName);
}

namespace {
std::map<QString, qint64> ReadSequences() {
    std::map<QString, qint64> sequences;
    QFile file(ListSequenceFile());
    if (!file.open(QIODevice::ReadOnly))
        return sequences;
    for (const QByteArray& raw : file.read(1024 * 1024).split('\n')) {
        const QList<QByteArray> parts = raw.trimmed().split(' ');
        bool ok = false;
        const qint64 value = parts.size() == 2 ? parts[1].toLongLong(&ok) : -1;
        if (ok && value >= 0)
            sequences[QString::fromUtf8(parts[0])] = value;
    }
    return sequences;
}
} // namespace

qint64 AcceptedListSequence(const QString& AListName) {
    const auto sequences = ReadSequences();
    const auto it = sequences.find(AListName);
    return it == sequences.end() ? -1 : it->second;
}

bool RememberListSequence(const QString& AListName, qint64 ASequence) {
    auto sequences = ReadSequences();
    // A new name starts at -1, so that even sequence 0 is higher and gets stored.
    qint64& kept = sequences.try_emplace(AListName, -1).first->second;
    if (ASequence <= kept)
        return true;
    kept = ASequence;
    // The whole file is rewritten with the entries of the other lists. QSaveFile replaces the old
    // file only in commit, which also reports an earlier failed write.
    QSaveFile file(ListSequenceFile());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const auto& [name, value] : sequences)
        file.write(name.toUtf8() + ' ' + QByteArray::number(value) + '\n');
    return file.commit();
}
