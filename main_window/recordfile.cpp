#include "recordfile.h"

#include "desktop/filesystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace RecordFile {
namespace {

QString &directoryOverride()
{
    static QString directory;
    return directory;
}

} // namespace

QString besideProgram()
{
    const QString directory = directoryOverride().isEmpty() ? QCoreApplication::applicationDirPath()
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
    if ((record.exists() && FileSystem::mayWrite(beside)) ||
        FileSystem::mayWrite(record.absolutePath()))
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

void setDirectory(const QString &directory)
{
    directoryOverride() = directory;
}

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
        return {false, FileSystem::folderInTheWay()};
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder))
        return {false, FileSystem::lastFailure()};

    // Unbuffered, so a full disk fails the write itself: QSaveFile would otherwise put an
    // empty temporary file in the record's place. Left uncommitted on a failure, the
    // temporary file goes with `file`.
    QSaveFile file(path);
    // No temporary file can go beside a record in a folder the user may not write; such a
    // record is the user's own only when it is writable, and it is then rewritten in place.
    file.setDirectWriteFallback(!FileSystem::mayWrite(folder));
    const QByteArray bytes = record.toUtf8() + FileSystem::lineEnd();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size())
        return {false, FileSystem::failureFromMessage(file.errorString())};
    // QSaveFile syncs before renaming but ignores a failure; the old record must stay
    // until the new one is safely on the disk.
    if (!FileSystem::flush(file))
        return {false, FileSystem::lastFailure()};
    if (!file.commit())
        return {false, FileSystem::failureFromMessage(file.errorString())};
    return {true, {}};
}

} // namespace RecordFile
