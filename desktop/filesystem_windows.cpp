#include "filesystem.h"

#include "failurereasons.h"

#include <QDir>
#include <QFileDevice>

#include <qt_windows.h>

#include <io.h>

namespace FileSystem {
namespace {

using FailureReason::Known;

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr DWORD DiskQuotaExceeded = 1295;

const Known<DWORD> knownErrors[] = {
    {ERROR_ACCESS_DENIED, FailureReason::NoPermission},
    {ERROR_DISK_FULL, FailureReason::DiskFull},
    {ERROR_HANDLE_DISK_FULL, FailureReason::DiskFull},
    {ERROR_WRITE_PROTECT, FailureReason::ReadOnlyDrive},
    {DiskQuotaExceeded, FailureReason::QuotaExceeded},
    {ERROR_DIRECTORY, FailureReason::FileInTheWay},
    {ERROR_TOO_MANY_OPEN_FILES, FailureReason::TooManyFiles},
    {ERROR_CRC, FailureReason::DiskError},
    {ERROR_IO_DEVICE, FailureReason::DiskError},
    // An editor or a virus scanner holding the file open; common on Windows.
    {ERROR_SHARING_VIOLATION, FailureReason::InUse},
    {ERROR_LOCK_VIOLATION, FailureReason::InUse},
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

QString reasonForCode(DWORD code)
{
    for (const Known<DWORD> &known : knownErrors) {
        if (known.code == code)
            return QString::fromUtf16(known.reason);
    }
    return FailureReason::unknown(systemText(code));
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

// Qt words a failure with Windows' own text for the error, in the user's language, or with
// a sentence of its own; compare with Windows' text so any language maps.
QString failureFromMessage(const QString &message)
{
    if (QString reason; FailureReason::recordReadOnly(message, reason))
        return reason;
    for (const Known<DWORD> &known : knownErrors) {
        const QString text = systemText(known.code);
        if (!text.isEmpty() && message.contains(text, Qt::CaseInsensitive))
            return QString::fromUtf16(known.reason);
    }
    return FailureReason::unknown(message);
}

bool flush(QFileDevice &file)
{
    return FlushFileBuffers(handleOf(file)) != 0;
}

// NTFS keeps a rename in its journal; FlushFileBuffers on the folder's handle (open for
// writing) commits the journal and the folder's entries to the disk. A file system that
// cannot flush a folder says so, and then keeps the rename as it keeps any other change.
bool syncFolder(const QString &folder)
{
    const QString native = QDir::toNativeSeparators(folder);
    const auto name = reinterpret_cast<const wchar_t *>(native.utf16());
    const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool flushed = FlushFileBuffers(handle) != 0;
    const DWORD error = GetLastError();
    if (!flushed && (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED))
        flushed = true;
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
    const QString native = QDir::toNativeSeparators(path);
    const auto name = reinterpret_cast<const wchar_t *>(native.utf16());
    const DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    // Access rights, not the read-only flag, decide under Program Files: ask by opening, and
    // for a folder by making a file in it and deleting it again.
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
