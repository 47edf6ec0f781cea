/*
 * Turns label text into numbers and back without consulting the locale. Reading trims blanks,
 * narrows the text to ASCII, has the grammar checked by shapeOf and only then lets std::from_chars
 * compute the value; the shape also settles what an out-of-range result means. The 16-bit reader
 * builds on the double reader, while the writer works on its own.
 */
#include "numberreading.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Checks the decimal grammar and, for an exponent out of double's range, says whether the
// value is too small (underflow, read as zero) rather than too large.
struct Shape
{
    bool valid = false;
    // Set for any nonzero value of magnitude below 1, 0.5 included, so it means underflow only
    // once from_chars has reported a range error.
    bool tiny = false;
};

Shape shapeOf(const std::string &s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;

    long long magnitude = 0; // decimal exponent of the first significant digit
    bool significant = false;
    std::size_t intDigits = 0;
    // Digits after the first significant one raise the exponent, so 123 gives 2; leading zeros
    // leave it alone, and 0.00123 reaches -3 in the fraction loop.
    for (; i < s.size() && isDigit(s[i]); ++i, ++intDigits) {
        if (significant)
            ++magnitude;
        else if (s[i] != '0')
            significant = true;
    }
    std::size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && isDigit(s[i]); ++i, ++fracDigits) {
            if (!significant) {
                --magnitude;
                if (s[i] != '0')
                    significant = true;
            }
        }
    }
    if (intDigits + fracDigits == 0)
        return {};

    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negative = s[i++] == '-';
        std::size_t expDigits = 0;
        for (; i < s.size() && isDigit(s[i]); ++i, ++expDigits) {
            // Past this bound further digits are still consumed but no longer added, so a long run
            // cannot overflow.
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (s[i] - '0');
        }
        if (expDigits == 0)
            return {};
        if (negative)
            exponent = -exponent;
    }
    if (i != s.size())
        return {};
    return {true, significant && magnitude + exponent < 0};
}

} // namespace

std::optional<double> readNumber(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;

    std::string ascii;
    ascii.reserve(std::size_t(end - begin));
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text[i].unicode();
        // Must come before the narrowing to char, which would cut U+0131 down to 0x31, the digit
        // 1.
        if (c > 0x7f)
            return std::nullopt;
        ascii.push_back(char(c));
    }

    const Shape shape = shapeOf(ascii);
    if (!shape.valid)
        return std::nullopt;

    // from_chars takes no leading '+'; the grammar above has already been checked.
    const bool negative = !ascii.empty() && ascii.front() == '-';
    const char *first = ascii.data();
    if (!ascii.empty() && (ascii.front() == '+' || ascii.front() == '-'))
        ++first;
    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(first, ascii.data() + ascii.size(), value, std::chars_format::general);
    // 1e-400 becomes zero here, while 1e400 goes on to the failure below.
    if (ec == std::errc::result_out_of_range && shape.tiny)
        return negative ? -0.0 : 0.0;
    if (ec != std::errc() || ptr != ascii.data() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int16_t> readInt16(QStringView text)
{
    const std::optional<double> value = readNumber(text);
    if (!value)
        return std::nullopt;
    const double rounded = std::nearbyint(*value);
    // Tested after rounding and before the cast, which is undefined out of range: 32767.4 passes
    // as 32767, 32767.5 rounds to 32768 and is refused.
    if (rounded < -32768.0 || rounded > 32767.0)
        return std::nullopt;
    return static_cast<std::int16_t>(rounded);
}

QString numberText(double value)
{
    // Negative zero compares equal too, so it never prints as "-0".
    if (value == 0)
        return QStringLiteral("0");
    // Whole numbers below this bound fit long long and convert exactly; larger ones and fractions
    // go to to_chars, which writes the shortest digits that read back as the same double.
    if (std::trunc(value) == value && std::fabs(value) < 9.0e15)
        return QString::number(static_cast<long long>(value));
    char buffer[512];
    const auto [ptr, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc())
        return QString::number(value, 'g', 17);
    return QString::fromLatin1(buffer, ptr - buffer);
}
