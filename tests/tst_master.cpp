/*
 * Tests the master window, which shows one of two pictures with a two-line speech chosen by a
 * random draw from 0 to 2. A best record of 16 or more brings up the second picture on opening and
 * lets clicks alternate the two; below that the first one stays. Since the record is looked at on
 * opening and on a click, tests set it with open(record) before openMaster(), or change it while
 * the window is up and then click. They compare shown() with expectedView(). The program also has
 * a second mode, in which a copy of it prints its draws for drawsRepeatInEveryRun().
 */
#include "boxanswerer.h"
#include "testsupport.h"

#include "main_window/form1.h"
#include "master_window/form2.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A copy of this program started with this variable set only opens and closes the master
// window from a fresh start and prints the draws, so whole runs can be compared.
constexpr char PrintDrawsVariable[] = "TAPMETER_PRINT_DRAWS";
// Used by the printing copy and by the test that checks it, so both sides agree on the length of
// the list.
constexpr int DrawsPerRun = 10;

// Names just the picture that is up; expectedView() joins it with the speech drawn.
enum class View { First, Second };

// What the user should see: the picture that is up and the two speech lines beside it.
QString expectedView(View view, int serifu)
{
    // Three draws share two speeches per picture: 1 has its own, 0 and 2 give the same text. The
    // text alone cannot tell 0 from 2, which is why tests that care about the draw read the Serifu
    // property.
    if (view == View::First)
        return serifu == 1 ? u"Image1: ゲームは一日 / 一時間！"_s
                           : u"Image1: バネを使っちゃ / だめだぞ！"_s;
    return serifu == 1 ? u"Image2: 稲妻の奴はバネ / を使っている。"_s
                       : u"Image2: いけー！ / ピアノ打ちだ！"_s;
}

// The draws of a fresh run, worked out from the generator's recurrence rather than taken
// from the library.
QString expectedDraws(int count)
{
    QStringList draws;
    // The seed is 1 and the first step is taken before the first draw. The states 48271,
    // 182605794, 1291394886 and 1914720637 give the draws 0 0 1 2, so all three values turn up
    // within four openings.
    std::uint64_t x = 1;
    for (int i = 0; i < count; ++i) {
        // The product can reach about 1.0e14, far beyond 32 bits, hence the 64-bit state. The
        // state never becomes 0, because the modulus is prime and divides neither factor.
        x = x * 48271 % 2147483647;
        // The state runs from 1 to 2147483646, so u starts at 0 and stays just below 1, and int(u
        // * 3) cannot reach 3.
        const double u = double(x - 1) / 2147483646.0;
        draws << QString::number(int(u * 3));
    }
    return draws.join(u' ');
}

// The test platform cannot raise windows and says so each time the master window is
// brought forward; hundreds of those notes would bury a real warning.
QtMessageHandler passOn = nullptr;

void dropRaiseNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Matches the whole text and the warning level, so a differently worded warning still gets
    // through.
    if (type == QtWarningMsg && message == u"This plugin does not support raise()")
        return;
    // Everything else goes to the handler that was installed before this one, which initTestCase()
    // keeps in passOn.
    passOn(type, context, message);
}

// Opens and closes the master window DrawsPerRun times from one form and prints the Serifu values
// on a single line, separated by blanks, in the form that expectedDraws() builds.
int printDraws()
{
    // Declared before the form, so it is there when the form is built and is destroyed after it.
    Sandbox sandbox;
    Form1 form;
    QAction *meijin = child<QAction>(&form, "meijin");
    QStringList draws;
    for (int i = 0; i < DrawsPerRun; ++i) {
        meijin->trigger();
        Form2 *master = form.masterWindow();
        if (!master) {
            // Keeps the place of a failed opening in the list, so the comparison in the parent
            // process shows which one failed instead of the copy crashing.
            draws << u"none"_s;
            continue;
        }
        draws << QString::number(master->property("Serifu").toInt());
        master->close();
        // No event loop runs in this mode, so a deletion put off on closing would stay pending.
        // Asking for this event type by name carries it out now, before the next opening.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The line break at the end is trimmed off again by the reader.
    std::printf("%s\n", qPrintable(draws.join(u' ')));
    return 0;
}

} // namespace

