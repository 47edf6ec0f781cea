/*
 * Plays the one-second tap measurement on a real main window and checks what the player sees,
 * hears through a screen reader and finds in the record file. A test taps the button, which starts
 * the window's timer, then ends the second by firing that timer directly or by letting it run out,
 * while a BoxAnswerer made beforehand presses the buttons of the boxes that follow. For taps that
 * reach a busy program late, StallingDesktop queues stamped input while holding the thread. Window
 * and record folder are made anew for each data row, and a measurement left running would open a
 * box nobody answers.
 */
#include "armedwakes.h"
#include "boxanswerer.h"
#include "testsupport.h"

#include "desktop/tapclock.h"
#include "main_window/form1.h"
#include "master_window/form2.h"

#include <QAccessible>
#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// These texts are compared whole with what the boxes showed, down to the CR LF inside the error
// text. EndText also tells the end box from the tie and beat boxes that may follow it in the same
// run.
const QString EndText = u"終了です"_s;
const QString TieText = u"あなたは稲妻名人と並んだ！"_s;
const QString BeatText = u"あなたは稲妻名人を越えた！"_s;
const QString ErrorText = u"\"kiroku.dat\"が不正です。\r\n必ず整数値を入れて下さい。"_s;

using Milliseconds = std::vector<int>;
// A stretch in which the game's thread is held, in milliseconds from the desktop's start, the same
// scale as the tap times: {985, 1045} holds it across the end of a second begun at 0.
struct Stall
{
    int from;
    int until;
};
using Stalls = std::vector<Stall>;

// Plays the desktop beside a game that falls behind. At each tap's time it queues the
// release that the desktop stamped then, to be delivered as the game's loop gets to it;
// during a stall it holds the game's thread, still queuing the taps that fall in it, as the
// display server goes on taking input while the program is stopped.
class StallingDesktop : public QObject
{
public:
    // Both lists must be in ascending order, because the code looks at nothing but the next entry
    // of each. The widget is not owned and must outlive this object; nothing is queued until
    // start().
    StallingDesktop(QWidget *on, bool byKeys, Milliseconds tapTimes, Stalls stallTimes)
        : button(on), keys(byKeys), taps(std::move(tapTimes)), stalls(std::move(stallTimes))
    {
        // While no stall holds the thread, a tap is queued at the first tick at or after its time,
        // so the ticks must come close to every millisecond.
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(1);
        connect(&ticks, &QTimer::timeout, this, &StallingDesktop::tick);
    }

    // The first tap's stamp: the millisecond it is made in.
    void start(std::uint32_t firstStampOffset = 0)
    {
        // Input stamps count whole milliseconds, so the start is cut to one too: a tap's stamp is
        // then exactly this count plus the tap's time.
        begin = std::chrono::floor<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        firstOffset = firstStampOffset;
        ticks.start();
        // Ticking at once, not at the first timeout, queues a tap due at 0 and enters a stall that
        // begins at 0 before the event loop can deliver anything. With the stall {0, 30}, start()
        // returns about 30 ms later, and a tap at 5 is queued by then.
        tick();
    }
    // True once the last tap is queued and the last stall is over. Queued taps may still be
    // waiting for the event loop to deliver them.
    bool done() const { return nextTap == taps.size() && nextStall == stalls.size(); }

private:
    std::chrono::steady_clock::time_point at(int ms) const
    {
        return std::chrono::steady_clock::time_point(begin + std::chrono::milliseconds(ms));
    }

    void queueDueTaps()
    {
        // A loop, as more than one tap may have come due since the last look. Taps are queued in
        // list order, so their stamps rise except where the first is put ahead.
        while (nextTap < taps.size() && std::chrono::steady_clock::now() >= at(taps[nextTap])) {
            // The stamp is the time the tap was planned for, however late it is queued. The cast
            // keeps the low 32 bits of the count, so stamps wrap to zero after about 49.7 days of
            // the steady clock.
            auto stamp = std::uint32_t(begin.count() + taps[nextTap]);
            // The first tap's stamp is the one that can start the second, so it alone is put
            // ahead: with an offset of 5000, a tap at 5 is stamped 5005 and the next, at 100,
            // stays at 100.
            if (nextTap == 0)
                stamp += firstOffset;
            queueTap(stamp);
            ++nextTap;
        }
    }

    void queueTap(std::uint32_t stamp)
    {
        // Input enters at the top-level window, as from the window system, and Qt finds the widget
        // by focus or position. The window must have been shown, or it has no handle.
        QWindow *window = button->window()->windowHandle();
        if (keys) {
            // Asynchronous delivery puts the event in Qt's window system queue, where it stays
            // until the event loop runs. Synchronous delivery would run the button's handlers
            // inside the stall, and no tap would ever arrive late.
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                window, stamp, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s);
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                window, stamp, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, u" "_s);
            return;
        }
        // Qt takes the position both inside the window and on the screen; the centre of the button
        // is worked out afresh for each tap.
        const QPointF local = button->mapTo(button->window(), button->rect().center());
        const QPointF global = button->window()->mapToGlobal(local);
        // The button state passed is the one after the event: the left button is down after the
        // press, and none is after the release below.
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window, stamp, local, global, Qt::LeftButton, Qt::LeftButton,
            QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window, stamp, local, global, Qt::NoButton, Qt::LeftButton,
            QEvent::MouseButtonRelease);
    }

    // Queues what is due, then sits out a stall whose time has come. At most one stall is served
    // per tick, so the event loop gets to run between two stalls.
    void tick()
    {
        queueDueTaps();
        if (nextStall < stalls.size() && std::chrono::steady_clock::now() >= at(stalls[nextStall].from)) {
            const auto until = at(stalls[nextStall].until);
            // Sleeping here blocks the event loop itself, timers included, which is what makes the
            // game fall behind.
            while (std::chrono::steady_clock::now() < until) {
                auto wake = until;
                // Wakes at the next tap or at the stall's end, whichever is sooner. In the stall
                // {985, 1045} with taps at 990 and 1040 it sleeps to 990, queues, sleeps to 1040,
                // queues, then sleeps to 1045.
                if (nextTap < taps.size())
                    wake = std::min(wake, at(taps[nextTap]));
                std::this_thread::sleep_until(wake);
                queueDueTaps();
            }
            ++nextStall;
        }
        if (done())
            ticks.stop();
    }

    QWidget *button;
    bool keys;
    Milliseconds taps;
    Stalls stalls;
    // Index of the first tap not yet queued; it equals the list's size when none is left.
    // nextStall counts the same way.
    std::size_t nextTap = 0;
    std::size_t nextStall = 0;
    // The start as a steady clock count, the base for both the waiting times and the stamps.
    std::chrono::milliseconds begin{};
    std::uint32_t firstOffset = 0;
    QTimer ticks;
};

} // namespace

