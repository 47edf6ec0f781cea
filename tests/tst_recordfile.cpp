/*
 * Drives the real main window against a record file in a sandbox folder and checks what is loaded,
 * shown and written back. Each test first puts the file, or something else in its place, into the
 * sandbox, then shows the window, since the record is read at start-up. After that it picks
 * commands by object name and compares the label, the form's property, the message boxes and the
 * bytes on disk. A box answerer has to exist before a step that raises a box, and it keeps a list
 * of the boxes it met.
 */
#include "boxanswerer.h"
#include "testsupport.h"

#include "main_window/form1.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// QObject has to stay the first base class, as moc requires. Form and sandbox are renewed around
// each data row, because Qt Test calls init before and cleanup after every one, even a row that
// failed.
class TestRecordFile : public QObject, private WindowFixture
{
    Q_OBJECT

private:
    QString best() const { return child<QLabel>(form.get(), "Label6")->text(); }
    // The record as the form holds it, which can differ from the label: an empty file shows "0"
    // while this text is empty.
    QString kiroku() const { return form->property("Kiroku").toString(); }

private slots:
    void init() { newSandbox(); }
    void cleanup() { closeAll(); }

    void load_data();
    void load();
    void hostileFilesLoadQuickly_data();
    void hostileFilesLoadQuickly();
    void startupCreatesNothing();
    void saveWritesOneRecord_data();
    void saveWritesOneRecord();
    void editsWhileRunningAreNotRead();
    void failedWriteIsReported_data();
    void failedWriteIsReported();
};

void TestRecordFile::load_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("kiroku");

    QTest::newRow("LF") << QByteArray("17\n") << u"17"_s << u"17"_s;
    QTest::newRow("CR LF from Windows") << QByteArray("17\r\n") << u"17"_s << u"17"_s;
    QTest::newRow("lone CR") << QByteArray("17\r") << u"17"_s << u"17"_s;
    // A carriage return alone ends a line too, so the record is 17 and not the whole "17\r20\r".
    QTest::newRow("lone CRs between lines") << QByteArray("17\r20\r") << u"17"_s << u"17"_s;
    QTest::newRow("no line end") << QByteArray("17") << u"17"_s << u"17"_s;
    QTest::newRow("several lines") << QByteArray("17\n20\n30\n") << u"17"_s << u"17"_s;
    // The first line counts even when it is blank. The 17 below it is not looked for, and the
    // label stays empty instead of showing "0".
    QTest::newRow("blank first line") << QByteArray("\n17\n") << QString() << QString();
    QTest::newRow("zero bytes") << QByteArray() << u"0"_s << QString();
    QTest::newRow("letters shown as they are") << QByteArray("abc\n") << u"abc"_s << u"abc"_s;
    QTest::newRow("blanks kept") << QByteArray(" 12 \n") << u" 12 "_s << u" 12 "_s;
    QTest::newRow("UTF-8") << QByteArray("十七\n") << u"十七"_s << u"十七"_s;
    // Editors that save UTF-8 may open the file with a byte order mark; it is no part of
    // the record, which would otherwise not read as a number.
    QTest::newRow("UTF-8 byte order mark")
        << QByteArray("\xEF\xBB\xBF" "17\n") << u"17"_s << u"17"_s;
    // The length of 4 is given because the constructor would otherwise stop at the NUL. The
    // literal is split because "\02" would be read as one octal escape.
    QTest::newRow("NUL in the first line")
        << QByteArray("1\0" "2\n", 4) << u"1\u00002"_s << u"1\u00002"_s;
    // 5000 digits without a line end are treated like an empty file: "0" is shown and no record is
    // held.
    QTest::newRow("first line far too long for a record")
        << QByteArray(5000, '7') << u"0"_s << QString();
}

void TestRecordFile::load()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);
    QFETCH(QString, kiroku);

    sandbox->writeRecordFile(content);
    // Created before the window so that a box raised during start-up would be recorded; the check
    // below expects none.
    BoxAnswerer answerer;
    showWindow();
    QCOMPARE(best(), shown);
    // The fetched variable hides the member function of the same name, hence this->.
    QCOMPARE(this->kiroku(), kiroku);
    QVERIFY(answerer.boxes().isEmpty());
    // Loading must leave the file alone, byte for byte, including line ends that a save would
    // change.
    QCOMPARE(sandbox->rawRecordFileBytes(), content);
}

