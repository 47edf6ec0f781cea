#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where the best record is kept, and the reading and writing of that one-line file. The
// window's own procedures decide what to do with the results.
namespace RecordFile {

inline constexpr char FileName[] = "kiroku.dat";

// "kiroku.dat" beside the running executable, built afresh on each call.
QString path();

// Points path() at another folder; an empty text goes back to the executable's folder.
void setDirectory(const QString &directory);

// A record is a handful of digits. A first line longer than this is not one, and showing
// megabytes of it in a label would stall the window.
inline constexpr qint64 LongestLine = 4096;

// The first line of a record file's first bytes, without its line end (LF, CR LF or a lone
// CR), decoded as UTF-8. Nothing for no bytes at all or a line longer than LongestLine.
std::optional<QString> firstLine(const QByteArray &head);

// The first line, without its line end (LF, CR LF or a lone CR). Nothing when the file is
// missing, empty, not a plain file, unreadable or when its first line is far too long to
// be a record.
std::optional<QString> readFirstLine(const QString &path);

struct WriteResult
{
    bool ok = false;
    QString reason; // why it failed, in Japanese, for the user
};

// Replaces the file with the one record atomically: on any failure the old file stays
// byte for byte as it was.
WriteResult write(const QString &path, const QString &record);

} // namespace RecordFile
