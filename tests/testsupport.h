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

// True when no top-level window other than the listed ones is visible.
bool onlyVisible(const QList<QWidget *> &windows);
