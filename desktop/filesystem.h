#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;

// What a safe save needs from the operating system beyond Qt, and its failures told in
// the player's words (Japanese, one sentence).
namespace FileSystem {

// Why the system's last call failed (errno, or GetLastError on Windows).
QString lastFailure();

// Why Qt failed, from the text Qt gives: the system's own text for the error, in the
// user's language, or a sentence of Qt's.
QString failureFromMessage(const QString &message);

// Waits until what was written through the open file is on the disk; false with the cause
// in lastFailure() when the disk says it could not keep it.
bool flush(QFileDevice &file);

// Waits until the folder's list of names (a file renamed or made in it) is on the disk;
// false with the cause in lastFailure().
bool syncFolder(const QString &folder);

// The line end of the system's text files, which its editors expect.
QByteArray lineEnd();

// Whether this user may write the file, or make files in the folder, at `path`.
bool mayWrite(const QString &path);

} // namespace FileSystem