// QObject comes first because moc needs it there. The short helpers below look the widgets up
// again at each call, since tests may replace the form or the master window midway.
class TestMaster : public QObject, private WindowFixture
{
    Q_OBJECT

private:
    // Null while no master window exists. serifu() follows this pointer without a check, so it may
    // be called only while a window is open.
    Form2 *master() const { return form->masterWindow(); }
    int serifu() const { return master()->property("Serifu").toInt(); }
    // The label's text and not a number: a record of 16.0 reads "16.0" here.
    QString best() const { return child<QLabel>(form.get(), "Label6")->text(); }
    QTimer *timer() const { return child<QTimer>(form.get(), "Timer1"); }
    void openMaster();
    void closeMaster();
    QString shown() const;
    // Both pictures fill the same frame, so this clicks whichever one is up.
    void clickPicture();
    void tap(int times = 1) { tapButton(form.get(), times); }
    // The :: is needed to reach the free helper. Inside the class the bare name finds this member,
    // which takes no argument.
    void fireTimer() { ::fireTimer(form.get()); }
    int masterWindowCount() const;

private slots:
    // Installing a handler returns the one it replaces; it is kept for forwarding and put back in
    // cleanupTestCase().
    void initTestCase() { passOn = qInstallMessageHandler(dropRaiseNotes); }
    void cleanupTestCase() { qInstallMessageHandler(passOn); }
    // Runs before every data row and opens the form with no record given. Tests that need one call
    // open(record) again before they open the master window.
    void init() { open(); }
    void cleanup() { closeAll(); }

    void opensFromTheViewMenu();
    void windowLooksAsDesigned();
    void bothWindowsStayUsable();

    void viewOnOpening_data();
    void viewOnOpening();
    void pictureClicks_data();
    void pictureClicks();
    void pressesThatAreNotClicks_data();
    void pressesThatAreNotClicks();
    void keysOnThePicture_data();
    void keysOnThePicture();
    void measurementWhileOpenWaitsForAClick_data();
    void measurementWhileOpenWaitsForAClick();
    void clearingWhileSecondViewWaitsForAClick_data();
    void clearingWhileSecondViewWaitsForAClick();

    void reopeningWhileOpenChangesNothing_data();
    void reopeningWhileOpenChangesNothing();
    void closingThenReopeningLoadsAFreshWindow();
    void manyOpeningsDrawEverySpeech();
    void drawsRepeatInEveryRun();
};

void TestMaster::openMaster()
{
    // Goes through the menu item as a user would. The wait matters because clickPicture() sends
    // its clicks to the native window, which must be on screen to receive them.
    choose(form.get(), "meijin");
    QVERIFY(master());
    QVERIFY(QTest::qWaitForWindowExposed(master()));
}