// Test data columns travel as QVariant, which needs these types known to Qt's meta-type system.
// The macro specialises a Qt template, so it stands outside the unnamed namespace, ahead of the
// functions that use the columns.
Q_DECLARE_METATYPE(Milliseconds)
Q_DECLARE_METATYPE(Stalls)

class TestMeasurement : public QObject, private WindowFixture
{
    Q_OBJECT

private:
    // The widgets are looked up by object name at each call and never kept, because a test that
    // calls open() again gets a new window and old pointers would dangle.
    QPushButton *button() const { return child<QPushButton>(form.get(), "Command1"); }
    QString count() const { return child<QLabel>(form.get(), "Label1")->text(); }
    QString best() const { return child<QLabel>(form.get(), "Label6")->text(); }
    QTimer *timer() const { return child<QTimer>(form.get(), "Timer1"); }
    void tap(int times = 1) { tapButton(form.get(), times); }
    // The leading :: reaches the helper of the same name; without it this method would find
    // itself.
    void fireTimer() { ::fireTimer(form.get()); }

private slots:
    // Runs before each data row with no record file. A test that needs a record calls open() again
    // with its bytes, replacing this window.
    void init() { open(); }
    void cleanup()
    {
        // The choice is made on the class, not on a window, so it would carry over into the next
        // test. cleanup() runs after a failed test too.
        TapClock::trustStamps(std::nullopt);
        closeAll();
    }

    void startsReady();
    void windowLooksAsDesigned();
    void menus();

    void taps_data();
    void taps();
    void boxesAreModalPlainAndDefaulted();
    void retryCycle_data();
    void retryCycle();
    void accessiblePressDuringEndBoxesChangesNothing_data();
    void accessiblePressDuringEndBoxesChangesNothing();
    void laterTapsDoNotRestartTheSecond();
    void endBoxLeftOpenGivesNoSecondEnd();
    void playedFromTheKeyboard();
    void menusWalkedFromTheKeyboard();
    void toldToScreenReaders_data();
    void toldToScreenReaders();
    void boxTextReadAsText();
    void recordNewsEndsWhenTheRecordIsCleared_data();
    void recordNewsEndsWhenTheRecordIsCleared();
    void quickClicksAndKeys_data();
    void quickClicksAndKeys();
    void tapsCountedAtTheirStamps_data();
    void tapsCountedAtTheirStamps();
    void tapDrawnInOnePaint_data();
    void tapDrawnInOnePaint();

    void bestRecord_data();
    void bestRecord();
    void badBestRecordTakesErrorPath_data();
    void badBestRecordTakesErrorPath();
    void errorPathClosesMasterWindow();
    void countBeyondSixteenBitsTakesErrorPath();
    void clearingFirstAvoidsTheError();
};

void TestMeasurement::startsReady()
{
    QCOMPARE(count(), u"0"_s);
    QCOMPARE(best(), u"0"_s);
    QCOMPARE(button()->text(), u"クリック！"_s);
    QCOMPARE(child<QLabel>(form.get(), "Label5")->text(), u"最高記録"_s);
    QCOMPARE(child<QLabel>(form.get(), "Label7")->text(), u"連打／秒"_s);
    QVERIFY(!timer()->isActive());
    QVERIFY(button()->hasFocus());
    QVERIFY(child<QAction>(form.get(), "Max")->isChecked());
    // Comparing as a string accepts an unset value as well as an empty one, since both convert to
    // an empty QString.
    QCOMPARE(form->property("Kiroku").toString(), QString());
    QVERIFY(!sandbox->recordFileExists());
}

// The pixel numbers hold at 96 dpi, where a twip is 1/15 of a pixel: the 1695 x 1650 client area
// gives 113 x 110.
void TestMeasurement::windowLooksAsDesigned()
{
    QCOMPARE(form->windowTitle(), u"指速計"_s);
    QVERIFY(!form->windowIcon().isNull());
    QVERIFY(form->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form->minimumSize(), form->maximumSize());

    // 15 twips to the pixel: the client area below the menu bar is 1695 x 1650.
    QWidget *client = form->centralWidget();
    QCOMPARE(client->size(), QSize(113, 110));
    QCOMPARE(client->mapTo(form.get(), QPoint(0, 0)).y(), form->menuBar()->height());
    // In twips the button is at 240, 600 and measures 1215 x 375; divided by 15 that is 16, 40, 81
    // and 25.
    QCOMPARE(button()->geometry(), QRect(16, 40, 81, 25));
    QCOMPARE(child<QWidget>(form.get(), "Line2")->geometry(), QRect(0, 72, 112, 1));

    auto *label1 = child<QLabel>(form.get(), "Label1");
    QCOMPARE(label1->geometry().topLeft().y(), 8);
    // QRect::right() is the last column inside the rectangle, so one more is the edge itself. The
    // edge is checked instead of the left side because the label's width follows its text.
    QCOMPARE(label1->geometry().right() + 1, 70);
    QCOMPARE(child<QLabel>(form.get(), "Label5")->pos(), QPoint(8, 80));
    auto *label6 = child<QLabel>(form.get(), "Label6");
    QCOMPARE(label6->pos(), QPoint(32, 96));
    QCOMPARE(child<QLabel>(form.get(), "Label7")->pos(), QPoint(48, 96));

    QCOMPARE(label1->font().pointSizeF(), 18.0);
    QVERIFY(label1->font().bold());
    QCOMPARE(label6->font().pointSizeF(), 9.75);
    QVERIFY(label6->font().bold());
    // The classic face names land on the IPA fonts, which have the Japanese glyphs.
    QVERIFY2(QFontInfo(label1->font()).family().startsWith(u"IPA"_s),
             qPrintable(QFontInfo(label1->font()).family()));

    // The count grows leftwards from its right edge, the best record to the right.
    const int narrowCount = label1->width();
    // Ten clicks bring the count from one digit to two, which is what widens the label.
    for (int i = 0; i < 10; ++i)
        button()->click();
    // A label whose text changed posts a layout request. Delivering it now settles the new
    // geometry before it is measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QVERIFY(label1->width() > narrowCount);
    QCOMPARE(label1->geometry().right() + 1, 70);
    // The first click started the second. Stopped here, it cannot run out and open the end box
    // with nobody to answer it.
    timer()->stop();

    // Qt::NoFocus is zero, so the negation holds for a label that can never take the keyboard
    // focus from the button.
    QVERIFY(!child<QLabel>(form.get(), "Label5")->focusPolicy());
    QVERIFY(!label1->focusPolicy());
}

