/*
 * Checks two decisions of DisplayServer with data tables: which Qt platform list a session gets,
 * and whether the installed portal files can supply settings. Qt Test runs each _data function
 * first, then the function of the same name once per row. The first test passes all its inputs as
 * arguments, while the second lays files in a temporary folder and reaches it through the
 * process's environment. No GUI application is created.
 */
#include "desktop/displayserver.h"

#include <QTemporaryDir>
#include <QTest>

class TestDisplayServer : public QObject
{
    Q_OBJECT

private slots:
    void platformFor_data();
    void platformFor();
    void settingsPortal_data();
    void settingsPortal();
};

void TestDisplayServer::platformFor_data()
{
    // An empty expected value means no platform list is given. In a list, Qt tries the plugins
    // from left to right, so the order is what these rows pin down.
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QString>("qt");
    QTest::addColumn<bool>("portal");
    QTest::addColumn<QByteArray>("expected");

    // Where Qt's own drawing on Wayland is 1:1 at the desktop's scale and the title bar keeps
    // to a close box, the windows go there; elsewhere XWayland's window manager draws it.
    QTest::newRow("KDE, Qt 6.8") << QByteArray() << QByteArray("wayland-0") << QByteArray("KDE")
                                 << QByteArray(":1") << "6.8.2" << false
                                 << QByteArray("wayland;xcb");
    QTest::newRow("KDE, Qt 6.4") << QByteArray() << QByteArray("wayland-0") << QByteArray("KDE")
                                 << QByteArray(":1") << "6.4.2" << false
                                 << QByteArray("xcb;wayland");
    QTest::newRow("GNOME with a portal, Qt 6.8")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("GNOME") << QByteArray(":0")
        << "6.8.2" << true << QByteArray("wayland;xcb");
    // The desktop is one name in a colon-separated list here, and 6.11 must count as newer than
    // 6.8, though as text it would sort before it.
    QTest::newRow("GNOME in a list, Qt 6.11")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("ubuntu:GNOME") << QByteArray(":0")
        << "6.11.0" << true << QByteArray("wayland;xcb");
    // Only the portal flag differs from the first GNOME row, and it turns the order round; KDE on
    // Qt 6.8 leads with wayland without a portal.
    QTest::newRow("GNOME without a portal")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("GNOME") << QByteArray(":0")
        << "6.8.2" << false << QByteArray("xcb;wayland");
    QTest::newRow("GNOME, Qt 6.4")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("GNOME") << QByteArray(":0")
        << "6.4.2" << true << QByteArray("xcb;wayland");
    QTest::newRow("weston") << QByteArray() << QByteArray("wayland-1") << QByteArray()
                            << QByteArray(":1") << "6.8.2" << true << QByteArray("xcb;wayland");
    // With no X display there is no xcb to fall back on, and the result is empty.
    QTest::newRow("Wayland without XWayland")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("KDE") << QByteArray() << "6.8.2"
        << false << QByteArray();
    QTest::newRow("X11 desktop") << QByteArray() << QByteArray() << QByteArray("GNOME")
                                 << QByteArray(":0") << "6.8.2" << true << QByteArray();
    QTest::newRow("the player's own platform")
        << QByteArray("xcb") << QByteArray("wayland-0") << QByteArray("KDE") << QByteArray(":1")
        << "6.8.2" << true << QByteArray();
}

void TestDisplayServer::platformFor()
{
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, desktop);
    QFETCH(QByteArray, display);
    QFETCH(QString, qt);
    QFETCH(bool, portal);
    QFETCH(QByteArray, expected);

    // Taken from waylandDisplay so that a row can't contradict itself; only the X11 desktop row
    // leaves it empty and gets x11.
    const QByteArray sessionType = waylandDisplay.isEmpty() ? "x11" : "wayland";
    // The order here is display, then desktop, the reverse of the table's columns; all five values
    // are QByteArray, so a swap would compile unnoticed.
    const DisplayServer::Session session{platform, waylandDisplay, sessionType, display, desktop};
    QCOMPARE(DisplayServer::platformFor(session, QVersionNumber::fromString(qt), portal), expected);
}

void TestDisplayServer::settingsPortal_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<QByteArray>("backend");
    QTest::addColumn<bool>("expected");

    QTest::newRow("portal with a settings backend")
        << true << QByteArray("[portal]\nInterfaces=org.freedesktop.impl.portal.Settings;\n")
        << true;
    QTest::newRow("portal whose backends give no settings")
        << true << QByteArray("[portal]\nInterfaces=org.freedesktop.impl.portal.FileChooser;\n")
        << false;
    QTest::newRow("a backend without the portal")
        << false << QByteArray("[portal]\nInterfaces=org.freedesktop.impl.portal.Settings;\n")
        << false;
}

void TestDisplayServer::settingsPortal()
{
    QFETCH(bool, service);
    QFETCH(QByteArray, backend);
    QFETCH(bool, expected);

    QTemporaryDir empty, data;
    QVERIFY(QDir(data.path()).mkpath(QStringLiteral("dbus-1/services")));
    QVERIFY(QDir(data.path()).mkpath(QStringLiteral("xdg-desktop-portal/portals")));
    if (service) {
        // Opening for writing creates an empty file, and the first row expects true with just
        // that.
        QFile file(data.filePath(
            QStringLiteral("dbus-1/services/org.freedesktop.portal.Desktop.service")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFile portal(data.filePath(QStringLiteral("xdg-desktop-portal/portals/desktop.portal")));
    QVERIFY(portal.open(QIODevice::WriteOnly));
    portal.write(backend);
    // Closing flushes QFile's buffer, so the check can read the whole backend text.
    portal.close();

    // The portal may sit in any of the data folders, not only the first.
    qputenv("XDG_DATA_DIRS", (empty.path() + QLatin1Char(':') + data.path()).toLocal8Bit());
    QCOMPARE(DisplayServer::settingsPortalInstalled(), expected);
}

QTEST_GUILESS_MAIN(TestDisplayServer)
#include "tst_displayserver.moc"
