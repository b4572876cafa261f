/*
 * Computes MD5 text digests and compares dotted versions, with a strict integer parser under the
 * comparison that throws instead of guessing.
 */
#include "DigestAndVersion.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

EConvertError::EConvertError(const QString& AMessage) : std::runtime_error(AMessage.toStdString()) {}

QString MD5Hex(const QString& AText) {
    QByteArray bytes;
    bytes.reserve(AText.size());
    for (const QChar c : AText)
        bytes.append(c.unicode() < 128 ? char(c.unicode()) : '?');
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

namespace {
// The pattern admits only blanks, one sign and digits; toInt then rejects what overflows an int.
int VersionComponent(const QString& AText, const QString& AVersion) {
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    bool ok = false;
    const int value = AText.trimmed().toInt(&ok);
    if (!re.match(AText).hasMatch() || !ok)
        throw EConvertError(
            QStringLiteral("'%1' is not a valid integer value (version \"%2\")").arg(AText, AVersion));
    return value;
}
} // namespace

int CompareVersion(const QString& A, const QString& B) {
    if (A.isEmpty() || B.isEmpty())
        return 0; // no components to compare
    const QStringList a = A.split(QLatin1Char('.'));
    const QStringList b = B.split(QLatin1Char('.'));
    // Components past the shorter count are neither compared nor parsed, so "1.2" equals "1.2.5".
    // A difference also ends the loop early: "1.x" against "2.x" gives -1 without raising.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int x = VersionComponent(a[i], A);
        const int y = VersionComponent(b[i], B);
        if (x > y)
            return 1;
        if (x < y)
            return -1;
    }
    return 0;
}
