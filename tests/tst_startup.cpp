// What the program loads before its first window shows, and that loading less draws
// nothing differently.

#include "testsupport.h"

#include "desktop/deferrediconstyle.h"
#include "desktop/displayserver.h"
#include "master_window/form2.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <optional>
#include <utility>

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <tlhelp32.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The image plugins this process has loaded, by file name.
#ifdef Q_OS_WIN
QStringList loadedImagePlugins()
{
    // Process id 0 means the calling process, so the snapshot lists this test's own modules.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    // Failure gives a one-entry list rather than an empty one, so a check for "no plugins" fails
    // and prints the reason instead of passing by accident.
    if (snapshot == INVALID_HANDLE_VALUE)
        return {u"(no module list)"_s};
    QStringList plugins;
    MODULEENTRY32W module{};
    // Module32FirstW fails unless the structure's size is filled in first.
    module.dwSize = sizeof module;
    for (bool more = Module32FirstW(snapshot, &module); more;
         more = Module32NextW(snapshot, &module)) {
        // Windows reports paths with backslashes; without the conversion the "/imageformats/"
        // match would never succeed.
        const QString path = QDir::fromNativeSeparators(QString::fromWCharArray(module.szExePath));
        if (path.contains(u"/imageformats/"_s, Qt::CaseInsensitive))
            plugins << QFileInfo(path).fileName();
    }
    CloseHandle(snapshot);
    return plugins;
}

const QString gifPlugin = u"qgif.dll"_s;
#else
QStringList loadedImagePlugins()
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return {u"(no /proc/self/maps)"_s};
    QStringList plugins;
    // A library is usually mapped in several segments, each with its own line, so names already
    // collected are skipped.
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf("/imageformats/");
        if (at < 0)
            continue;
        // "/imageformats/" is 14 characters long, so a line ending in
        // "/plugins/imageformats/libqgif.so" leaves "libqgif.so".
        const QString name = QString::fromLocal8Bit(line.mid(at + 14));
        if (!plugins.contains(name))
            plugins << name;
    }
    return plugins;
}

const QString gifPlugin = u"libqgif.so"_s;
#endif

// A menu bar too narrow for its menus, so it shows its overflow arrow.
QImage overflowingMenuBar()
{
    QMainWindow window;
    for (int i = 0; i < 8; ++i)
        window.menuBar()->addMenu(u"メニュー%1"_s.arg(i));
    window.setFixedSize(120, 60);
    window.show();
    // A null image stands for failure here and below; callers must test for it, since two null
    // images would compare equal.
    if (!QTest::qWaitForWindowExposed(&window))
        return {};
    // The arrow is a tool button that the menu bar owns and shows only when its menus don't fit.
    // Without this check, two pictures lacking the arrow could match and prove nothing.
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
    // Runs once before the first test, so the tests start with the deferring style in place.
    void initTestCase() { DeferredIconStyle::install(); }
    void cleanup() { closeAll(); }

    // Runs first: once a plugin is loaded it stays for the rest of the process.
    void noImagePluginUntilAPictureShows();
    void overflowArrowDrawnAsTheDesktopStyleDrawsIt();
    void displayServerForTheDesktop_data();
    void displayServerForTheDesktop();
};

// The empty list before the choice means something only because the same function then finds the
// GIF plugin once a picture is up.
void TestStartup::noImagePluginUntilAPictureShows()
{
    open();
    QCOMPARE(loadedImagePlugins(), QStringList());

    choose(form.get(), "meijin");
    QVERIFY(form->masterWindow());
    QVERIFY(QTest::qWaitForWindowExposed(form->masterWindow()));
    QVERIFY2(loadedImagePlugins().contains(gifPlugin),
             qPrintable(loadedImagePlugins().join(u", "_s)));
    form->masterWindow()->close();
}

