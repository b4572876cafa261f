#pragma once

// Text digests and the comparison of dotted versions.

#include <QString>
#include <stdexcept>

// Raised when a text does not convert to the number a caller needs (a
// version component, a stored option). The message names the text.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& AMessage);
    QString Message() const { return QString::fromUtf8(what()); }
};

// MD5 digest of a text, 32 lower-case hex digits. Each UTF-16 unit becomes
// one byte: units below 128 as themselves, every other unit as "?".
QString MD5Hex(const QString& AText);

// Compares dotted decimal versions component by component over the shorter
// component count: -1, 0 or 1. An empty version has no components, so it
// compares equal to any version, as first or as second argument (the upgrade
// program relies on this: an installed program without version information
// hides its entry). A component that is not a decimal integer raises
// EConvertError.
int CompareVersion(const QString& A, const QString& B);
