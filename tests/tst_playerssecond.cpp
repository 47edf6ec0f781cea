/*
 * Checks how a 32-bit millisecond input stamp is turned into a moment on the program's clock, and
 * how a one-second window then decides which taps count. The stamp tests feed InputStamp a stamp
 * and a clock reading side by side. The window tests start a PlayersSecond with a first tap, offer
 * it a later one, then look at its end and at whether it still measures on stamps. Times are
 * passed in as fixed values, so nothing here waits for real time to pass.
 */
#include "common/playerssecond.h"

#include <QTest>

#include <cstdint>

using namespace std::chrono;
using namespace std::chrono_literals;

// Test data columns store their values through Qt's meta-type system, which has to know this type.
// The macro must stand outside any namespace.
Q_DECLARE_METATYPE(std::chrono::nanoseconds)

namespace {

using Clock = PlayersSecond::Clock;

// A point of the program's clock far from its start, so that early moments stay positive.
const Clock::time_point Origin = Clock::time_point(hours(24 * 60));

// Both arguments are offsets from Origin, so stampedAt(999ms, 1300ms) is a tap made at 999 ms
// whose handler ran 301 ms later.
PlayersSecond::Tap stampedAt(milliseconds stamp, milliseconds handled)
{
    PlayersSecond::Tap tap;
    tap.handled = Origin + handled;
    tap.fromInput = true;
    tap.stamped = Origin + stamp;
    return tap;
}

// Real input whose stamp could not be used: fromInput is set but stamped is left as Tap
// initialises it. This is the case that pushes the measurement onto handler times.
PlayersSecond::Tap unstampedAt(milliseconds handled)
{
    PlayersSecond::Tap tap;
    tap.handled = Origin + handled;
    tap.fromInput = true;
    return tap;
}

// Leaves fromInput untouched as well, which is what separates a click with no input behind it from
// input with a bad stamp.
PlayersSecond::Tap withoutInputAt(milliseconds handled)
{
    PlayersSecond::Tap tap;
    tap.handled = Origin + handled;
    return tap;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its rows.
class TestPlayersSecond : public QObject
{
    Q_OBJECT

private slots:
    void stampAge_data();
    void stampAge();
    void stampMoment_data();
    void stampMoment();
    void tapsWithinTheSecond_data();
    void tapsWithinTheSecond();
    void untrustedStampMovesTheWholeMeasurement_data();
    void untrustedStampMovesTheWholeMeasurement();
    void clickWithoutInputTakesItsHandlersMoment();
};

void TestPlayersSecond::stampAge_data()
{
    QTest::addColumn<quint32>("stamp");
    QTest::addColumn<nanoseconds>("clockNow");
    QTest::addColumn<nanoseconds>("age");

    QTest::newRow("same millisecond") << 5000u << nanoseconds(5000ms + 250us)
                                      << nanoseconds(250us);
    QTest::newRow("25 ms behind") << 4975u << nanoseconds(5000ms) << nanoseconds(25ms);
    // The counter wraps every 2^32 ms; the clock read beside it has gone past the wrap.
    QTest::newRow("stamped before the wrap, read after")
        << 0xFFFF'FFF6u << nanoseconds(milliseconds(0x1'0000'0005LL) + 10us)
        << nanoseconds(15ms + 10us);
    QTest::newRow("stamped after the wrap") << 3u << nanoseconds(milliseconds(0x1'0000'0005LL))
                                            << nanoseconds(2ms);
    QTest::newRow("several wraps on") << 100u
                                      << nanoseconds(milliseconds(3 * 0x1'0000'0000LL + 300))
                                      << nanoseconds(200ms);
    // The age is signed: a stamp slightly ahead must give -10 ms, not a value close to a whole
    // wrap.
    QTest::newRow("from the future") << 5010u << nanoseconds(5000ms) << nanoseconds(-10ms);
}

void TestPlayersSecond::stampAge()
{
    QFETCH(quint32, stamp);
    QFETCH(nanoseconds, clockNow);
    QFETCH(nanoseconds, age);
    QCOMPARE(InputStamp::age(stamp, clockNow).count(), age.count());
}

void TestPlayersSecond::stampMoment_data()
{
    QTest::addColumn<quint32>("stamp");
    QTest::addColumn<nanoseconds>("clockNow");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<nanoseconds>("before"); // how long before the program's now

    QTest::newRow("just now") << 7000u << nanoseconds(7000ms + 400us) << true
                              << nanoseconds(400us);
    QTest::newRow("300 ms stall") << 6700u << nanoseconds(7000ms) << true << nanoseconds(300ms);
    // Ten seconds is the oldest age still accepted; one millisecond more, in the next row, is
    // refused.
    QTest::newRow("ten seconds behind") << 3000u << nanoseconds(13000ms) << true
                                        << nanoseconds(10s);
    QTest::newRow("further behind: another clock") << 2999u << nanoseconds(13000ms) << false
                                                   << nanoseconds(0);
    // The stamp is only 100 us ahead of the clock reading, yet any negative age is refused.
    QTest::newRow("a millisecond ahead: another clock") << 7001u << nanoseconds(7000ms + 900us)
                                                        << false << nanoseconds(0);
    QTest::newRow("a clock since start-up beside one since boot")
        << 1500u << nanoseconds(hours(30)) << false << nanoseconds(0);
}

void TestPlayersSecond::stampMoment()
{
    QFETCH(quint32, stamp);
    QFETCH(nanoseconds, clockNow);
    QFETCH(bool, trusted);
    QFETCH(nanoseconds, before);
    const auto moment = InputStamp::moment(stamp, clockNow, Origin);
    QCOMPARE(moment.has_value(), trusted);
    // A failed QCOMPARE returns from the test, so moment is known to hold a value when it is
    // dereferenced here.
    if (trusted)
        QCOMPARE((Origin - *moment).count(), before.count());
}

void TestPlayersSecond::tapsWithinTheSecond_data()
{
    QTest::addColumn<int>("stamp");
    QTest::addColumn<int>("handled");
    QTest::addColumn<bool>("counts");

    // The first tap was stamped at 0 and handled at 25 ms.
    QTest::newRow("handled in time") << 500 << 510 << true;
    // The stamp decides, not the handler: 999 ms lies inside the second although the handler ran
    // 300 ms after its end.
    QTest::newRow("last millisecond, handled late") << 999 << 1300 << true;
    // The end is exclusive: a stamp of exactly 1000 ms is already outside.
    QTest::newRow("stamped as the second ends") << 1000 << 1001 << false;
    QTest::newRow("stamped after, handled before the timer") << 1003 << 1004 << false;
    // A second started by the first tap's handler would still run.
    QTest::newRow("made after, handled within 1000 ms of the first handler") << 1010 << 1020
                                                                             << false;
}

void TestPlayersSecond::tapsWithinTheSecond()
{
    QFETCH(int, stamp);
    QFETCH(int, handled);
    QFETCH(bool, counts);
    PlayersSecond second;
    second.start(stampedAt(0ms, 25ms));
    QVERIFY(second.onStamps());
    // The second runs from the stamp at 0, not from the handler at 25 ms, which would give 1025
    // ms.
    QCOMPARE(second.end(), Origin + 1000ms);
    QCOMPARE(second.admits(stampedAt(milliseconds(stamp), milliseconds(handled))), counts);
    QVERIFY(second.onStamps());
}

void TestPlayersSecond::untrustedStampMovesTheWholeMeasurement_data()
{
    QTest::addColumn<bool>("firstStamped");
    QTest::addColumn<bool>("laterStamped");
    QTest::addColumn<int>("laterStamp");

    QTest::newRow("first tap's stamp unusable") << false << true << 500;
    // The 0 is only a filler, since unstampedAt takes no stamp.
    QTest::newRow("later tap's stamp unusable") << true << false << 0;
    QTest::newRow("later tap stamped before the first") << true << true << -40;
}

void TestPlayersSecond::untrustedStampMovesTheWholeMeasurement()
{
    QFETCH(bool, firstStamped);
    QFETCH(bool, laterStamped);
    QFETCH(int, laterStamp);
    PlayersSecond second;
    // The first tap was made at 0 and handled at 30 ms.
    second.start(firstStamped ? stampedAt(0ms, 30ms) : unstampedAt(30ms));
    // Handled at 1010 ms: after the second on the stamps, within it on the handlers.
    const auto later = laterStamped ? stampedAt(milliseconds(laterStamp), 1010ms)
                                    : unstampedAt(1010ms);
    // Must come before the two checks below: in the rows with a stamped first tap, it is this call
    // that moves the measurement to handler times. The end then becomes 30 + 1000 = 1030 ms, and
    // 1010 ms falls within it.
    QVERIFY(second.admits(later));
    QVERIFY(!second.onStamps());
    QCOMPARE(second.end(), Origin + 1030ms);
    // From then on the stamps are not trusted: a tap made within the stamps' second but
    // handled after the handlers' does not count.
    QVERIFY(!second.admits(stampedAt(900ms, 1031ms)));
}

void TestPlayersSecond::clickWithoutInputTakesItsHandlersMoment()
{
    PlayersSecond second;
    second.start(stampedAt(0ms, 20ms));
    QVERIFY(second.admits(withoutInputAt(999ms)));
    // The handler's moment is held against the end on the stamps, 1000 ms. Measured from the first
    // handler at 20 ms, the second would last until 1020 ms and this click would count.
    QVERIFY(!second.admits(withoutInputAt(1000ms)));
    // A screen reader's press says nothing about the desktop's stamps.
    QVERIFY(second.onStamps());
}

QTEST_GUILESS_MAIN(TestPlayersSecond)
#include "tst_playerssecond.moc"