void TestMeasurement::menus()
{
    const QList<QAction *> top = form->menuBar()->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), u"ファイル"_s);
    QCOMPARE(top[1]->text(), u"表示"_s);

    // A separator has no caption to compare, so it is listed as "-" and its place in the menu is
    // checked with the rest.
    auto captions = [](QMenu *menu) {
        QStringList list;
        for (QAction *action : menu->actions())
            list << (action->isSeparator() ? u"-"_s : action->text());
        return list;
    };
    QCOMPARE(captions(top[0]->menu()),
             (QStringList{u"記録の保存"_s, u"記録のクリア"_s, u"-"_s, u"終了"_s}));
    QCOMPARE(captions(top[1]->menu()), (QStringList{u"最高記録の表示"_s, u"名人の表示"_s}));
    for (QMenu *menu : {top[0]->menu(), top[1]->menu()}) {
        for (QAction *action : menu->actions()) {
            QVERIFY(action->isEnabled());
            QVERIFY(action->isVisible());
            QVERIFY(action->shortcut().isEmpty());
            QVERIFY(!action->text().contains(u'&'));
        }
    }
    QVERIFY(child<QAction>(form.get(), "Max")->isCheckable());
}

// The master's mark is 16: 15 brings the end box alone, 16 the tie and 17 the beat. With no record
// file the best record starts at 0, so every row raises it to its own count.
void TestMeasurement::taps_data()
{
    QTest::addColumn<int>("taps");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("bestAfter");

    QTest::newRow("one tap") << 1 << QStringList{EndText} << u"1"_s;
    QTest::newRow("fifteen taps: end only") << 15 << QStringList{EndText} << u"15"_s;
    QTest::newRow("sixteen taps tie the master") << 16 << QStringList{EndText, TieText} << u"16"_s;
    QTest::newRow("seventeen taps beat him") << 17 << QStringList{EndText, BeatText} << u"17"_s;
    QTest::newRow("forty taps beat him") << 40 << QStringList{EndText, BeatText} << u"40"_s;
}

void TestMeasurement::taps()
{
    QFETCH(int, taps);
    QFETCH(QStringList, boxes);
    QFETCH(QString, bestAfter);

    // The first tap is checked alone because it is the one that starts the timer; the others may
    // only raise the count.
    tap();
    QCOMPARE(count(), u"1"_s);
    QCOMPARE(button()->text(), u"クリック！"_s);
    QVERIFY(timer()->isActive());
    tap(taps - 1);
    QCOMPARE(count(), QString::number(taps));

    BoxAnswerer answerer;
    // Noted while the end box is open, to show that the button turns to retry only after that box.
    // Read afterwards, the caption would be the retry one either way.
    QString captionDuringEndBox;
    answerer.whileOpen([&](QMessageBox *box) {
        if (box->text() == EndText)
            captionDuringEndBox = button()->text();
    });
    // The answerer must exist before this call, which does not come back until the boxes are
    // answered.
    fireTimer();

    QCOMPARE(answerer.texts(), boxes);
    QCOMPARE(answerer.titles().first(), u"終了"_s);
    if (boxes.size() > 1)
        QCOMPARE(answerer.titles().last(), u"すごい！"_s);
    QCOMPARE(captionDuringEndBox, u"クリック！"_s);
    QCOMPARE(button()->text(), u"リトライ！"_s);
    QCOMPARE(count(), QString::number(taps));
    QCOMPARE(best(), bestAfter);
    QVERIFY(!timer()->isActive());
    QCOMPARE(sandbox->endings, 0);
    QVERIFY(!sandbox->recordFileExists());
}

// Sixteen taps are the fewest that show two boxes in a row, so the end box and the tie box are
// both examined.
void TestMeasurement::boxesAreModalPlainAndDefaulted()
{
    tap(16);
    BoxAnswerer answerer;
    // Starts at a value no count can have, so the check fails if the action never runs.
    int countWhileOpen = -1;
    answerer.whileOpen([&](QMessageBox *) {
        // Neither window takes input while a box is open.
        tap();
        countWhileOpen = count().toInt();
    });
    fireTimer();

    QCOMPARE(answerer.boxes().size(), 2);
    for (const ShownBox &box : answerer.boxes()) {
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        QCOMPARE(box.defaultButton, QMessageBox::Ok);
        QCOMPARE(box.modality, Qt::ApplicationModal);
    }
    QCOMPARE(countWhileOpen, 16);
    QCOMPARE(count(), u"16"_s);
}