// The close box; the window goes once deferred deletions run, as the event loop would.
void TestMaster::closeMaster()
{
    // After this master() is null, and pointers to the old window are no longer valid.
    QVERIFY(master()->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString TestMaster::shown() const
{
    // Describes the window in the same pattern as expectedView(), so that one comparison covers
    // picture and speech. With no window the text matches no expected view.
    Form2 *window = master();
    if (!window)
        return u"no master window"_s;
    QStringList pictures;
    for (const char *name : {"Image1", "Image2"}) {
        // isVisibleTo() asks whether the picture itself is hidden, whatever the state of the
        // window. If both were up the result would begin "Image1+Image2", and with neither it
        // would begin with the colon, so both mistakes fail the comparison.
        if (child<QWidget>(window, name)->isVisibleTo(window))
            pictures << QString::fromLatin1(name);
    }
    return u"%1: %2 / %3"_s.arg(pictures.join(u'+'), child<QLabel>(window, "Label1")->text(),
                                child<QLabel>(window, "Label2")->text());
}

void TestMaster::clickPicture()
{
    // The click goes to the window and not to a label, so Qt finds the widget under the point,
    // just as for a real mouse. Image1 serves for the position even while hidden, because a hidden
    // widget keeps its geometry; the centre of 106 x 113 is (52, 56).
    Form2 *window = master();
    QWidget *picture = child<QWidget>(window, "Image1");
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      picture->mapTo(window, picture->rect().center()));
}

int TestMaster::masterWindowCount() const
{
    // topLevelWidgets() includes hidden windows, so one that was closed but not yet deleted still
    // counts.
    int count = 0;
    for (QWidget *window : QApplication::topLevelWidgets())
        count += qobject_cast<Form2 *>(window) ? 1 : 0;
    return count;
}

void TestMaster::opensFromTheViewMenu()
{
    // Takes the whole way by mouse, where the other tests use choose().
    QMenuBar *bar = form->menuBar();
    auto *viewMenu = child<QMenu>(form.get(), "Hyoji");
    auto *meijin = child<QAction>(form.get(), "meijin");
    QCOMPARE(meijin->text(), u"名人の表示"_s);
    QVERIFY(!master());

    const QPoint title = bar->actionGeometry(viewMenu->menuAction()).center();
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, bar->mapTo(form.get(), title));
    TRY_VERIFY(viewMenu->isVisible());
    // An open menu is a window of its own, so this click goes to the menu's handle with a point in
    // the menu's coordinates, not the form's.
    QTest::mouseClick(viewMenu->windowHandle(), Qt::LeftButton, {},
                      viewMenu->actionGeometry(meijin).center());

    TRY_VERIFY(master());
    QVERIFY(master()->isVisible());
    QVERIFY(!viewMenu->isVisible());
    QCOMPARE(shown(), expectedView(View::First, serifu()));
}

void TestMaster::windowLooksAsDesigned()
{
    openMaster();
    Form2 *window = master();
    QCOMPARE(window->windowTitle(), u"名人"_s);
    QVERIFY(!window->windowIcon().isNull());
    // An independent window: no parent, no menu bar and no blocking of the main form.
    QVERIFY(window->isWindow());
    QVERIFY(!window->parentWidget());
    QCOMPARE(window->windowModality(), Qt::NonModal);
    QVERIFY(!window->findChild<QMenuBar *>());

    // 15 twips to the pixel: 3420 x 1695, and no way to resize it.
    QCOMPARE(window->size(), QSize(228, 113));
    // Equal minimum and maximum sizes are what prevents resizing; the flags below remove the
    // minimize and maximize buttons.
    QCOMPARE(window->minimumSize(), QSize(228, 113));
    QCOMPARE(window->maximumSize(), QSize(228, 113));
    QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));

    // Each picture fills its frame, which at 96 dpi is the picture's own size: it is drawn
    // pixel for pixel.
    for (const char *name : {"Image1", "Image2"}) {
        auto *picture = child<QLabel>(window, name);
        QVERIFY2(picture, name);
        QCOMPARE(picture->geometry(), QRect(0, 0, 106, 113));
        // The label names double as file names: "Image1" becomes ":/assets/image1.gif".
        const QImage file(u":/assets/%1.gif"_s.arg(QString::fromLatin1(name).toLower()));
        QCOMPARE(file.size(), QSize(106, 113));
        // Images of different formats do not compare equal, so both sides are brought to RGB32
        // first. grab() draws the label by itself, so this also works for the picture that is
        // hidden at the moment.
        QCOMPARE(picture->grab().toImage().convertToFormat(QImage::Format_RGB32),
                 file.convertToFormat(QImage::Format_RGB32));
    }

    auto *upper = child<QLabel>(window, "Label1");
    auto *lower = child<QLabel>(window, "Label2");
    // Both lines start at x 112, to the right of the 106-pixel picture.
    QCOMPARE(upper->pos(), QPoint(112, 24));
    QCOMPARE(lower->pos(), QPoint(112, 56));
    for (QLabel *line : {upper, lower}) {
        QVERIFY(line->font().bold());
        QCOMPARE(line->font().pointSizeF(), 12.0);
        QCOMPARE(line->palette().color(QPalette::WindowText), QColor(Qt::black));
        // The speech must come out in a face that has the Japanese glyphs.
        QVERIFY2(QFontInfo(line->font()).family().startsWith(u"IPA"_s),
                 qPrintable(QFontInfo(line->font()).family()));
        // Each line fits beside the picture, inside the window.
        QVERIFY2(line->geometry().right() < window->width(), qPrintable(line->text()));
    }
}

