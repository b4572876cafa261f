#pragma once

// Reading and rewriting outside text files whatever their encoding.

#include <QByteArray>
#include <QString>

// Text-file decoding used by every reader of outside text files: a
// byte-order mark decides; without one, UTF-8 when the bytes are valid
// UTF-8, else GBK.
QString DecodeTextFileBytes(const QByteArray& ABytes);
bool IsValidUtf8(const QByteArray& ABytes);
QString DecodeGbk(const QByteArray& ABytes);

// First line of a text file; empty when it has none or cannot be read.
QString ReadFirstLineOfTextFile(const QString& AFileName);
// Replaces a text file's content, keeping the encoding found (UTF-8 with or
// without byte-order mark, UTF-16 with mark, else the local code page).
// False when any step fails; the file then keeps its old content.
bool RewriteTextFile(const QString& AFileName, const QString& AText);
