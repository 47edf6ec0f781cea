#include "recordfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace RecordFile {
namespace {

QString &directoryOverride()
{
    static QString directory;
    return directory;
}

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

// Qt words a failure with the C library's text for the error, in the user's language, or
// with a sentence of its own; compare with the library's text so any language maps.
QString reasonForMessage(const QString &system)
{
    if (system.contains(QLatin1StringView("is not writable")))
        return QStringLiteral("記録ファイルが書き込み禁止になっています。");
    for (const KnownError &known : knownErrors) {
        if (system.contains(QString::fromLocal8Bit(std::strerror(known.code)), Qt::CaseInsensitive))
            return QString::fromUtf16(known.reason);
    }
    return unknownReason(system);
}

} // namespace

QString besideProgram()
{
    const QString directory = directoryOverride().isEmpty()
                                  ? QCoreApplication::applicationDirPath()
                                  : directoryOverride();
    return QDir(directory).filePath(QString::fromLatin1(FileName));
}

QString perUser()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QString::fromLatin1(FileName));
}

QString home()
{
    const QString beside = besideProgram();
    const QFileInfo record(beside);
    if ((record.exists() && record.isWritable()) || QFileInfo(record.absolutePath()).isWritable())
        return beside;
    return perUser();
}

QString readPath()
{
    const QString path = home();
    if (path != besideProgram() && !QFileInfo::exists(path))
        return besideProgram();
    return path;
}

void setDirectory(const QString &directory) { directoryOverride() = directory; }

std::optional<QString> firstLine(const QByteArray &head)
{
    if (head.isEmpty())
        return std::nullopt;
    qsizetype end = 0;
    while (end < head.size() && head[end] != '\n' && head[end] != '\r')
        ++end;
    if (end > LongestLine)
        return std::nullopt;
    return QString::fromUtf8(head.constData(), end);
}

std::optional<QString> readFirstLine(const QString &path)
{
    // Folders, pipes and devices are never records, and opening a pipe would block.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return firstLine(file.read(LongestLine + 1));
}

WriteResult write(const QString &path, const QString &record)
{
    const QFileInfo target(path);
    if (target.isDir())
        return {false, reasonForCode(EISDIR)};
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder))
        return {false, reasonForCode(errno)};

    // Unbuffered, so a full disk fails the write itself: QSaveFile would otherwise put an
    // empty temporary file in the record's place. Left uncommitted on a failure, the
    // temporary file goes with `file`.
    QSaveFile file(path);
    // No temporary file can go beside a record in a folder the user may not write; such a
    // record is the user's own only when it is writable, and it is then rewritten in place.
    file.setDirectWriteFallback(!QFileInfo(folder).isWritable());
    const QByteArray bytes = record.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size())
        return {false, reasonForMessage(file.errorString())};
#ifdef Q_OS_UNIX
    // QSaveFile syncs before renaming but ignores a failure; the old record must stay
    // until the new one is safely on the disk.
    if (::fdatasync(file.handle()) != 0)
        return {false, reasonForCode(errno)};
#endif
    if (!file.commit())
        return {false, reasonForMessage(file.errorString())};
    return {true, {}};
}

} // namespace RecordFile