void TestMaster::bothWindowsStayUsable()
{
    // At 20 the second picture is up and clicks alternate the two. Taps and clicks are interleaved
    // to show that neither window holds up the other.
    const QByteArray record("20\n");
    open(record);
    openMaster();
    const int s = serifu();
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(form->isEnabled());

    tap(3);
    // Both windows have a Label1: on the form it is the running count, in the master window the
    // upper speech line.
    QCOMPARE(child<QLabel>(form.get(), "Label1")->text(), u"3"_s);
    clickPicture();
    QCOMPARE(shown(), expectedView(View::First, s));
    tap();
    QCOMPARE(child<QLabel>(form.get(), "Label1")->text(), u"4"_s);
    clickPicture();
    QCOMPARE(shown(), expectedView(View::Second, s));
    // The taps began a measurement that nothing here waits for; the timer is stopped so that it
    // does not end it.
    timer()->stop();
}

void TestMaster::viewOnOpening_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("bestShown");
    QTest::addColumn<View>("view");

    // A null array stands for no file, and the form then shows 0.
    QTest::newRow("no record file: below the mark") << QByteArray() << u"0"_s << View::First;
    QTest::newRow("0: below") << QByteArray("0\n") << u"0"_s << View::First;
    // Decimals count: 15.9 is below the mark and is not rounded up to 16.
    QTest::newRow("15.9: just below") << QByteArray("15.9\n") << u"15.9"_s << View::First;
    QTest::newRow("-20: negative, below") << QByteArray("-20\n") << u"-20"_s << View::First;
    QTest::newRow("16: at the mark") << QByteArray("16\n") << u"16"_s << View::Second;
    // The label repeats the first line of the file as written, while the mark is compared by
    // value. So 16.0, +16, 1.6e1 and a padded 16 all bring up the second view.
    QTest::newRow("16.0: at the mark") << QByteArray("16.0\n") << u"16.0"_s << View::Second;
    QTest::newRow("+16: signed, at the mark") << QByteArray("+16\n") << u"+16"_s << View::Second;
    QTest::newRow("1.6e1: exponent, at the mark")
        << QByteArray("1.6e1\n") << u"1.6e1"_s << View::Second;
    QTest::newRow("blanks around 16: at the mark")
        << QByteArray(" 16 \n") << u" 16 "_s << View::Second;
    QTest::newRow("40: above") << QByteArray("40\n") << u"40"_s << View::Second;
    QTest::newRow("abc: not a number") << QByteArray("abc\n") << u"abc"_s << View::First;
    // The whole line has to be a number; the leading 16 does not count by itself.
    QTest::newRow("16abc: not a number") << QByteArray("16abc\n") << u"16abc"_s << View::First;
    // Only the first line matters, so the 17 on the second is ignored. QString() stands for the
    // empty label, since null and empty strings compare equal.
    QTest::newRow("empty first line: not a number")
        << QByteArray("\n17\n") << QString() << View::First;
}

