#pragma once

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

class Form1;

// A Form1 whose record file lives in a fresh temporary folder, and whose ending is noted
// instead of stopping the test process.
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();

    QString recordPath() const;
    void writeRecordFile(const QByteArray &bytes) const;
    QByteArray recordFileBytes() const;
    bool recordFileExists() const;

    int endings = 0;
    QTemporaryDir folder;
};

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

// A whole measurement of the given number of taps, its boxes answered with OK; a button
// left at retry is tapped back to ready first.
void measure(Form1 *form, int taps);

// True when no top-level window other than the listed ones is visible.
bool onlyVisible(const QList<QWidget *> &windows);
