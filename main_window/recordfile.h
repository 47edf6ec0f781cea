#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where the best record is kept, and the reading and writing of that one-line file. The
// window's own procedures decide what to do with the results.
namespace RecordFile {

inline constexpr char FileName[] = "kiroku.dat";

// "kiroku.dat" beside the running executable, built afresh on each call.
QString besideProgram();

// "kiroku.dat" in the user's own data folder (XDG_DATA_HOME on Linux).
QString perUser();

// Where this user's record is saved: beside the program when the user may write there
// (the folder, or a kiroku.dat already in it), otherwise the user's data folder, so a
// shared read-only install still keeps a record for each player.
QString home();

// Where start-up reads the record: the home, or a record shipped beside the program while
// a user whose home is elsewhere has none of their own yet.
QString readPath();

// Points besideProgram() at another folder; an empty text goes back to the executable's.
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

// Replaces the file with the one record, creating its folder if need be. Atomic wherever
// the folder may be written: a failure before the new file takes the record's name leaves
// the old one byte for byte as it was. ok means the record survives a power cut: the file,
// its name in the folder and any folder made for it are on the disk. A record that has
// taken the name but whose folder could not be synced is a failure too, as nothing says
// the old one will not come back. A writable record in a folder the user may not write is
// rewritten in place.
WriteResult write(const QString &path, const QString &record);

} // namespace RecordFile
