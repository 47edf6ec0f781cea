#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Numbers travel through the program as label texts. These read them back the same way
// whatever the user's locale says about decimal points.

// Decimal notation only: optional sign, digits, optional fraction, optional exponent,
// with blanks allowed around it. Anything else (letters, "inf", "nan", hex, the empty
// text, a value too large for a double) gives nothing.
std::optional<double> readNumber(QStringView text);

// The same reading, rounded half to even, and only if it fits a 16-bit signed integer.
std::optional<std::int16_t> readInt16(QStringView text);

// Plain decimal text: a leading minus for negatives, no blanks, no leading zeros and no
// fraction for a whole number.
QString numberText(double value);