void TestMaster::viewOnOpening()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, bestShown);
    QFETCH(View, view);

    open(record);
    QCOMPARE(best(), bestShown);
    // In place before the window opens, so that an unexpected box would be recorded and fail the
    // check at the end.
    BoxAnswerer answerer;
    openMaster();
    QVERIFY(master()->isVisible());
    const int s = serifu();
    QVERIFY2(s >= 0 && s <= 2, qPrintable(QString::number(s)));
    QCOMPARE(shown(), expectedView(view, s));
    QVERIFY(answerer.boxes().isEmpty());
    QCOMPARE(sandbox->endings, 0);
}

void TestMaster::pictureClicks_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<View>("onOpening");
    // The length of this list is also the number of clicks made.
    QTest::addColumn<QList<View>>("afterEachClick");

    using enum View;
    // Several clicks, because a switch that came with the second or third would be missed by one.
    QTest::newRow("below the mark: clicks change nothing")
        << QByteArray("15\n") << First << QList<View>{First, First, First};
    QTest::newRow("a hair below: clicks change nothing")
        << QByteArray("15.99\n") << First << QList<View>{First, First};
    QTest::newRow("not a number: clicks change nothing")
        << QByteArray("abc\n") << First << QList<View>{First, First, First};
    QTest::newRow("at the mark: the pictures take turns")
        << QByteArray("16\n") << Second << QList<View>{First, Second, First, Second};
    QTest::newRow("above the mark: the pictures take turns")
        << QByteArray("40\n") << Second << QList<View>{First, Second, First};
}

void TestMaster::pictureClicks()
{
    QFETCH(QByteArray, record);
    QFETCH(View, onOpening);
    QFETCH(QList<View>, afterEachClick);

    open(record);
    openMaster();
    const int s = serifu();
    QCOMPARE(shown(), expectedView(onOpening, s));
    for (qsizetype i = 0; i < afterEachClick.size(); ++i) {
        clickPicture();
        // QVERIFY2 carries the number of the click into the message; a plain comparison would not
        // say which one failed.
        QVERIFY2(shown() == expectedView(afterEachClick[i], s),
                 qPrintable(u"after click %1: %2"_s.arg(i + 1).arg(shown())));
        // A click changes the picture and its text but draws no new speech.
        QCOMPARE(serifu(), s);
    }
}

void TestMaster::pressesThatAreNotClicks_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    // Places are given by name and turned into points in the test, once the window exists.
    QTest::addColumn<QString>("pressOn");
    QTest::addColumn<QString>("releaseOn");

    QTest::newRow("right button") << Qt::RightButton << u"picture"_s << u"picture"_s;
    QTest::newRow("middle button") << Qt::MiddleButton << u"picture"_s << u"picture"_s;
    QTest::newRow("pressed on the picture, released on the speech")
        << Qt::LeftButton << u"picture"_s << u"speech"_s;
    QTest::newRow("pressed on the speech, released on the picture")
        << Qt::LeftButton << u"speech"_s << u"picture"_s;
    QTest::newRow("click on the speech") << Qt::LeftButton << u"speech"_s << u"speech"_s;
}

void TestMaster::pressesThatAreNotClicks()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(QString, pressOn);
    QFETCH(QString, releaseOn);

    // At the mark a real click would switch the view, so an ignored press can be told from one
    // that had no effect anyway.
    const QByteArray record("16\n");
    open(record);
    openMaster();
    const int s = serifu();
    Form2 *window = master();
    auto place = [window](const QString &where) {
        // At this record Image2 is the picture on view, hence the one to aim at.
        QWidget *target = child<QWidget>(window, where == u"picture" ? "Image2" : "Label2");
        return target->mapTo(window, target->rect().center());
    };
    // Press and release are sent separately, so that they can land on different widgets.
    QTest::mousePress(window->windowHandle(), button, {}, place(pressOn));
    QTest::mouseRelease(window->windowHandle(), button, {}, place(releaseOn));
    QCOMPARE(shown(), expectedView(View::Second, s));

    // Nothing half-done is left behind: the next real click still counts.
    clickPicture();
    QCOMPARE(shown(), expectedView(View::First, s));
}

