#pragma once

#include <QFont>

// The windows ask for the classic Japanese desktop faces by name. Where those are not
// installed the names are mapped onto the IPA fonts, so Japanese text never falls back to
// empty boxes.
namespace Fonts {

inline constexpr char16_t PGothic[] = u"ＭＳ Ｐゴシック";
inline constexpr char16_t PMincho[] = u"ＭＳ Ｐ明朝";

// Makes the IPA stand-ins of the design faces available where the system has neither.
void provideFaces();

// A bold face at the given point size.
QFont bold(const QString &family, qreal pointSize);

// The windows' own default font, whatever the desktop's: their fixed sizes are drawn up
// for a 9-point Japanese face, and a larger desktop font would be cut off.
QFont windowDefault();

// Message boxes keep the desktop's size but take the Japanese face for all their text, so
// the ASCII characters in a prompt do not come from another font than the rest.
QFont messageBox();

} // namespace Fonts
