/*
 * Drives a real Form1 for tests, with its record file in a temporary folder. Sandbox redirects two
 * settings shared by the whole process, the record folder and the end handler, so two must not
 * overlap; WindowFixture keeps to that order, and the free functions work the window it holds.
 */
#include "testsupport.h"

#include "boxanswerer.h"
#include "desktop/programend.h"
#include "main_window/form1.h"
#include "main_window/recordfile.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

Sandbox::Sandbox()
{
    RecordFile::setDirectory(folder.path());
    Program::setEndHandler([this] { ++endings; });
}

Sandbox::~Sandbox()
{
    // The handler holds a pointer to this object, so it must go before the object does.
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

QByteArray Sandbox::rawRecordFileBytes() const
{
    QFile file(recordPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Sandbox::recordFileBytes() const
{
    QByteArray bytes = rawRecordFileBytes();
#ifdef Q_OS_WIN
    bytes.replace("\r\n", "\n");
#endif
    return bytes;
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

void tapButton(Form1 *form, int times)
{
    auto *button = child<QPushButton>(form, "Command1");
    const QPoint centre = button->mapTo(form, button->rect().center());
    for (int i = 0; i < times; ++i)
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, centre);
}

void fireTimer(Form1 *form)
{
    auto *timer = child<QTimer>(form, "Timer1");
    QVERIFY(timer->isActive());
    timer->stop();
    QMetaObject::invokeMethod(form, "Timer1_Timer");
}

void choose(Form1 *form, const char *item)
{
    child<QAction>(form, item)->trigger();
    // A command queued by the trigger waits as a MetaCall event; this runs it before returning.
    QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
}

void measure(Form1 *form, int taps)
{
    if (child<QPushButton>(form, "Command1")->text() == QStringLiteral("リトライ！"))
        tapButton(form);
    tapButton(form, taps);
    // Lives to the end of this function, so it answers boxes that open and close while the timer's
    // handler runs.
    BoxAnswerer answerer;
    fireTimer(form);
}

void WindowFixture::newSandbox()
{
    // The old window goes before its folder, and the old folder before the new one
    // takes over the record path.
    form.reset();
    // Assignment alone would build the new sandbox first, and the old one's destructor would then
    // clear the folder and handler just set.
    sandbox.reset();
    sandbox = std::make_unique<Sandbox>();
}

void WindowFixture::showWindow()
{
    form = std::make_unique<Form1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void WindowFixture::open(const QByteArray &record)
{
    newSandbox();
    // Null differs from empty here: QByteArray("") writes a file of zero bytes.
    if (!record.isNull())
        sandbox->writeRecordFile(record);
    showWindow();
}

void WindowFixture::closeAll()
{
    QVERIFY(!QApplication::activeModalWidget());
    form.reset();
    sandbox.reset();
    QVERIFY(onlyVisible({}));
}
