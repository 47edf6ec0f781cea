#include "boxanswerer.h"
#include "testsupport.h"

#include "desktop/fixedsize.h"
#include "main_window/form1.h"
#include "master_window/form2.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTextLayout>
#include <QWindow>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The faces the glyphs of a text really come from, after Qt's fallback for characters the
// font lacks.
QSet<QString> facesDrawing(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    QSet<QString> faces;
    for (const QGlyphRun &run : layout.glyphRuns())
        faces << run.rawFont().familyName().toLower();
    return faces;
}

// What the desktop's font settings can reach: the application font and the per-class
// fonts a platform theme sets.
void setDesktopFont(const QFont &font, const QList<const char *> &classes)
{
    QApplication::setFont(font);
    for (const char *className : classes)
        QApplication::setFont(font, className);
}

QImage looks(QWidget *window)
{
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The columns of a label that hold ink, in its parent's coordinates.
QPair<int, int> inkColumns(QLabel *label)
{
    const QRgb ground = label->palette().color(QPalette::Window).rgb();
    QImage image(label->size(), QImage::Format_RGB32);
    image.fill(ground);
    label->render(&image, {}, {}, QWidget::DrawChildren);
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == ground)
                continue;
            first = qMin(first, x);
            last = qMax(last, x);
        }
    }
    return {label->x() + first, label->x() + last};
}

} // namespace

class TestLayout : public QObject, private WindowFixture
{
    Q_OBJECT

private:
    QLabel *label(const char *name) const { return child<QLabel>(form.get(), name); }

private slots:
    void initTestCase();
    void cleanup();

    void designedFontWhateverTheDesktop_data();
    void designedFontWhateverTheDesktop();
    void mainWindowTextComesFromOneFace();
    void messageBoxesDrawInOneJapaneseFace_data();
    void messageBoxesDrawInOneJapaneseFace();
    void twipsFollowTheLogicalDpi();
    void recordBesideUnit_data();
    void recordBesideUnit();
    void picturesForTheScreen();
    void fixedSizeWhateverTheWindowManagerDoes_data();
    void fixedSizeWhateverTheWindowManagerDoes();

private:
    QFont startFont;
};

void TestLayout::initTestCase()
{
    startFont = QApplication::font();
    // As the program does at start-up.
    FixedSize::keep();
}

void TestLayout::cleanup()
{
    closeAll();
    // Setting the application font drops the per-class ones too.
    QApplication::setFont(startFont);
}

void TestLayout::designedFontWhateverTheDesktop_data()
{
    QTest::addColumn<QFont>("desktop");
    QTest::addColumn<QList<const char *>>("classes");

    QFont large(u"DejaVu Sans"_s);
    large.setPointSizeF(14);
    QFont boldSerif(u"DejaVu Serif"_s);
    boldSerif.setPointSizeF(11);
    boldSerif.setBold(true);
    boldSerif.setItalic(true);
    QTest::newRow("14-point desktop font") << large << QList<const char *>{};
    QTest::newRow("11-point bold italic serif") << boldSerif << QList<const char *>{};
    QTest::newRow("a theme's fonts for buttons, labels and menus")
        << large << QList<const char *>{"QPushButton", "QLabel", "QMenuBar", "QMenu"};
}

