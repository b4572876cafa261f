#pragma once

#include <QByteArray>
#include <QString>

// Replaces the content of a file in one step: the bytes go to a temporary
// file beside it, which is flushed, synced and only then renamed over the
// file. Every step is checked, so a full disk, a quota or an I/O error
// leaves the old file exactly as it was and yields false with a readable
// reason in AError (when given). A file that did not exist is not created
// on failure.
bool WriteFileAtomically(const QString& AFileName, const QByteArray& ABytes, QString* AError = nullptr);
