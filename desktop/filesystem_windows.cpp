#include "filesystem.h"

#include <QDir>
#include <QFileDevice>

#include <qt_windows.h>

#include <io.h>

namespace FileSystem {
namespace {

struct KnownError
{
    DWORD code;
    const char16_t *reason;
};

const KnownError knownErrors[] = {
    {ERROR_ACCESS_DENIED, u"このフォルダーに書き込む権限がありません。"},
    {ERROR_DISK_FULL, u"ディスクの空き容量が足りません。"},
    {ERROR_HANDLE_DISK_FULL, u"ディスクの空き容量が足りません。"},
    {ERROR_WRITE_PROTECT, u"読み取り専用のドライブです。"},
    {ERROR_DISK_QUOTA_EXCEEDED, u"ディスクの使用量の上限を超えています。"},
    {ERROR_DIRECTORY, u"保存先のフォルダーの場所にファイルがあります。"},
    {ERROR_TOO_MANY_OPEN_FILES, u"開いているファイルが多すぎます。"},
    {ERROR_CRC, u"ディスクの読み書きに失敗しました。"},
    {ERROR_IO_DEVICE, u"ディスクの読み書きに失敗しました。"},
    // An editor or a virus scanner holding the file open; common on Windows.
    {ERROR_SHARING_VIOLATION, u"ほかのプログラムが記録ファイルを使っています。"},
    {ERROR_LOCK_VIOLATION, u"ほかのプログラムが記録ファイルを使っています。"},
};

QString systemText(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = QString::fromWCharArray(buffer, int(length)).trimmed();
    LocalFree(buffer);
    return text;
}

QString unknownReason(const QString &system)
{
    return system.isEmpty() ? QStringLiteral("原因不明のエラーです。")
                            : QStringLiteral("予期しないエラーです（%1）。").arg(system);
}

QString reasonForCode(DWORD code)
{
    for (const KnownError &known : knownErrors) {
        if (known.code == code)
            return QString::fromUtf16(known.reason);
    }
    return unknownReason(systemText(code));
}

HANDLE handleOf(QFileDevice &file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
}

} // namespace

QString lastFailure()
{
    return reasonForCode(GetLastError());
}

QString folderInTheWay()
{
    return QStringLiteral("同じ名前のフォルダーがあります。");
}

// Qt words a failure with Windows' own text for the error, in the user's language, or with
// a sentence of its own; compare with Windows' text so any language maps.
QString failureFromMessage(const QString &message)
{
    if (message.contains(QLatin1StringView("is not writable")))
        return QStringLiteral("記録ファイルが書き込み禁止になっています。");
    for (const KnownError &known : knownErrors) {
        const QString text = systemText(known.code);
        if (!text.isEmpty() && message.contains(text, Qt::CaseInsensitive))
            return QString::fromUtf16(known.reason);
    }
    return unknownReason(message);
}

bool flush(QFileDevice &file)
{
    return FlushFileBuffers(handleOf(file)) != 0;
}

// NTFS writes a rename to its journal, and FlushFileBuffers on the folder's handle commits
// the journal and the folder's entries; it needs the folder opened for writing.
bool syncFolder(const QString &folder)
{
    const HANDLE handle = CreateFileW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(folder).utf16()),
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(handle) != 0;
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return flushed;
}

QByteArray lineEnd()
{
    return QByteArrayLiteral("\r\n");
}

bool mayWrite(const QString &path)
{
    const auto name = reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16());
    const DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    // Access rights, not the read-only flag, decide under Program Files: ask by opening, and
    // for a folder by making a file in it that is gone again on closing.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        wchar_t probe[MAX_PATH];
        if (GetTempFileNameW(name, L"yub", 0, probe) == 0)
            return false;
        return DeleteFileW(probe) != 0;
    }
    const HANDLE handle =
        CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

} // namespace FileSystem
