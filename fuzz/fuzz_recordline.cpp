// Bytes of a record file → the record shown and kept in Kiroku (RecordFile::firstLine,
// the rule Kirokuread applies), then that text read as the end of a measurement reads it.

#include "main_window/recordfile.h"
#include "oracle.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace {

using oracle::require;

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing
// past U+10FFFF, no truncated sequence.
bool validUtf8(const unsigned char *s, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        std::size_t extra;
        unsigned char lo = 0x80, hi = 0xbf;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xc2 && b <= 0xdf)
            extra = 1;
        else if (b == 0xe0) {
            extra = 2;
            lo = 0xa0;
        } else if (b >= 0xe1 && b <= 0xec)
            extra = 2;
        else if (b == 0xed) {
            extra = 2;
            hi = 0x9f;
        } else if (b >= 0xee && b <= 0xef)
            extra = 2;
        else if (b == 0xf0) {
            extra = 3;
            lo = 0x90;
        } else if (b >= 0xf1 && b <= 0xf3)
            extra = 3;
        else if (b == 0xf4) {
            extra = 3;
            hi = 0x8f;
        } else
            return false;
        if (n - i <= extra)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (std::size_t k = 2; k <= extra; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xbf)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

// Timer1_Timer with `count` taps against the shown record `best`: afterwards the shown
// record must read as the larger of the two, so the next measurement reads it too.
void endMeasurement(const QString &shown, double best, std::int16_t count)
{
    const QString after = count > best ? numberText(count) : shown;
    const std::optional<double> again = readNumber(after);
    require(again.has_value());
    require(*again == std::max(double(count), best));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray head(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> line = RecordFile::firstLine(head);

    if (size == 0) {
        require(!line.has_value());
        return 0;
    }

    const std::uint8_t *lineEnd =
        std::find_if(data, data + size, [](std::uint8_t b) { return b == '\n' || b == '\r'; });
    const auto lineBytes = std::size_t(lineEnd - data);
    require(line.has_value() == (lineBytes <= std::size_t(RecordFile::LongestLine)));
    if (!line)
        return 0;

    require(!line->contains(u'\n') && !line->contains(u'\r'));
    // Every byte decodes to at most one UTF-16 unit, or four bytes to two.
    require(line->size() <= qsizetype(lineBytes));
    if (validUtf8(data, lineBytes)) {
        // A byte order mark opening the file is an encoding label, not part of the record.
        QByteArray expected = head.left(qsizetype(lineBytes));
        if (expected.startsWith("\xEF\xBB\xBF"))
            expected.remove(0, 3);
        require(line->toUtf8() == expected);
    }

    const std::optional<double> best = oracle::checkReading(*line);
    if (!best)
        return 0; // the error path: the window says the file is wrong and ends
    for (const std::int16_t count :
         std::initializer_list<std::int16_t>{0, 1, 15, 16, 17, 100, 32767})
        endMeasurement(*line, *best, count);
    return 0;
}