// Files that are not records, or not files at all: start-up must neither hang nor crash,
// and the window stays usable with "0".
void TestRecordFile::hostileFilesLoadQuickly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("shown");

    QTest::newRow("missing") << u"missing"_s << u"0"_s;
    QTest::newRow("a folder named kiroku.dat") << u"folder"_s << u"0"_s;
    QTest::newRow("20 MB single line") << u"huge"_s << u"0"_s;
#ifdef Q_OS_UNIX
    // Windows gives a player no pipes or devices to name, and links only to administrators.
    QTest::newRow("dangling symlink") << u"dangling"_s << u"0"_s;
    // Opening a pipe for reading normally blocks until a writer appears, so a plain open would
    // hang start-up here.
    QTest::newRow("named pipe with no writer") << u"fifo"_s << u"0"_s;
    // The link leads to /dev/zero, which gives zero bytes without end: neither a line end nor the
    // end of the file ever comes.
    QTest::newRow("device") << u"device"_s << u"0"_s;
#endif
    // The bytes FF and FE cannot occur in UTF-8. Each becomes one replacement character, and the 1
    // after them is kept.
    QTest::newRow("invalid UTF-8") << u"invalid"_s << u"\ufffd\ufffd1"_s;
}

// No time is measured; a start-up that hangs shows as a test that does not finish.
void TestRecordFile::hostileFilesLoadQuickly()
{
    QFETCH(QString, kind);
    QFETCH(QString, shown);

    // symlink and mkfifo take the path as bytes in the file system's encoding, not as a QString.
    const QByteArray path = QFile::encodeName(sandbox->recordPath());
    if (kind == u"folder")
        QVERIFY(QDir().mkdir(sandbox->recordPath()));
    else if (kind == u"huge")
        sandbox->writeRecordFile(QByteArray(20 * 1024 * 1024, '9'));
#ifdef Q_OS_UNIX
    else if (kind == u"dangling")
        QCOMPARE(::symlink("/nonexistent/kiroku.dat", path.constData()), 0);
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    else if (kind == u"device")
        QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
#endif
    else if (kind == u"invalid")
        sandbox->writeRecordFile("\xff\xfe"
                                 "1\n");

    BoxAnswerer answerer;
    showWindow();
    QCOMPARE(best(), shown);
    QVERIFY(answerer.boxes().isEmpty());
    // Still usable: clearing writes a fresh record where a plain file can go.
    if (kind == u"missing" || kind == u"huge" || kind == u"invalid") {
        // Clearing asks first, and the Yes given here lets it go on to write.
        BoxAnswerer yes({QMessageBox::Yes});
        choose(form.get(), "Clear");
        QCOMPARE(sandbox->recordFileBytes(), QByteArray("0\n"));
    }
}

