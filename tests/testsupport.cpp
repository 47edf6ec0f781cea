#include "testsupport.h"

#include "common/programend.h"
#include "main_window/recordfile.h"

#include <QDir>
#include <QFile>

Sandbox::Sandbox()
{
    RecordFile::setDirectory(folder.path());
    Program::setEndHandler([this] { ++endings; });
}

Sandbox::~Sandbox()
{
    Program::setEndHandler({});
    RecordFile::setDirectory({});
}

QString Sandbox::recordPath() const { return QDir(folder.path()).filePath(QStringLiteral("kiroku.dat")); }

void Sandbox::writeRecordFile(const QByteArray &bytes) const
{
    QFile file(recordPath());
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QByteArray Sandbox::recordFileBytes() const
{
    QFile file(recordPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Sandbox::recordFileExists() const { return QFile::exists(recordPath()); }

bool onlyVisible(const QList<QWidget *> &windows)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !windows.contains(w))
            return false;
    }
    return true;
}
