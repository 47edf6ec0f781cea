/*
 * Builds upright bold fonts by family and size, first making sure that the two Japanese face names
 * have substitutes for systems that lack them.
 */
#include "fonts.h"

#include <QStringList>

namespace Fonts {

void mapFaceNames()
{
    // The static initialiser runs once per process, however many fonts are requested; the
    // proportional face is listed before its fixed-width fallback.
    static const bool done = [] {
        QFont::insertSubstitutions(QString::fromUtf16(PGothic),
                                   QStringList{QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
        QFont::insertSubstitutions(QString::fromUtf16(PMincho),
                                   QStringList{QStringLiteral("IPAPMincho"), QStringLiteral("IPAMincho")});
        return true;
    }();
    Q_UNUSED(done);
}

QFont bold(const QString &family, qreal pointSize)
{
    mapFaceNames();
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setBold(true);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

} // namespace Fonts