// Some desktops add accelerator marks to every button's caption; the retry must still be
// recognised as one.
void TestMeasurement::retryCycle_data()
{
    QTest::addColumn<QString>("caption");

    QTest::newRow("caption as the program set it") << u"リトライ！"_s;
    QTest::newRow("an & inserted by the desktop") << u"リ&トライ！"_s;
    QTest::newRow("(&R) appended by the desktop") << u"リトライ！(&R)"_s;
}

void TestMeasurement::retryCycle()
{
    QFETCH(QString, caption);

    // The first measurement sets the best record to 3 and leaves the button at retry. Its answerer
    // ends with the block, so the later one lists nothing but the boxes of the second measurement.
    tap(3);
    {
        BoxAnswerer answerer;
        fireTimer();
    }
    QCOMPARE(button()->text(), u"リトライ！"_s);
    QCOMPARE(count(), u"3"_s);

    // Stands in for a desktop that alters the caption. The tap after it must still count as a
    // retry: the count goes to 0 and no timer starts, where a plain tap would make it 4.
    button()->setText(caption);
    tap();
    QCOMPARE(count(), u"0"_s);
    QCOMPARE(button()->text(), u"クリック！"_s);
    QVERIFY(!timer()->isActive());

    tap();
    QCOMPARE(count(), u"1"_s);
    QVERIFY(timer()->isActive());
    BoxAnswerer answerer;
    fireTimer();
    QCOMPARE(answerer.texts(), QStringList{EndText});
    // The second measurement made one tap, which does not beat the 3 of the first.
    QCOMPARE(best(), u"3"_s);
}

// A screen reader's press on the button while a box of the end steps is open must count
// exactly as a mouse click would: not at all.
void TestMeasurement::accessiblePressDuringEndBoxesChangesNothing_data()
{
    QTest::addColumn<int>("taps");
    QTest::addColumn<QString>("pressDuring");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("during the end box") << 3 << EndText << QStringList{EndText};
    QTest::newRow("during the tie box") << 16 << TieText << QStringList{EndText, TieText};
    QTest::newRow("during the beat box") << 17 << BeatText << QStringList{EndText, BeatText};
}

void TestMeasurement::accessiblePressDuringEndBoxesChangesNothing()
{
    QFETCH(int, taps);
    QFETCH(QString, pressDuring);
    QFETCH(QStringList, boxes);

    // An accessible press calls the button directly and not through its window, so the modal box
    // does not hold it back as it does a mouse click.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button());
    QVERIFY(accessible && accessible->actionInterface());
    tap(taps);
    BoxAnswerer answerer;
    // Counts the presses, so the test fails if the box to press during never appeared, or appeared
    // twice.
    int pressed = 0;
    answerer.whileOpen([&](QMessageBox *box) {
        if (box->text() != pressDuring)
            return;
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ++pressed;
    });
    fireTimer();
    QCOMPARE(pressed, 1);
    QCOMPARE(answerer.texts(), boxes);
    QCOMPARE(count(), QString::number(taps));
    QCOMPARE(button()->text(), u"リトライ！"_s);
    QVERIFY(!timer()->isActive());
    QCOMPARE(best(), QString::number(taps));

    // Once the boxes are gone the same press is a tap again.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The button was at retry, so this press resets the count to 0 and does not add one.
    QCOMPARE(count(), u"0"_s);
    QCOMPARE(button()->text(), u"クリック！"_s);
}

void TestMeasurement::laterTapsDoNotRestartTheSecond()
{
    QCOMPARE(timer()->timerType(), Qt::PreciseTimer);
    QCOMPARE(timer()->interval(), 1000);
    const auto beforeTap = std::chrono::steady_clock::now();
    tap();
    const auto afterTap = std::chrono::steady_clock::now();
    // Qt would end the second up to 2 ms late; where the platform has a timerfd, one is armed
    // to wake the loop within the last 2 ms before the timer is due. The timer is set to the
    // whole milliseconds left of the second, the rest waited out as it fires. Only the armed
    // expiry is read, nothing is timed.
    if (const auto expiries = armedTimerfdExpiries()) {
        using namespace std::chrono_literals;
        // The tap fell between the two clock readings, so a wake 2 ms before the end lies about
        // 998 ms after it. The range from 997 to 1000 ms takes that in with a little slack, and
        // leaves out timers armed for other ends.
        const auto first = std::find_if(expiries->cbegin(), expiries->cend(), [&](auto expiry) {
            return expiry >= beforeTap + 997ms && expiry <= afterTap + 1000ms;
        });
        QVERIFY2(first != expiries->cend(), "no timerfd is armed for the end of the second");
        // That first wake is 2 ms early, as a long sleep may run late; the wake it arms must
        // be the deadline itself, or a tap just after the second would still count.
        const auto deadline = *first + 2ms;
        expireArmedTimerfds();
        // The expired timers rest until their owner arms them again, which needs the event loop;
        // the waiting macro runs it. Reading the list straight after the expiry could find it
        // empty.
        TRY_VERIFY(!armedTimerfdExpiries()->empty());
        const auto rearmed = *armedTimerfdExpiries();
        // Other timers of the process may be armed as well, so the wake closest to the deadline on
        // either side is taken.
        const auto finalWake =
            *std::min_element(rearmed.cbegin(), rearmed.cend(), [&](auto a, auto b) {
                return std::chrono::abs(a - deadline) < std::chrono::abs(b - deadline);
            });
        // Signed: a wake 100 µs early gives -100 and one 100 µs late gives 100. Both pass, while a
        // wake a whole millisecond off fails.
        const auto late =
            std::chrono::duration_cast<std::chrono::microseconds>(finalWake - deadline);
        QVERIFY2(
            late > -500us && late < 500us,
            qPrintable(u"the last wake is armed %1 µs after the deadline"_s.arg(late.count())));
    }
    const int remainingAfterFirst = timer()->remainingTime();
    // Long enough to tell the cases apart: an untouched timer has lost at least these 30 ms, while
    // one restarted by the taps below would be back near 1000.
    QTest::qWait(30);
    tap(5);
    QVERIFY(timer()->isActive());
    QVERIFY2(timer()->remainingTime() < remainingAfterFirst,
             "a later tap restarted the measurement");
    BoxAnswerer answerer;
    // Ends the measurement under an answerer, as closeAll() checks that no box is left open.
    fireTimer();
}

