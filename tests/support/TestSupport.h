#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <iostream>
#include <ostream>

// Prints QStrings in assertion messages.
inline void PrintTo(const QString& AText, std::ostream* AOut) {
    *AOut << '"' << AText.toStdString() << '"';
}

// A scratch program folder for one test, removed afterwards.
class TTempFolder {
public:
    TTempFolder() { EXPECT_TRUE(FDir.isValid()); }
    QString Path() const { return FDir.path() + QLatin1Char('/'); }
    QString File(const QString& AName) const { return FDir.filePath(AName); }

private:
    QTemporaryDir FDir;
};

inline QString SourceDir() {
    return QString::fromUtf8(KT_SOURCE_DIR);
}
inline QString DistDir() {
    return QString::fromUtf8(KT_DIST_DIR) + QLatin1Char('/');
}

// A file's bytes; empty when it cannot be read.
inline QByteArray ReadFileBytes(const QString& AFile) {
    QFile file(AFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
