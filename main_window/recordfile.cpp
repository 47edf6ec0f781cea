#include "recordfile.h"

#include "desktop/failurereasons.h"
#include "desktop/filesystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <utility>

namespace RecordFile {
namespace {

QString &directoryOverride()
{
    static QString directory;
    return directory;
}

// Makes the folder and any missing folder above it, each one's name on the disk before a
// record goes in: a power cut must not take a new folder, and the record saved in it, away.
// Folders made for a name that could not be synced go again, so the next save makes and
// syncs them anew. Returns why it failed, or nothing.
QString makeFolder(const QString &folder)
{
    QStringList missing; // outermost first
    for (QString f = folder; !QFileInfo::exists(f);) {
        missing.prepend(f);
        const QString parent = QFileInfo(f).absolutePath();
        if (parent == f)
            break;
        f = parent;
    }
    if (!QDir().mkpath(folder))
        return FileSystem::lastFailure();
    for (const QString &made : std::as_const(missing)) {
        if (FileSystem::syncFolder(QFileInfo(made).absolutePath()))
            continue;
        const QString reason = FileSystem::lastFailure();
        for (auto f = missing.crbegin(); f != missing.crend(); ++f)
            QDir().rmdir(*f);
        return reason;
    }
    return {};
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
        return {false, QString::fromUtf16(FailureReason::FolderInTheWay)};
    const QString folder = target.absolutePath();
    if (const QString reason = makeFolder(folder); !reason.isEmpty())
        return {false, reason};

    // Unbuffered, so a full disk fails the write itself: QSaveFile would otherwise put an
    // empty temporary file in the record's place. Left uncommitted on a failure, the
    // temporary file goes with `file`.
    QSaveFile file(path);
    // No temporary file can go beside a record in a folder the user may not write; such a
    // record is the user's own only when it is writable, and it is then rewritten in place.
    const bool inPlace = !FileSystem::mayWrite(folder);
    file.setDirectWriteFallback(inPlace);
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
    // The rename is a change to the folder, which the disk may keep seconds later than the
    // file: a power cut meanwhile would bring the old record back. A record rewritten in
    // place changes no name, and its own sync above is all it needs.
    if (!inPlace && !FileSystem::syncFolder(folder))
        return {false, FileSystem::lastFailure()};
    return {true, {}};
}

} // namespace RecordFile
