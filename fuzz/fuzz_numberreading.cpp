// Bytes → texts for readNumber, readInt16 and numberText, each checked against the
// independent references in oracle.h.

#include "oracle.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const auto length = qsizetype(size);

    // Labels hold UTF-16; three decodings reach plain ASCII, every Latin-1 character
    // (NUL included) and any code unit, lone surrogates too.
    oracle::checkReading(QString::fromUtf8(bytes, length));
    oracle::checkReading(QString::fromLatin1(bytes, length));
    QString units(length / 2, Qt::Uninitialized);
    std::memcpy(units.data(), data, std::size_t(units.size()) * sizeof(char16_t));
    oracle::checkReading(units);

    // numberText gets any finite double, not only the ones a text happens to spell.
    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        if (std::isfinite(value))
            oracle::checkNumberText(value);
    }
    return 0;
}