void TestMeasurement::endBoxLeftOpenGivesNoSecondEnd()
{
    // Here the window's own timer ends the second; nothing fires it by hand.
    tap(2);
    BoxAnswerer answerer;
    int boxesSeenMeanwhile = 0;
    answerer.whileOpen([&](QMessageBox *box) {
        if (box->text() != EndText)
            return;
        // Holding the box open for well over a second proves the timer stays quiet.
        QTest::qWait(2500);
        // A box is noted before this action runs, so the open one is already in the list and 1
        // means that no other has come.
        boxesSeenMeanwhile = int(answerer.boxes().size());
    });
    TRY_COMPARE(answerer.boxes().size(), 1);
    TRY_VERIFY(!QApplication::activeModalWidget());
    // More than another second after the box has closed: a timer started again by its closing
    // would have fired by then.
    QTest::qWait(1500);
    QCOMPARE(boxesSeenMeanwhile, 1);
    QCOMPARE(answerer.texts(), QStringList{EndText});
    QCOMPARE(button()->text(), u"リトライ！"_s);
    QCOMPARE(best(), u"2"_s);
    QVERIFY(!timer()->isActive());
}

void TestMeasurement::playedFromTheKeyboard()
{
    QVERIFY(button()->hasFocus());
    // The keys go to the window and not to the button, so they count only if the button really has
    // the focus.
    for (int i = 0; i < 16; ++i)
        QTest::keyClick(form->windowHandle(), Qt::Key_Space);
    QCOMPARE(count(), u"16"_s);
    {
        BoxAnswerer answerer;
        fireTimer();
        QCOMPARE(answerer.texts(), (QStringList{u"終了です"_s, u"あなたは稲妻名人と並んだ！"_s}));
    }
    // A window manager hands activation back once the box is gone; offscreen, the test does.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QVERIFY(button()->hasFocus());

    // F10 opens the first menu; the arrow keys walk to the save item and Enter chooses it.
    QTest::keyClick(form->windowHandle(), Qt::Key_F10);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QCOMPARE(menu->title(), u"ファイル"_s);
    BoxAnswerer answerer;
    QTest::keyClick(menu, Qt::Key_Down);
    QCOMPARE(menu->activeAction()->text(), u"記録の保存"_s);
    QTest::keyClick(menu, Qt::Key_Return);
    TRY_COMPARE(answerer.texts(), QStringList{u"最高記録を保存しました。"_s});
    QCOMPARE(sandbox->recordFileBytes(), QByteArray("16\n"));
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QVERIFY(button()->hasFocus());
    // The button is at retry after the measurement, so a space that reaches it puts the count back
    // to 0; still reading 16 would mean that the focus went elsewhere.
    QTest::keyClick(form->windowHandle(), Qt::Key_Space);
    QCOMPARE(count(), u"0"_s);
}

void TestMeasurement::menusWalkedFromTheKeyboard()
{
    auto *file = child<QMenu>(form.get(), "File");
    auto *view = child<QMenu>(form.get(), "Hyoji");
    QMenuBar *bar = form->menuBar();
    // A failed check in here returns from the lambda alone: the test is marked failed but goes on
    // to its next step.
    auto expectOpen = [bar](QMenu *menu) {
        QCOMPARE(QApplication::activePopupWidget(), menu);
        QVERIFY2(!menu->activeAction(), qPrintable(menu->title()));
        // The menu bar holds the focus all along: it never passes through the button.
        QVERIFY(bar->hasFocus());
    };

    QTest::keyClick(form->windowHandle(), Qt::Key_F10);
    expectOpen(file);
    QTest::keyClick(file, Qt::Key_Right);
    expectOpen(view);
    QTest::keyClick(view, Qt::Key_Left);
    expectOpen(file);
    // Left from the first menu goes round to the last; with two menus that is the same one Right
    // leads to.
    QTest::keyClick(file, Qt::Key_Left);
    expectOpen(view);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->activeAction(), child<QAction>(form.get(), "Max"));

    // Escape closes the menu, leaving its title chosen; a second one gives the button back.
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(bar->hasFocus());
    QTest::keyClick(bar, Qt::Key_Escape);
    QVERIFY(button()->hasFocus());

    // A menu opened with the pointer is walked the same way, and closes the same way.
    const QPoint title = bar->actionGeometry(view->menuAction()).center();
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, bar->mapTo(form.get(), title));
    TRY_COMPARE(QApplication::activePopupWidget(), view);
    QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(QApplication::activePopupWidget(), file);
    QVERIFY(!file->activeAction());
    QTest::keyClick(file, Qt::Key_Escape);
    QVERIFY(!QApplication::activePopupWidget());
    // Sent to whichever widget holds the focus, since after a menu opened by pointer that need not
    // be the menu bar.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QVERIFY(button()->hasFocus());
    // Still 0, so none of the keys pressed along the way reached the button as a tap.
    QCOMPARE(count(), u"0"_s);
}

// The end box's description adds the count to its text. The button's description carries news only
// when the record was raised: 3 taps beat an absent record, but not 20, nor an equal 3.
void TestMeasurement::toldToScreenReaders_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("taps");
    QTest::addColumn<QStringList>("boxDescriptions");
    QTest::addColumn<QString>("buttonDescription");

    QTest::newRow("a first record")
        << QByteArray() << 3 << QStringList{u"終了です 連打数 3"_s} << u"最高記録更新 3"_s;
    QTest::newRow("below the record")
        << QByteArray("20\n") << 3 << QStringList{u"終了です 連打数 3"_s} << QString();
    QTest::newRow("equal to the record")
        << QByteArray("3\n") << 3 << QStringList{u"終了です 連打数 3"_s} << QString();
    QTest::newRow("a tie: the count goes with the end box only")
        << QByteArray() << 16
        << QStringList{u"終了です 連打数 16"_s, u"あなたは稲妻名人と並んだ！"_s}
        << u"最高記録更新 16"_s;
}