void TestMaster::keysOnThePicture_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // Counts the auto-repeated presses that follow the first one.
    QTest::addColumn<int>("repeats");
    QTest::addColumn<View>("onOpening");
    QTest::addColumn<View>("afterKey");

    using enum View;
    // Qt Test checks the streamed type against the column type. Keys are therefore cast to int and
    // modifiers given as Qt::KeyboardModifiers, not as bare enumerators.
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("Space below the mark changes nothing")
        << QByteArray("15\n") << int(Qt::Key_Space) << none << 0 << First << First;
    QTest::newRow("Enter below the mark changes nothing")
        << QByteArray("15\n") << int(Qt::Key_Return) << none << 0 << First << First;
    QTest::newRow("Space at the mark switches")
        << QByteArray("16\n") << int(Qt::Key_Space) << none << 0 << Second << First;
    QTest::newRow("Enter at the mark switches")
        << QByteArray("16\n") << int(Qt::Key_Return) << none << 0 << Second << First;
    QTest::newRow("keypad Enter at the mark switches")
        << QByteArray("16\n") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier)
        << 0 << Second << First;
    // If the repeat counted as a second press, the view would be back on the second picture.
    QTest::newRow("Space held down switches once")
        << QByteArray("16\n") << int(Qt::Key_Space) << none << 1 << Second << First;
    QTest::newRow("Ctrl+Space is not a click")
        << QByteArray("16\n") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ControlModifier)
        << 0 << Second << Second;
    QTest::newRow("a letter is not a click")
        << QByteArray("16\n") << int(Qt::Key_A) << none << 0 << Second << Second;
}

// Keys go where the window system sends them: to the widget with the keyboard focus, which
// must be the picture on view, described by the speech beside it for screen readers.
void TestMaster::keysOnThePicture()
{
    QFETCH(QByteArray, record);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, repeats);
    QFETCH(View, onOpening);
    QFETCH(View, afterKey);

    open(record);
    openMaster();
    Form2 *window = master();
    // Without an active window the application has no focus widget, and there would be nothing to
    // send the keys to.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const int s = serifu();
    QCOMPARE(shown(), expectedView(onOpening, s));

    auto expectFocusOn = [window](View view) {
        QWidget *picture = child<QWidget>(window, view == View::First ? "Image1" : "Image2");
        QCOMPARE(QApplication::focusWidget(), picture);
        // The description is the two speech lines joined with nothing between them, and it has to
        // follow the view when the text changes.
        QCOMPARE(picture->accessibleDescription(),
                 child<QLabel>(window, "Label1")->text() + child<QLabel>(window, "Label2")->text());
    };
    expectFocusOn(onOpening);

    const auto k = Qt::Key(key);
    // Runs once when repeats is 0. With repeats 1 it sends a first press and then one marked as
    // auto-repeat by the last argument, i > 0.
    for (int i = 0; i <= repeats; ++i) {
        QKeyEvent press(QEvent::KeyPress, k, modifiers, QString(), i > 0);
        // The focus is looked up for each event. If a press switches the picture and moves the
        // focus, the next press and the release go to the new picture, as they would with a key
        // held down.
        QApplication::sendEvent(QApplication::focusWidget(), &press);
    }
    QKeyEvent release(QEvent::KeyRelease, k, modifiers);
    QApplication::sendEvent(QApplication::focusWidget(), &release);

    QCOMPARE(shown(), expectedView(afterKey, s));
    // The focus must have moved along with the view, or the next key would go to a hidden picture.
    expectFocusOn(afterKey);
}

