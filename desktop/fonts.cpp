#include "fonts.h"

#include <QApplication>
#include <QStringList>

namespace Fonts {
namespace {

// The IPA face installed in place of each design face. Asked for first, it is found at
// once; a name Qt does not know sends it through fontconfig's fallback search, which costs
// start-up a tenth of its time before the mapping is even tried.
QString installedFace(const QString &family)
{
    if (family == QString::fromUtf16(PGothic))
        return QStringLiteral("IPAPGothic");
    if (family == QString::fromUtf16(PMincho))
        return QStringLiteral("IPAPMincho");
    return family;
}

// Where the design faces are not installed, their names stand for the IPA faces.
void mapFaceNames()
{
    static const bool done = [] {
        provideFaces();
        QFont::insertSubstitutions(
            QString::fromUtf16(PGothic),
            QStringList{QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
        QFont::insertSubstitutions(
            QString::fromUtf16(PMincho),
            QStringList{QStringLiteral("IPAPMincho"), QStringLiteral("IPAMincho")});
        return true;
    }();
    Q_UNUSED(done);
}

// Every property set, so nothing of the desktop's font or a style's shows through.
QFont plain(const QString &family, qreal pointSize)
{
    mapFaceNames();
    QFont font(family);
    font.setFamilies({installedFace(family), family});
    font.setPointSizeF(pointSize);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

} // namespace

QFont bold(const QString &family, qreal pointSize)
{
    QFont font = plain(family, pointSize);
    font.setBold(true);
    return font;
}

QFont windowDefault()
{
    return plain(QString::fromUtf16(PGothic), 9);
}

QFont messageBox()
{
    const QFont desktop = QApplication::font("QMessageBox");
    QFont font = windowDefault();
    if (desktop.pointSizeF() > 0)
        font.setPointSizeF(desktop.pointSizeF());
    else
        font.setPixelSize(desktop.pixelSize());
    return font;
}

} // namespace Fonts
