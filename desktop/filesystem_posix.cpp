#include "filesystem.h"

#include "failurereasons.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace FileSystem {
namespace {

using FailureReason::Known;

const Known<int> knownErrors[] = {
    {EACCES, FailureReason::NoPermission},  {EPERM, FailureReason::NoPermission},
    {ENOSPC, FailureReason::DiskFull},      {EROFS, FailureReason::ReadOnlyDrive},
    {EDQUOT, FailureReason::QuotaExceeded}, {EISDIR, FailureReason::FolderInTheWay},
    {ENOTDIR, FailureReason::FileInTheWay}, {EMFILE, FailureReason::TooManyFiles},
    {EIO, FailureReason::DiskError},
};

QString reasonForCode(int code)
{
    for (const Known<int> &known : knownErrors) {
        if (known.code == code)
            return QString::fromUtf16(known.reason);
    }
    return FailureReason::unknown(QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

QString lastFailure()
{
    return reasonForCode(errno);
}

// Qt words a failure with the C library's text for the error, in the user's language, or
// with a sentence of its own; compare with the library's text so any language maps.
QString failureFromMessage(const QString &message)
{
    if (QString reason; FailureReason::recordReadOnly(message, reason))
        return reason;
    for (const Known<int> &known : knownErrors) {
        if (message.contains(QString::fromLocal8Bit(std::strerror(known.code)),
                             Qt::CaseInsensitive))
            return QString::fromUtf16(known.reason);
    }
    return FailureReason::unknown(message);
}

bool flush(QFileDevice &file)
{
    return ::fdatasync(file.handle()) == 0;
}

bool syncFolder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A file system that keeps no list of names apart from its files refuses to sync one
    // (EINVAL); what it has is then all there is to wait for.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    // The cause must outlast the close, for lastFailure().
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

QByteArray lineEnd()
{
    return QByteArrayLiteral("\n");
}

bool mayWrite(const QString &path)
{
    return QFileInfo(path).isWritable();
}

} // namespace FileSystem