void TestMaster::measurementWhileOpenWaitsForAClick_data()
{
    QTest::addColumn<int>("taps");
    QTest::addColumn<QString>("bestAfter");
    QTest::addColumn<View>("afterClick");

    QTest::newRow("15 taps: below the mark") << 15 << u"15"_s << View::First;
    QTest::newRow("16 taps tie the master") << 16 << u"16"_s << View::Second;
    QTest::newRow("20 taps beat him") << 20 << u"20"_s << View::Second;
}

void TestMaster::measurementWhileOpenWaitsForAClick()
{
    QFETCH(int, taps);
    QFETCH(QString, bestAfter);
    QFETCH(View, afterClick);

    // No record is loaded here, so the window starts on the first view whatever the row.
    openMaster();
    const int s = serifu();
    const QString firstView = expectedView(View::First, s);
    QCOMPARE(shown(), firstView);

    // The taps are counted, and firing the timer by hand ends the measurement without waiting for
    // it. The answerer lasts for that call, in case a box comes up.
    tap(taps);
    {
        BoxAnswerer answerer;
        fireTimer();
    }
    QCOMPARE(best(), bestAfter);
    // The form's best record has risen, yet the open window still shows what it showed before.
    QCOMPARE(shown(), firstView);

    // Choosing the menu item again only brings the open window forward.
    choose(form.get(), "meijin");
    QCOMPARE(shown(), firstView);

    clickPicture();
    // The click looks at the record as it is now: 16 meets the mark and switches, 15 does not.
    QCOMPARE(shown(), expectedView(afterClick, s));
    QCOMPARE(serifu(), s);
}

void TestMaster::clearingWhileSecondViewWaitsForAClick_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QString>("bestAfter");
    QTest::addColumn<QList<View>>("afterEachClick");

    using enum View;
    // The first click leads to the first picture in both rows; the second click tells them apart.
    // With 0 it stays there, with 20 it switches back.
    QTest::newRow("cleared: the first picture stays")
        << QMessageBox::Yes << u"0"_s << QList<View>{First, First, First};
    QTest::newRow("clearing refused: the pictures take turns")
        << QMessageBox::No << u"20"_s << QList<View>{First, Second};
}

void TestMaster::clearingWhileSecondViewWaitsForAClick()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QString, bestAfter);
    QFETCH(QList<View>, afterEachClick);

    const QByteArray record("20\n");
    open(record);
    openMaster();
    const int s = serifu();
    const QString secondView = expectedView(View::Second, s);
    QCOMPARE(shown(), secondView);

    {
        BoxAnswerer answerer({answer});
        choose(form.get(), "Clear");
        QCOMPARE(answerer.titles(), QStringList{u"最高記録のクリア"_s});
    }
    QCOMPARE(best(), bestAfter);
    // Clearing does not touch the open window, even though 0 would no longer bring up this view.
    QCOMPARE(shown(), secondView);

    for (qsizetype i = 0; i < afterEachClick.size(); ++i) {
        clickPicture();
        QVERIFY2(shown() == expectedView(afterEachClick[i], s),
                 qPrintable(u"after click %1: %2"_s.arg(i + 1).arg(shown())));
    }
    QCOMPARE(serifu(), s);
}

void TestMaster::reopeningWhileOpenChangesNothing_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("clicksBefore");

    QTest::newRow("first view, below the mark") << QByteArray("3\n") << 0;
    QTest::newRow("second view, at the mark") << QByteArray("16\n") << 0;
    // Were the window loaded again, this record would bring back the second view.
    QTest::newRow("clicked back to the first view, at the mark") << QByteArray("16\n") << 1;
}

