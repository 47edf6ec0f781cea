#pragma once

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "main_window/form1.h"

#include <memory>

// A Form1 whose record file lives in a fresh temporary folder, and whose ending is noted
// instead of stopping the test process.
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();

    QString recordPath() const;
    void writeRecordFile(const QByteArray &bytes) const;
    // The file's bytes, with the Windows build's CR LF line ends read as LF so the same
    // expectations hold on every system. A file left alone, and the line end a save writes,
    // are checked on the raw bytes.
    QByteArray recordFileBytes() const;
    QByteArray rawRecordFileBytes() const;
    bool recordFileExists() const;

    int endings = 0;
    QTemporaryDir folder;
};

// The main window over a fresh record folder, as each window test starts it.
class WindowFixture
{
protected:
    // A fresh record folder and no window yet, so a test can lay files in it first.
    void newSandbox();
    // Form1 over the current folder, loaded and shown.
    void showWindow();
    // Both at once; a null record means no record file at all.
    void open(const QByteArray &record = {});
    // Checks no box was left open, then takes down the window and the folder.
    void closeAll();

    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<Form1> form;
};

// Qt 6.8's QTRY_ macros narrow a std::chrono count to int inside their own expansion, and
// GCC reports it in the test that uses them; these keep -Wconversion for everything else.
#define TRY_VERIFY(expr)                                                                           \
    QT_WARNING_PUSH QT_WARNING_DISABLE_GCC("-Wconversion") QTRY_VERIFY(expr);                      \
    QT_WARNING_POP
#define TRY_COMPARE(actual, expected)                                                              \
    QT_WARNING_PUSH QT_WARNING_DISABLE_GCC("-Wconversion") QTRY_COMPARE(actual, expected);         \
    QT_WARNING_POP

template <typename T> T *child(const QObject *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// Taps the main window's button through its window, as the window system delivers clicks,
// so modal blocking and double-click detection apply.
void tapButton(Form1 *form, int times = 1);

// Does what the one-second timer does when it fires: it is a single shot, so it is at rest
// while its handler runs.
void fireTimer(Form1 *form);

// Chooses a menu item by its name, and lets the command it starts run to its end.
void choose(Form1 *form, const char *item);

// A whole measurement of the given number of taps, its boxes answered with OK; a button
// left at retry is tapped back to ready first.
void measure(Form1 *form, int taps);

// True when no top-level window other than the listed ones is visible.
bool onlyVisible(const QList<QWidget *> &windows);