// The windows have fixed sizes drawn up for a 9-point face: the desktop's font must not
// change a pixel of them, their menus included.
void TestLayout::designedFontWhateverTheDesktop()
{
    QFETCH(QFont, desktop);
    QFETCH(QList<const char *>, classes);

    auto picturesOfBothWindows = [this] {
        open("20\n");
        // The same speech each time: the draws run on from one opening to the next.
        Form2 *master = nullptr;
        while (!master || master->property("Serifu").toInt() == 1) {
            if (master) {
                master->close();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            choose(form.get(), "meijin");
            master = form->masterWindow();
        }
        QList<QImage> pictures{looks(form.get()), looks(master)};
        for (const char *name : {"File", "Hyoji"}) {
            auto *menu = child<QMenu>(form.get(), name);
            menu->popup(form->mapToGlobal(QPoint(0, 0)));
            pictures << looks(menu);
            menu->hide();
        }
        QList<QFont> fonts;
        for (const char *name : {"Command1", "Label5", "Label7"})
            fonts << child<QWidget>(form.get(), name)->font();
        fonts << form->menuBar()->font() << child<QMenu>(form.get(), "File")->font()
              << child<QMenu>(form.get(), "Hyoji")->font() << master->font();
        closeAll();
        return std::pair(pictures, fonts);
    };

    const auto [designed, designedFonts] = picturesOfBothWindows();
    setDesktopFont(desktop, classes);
    const auto [onDesktop, desktopFonts] = picturesOfBothWindows();

    const QStringList names{u"main window"_s, u"master window"_s, u"ファイル menu"_s,
                            u"表示 menu"_s};
    for (qsizetype i = 0; i < designed.size(); ++i) {
        // Both pictures of a window that changed, for a person to compare.
        if (const QString folder = qEnvironmentVariable("LAYOUT_PICTURES");
            !folder.isEmpty() && onDesktop[i] != designed[i]) {
            const QString name = QString::fromLatin1(QTest::currentDataTag()) + u' ' + names[i];
            designed[i].save(folder + u'/' + name + u" designed.png"_s);
            onDesktop[i].save(folder + u'/' + name + u" on the desktop.png"_s);
        }
        QVERIFY2(onDesktop[i] == designed[i], qPrintable(names[i]));
    }
    for (const QFont &font : desktopFonts) {
        QCOMPARE(QFontInfo(font).family(), u"IPAPGothic"_s);
        QCOMPARE(font.pointSizeF(), 9.0);
        QVERIFY(!font.bold());
        QVERIFY(!font.italic());
    }
    QCOMPARE(desktopFonts, designedFonts);
}

// One font file serves all of the main window's text: the proportional Japanese face has
// the Latin letters and digits too.
void TestLayout::mainWindowTextComesFromOneFace()
{
    open("12.5\n");
    QList<QPair<QString, QFont>> texts;
    for (const char *name : {"Label1", "Label5", "Label6", "Label7"})
        texts.append({label(name)->text(), label(name)->font()});
    auto *button = child<QPushButton>(form.get(), "Command1");
    texts.append({button->text(), button->font()});
    texts.append({u"リトライ！"_s, button->font()});
    for (QAction *menu : form->menuBar()->actions()) {
        texts.append({menu->text(), form->menuBar()->font()});
        for (QAction *item : menu->menu()->actions()) {
            if (!item->isSeparator())
                texts.append({item->text(), menu->menu()->font()});
        }
    }
    for (const auto &[text, font] : texts)
        QCOMPARE(facesDrawing(text, font), QSet<QString>{u"ipapgothic"_s});
}

void TestLayout::messageBoxesDrawInOneJapaneseFace_data()
{
    QTest::addColumn<qreal>("desktopPoints");
    QTest::newRow("9-point desktop") << 9.0;
    QTest::newRow("14-point desktop") << 14.0;
}

// The error box quotes "kiroku.dat": its quotation marks and letters must come from the
// same face as the Japanese around them, at the desktop's size.
void TestLayout::messageBoxesDrawInOneJapaneseFace()
{
    QFETCH(qreal, desktopPoints);
    QFont desktop(u"DejaVu Sans"_s);
    desktop.setPointSizeF(desktopPoints);
    setDesktopFont(desktop, {});

    open("abc\n");
    BoxAnswerer answerer;
    QList<QSet<QString>> faces;
    QList<qreal> sizes;
    answerer.whileOpen([&](QMessageBox *box) {
        for (QLabel *text : box->findChildren<QLabel *>()) {
            if (text->text().isEmpty())
                continue;
            faces << facesDrawing(text->text(), text->font());
            sizes << text->font().pointSizeF();
        }
        for (QAbstractButton *button : box->buttons()) {
            faces << facesDrawing(button->text().remove(u'&'), button->font());
            sizes << button->font().pointSizeF();
        }
    });
    tapButton(form.get());
    fireTimer(form.get());

    QCOMPARE(answerer.titles(), (QStringList{u"終了"_s, u"エラー"_s}));
    QVERIFY(answerer.texts().last().startsWith(u"\"kiroku.dat\""_s));
    QVERIFY(!faces.isEmpty());
    for (const QSet<QString> &face : faces)
        QCOMPARE(face, QSet<QString>{u"ipapgothic"_s});
    for (qreal size : sizes)
        QCOMPARE(size, desktopPoints);
}

// Twips are 1/1440 of a logical inch. This test also runs with Qt's scaling off and the
// logical dpi set to 120 and 144: the window then grows with its fonts. Each place is the
// nearest whole pixel: 1650 twips are 137.5 pixels at 120 dpi, and a pixel cut off there
// would take the bottom row of the window.
void TestLayout::twipsFollowTheLogicalDpi()
{
    open();
    const qreal dpi = form->screen()->logicalDotsPerInchY();
    auto pixels = [dpi](int twips) { return qRound(twips * dpi / 1440); };
    auto place = [&](int left, int top, int width, int height) {
        return QRect(pixels(left), pixels(top), pixels(width), pixels(height));
    };
    QCOMPARE(form->centralWidget()->size(), QSize(pixels(1695), pixels(1650)));
    QCOMPARE(child<QWidget>(form.get(), "Command1")->geometry(), place(240, 600, 1215, 375));
    // The line is one pixel thick at any dpi.
    QCOMPARE(child<QWidget>(form.get(), "Line2")->geometry(),
             QRect(pixels(0), pixels(1080), pixels(1680), 1));
    QCOMPARE(label("Label5")->pos(), QPoint(pixels(120), pixels(1200)));
    // The whole window, menu bar included.
#ifdef Q_OS_WIN
    // Windows' menu bar is a pixel taller; the Windows suites run at 96 dpi only.
    const QHash<int, QSize> windows{{96, {113, 129}}};
#else
    const QHash<int, QSize> windows{{96, {113, 128}}, {120, {141, 160}}, {144, {170, 190}}};
#endif
    QVERIFY2(windows.contains(qRound(dpi)), qPrintable(u"%1 dpi"_s.arg(dpi)));
    QCOMPARE(form->size(), windows.value(qRound(dpi)));

    // The 9-point text grows by the same factor: 12 pixels to the em at 96 dpi.
    QCOMPARE(QFontInfo(child<QWidget>(form.get(), "Command1")->font()).pixelSize(),
             qRound(12 * dpi / 96));
    choose(form.get(), "meijin");
    QCOMPARE(form->masterWindow()->size(), QSize(pixels(3420), pixels(1695)));
    QCOMPARE(child<QWidget>(form->masterWindow(), "Image2")->geometry(), place(0, 0, 1590, 1695));
}

void TestLayout::recordBesideUnit_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("unitMoves");
    QTest::addColumn<bool>("shownWhole");

    QTest::newRow("0: the designed place") << QByteArray("0\n") << false << true;
#ifdef Q_OS_WIN
    // Windows' font engine gives the digits wider advances: the unit makes room.
    QTest::newRow("17: two digits push the unit") << QByteArray("17\n") << true << true;
#else
    QTest::newRow("17: two digits fit the room") << QByteArray("17\n") << false << true;
#endif
    QTest::newRow("100: the unit moves right") << QByteArray("100\n") << true << true;
    QTest::newRow("12.5: the unit moves right") << QByteArray("12.5\n") << true << true;
    QTest::newRow("too long for the window: cut at its edge")
        << QByteArray("123456789012345\n") << true << false;
}

