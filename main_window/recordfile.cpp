#include "recordfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

QString japaneseReason(const QString &system)
{
    struct Known
    {
        const char *english;
        const char16_t *japanese;
    };
    static const Known known[] = {
        {"Permission denied", u"このフォルダーに書き込む権限がありません。"},
        {"No space left on device", u"ディスクの空き容量が足りません。"},
        {"Read-only file system", u"読み取り専用のドライブです。"},
        {"Disk quota exceeded", u"ディスクの使用量の上限を超えています。"},
        {"Is a directory", u"同じ名前のフォルダーがあります。"},
        {"Too many open files", u"開いているファイルが多すぎます。"},
        {"Input/output error", u"ディスクの読み書きに失敗しました。"},
    };
    for (const Known &k : known) {
        if (system.contains(QLatin1StringView(k.english), Qt::CaseInsensitive))
            return QString::fromUtf16(k.japanese);
    }
    return system.isEmpty() ? QStringLiteral("原因不明のエラーです。")
                            : QStringLiteral("システムのエラーです（%1）。").arg(system);
}

} // namespace

QString path()
{
    const QString directory = directoryOverride().isEmpty()
                                  ? QCoreApplication::applicationDirPath()
                                  : directoryOverride();
    return QDir(directory).filePath(QString::fromLatin1(FileName));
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
    if (QFileInfo(path).isDir())
        return {false, QStringLiteral("同じ名前のフォルダーがあります。")};

    // Unbuffered, so a full disk fails the write itself: QSaveFile would otherwise put an
    // empty temporary file in the record's place. Left uncommitted on a failure, the
    // temporary file goes with `file`.
    QSaveFile file(path);
    const QByteArray bytes = record.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size())
        return {false, japaneseReason(file.errorString())};
#ifdef Q_OS_UNIX
    // QSaveFile syncs before renaming but ignores a failure; the old record must stay
    // until the new one is safely on the disk.
    if (::fdatasync(file.handle()) != 0)
        return {false, japaneseReason(QString::fromLocal8Bit(std::strerror(errno)))};
#endif
    if (!file.commit())
        return {false, japaneseReason(file.errorString())};
    return {true, {}};
}

} // namespace RecordFile