void TestMaster::reopeningWhileOpenChangesNothing()
{
    QFETCH(QByteArray, record);
    QFETCH(int, clicksBefore);

    open(record);
    openMaster();
    for (int i = 0; i < clicksBefore; ++i)
        clickPicture();
    // A QPointer goes null when its window is deleted. A plain pointer could by chance equal a new
    // window created at the same address.
    const QPointer<Form2> window = master();
    const int s = serifu();
    const QString before = shown();

    // Repeated, because a window that drew again might get the same speech once by chance.
    for (int i = 0; i < 3; ++i) {
        choose(form.get(), "meijin");
        QCOMPARE(master(), window.data());
        QVERIFY(window->isVisible());
        QCOMPARE(serifu(), s);
        QCOMPARE(shown(), before);
        QCOMPARE(masterWindowCount(), 1);
    }
}

void TestMaster::closingThenReopeningLoadsAFreshWindow()
{
    const QByteArray record("16\n");
    open(record);
    openMaster();
    // Leaves the window on a view that a fresh one would not open with, so the last check can tell
    // a new window from a kept state.
    clickPicture();
    QCOMPARE(shown(), expectedView(View::First, serifu()));

    const QPointer<Form2> old = master();
    closeMaster();
    // The window is really deleted and not just hidden.
    QVERIFY(old.isNull());
    QVERIFY(!master());
    QCOMPARE(masterWindowCount(), 0);
    QVERIFY(onlyVisible({form.get()}));

    openMaster();
    QVERIFY(master()->isVisible());
    QCOMPARE(masterWindowCount(), 1);
    // The fresh window loads from the record again rather than keeping the clicked view.
    QCOMPARE(shown(), expectedView(View::Second, serifu()));
}

void TestMaster::manyOpeningsDrawEverySpeech()
{
    QSet<int> drawn;
    // With no record the view stays the first one, so the draw is what varies. Each window is
    // closed and deleted before the next, since choosing the item with one open would draw nothing
    // new.
    for (int i = 0; i < 100; ++i) {
        openMaster();
        const int s = serifu();
        QVERIFY2(s >= 0 && s <= 2, qPrintable(QString::number(s)));
        QCOMPARE(shown(), expectedView(View::First, s));
        drawn << s;
        closeMaster();
    }
    // Equality with the full set shows that each value came up.
    QCOMPARE(drawn, (QSet<int>{0, 1, 2}));
}

void TestMaster::drawsRepeatInEveryRun()
{
    QStringList runs;
    // Two separate processes, because a fresh start of the generator can only be had from a fresh
    // start of the program.
    for (int run = 0; run < 2; ++run) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The copy inherits the environment but is told to run without a display.
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(QString::fromLatin1(PrintDrawsVariable), u"1"_s);
        QProcess copy;
        copy.setProcessEnvironment(environment);
        copy.start(QCoreApplication::applicationFilePath(), {});
        // A guard against a hung copy, not a measure of speed.
        if (!copy.waitForFinished(120000)) {
            // Killed and then waited for, so that the process has ended before its QProcess object
            // is destroyed.
            copy.kill();
            copy.waitForFinished();
            QFAIL("the copy of the program did not finish");
        }
        // On failure the copy's own error output becomes the message.
        QVERIFY2(copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0,
                 copy.readAllStandardError().constData());
        runs << QString::fromUtf8(copy.readAllStandardOutput()).trimmed();
    }
    // Equal runs prove repetition; the comparison below also fixes the sequence itself, so a
    // different seed or generator would fail even if it repeated.
    QCOMPARE(runs[0], runs[1]);
    QCOMPARE(runs[0], expectedDraws(DrawsPerRun));
}

// Like QTEST_MAIN, except that a copy started to print its draws does only that.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Fixes the scale for sizes given in points: at 96 dpi the 12-point speech is 16 pixels high.
    // Set before any window is built.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Any value of the variable counts. The application object already exists, as the form needs
    // it, and returning here keeps a copy from running the tests and starting copies of its own.
    if (qEnvironmentVariableIsSet(PrintDrawsVariable))
        return printDraws();
    TestMaster test;
    // Tells Qt Test where the source lies, which QTEST_MAIN would otherwise do.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_master.moc"