// Screen readers speak a box's description, which holds its text, and a button's
// description with its caption when the focus comes back to it.
void TestMeasurement::toldToScreenReaders()
{
    QFETCH(QByteArray, record);
    QFETCH(int, taps);
    QFETCH(QStringList, boxDescriptions);
    QFETCH(QString, buttonDescription);

    open(record);
    QCOMPARE(button()->accessibleDescription(), QString());
    tap(taps);
    {
        BoxAnswerer answerer;
        fireTimer();
        QStringList described;
        for (const ShownBox &box : answerer.boxes())
            described << box.description;
        QCOMPARE(described, boxDescriptions);
    }
    QCOMPARE(button()->accessibleDescription(), buttonDescription);

    // The retry tap ends that news along with the count.
    tap();
    QCOMPARE(button()->text(), u"クリック！"_s);
    QCOMPARE(button()->accessibleDescription(), QString());

    // Boxes of the menu commands are described by their text alone.
    BoxAnswerer saving;
    // Saving is chosen because it shows a box outside the end steps, whose description must not
    // pick up a count.
    choose(form.get(), "Kirokusave");
    TRY_COMPARE(saving.boxes().size(), 1);
    QCOMPARE(saving.boxes().first().description, u"最高記録を保存しました。"_s);
}

// The label of a box's text is a paragraph for AT-SPI, where Orca 43 would otherwise say the
// text twice, and Qt's own label elsewhere: UI Automation's text control, which Windows
// screen readers read as a dialog's text.
void TestMeasurement::boxTextReadAsText()
{
    BoxAnswerer answerer;
    // Stays at NoRole if the label or its accessible interface is not found, so the role check
    // fails instead of passing unseen.
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    answerer.whileOpen([&](QMessageBox *box) {
        // This is the object name Qt itself gives the label that holds a message box's text.
        auto *label = box->findChild<QLabel *>(u"qt_msgbox_label"_s);
        if (QAccessibleInterface *text = QAccessible::queryAccessibleInterface(label)) {
            role = text->role();
            name = text->text(QAccessible::Name);
        }
    });
    choose(form.get(), "Kirokusave");
    TRY_COMPARE(answerer.boxes().size(), 1);
#ifdef Q_OS_LINUX
    QCOMPARE(role, QAccessible::Paragraph);
#else
    QCOMPARE(role, QAccessible::StaticText);
#endif
    QCOMPARE(name, u"最高記録を保存しました。"_s);
}

// The news may go only when the record really goes: a refused clearing leaves both the record and
// the description.
void TestMeasurement::recordNewsEndsWhenTheRecordIsCleared_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QString>("buttonDescription");

    QTest::newRow("cleared") << QMessageBox::Yes << QString();
    QTest::newRow("clearing refused") << QMessageBox::No << u"最高記録更新 3"_s;
}

void TestMeasurement::recordNewsEndsWhenTheRecordIsCleared()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QString, buttonDescription);

    tap(3);
    {
        BoxAnswerer answerer;
        fireTimer();
    }
    QCOMPARE(button()->accessibleDescription(), u"最高記録更新 3"_s);
    // The answer is passed in because the two rows need different buttons; without one the box
    // would get its default button.
    BoxAnswerer answerer({answer});
    choose(form.get(), "Clear");
    TRY_COMPARE(answerer.titles(), QStringList{u"最高記録のクリア"_s});
    QCOMPARE(button()->accessibleDescription(), buttonDescription);
}

// The count expected is the number of taps stamped within a second of the first one. Mouse and
// space must give the same result, so each case is added once for either device.
void TestMeasurement::tapsCountedAtTheirStamps_data()
{
    QTest::addColumn<bool>("keys");
    QTest::addColumn<Milliseconds>("taps");
    QTest::addColumn<Stalls>("stalls");
    // Whether the desktop stamps on the program's clock, and how far ahead the first tap's
    // stamp is put: a stamp from the future shows another clock.
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<int>("firstStampAhead");
    QTest::addColumn<int>("counted");

    // Every tap made after the second is queued before the end box can show, so that none
    // of them answers it.
    for (const bool keys : {false, true}) {
        const char *device = keys ? "space" : "mouse";
        // The second runs from 0 to 1000. The tap at 990 is delivered only after the stall ends at
        // 1045 but was made in time, and the one at 1040 was not: 3 of 4 count.
        QTest::addRow("%s: behind at the end", device)
            << keys << Milliseconds{0, 100, 990, 1040} << Stalls{{985, 1045}} << true << 0 << 3;
        // The second is over at 1005 ms, before a second started by the handler would be.
        QTest::addRow("%s: behind at the first tap", device)
            << keys << Milliseconds{5, 100, 1015} << Stalls{{0, 30}, {1000, 1020}} << true << 0
            << 2;
        // The taps at 0, 500, 800, 950 and 990 fall within the second, though the last two arrive
        // after 1300; those at 1100 and 1250 do not.
        QTest::addRow("%s: 400 ms stall across the end", device)
            << keys << Milliseconds{0, 500, 800, 950, 990, 1100, 1250} << Stalls{{900, 1300}}
            << true << 0 << 5;
        // All eleven stamps lie below 1000. Half a second without a handler running must lose none
        // of them.
        QTest::addRow("%s: stall in the middle", device)
            << keys << Milliseconds{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 995}
            << Stalls{{250, 750}} << true << 0 << 11;
        // Without stamps to trust, the measurement goes by its handlers, as the game sees
        // the taps: the tap made at 990 ms reaches it after the second.
        QTest::addRow("%s: stamps on another clock", device)
            << keys << Milliseconds{0, 100, 990, 1040} << Stalls{{985, 1045}} << false << 0 << 2;
        // The first stamp reads 5005 when the program's clock is near 30, so it is not believed
        // and the second starts at the handler, about 30 ms in. It ends near 1030, and the tap at
        // 1015, delivered at 1020, still counts.
        QTest::addRow("%s: first stamp from the future", device)
            << keys << Milliseconds{5, 100, 1015} << Stalls{{0, 30}, {1000, 1020}} << true << 5000
            << 3;
    }
}

