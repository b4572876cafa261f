#include "AtomicFile.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// The temporary file is removed when the QSaveFile is destroyed uncommitted.
bool Fail(QString* AError, const QString& AReason) {
    if (AError)
        *AError = AReason;
    return false;
}
} // namespace

bool WriteFileAtomically(const QString& AFileName, const QByteArray& ABytes, QString* AError) {
    QSaveFile file(AFileName);
    // Unbuffered: a failing write is seen by the write itself. QSaveFile
    // would otherwise keep small writes in its buffer, meet the error only
    // while closing, and still rename the short temporary file into place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Fail(AError, file.errorString());
    if (file.write(ABytes) != ABytes.size())
        return Fail(AError, file.errorString());
    if (!file.flush())
        return Fail(AError, file.errorString());
    // Space may only be claimed when the data reaches the disk (delayed
    // allocation, network file systems): an error of the sync counts too.
    const int handle = file.handle();
    if (handle >= 0 && ::fsync(handle) != 0 && errno != EINVAL && errno != EROFS)
        return Fail(AError, QString::fromLocal8Bit(std::strerror(errno)));
    if (!file.commit()) {
        if (AError)
            *AError = file.errorString();
        return false;
    }
    return true;
}