void TestRecordFile::startupCreatesNothing()
{
    showWindow();
    QVERIFY(!sandbox->recordFileExists());
    QVERIFY(QDir(sandbox->folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

void TestRecordFile::saveWritesOneRecord_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("taps");
    QTest::addColumn<QByteArray>("after");

    // A null array means that no file is written beforehand, which the test tells apart from an
    // empty file with isNull.
    QTest::newRow("no file, nothing measured") << QByteArray() << 0 << QByteArray("0\n");
    QTest::newRow("record loaded with CR LF") << QByteArray("17\r\n") << 0 << QByteArray("17\n");
    // The first line, 9, is the record. 12 taps beat it, so 12 replaces all three lines.
    QTest::newRow("several lines become one")
        << QByteArray("9\n8\n7\n") << 12 << QByteArray("12\n");
    QTest::newRow("letters saved verbatim") << QByteArray("abc\n") << 0 << QByteArray("abc\n");
    QTest::newRow("raised record") << QByteArray("5\n") << 8 << QByteArray("8\n");
}

void TestRecordFile::saveWritesOneRecord()
{
    QFETCH(QByteArray, before);
    QFETCH(int, taps);
    QFETCH(QByteArray, after);
#ifdef Q_OS_WIN
    // The line end Windows' editors expect.
    after.replace("\n", "\r\n");
#endif

    if (!before.isNull())
        sandbox->writeRecordFile(before);
    showWindow();
    if (taps > 0)
        measure(form.get(), taps);
    // Saving twice shows that the second write replaces the file instead of adding a line to it. A
    // new answerer in each pass keeps the lists of texts and titles at one entry.
    for (int i = 0; i < 2; ++i) {
        BoxAnswerer answerer;
        choose(form.get(), "Kirokusave");
        QCOMPARE(answerer.texts(), QStringList{u"最高記録を保存しました。"_s});
        QCOMPARE(answerer.titles(), QStringList{u"保存完了"_s});
        QCOMPARE(sandbox->rawRecordFileBytes(), after);
    }
    // Only the record is left in the folder: no stray temporary files.
    QCOMPARE(QDir(sandbox->folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"kiroku.dat"_s});
}

// The record held in memory wins: 17 is loaded, 99 is put into the file behind the program's back,
// and the save writes 17 again.
void TestRecordFile::editsWhileRunningAreNotRead()
{
    sandbox->writeRecordFile("17\n");
    showWindow();
    sandbox->writeRecordFile("99\n");
    QCOMPARE(best(), u"17"_s);
    BoxAnswerer answerer;
    choose(form.get(), "Kirokusave");
    QCOMPARE(sandbox->recordFileBytes(), QByteArray("17\n"));
    QCOMPARE(kiroku(), u"17"_s);
}

// A write that fails says so, skips the caller's next step and keeps the program going;
// once the cause is gone the same command goes through.
void TestRecordFile::failedWriteIsReported_data()
{
    QTest::addColumn<QString>("command");
    // The row's name doubles as the command that the test compares against.
    for (const char *command : {"save", "clear", "leave by menu", "leave by close box"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

void TestRecordFile::failedWriteIsReported()
{
    QFETCH(QString, command);

    // A folder in the record's place makes every write fail, even as root.
    QVERIFY(QDir().mkdir(sandbox->recordPath()));
    showWindow();
    // Nine taps with no record loaded make 9 the best, a value that a failed command must not
    // lose.
    measure(form.get(), 9);

    // Gives what close() returned for the close box and plain true for the other commands, which
    // have no result to pass on.
    auto run = [&] {
        if (command == u"save")
            choose(form.get(), "Kirokusave");
        else if (command == u"clear")
            choose(form.get(), "Clear");
        else if (command == u"leave by menu")
            choose(form.get(), "End");
        else
            return form->close();
        return true;
    };

    BoxAnswerer answerer({QMessageBox::Yes});
    const bool closed = run();
    // The last box is taken because a question, such as the one before clearing, may come ahead of
    // the error.
    const ShownBox error = answerer.boxes().last();
    QCOMPARE(error.title, u"エラー"_s);
    QVERIFY2(error.text.contains(QDir::toNativeSeparators(sandbox->recordPath())),
             qPrintable(error.text));
    QVERIFY2(error.text.contains(u"同じ名前のフォルダーがあります。"_s), qPrintable(error.text));
    QCOMPARE(error.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    QVERIFY(!answerer.texts().contains(u"最高記録を保存しました。"_s));
    // A failed clear must leave the 9 on show as well, so the display may change to 0 after a
    // successful write but not before.
    QCOMPARE(best(), u"9"_s);
    QCOMPARE(sandbox->endings, 0);
    // The close box must be refused, so close() returns false for it; the other commands yield the
    // fixed true from run.
    QVERIFY(closed == (command != u"leave by close box"));
    QVERIFY(form->isVisible());
    QVERIFY(QFileInfo(sandbox->recordPath()).isDir());
    // The temporary file of the failed write is gone too.
    QVERIFY(QDir(sandbox->folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // With the folder gone the path is free, and the same command is run again on the same window.
    QVERIFY(QDir().rmdir(sandbox->recordPath()));
    BoxAnswerer again({QMessageBox::Yes});
    run();
    QCOMPARE(sandbox->recordFileBytes(),
             command == u"clear" ? QByteArray("0\n") : QByteArray("9\n"));
    // Both ways of leaving now end the program exactly once, after writing the 9; save and clear
    // do not end it.
    QCOMPARE(sandbox->endings, command.startsWith(u"leave") ? 1 : 0);
}

QTEST_MAIN(TestRecordFile)
#include "tst_recordfile.moc"