void TestMeasurement::tapsCountedAtTheirStamps()
{
    QFETCH(bool, keys);
    QFETCH(Milliseconds, taps);
    QFETCH(Stalls, stalls);
    QFETCH(bool, trusted);
    QFETCH(int, firstStampAhead);
    QFETCH(int, counted);

    // Set before the first tap, so that the whole measurement goes by one rule.
    TapClock::trustStamps(trusted);
    // Space is delivered to the focus widget of the active window, so the keyboard rows need the
    // window active first.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // Made before the answerer and so destroyed after it, as the answerer's action refers to it.
    StallingDesktop desktop(button(), keys, taps, stalls);
    BoxAnswerer answerer;
    // The end box waits for the last tap, made or queued while the game was stopped.
    answerer.whileOpen([&](QMessageBox *) {
        QVERIFY(QTest::qWaitFor([&] { return desktop.done(); }));
    });
    desktop.start(std::uint32_t(firstStampAhead));
    // Nothing fires the timer by hand: the wait runs the event loop through the real second until
    // the end box has been answered.
    TRY_COMPARE(answerer.texts(), QStringList{EndText});
    QVERIFY(desktop.done());
    QCOMPARE(count(), QString::number(counted));
    QCOMPARE(button()->text(), u"リトライ！"_s);
}

void TestMeasurement::quickClicksAndKeys_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("taps");

    // The second press of a double click reaches a widget as a double-click event, not as a plain
    // press, and must count all the same.
    QTest::newRow("double click counts twice") << u"double click"_s << 2;
    QTest::newRow("space taps") << u"space"_s << 1;
    QTest::newRow("held space taps once") << u"held space"_s << 1;
    QTest::newRow("enter does not tap") << u"enter"_s << 0;
}

void TestMeasurement::quickClicksAndKeys()
{
    QFETCH(QString, input);
    QFETCH(int, taps);

    QPushButton *b = button();
    if (input == u"double click") {
        QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, {},
                           b->mapTo(form.get(), b->rect().center()));
    } else if (input == u"space") {
        QTest::keyClick(b, Qt::Key_Space);
    } else if (input == u"held space") {
        // Plays a held key: one real press, five pairs of release and press marked as auto-repeat,
        // then the real release. Without that mark each pair would look like another tap.
        QTest::keyPress(b, Qt::Key_Space);
        for (int i = 0; i < 5; ++i) {
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, u" "_s, true);
            QApplication::sendEvent(b, &release);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s, true);
            QApplication::sendEvent(b, &press);
        }
        QTest::keyRelease(b, Qt::Key_Space);
    } else if (input == u"enter") {
        QTest::keyClick(b, Qt::Key_Return);
    }
    QCOMPARE(count(), QString::number(taps));
    // The enter row made no tap, so no second is running there. In the other rows it is ended
    // here, before it can run out by itself.
    if (timer()->isActive()) {
        BoxAnswerer answerer;
        fireTimer();
    }
}

// What the window paints, in order: "B" the button, "L" the count, "|" each pass.
class PaintLog : public QObject
{
public:
    // Watches the three widgets through event filters. They are not owned and must still exist
    // whenever an event is logged.
    PaintLog(QWidget *topLevel, QWidget *tapped, QWidget *counter)
        : window(topLevel), button(tapped), count(counter)
    {
        for (QWidget *w : {window, button, count})
            w->installEventFilter(this);
    }
    QString text;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter sees an event before its receiver does, so the mark for a pass comes ahead of
        // the paints that pass causes. A single pass that draws both reads "|", then "B" and "L"
        // in either order.
        if (watched == window && event->type() == QEvent::UpdateRequest)
            text += u'|';
        else if (watched == button && event->type() == QEvent::Paint)
            text += u'B';
        else if (watched == count && event->type() == QEvent::Paint)
            text += u'L';
        // Returning false lets the event go on; true would swallow the paint being observed.
        return false;
    }

private:
    QWidget *window;
    QWidget *button;
    QWidget *count;
};

void TestMeasurement::tapDrawnInOnePaint_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("mouse") << false;
    QTest::newRow("space") << true;
}

// A tap whose press and release come together reaches the screen in one paint: the button's
// look and the new count together, not the button drawn pressed and released first, each a
// pass of its own before the count's.
void TestMeasurement::tapDrawnInOnePaint()
{
    QFETCH(bool, byKey);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QPushButton *b = button();
    auto *label1 = child<QLabel>(form.get(), "Label1");
    // Whatever showing the window left to paint is painted before the tap.
    QTest::qWait(50);
    PaintLog log(form.get(), b, label1);
    if (byKey)
        QTest::keyClick(b, Qt::Key_Space);
    else
        QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(count(), u"1"_s);
    // The count has changed but nothing is painted yet: an empty log shows that the tap left its
    // drawing to the coming update and forced none at once.
    QCOMPARE(log.text, QString());
    QVERIFY2(QTest::qWaitFor([&log] { return log.text.contains(u'L'); }), qPrintable(log.text));
    // Takes what stands between the first and second "|". For "|BL" that is "BL" and the test
    // passes; for "|B|L" it is "B", without the count, and the test fails.
    const QString pass = log.text.section(u'|', 1, 1);
    QVERIFY2(pass.contains(u'B') && pass.contains(u'L'), qPrintable(log.text));

    BoxAnswerer answerer;
    fireTimer();
}