void TestStartup::overflowArrowDrawnAsTheDesktopStyleDrawsIt()
{
    // The proxy has no name of its own: the desktop's style is the one it stands over.
    const auto *proxy = dynamic_cast<const QProxyStyle *>(QApplication::style());
    QVERIFY(proxy && proxy->baseStyle());
    // The name is copied out now because setStyle() below replaces the application's style, after
    // which the proxy pointer must not be used.
    const QString desktopStyle = proxy->baseStyle()->name();
    QVERIFY(!desktopStyle.isEmpty());
    const QImage deferred = overflowingMenuBar();
    QVERIFY(!deferred.isNull());

    QApplication::setStyle(QStyleFactory::create(desktopStyle));
    // Makes sure the second picture really is drawn without the deferring style.
    QVERIFY(!dynamic_cast<const DeferredIconStyle *>(QApplication::style()));
    const QImage plain = overflowingMenuBar();
    // Put back before the remaining checks, because a failing check returns at once and would
    // leave later tests with the plain style.
    DeferredIconStyle::install();

    QVERIFY(!plain.isNull());
    QCOMPARE(deferred, plain);
}

void TestStartup::displayServerForTheDesktop_data()
{
    // The first four columns are the environment before the choice, with empty meaning unset; the
    // last is the QT_QPA_PLATFORM expected afterwards.
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("playersPlatform");
    QTest::addColumn<QByteArray>("platform");

    QTest::newRow("an X11 desktop: Qt's own choice")
        << QByteArray() << QByteArray("x11") << QByteArray(":0") << QByteArray() << QByteArray();
    // Qt tries the platforms in a semicolon-separated list from left to right, so Wayland is used
    // only if xcb can't start.
    QTest::newRow("a Wayland desktop with XWayland: its X display first")
        << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0") << QByteArray()
        << QByteArray("xcb;wayland");
    QTest::newRow("a Wayland session named only by its type")
        << QByteArray() << QByteArray("wayland") << QByteArray(":1") << QByteArray()
        << QByteArray("xcb;wayland");
    // A compositor started by hand, or by some display managers, names no session type.
    QTest::newRow("a Wayland session named only by its socket")
        << QByteArray("wayland-0") << QByteArray() << QByteArray(":0") << QByteArray()
        << QByteArray("xcb;wayland");
    // With DISPLAY unset there is no X server to prefer, so QT_QPA_PLATFORM is expected to stay
    // unset.
    QTest::newRow("a Wayland desktop without XWayland: Wayland")
        << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray() << QByteArray()
        << QByteArray();
    QTest::newRow("the player's platform wins")
        << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0")
        << QByteArray("wayland") << QByteArray("wayland");
}

void TestStartup::displayServerForTheDesktop()
{
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, playersPlatform);
    QFETCH(QByteArray, platform);

    // This process's own display server is chosen already; only the variables change.
    const QByteArray names[] = {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DISPLAY",
                                "QT_QPA_PLATFORM"};
    // Must keep the same order as the names above, as the two arrays are paired by index.
    const QByteArray values[] = {waylandDisplay, sessionType, display, playersPlatform};
    // The optional tells a variable that was unset from one set to an empty string, so each can be
    // restored exactly.
    QList<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    for (int i = 0; i < 4; ++i) {
        const char *name = names[i].constData();
        saved.append({names[i], qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                : std::nullopt});
        if (values[i].isEmpty())
            qunsetenv(name);
        else
            qputenv(name, values[i]);
    }

    DisplayServer::choose();
    // Read before the restore overwrites it. An unset variable reads as an empty array, which
    // equals the empty expected value.
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
#ifndef Q_OS_LINUX
    // Other systems have one display server: the player's choice, or none, stays.
    platform = playersPlatform;
#endif

    // Restoring comes before the comparison, since a failed QCOMPARE returns and would leak this
    // row's variables into the next.
    for (const auto &[name, value] : saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    QCOMPARE(chosen, platform);
}

QTEST_MAIN(TestStartup)

#include "tst_startup.moc"
