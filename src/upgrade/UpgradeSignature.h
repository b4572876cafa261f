#pragma once

#include <QByteArray>
#include <QDateTime>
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

// Against replays: a signed list carries on its document element a sequence
// number (sequence="N") and its issue time (issued="2026-01-31T12:00:00Z"),
// inside the signed bytes. The highest sequence accepted per list is kept in
// appdata/ktUpgradeListSequence.txt ("<list file name> <sequence>" a line);
// a lower one is an older list served again and is refused, as is a list
// without a sequence once one with a sequence was accepted, and a list
// issued more than kListIssuedAheadDays ahead of this computer's clock.
inline constexpr const char* kListSequenceFileName = "ktUpgradeListSequence.txt";
inline constexpr int kListIssuedAheadDays = 30;

struct TListStamp {
    bool HasSequence = false;
    qint64 Sequence = 0;
    QDateTime Issued; // invalid when the list names none (or an unreadable one)
};
TListStamp ReadListStamp(const QByteArray& AList);

enum class TStampCheck { Ok, Replayed, Unstamped, IssuedAhead };
// AAccepted: the highest sequence accepted before, -1 when none.
TStampCheck CheckListStamp(const TListStamp& AStamp, qint64 AAccepted, const QDateTime& ANow);

QString ListSequenceFile();
// -1 when no list of that name was accepted with a sequence.
qint64 AcceptedListSequence(const QString& AListName);
// Keeps ASequence for the list when it is higher than the one kept.
bool RememberListSequence(const QString& AListName, qint64 ASequence);