void TestMeasurement::bestRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("taps");
    QTest::addColumn<QString>("bestAfter");

    QTest::newRow("count above zero raises it") << QByteArray("0\n") << 9 << u"9"_s;
    QTest::newRow("count equal keeps it") << QByteArray("9\n") << 9 << u"9"_s;
    QTest::newRow("count below keeps it") << QByteArray("20\n") << 9 << u"20"_s;
    QTest::newRow("13 beats 12.5") << QByteArray("12.5\n") << 13 << u"13"_s;
    QTest::newRow("12 keeps 12.5") << QByteArray("12.5\n") << 12 << u"12.5"_s;
    // Rounded to a whole number the record would be 13, and a count of 13 would not beat it.
    QTest::newRow("13 beats 12.6, read as a number, not rounded")
        << QByteArray("12.6\n") << 13 << u"13"_s;
    QTest::newRow("40000 is a number beyond 16 bits") << QByteArray("40000\n") << 3 << u"40000"_s;
    // 1.6e1 is 16, equal to the count, so the label is not rewritten and keeps its notation.
    QTest::newRow("equal in another notation keeps the text")
        << QByteArray("1.6e1\n") << 16 << u"1.6e1"_s;
    QTest::newRow("blanks around the number are kept") << QByteArray(" 10 \n") << 3 << u" 10 "_s;
    QTest::newRow("negative record is raised") << QByteArray("-5\n") << 1 << u"1"_s;
}

void TestMeasurement::bestRecord()
{
    QFETCH(QByteArray, record);
    QFETCH(int, taps);
    QFETCH(QString, bestAfter);

    open(record);
    tap(taps);
    BoxAnswerer answerer;
    // The row with 16 taps also gets the tie box here; the answerer presses its button too, and
    // the texts are not checked in this test.
    fireTimer();
    QCOMPARE(best(), bestAfter);
    QCOMPARE(sandbox->endings, 0);
    // Raising the record writes nothing: only the menu saves.
    QCOMPARE(sandbox->recordFileBytes(), record);
}

// The unreadable record matters only when the count is compared with it, after any tie or beat
// box, so the error box comes last in every row.
void TestMeasurement::badBestRecordTakesErrorPath_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("taps");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("letters, few taps")
        << QByteArray("abc\n") << 3 << QStringList{EndText, ErrorText};
    QTest::newRow("letters, after the tie")
        << QByteArray("abc\n") << 16 << QStringList{EndText, TieText, ErrorText};
    QTest::newRow("letters, after the beat")
        << QByteArray("abc\n") << 20 << QStringList{EndText, BeatText, ErrorText};
    // The first line alone is the record: the 17 on the second line must not be taken in its
    // place.
    QTest::newRow("empty first line")
        << QByteArray("\n17\n") << 5 << QStringList{EndText, ErrorText};
    QTest::newRow("infinity spelled out")
        << QByteArray("inf") << 5 << QStringList{EndText, ErrorText};
}

void TestMeasurement::badBestRecordTakesErrorPath()
{
    QFETCH(QByteArray, record);
    QFETCH(int, taps);
    QFETCH(QStringList, boxes);

    open(record);
    // The label as it was loaded, to show that the error path leaves an unreadable record on view
    // and does not replace it with the count.
    const QString loaded = best();
    tap(taps);
    BoxAnswerer answerer;
    fireTimer();

    QCOMPARE(answerer.texts(), boxes);
    QCOMPARE(answerer.titles().last(), u"エラー"_s);
    QCOMPARE(answerer.boxes().last().buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    // The sandbox counts the program's ending instead of letting it stop the process, which is why
    // the window can still be examined afterwards.
    QCOMPARE(sandbox->endings, 1);
    QCOMPARE(button()->text(), u"リトライ！"_s);
    QCOMPARE(best(), loaded);
    QVERIFY(!timer()->isActive());
    QCOMPARE(sandbox->recordFileBytes(), record);
}

void TestMeasurement::errorPathClosesMasterWindow()
{
    const QByteArray record("abc\n");
    open(record);
    choose(form.get(), "meijin");
    // A guarded pointer, as closing may also delete the window: the last check accepts either a
    // null pointer or a hidden window.
    QPointer<Form2> master = form->masterWindow();
    QVERIFY(master && master->isVisible());

    tap(2);
    BoxAnswerer answerer;
    bool masterOpenDuringError = false;
    answerer.whileOpen([&](QMessageBox *box) {
        if (box->windowTitle() == u"エラー")
            masterOpenDuringError = master && master->isVisible();
    });
    fireTimer();
    QVERIFY(masterOpenDuringError);
    QCOMPARE(sandbox->endings, 1);
    QVERIFY(!master || !master->isVisible());
}

void TestMeasurement::countBeyondSixteenBitsTakesErrorPath()
{
    // The largest signed 16-bit number is 32767, so this is the first count that does not fit.
    // Nothing here runs the event loop between the clicks, so the timer cannot fire midway however
    // long they take.
    for (int i = 0; i < 32768; ++i)
        button()->click();
    QCOMPARE(count(), u"32768"_s);
    BoxAnswerer answerer;
    fireTimer();
    QCOMPARE(answerer.texts(), (QStringList{EndText, ErrorText}));
    QCOMPARE(sandbox->endings, 1);
    // The error comes before the record is raised, so the count of 32768 never reaches the label.
    QCOMPARE(best(), u"0"_s);
}

void TestMeasurement::clearingFirstAvoidsTheError()
{
    const QByteArray record("abc\n");
    open(record);
    tap(4);
    {
        // Yes has to be asked for: an answerer without answers presses the box's default button.
        BoxAnswerer answerer({QMessageBox::Yes});
        choose(form.get(), "Clear");
    }
    BoxAnswerer answerer;
    fireTimer();
    QCOMPARE(answerer.texts(), QStringList{EndText});
    // Clearing in the middle of a measurement leaves its count alone, so the 4 taps made before it
    // still become the new best record.
    QCOMPARE(best(), u"4"_s);
    QCOMPARE(sandbox->endings, 0);
}

QTEST_MAIN(TestMeasurement)
#include "tst_measurement.moc"