// The best record and "連打／秒" stand side by side: a record wider than its designed box
// pushes the unit right, and never runs under it.
void TestLayout::recordBesideUnit()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, unitMoves);
    QFETCH(bool, shownWhole);

    open(record);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect best = label("Label6")->geometry();
    const QRect unit = label("Label7")->geometry();
    const int clientWidth = form->centralWidget()->width();
    QCOMPARE(label("Label6")->text(), QString::fromLatin1(record.trimmed()));
    QCOMPARE(best.topLeft(), QPoint(32, 96));
    QCOMPARE(unit.y(), 96);
    if (unitMoves)
        QCOMPARE(unit.left(), best.right() + 1);
    else
        QCOMPARE(unit.left(), 48);
    const auto [bestFrom, bestTo] = inkColumns(label("Label6"));
    const auto [unitFrom, unitTo] = inkColumns(label("Label7"));
    QVERIFY2(
        bestTo < unitFrom,
        qPrintable(
            u"record's ink %1..%2, unit's %3..%4"_s.arg(bestFrom).arg(bestTo).arg(unitFrom).arg(
                unitTo)));
    QCOMPARE(best.right() < clientWidth, shownWhole);
    if (shownWhole)
        QVERIFY2(unit.right() < clientWidth, qPrintable(u"unit ends at %1"_s.arg(unit.right())));
}

