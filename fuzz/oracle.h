#pragma once

// Independent references the fuzz targets hold the program to. They share no code with
// common/numberreading.cpp, so a mistake there cannot hide behind the same mistake here.

#include "common/numberreading.h"

#include <QString>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <string>

namespace oracle {

[[noreturn]] inline void fail()
{
    __builtin_trap();
}

inline void require(bool property)
{
    if (!property)
        fail();
}

// Bit for bit, so that 0 and -0 or two different subnormals never pass for each other.
inline bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The blanks-trimmed ASCII text when `text` is blanks, [+-], digits with at most one point
// (a digit on at least one side), an optional e/E exponent with optional sign, blanks.
inline std::optional<std::string> decimalCore(QStringView text)
{
    enum State { Start, Sign, Int, Point, LonePoint, Frac, E, ESign, ExpDigits, Trail };
    State state = Start;
    std::string core;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        const bool digit = c >= u'0' && c <= u'9';
        const bool blank = c == u' ' || c == u'\t';
        const bool sign = c == u'+' || c == u'-';
        const bool exp = c == u'e' || c == u'E';
        State next;
        switch (state) {
        case Start:
            if (blank)
                next = Start;
            else if (sign)
                next = Sign;
            else if (digit)
                next = Int;
            else if (c == u'.')
                next = LonePoint;
            else
                return std::nullopt;
            break;
        case Sign:
            if (digit)
                next = Int;
            else if (c == u'.')
                next = LonePoint;
            else
                return std::nullopt;
            break;
        case Int:
            if (digit)
                next = Int;
            else if (c == u'.')
                next = Point;
            else if (exp)
                next = E;
            else if (blank)
                next = Trail;
            else
                return std::nullopt;
            break;
        case Point:
        case Frac:
            if (digit)
                next = Frac;
            else if (exp)
                next = E;
            else if (blank)
                next = Trail;
            else
                return std::nullopt;
            break;
        case LonePoint:
            if (digit)
                next = Frac;
            else
                return std::nullopt;
            break;
        case E:
            if (sign)
                next = ESign;
            else if (digit)
                next = ExpDigits;
            else
                return std::nullopt;
            break;
        case ESign:
            if (digit)
                next = ExpDigits;
            else
                return std::nullopt;
            break;
        case ExpDigits:
            if (digit)
                next = ExpDigits;
            else if (blank)
                next = Trail;
            else
                return std::nullopt;
            break;
        case Trail:
            if (blank)
                next = Trail;
            else
                return std::nullopt;
            break;
        }
        if (!blank)
            core.push_back(char(c));
        state = next;
    }
    if (state == Int || state == Point || state == Frac || state == ExpDigits || state == Trail)
        return core;
    return std::nullopt;
}

// glibc's correctly rounded strtod in the C locale, whatever the process locale is.
inline double referenceValue(const std::string &core)
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    errno = 0;
    char *end = nullptr;
    const double value = strtod_l(core.c_str(), &end, c);
    require(end == core.c_str() + core.size());
    return value;
}

inline std::optional<std::int16_t> roundedInt16(double value)
{
    // round() breaks ties away from zero; a tie whose result is odd goes back one step.
    // value - trunc(value) is exact for every double, so the tie test is too.
    double rounded = std::round(value);
    if (std::fabs(value - std::trunc(value)) == 0.5 && std::fmod(rounded, 2.0) != 0.0)
        rounded -= std::copysign(1.0, value);
    if (rounded < -32768.0 || rounded > 32767.0)
        return std::nullopt;
    return std::int16_t(rounded);
}

// "-"? then "0" or digits without a leading zero, then a point and digits ending in a
// non-zero one; and a point exactly when the value is not whole.
inline bool plainText(const QString &text, double value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && text[i] == u'-')
        ++i;
    const qsizetype intStart = i;
    while (i < n && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    const qsizetype intLen = i - intStart;
    if (intLen == 0 || (intLen > 1 && text[intStart] == u'0'))
        return false;
    bool point = false;
    if (i < n && text[i] == u'.') {
        point = true;
        const qsizetype fracStart = ++i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        if (i == fracStart || text[i - 1] == u'0')
            return false;
    }
    if (i != n)
        return false;
    if (text.startsWith(u'-') != (value < 0))
        return false;
    return point == (std::trunc(value) != value);
}

// numberText's promise for any finite value: plain text that reads back to the same value.
inline void checkNumberText(double value)
{
    const QString text = numberText(value);
    require(plainText(text, value));
    const std::optional<double> back = readNumber(text);
    require(back.has_value());
    require(value == 0 ? *back == 0 : sameDouble(*back, value));
}

// Everything readNumber and readInt16 promise about one text; gives what readNumber gave.
inline std::optional<double> checkReading(QStringView text)
{
    const std::optional<double> result = readNumber(text);
    const std::optional<std::string> core = decimalCore(text);
    if (!core) {
        require(!result.has_value());
    } else {
        const double expected = referenceValue(*core);
        if (std::isinf(expected)) {
            require(!result.has_value());
        } else {
            require(result.has_value());
            require(sameDouble(*result, expected));
        }
    }

    const std::optional<std::int16_t> small = readInt16(text);
    if (!result) {
        require(!small.has_value());
    } else {
        require(std::isfinite(*result));
        const std::optional<std::int16_t> expected = roundedInt16(*result);
        require(small.has_value() == expected.has_value());
        if (small)
            require(*small == *expected);
        checkNumberText(*result);
    }
    return result;
}

} // namespace oracle
