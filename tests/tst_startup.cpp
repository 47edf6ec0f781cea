// What the program loads before its first window shows, and that loading less draws
// nothing differently.

#include "testsupport.h"

#include "desktop/deferrediconstyle.h"
#include "master_window/form2.h"

#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// The image plugins this process has loaded, by file name, from its memory map.
QStringList loadedImagePlugins()
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return {u"(no /proc/self/maps)"_s};
    QStringList plugins;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf("/imageformats/");
        if (at < 0)
            continue;
        const QString name = QString::fromLocal8Bit(line.mid(at + 14));
        if (!plugins.contains(name))
            plugins << name;
    }
    return plugins;
}

// A menu bar too narrow for its menus, so it shows its overflow arrow.
QImage overflowingMenuBar()
{
    QMainWindow window;
    for (int i = 0; i < 8; ++i)
        window.menuBar()->addMenu(u"メニュー%1"_s.arg(i));
    window.setFixedSize(120, 60);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return {};
    const auto *arrow = window.menuBar()->findChild<QToolButton *>();
    if (!arrow || !arrow->isVisible())
        return {};
    return window.menuBar()->grab().toImage();
}

} // namespace

class TestStartup : public QObject, WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { DeferredIconStyle::install(); }
    void cleanup() { closeAll(); }

    // Runs first: once a plugin is loaded it stays for the rest of the process.
    void noImagePluginUntilAPictureShows();
    void overflowArrowDrawnAsTheDesktopStyleDrawsIt();
};

void TestStartup::noImagePluginUntilAPictureShows()
{
    open();
    QCOMPARE(loadedImagePlugins(), QStringList());

    choose(form.get(), "meijin");
    QVERIFY(form->masterWindow());
    QVERIFY(QTest::qWaitForWindowExposed(form->masterWindow()));
    QVERIFY2(loadedImagePlugins().contains(u"libqgif.so"_s),
             qPrintable(loadedImagePlugins().join(u", "_s)));
    form->masterWindow()->close();
}

void TestStartup::overflowArrowDrawnAsTheDesktopStyleDrawsIt()
{
    const QString desktopStyle = QApplication::style()->name();
    const QImage deferred = overflowingMenuBar();
    QVERIFY(!deferred.isNull());

    QApplication::setStyle(QStyleFactory::create(desktopStyle));
    const QImage plain = overflowingMenuBar();
    DeferredIconStyle::install();

    QVERIFY(!plain.isNull());
    QCOMPARE(deferred, plain);
}

QTEST_MAIN(TestStartup)

#include "tst_startup.moc"
