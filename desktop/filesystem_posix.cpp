#include "filesystem.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace FileSystem {
namespace {

struct KnownError
{
    int code;
    const char16_t *reason;
};

const KnownError knownErrors[] = {
    {EACCES, u"このフォルダーに書き込む権限がありません。"},
    {EPERM, u"このフォルダーに書き込む権限がありません。"},
    {ENOSPC, u"ディスクの空き容量が足りません。"},
    {EROFS, u"読み取り専用のドライブです。"},
    {EDQUOT, u"ディスクの使用量の上限を超えています。"},
    {EISDIR, u"同じ名前のフォルダーがあります。"},
    {ENOTDIR, u"保存先のフォルダーの場所にファイルがあります。"},
    {EMFILE, u"開いているファイルが多すぎます。"},
    {EIO, u"ディスクの読み書きに失敗しました。"},
};

QString unknownReason(const QString &system)
{
    return system.isEmpty() ? QStringLiteral("原因不明のエラーです。")
                            : QStringLiteral("予期しないエラーです（%1）。").arg(system);
}

QString reasonForCode(int code)
{
    for (const KnownError &known : knownErrors) {
        if (known.code == code)
            return QString::fromUtf16(known.reason);
    }
    return unknownReason(QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

QString lastFailure()
{
    return reasonForCode(errno);
}

QString folderInTheWay()
{
    return reasonForCode(EISDIR);
}

// Qt words a failure with the C library's text for the error, in the user's language, or
// with a sentence of its own; compare with the library's text so any language maps.
QString failureFromMessage(const QString &message)
{
    if (message.contains(QLatin1StringView("is not writable")))
        return QStringLiteral("記録ファイルが書き込み禁止になっています。");
    for (const KnownError &known : knownErrors) {
        if (message.contains(QString::fromLocal8Bit(std::strerror(known.code)),
                             Qt::CaseInsensitive))
            return QString::fromUtf16(known.reason);
    }
    return unknownReason(message);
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

QByteArray lineEnd() { return QByteArrayLiteral("\n"); }

bool mayWrite(const QString &path) { return QFileInfo(path).isWritable(); }

} // namespace FileSystem
