/*
 * Checks how text is read as a double or a 16-bit integer, and how a double is written back as
 * text. Qt Test calls each slot whose name ends in _data first, then runs the matching slot once
 * per row it added. The rows for doubles and the check on them are shared by two tests, one under
 * the locale the process starts with and one under a German locale. That locale is state of the
 * whole process, so the second test puts the earlier one back when its check is done.
 */
#include "common/numberreading.h"

#include <QTest>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

using namespace Qt::StringLiterals;

class TestNumberReading : public QObject
{
    Q_OBJECT

private:
    // These two are not slots, so Qt Test does not run them by themselves; they do their work when
    // the slots below call them.
    static void numberRows();
    static void checkNumber();

private slots:
    void readNumber_data() { numberRows(); }
    void readNumber() { checkNumber(); }
    // Qt sets the C library's locale from the environment; a German one reads "12.5" as 12
    // through strtod. The reading must not care.
    void readNumberUnderGermanLocale_data() { numberRows(); }
    void readNumberUnderGermanLocale();
    void readInt16_data();
    void readInt16();
    void numberText_data();
    void numberText();
};

void TestNumberReading::numberRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<double>("value");

    QTest::newRow("zero") << u"0"_s << true << 0.0;
    QTest::newRow("digits") << u"17"_s << true << 17.0;
    QTest::newRow("leading zeros") << u"007"_s << true << 7.0;
    QTest::newRow("plus sign") << u"+5"_s << true << 5.0;
    QTest::newRow("minus sign") << u"-3"_s << true << -3.0;
    QTest::newRow("fraction") << u"12.5"_s << true << 12.5;
    QTest::newRow("fraction without digits before") << u".5"_s << true << 0.5;
    QTest::newRow("point without digits after") << u"5."_s << true << 5.0;
    QTest::newRow("exponent") << u"1.6e1"_s << true << 16.0;
    QTest::newRow("capital exponent with sign") << u"160E-1"_s << true << 16.0;
    QTest::newRow("blanks around") << u"  17 \t"_s << true << 17.0;
    // Too small for a double is still a number: 1e-400 becomes 0, while 1e400 further down is
    // refused.
    QTest::newRow("underflow reads as zero") << u"1e-400"_s << true << 0.0;
    QTest::newRow("largest double") << u"1.7976931348623157e308"_s << true
                                    << std::numeric_limits<double>::max();

    // In the rows that must not read, the 0.0 is a filler that checkNumber skips.
    QTest::newRow("empty") << QString() << false << 0.0;
    QTest::newRow("blanks only") << u"   "_s << false << 0.0;
    QTest::newRow("letters") << u"abc"_s << false << 0.0;
    QTest::newRow("digits then letters") << u"12abc"_s << false << 0.0;
    QTest::newRow("inf") << u"inf"_s << false << 0.0;
    QTest::newRow("infinity") << u"Infinity"_s << false << 0.0;
    QTest::newRow("nan") << u"nan"_s << false << 0.0;
    QTest::newRow("exponent without digits") << u"1e"_s << false << 0.0;
    QTest::newRow("lone point") << u"."_s << false << 0.0;
    QTest::newRow("lone sign") << u"-"_s << false << 0.0;
    QTest::newRow("two signs") << u"+-1"_s << false << 0.0;
    QTest::newRow("hexadecimal") << u"0x10"_s << false << 0.0;
    QTest::newRow("decimal comma") << u"12,5"_s << false << 0.0;
    QTest::newRow("blank inside") << u"1 2"_s << false << 0.0;
    QTest::newRow("full-width digits") << u"１７"_s << false << 0.0;
    QTest::newRow("overflow to infinity") << u"1e400"_s << false << 0.0;
    // 400 nines are close to 1e400, past the largest double of about 1.8e308, so a plain run of
    // digits can overflow without an exponent.
    QTest::newRow("overflow with many digits") << QString(400, u'9') << false << 0.0;
    // The text is three characters long: 1, NUL and 2. A reading that stopped at the NUL would
    // wrongly give 1.
    QTest::newRow("NUL inside") << u"1\u00002"_s << false << 0.0;
}

void TestNumberReading::checkNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QFETCH(double, value);

    // The leading :: is needed because the test slot of the same name hides the function under
    // test.
    const std::optional<double> result = ::readNumber(text);
    // Comparing has_value first makes the dereference below valid: a mismatch returns here, so a
    // row with reads set gets that far with a value present.
    QCOMPARE(result.has_value(), reads);
    if (reads)
        QCOMPARE(*result, value);
}

void TestNumberReading::readNumberUnderGermanLocale()
{
    // Copied into a byte array because a later setlocale call may overwrite the string that the C
    // library returned.
    const QByteArray before = std::setlocale(LC_ALL, nullptr);
    // The POSIX name, then the names Windows' C runtime knows the same locale by.
    bool german = false;
    // Once one name is accepted, the || stops further setlocale calls. A refused name returns null
    // and leaves the locale as it was.
    for (const char *name : {"de_DE.UTF-8", "de-DE", "German_Germany.1252"})
        german = german || std::setlocale(LC_ALL, name);
    QVERIFY2(german, "no German locale is installed");
    // Proves the locale is in force: the C library now stops at the point.
    QCOMPARE(std::strtod("12.5", nullptr), 12.0);
    // A failed comparison in checkNumber returns from that function alone, so the locale is still
    // restored on the next line.
    checkNumber();
    std::setlocale(LC_ALL, before.constData());
}

void TestNumberReading::readInt16_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<int>("value");

    QTest::newRow("count") << u"17"_s << true << 17;
    QTest::newRow("largest") << u"32767"_s << true << 32767;
    QTest::newRow("smallest") << u"-32768"_s << true << -32768;
    QTest::newRow("one past the largest") << u"32768"_s << false << 0;
    QTest::newRow("one below the smallest") << u"-32769"_s << false << 0;
    // Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14.
    QTest::newRow("rounds half to even down") << u"12.5"_s << true << 12;
    QTest::newRow("rounds half to even up") << u"13.5"_s << true << 14;
    // 32767 is odd, so 32767.5 would round to 32768, one more than 16 bits hold.
    QTest::newRow("rounds past the largest") << u"32767.5"_s << false << 0;
    QTest::newRow("letters") << u"x"_s << false << 0;
    QTest::newRow("empty") << QString() << false << 0;
}

void TestNumberReading::readInt16()
{
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QFETCH(int, value);

    const std::optional<std::int16_t> result = ::readInt16(text);
    QCOMPARE(result.has_value(), reads);
    if (reads)
        QCOMPARE(int(*result), value);
}

void TestNumberReading::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0.0 << u"0"_s;
    // The sign of a negative zero must not reach the text, so "-0" fails this row.
    QTest::newRow("negative zero") << -0.0 << u"0"_s;
    QTest::newRow("whole") << 17.0 << u"17"_s;
    QTest::newRow("negative") << -32768.0 << u"-32768"_s;
    QTest::newRow("fraction") << 12.5 << u"12.5"_s;
    // Whole numbers are written with all their digits, not as 1e+20.
    QTest::newRow("large whole") << 1e20 << u"100000000000000000000"_s;
}

void TestNumberReading::numberText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(::numberText(value), text);
}

QTEST_GUILESS_MAIN(TestNumberReading)
#include "tst_numberreading.moc"