// Screens that scale by more than 1 get the pictures drawn at 2x and a 96-pixel icon; at 1x
// nothing but the 1x files is used. This test also runs at the scales 1.25 and 2.
void TestLayout::picturesForTheScreen()
{
    open("20\n");
    choose(form.get(), "meijin");
    Form2 *master = form->masterWindow();
    const qreal scale = master->devicePixelRatioF();
    for (const char *name : {"Image1", "Image2"}) {
        auto *picture = child<QLabel>(master, name);
        const QImage file(u":/assets/%1%2.gif"_s.arg(QString::fromLatin1(name).toLower(),
                                                     scale > 1 ? u"@2x"_s : QString()));
        QCOMPARE(file.size(), scale > 1 ? QSize(212, 226) : QSize(106, 113));
        // Qt 6.11 hands back the picture as the label draws it, the file smoothly scaled to
        // the screen's scale; Qt 6.8 and older hand back the file itself.
        const QPixmap shown = picture->pixmap();
        QImage drawn = file;
        if (shown.devicePixelRatio() != file.devicePixelRatio()) {
            drawn = file.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            drawn.setDevicePixelRatio(shown.devicePixelRatio());
        }
        QCOMPARE(shown.toImage().convertToFormat(QImage::Format_RGB32),
                 drawn.convertToFormat(QImage::Format_RGB32));
        // Drawn pixel for pixel where the screen's scale is the file's.
        if (scale == 1 || scale == 2) {
            QCOMPARE(picture->grab().toImage().convertToFormat(QImage::Format_RGB32),
                     file.convertToFormat(QImage::Format_RGB32));
        }
    }
    const QList<QSize> iconSizes = form->windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(48, 48)));
    QCOMPARE(iconSizes.contains(QSize(96, 96)), scale > 1);
}

void TestLayout::fixedSizeWhateverTheWindowManagerDoes_data()
{
    QTest::addColumn<bool>("master");
    QTest::addColumn<Qt::WindowStates>("enlarged");

    QTest::newRow("main window maximized") << false << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("main window full screen") << false << Qt::WindowStates(Qt::WindowFullScreen);
    QTest::newRow("master window maximized") << true << Qt::WindowStates(Qt::WindowMaximized);
}

// A window manager may maximize a window whatever its size hints say (a double click on its
// title): the window must go back to its size, and say it is no longer maximized, or the
// desktop would go on treating it as a maximized window.
void TestLayout::fixedSizeWhateverTheWindowManagerDoes()
{
    QFETCH(bool, master);
    QFETCH(Qt::WindowStates, enlarged);

    open();
    QWidget *window = form.get();
    if (master) {
        choose(form.get(), "meijin");
        window = form->masterWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    const QSize designed = window->size();
    // Through the window, as the window system reports a window manager's change.
    window->windowHandle()->setWindowStates(enlarged);
    TRY_COMPARE(window->windowHandle()->windowStates(), Qt::WindowStates(Qt::WindowNoState));
    QCOMPARE(window->windowState(), Qt::WindowStates(Qt::WindowNoState));
    TRY_COMPARE(window->size(), designed);
    if (master)
        window->close();
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
