#include "programicon.h"

#include <QImageReader>
#include <QPixmap>

const QIcon &programIcon()
{
    // Named as PNG and never guessed: a guessing reader first asks every image plugin
    // installed whether it reads PNG, and so loads them all before the first window shows.
    static const QIcon icon = [] {
        QImageReader reader(QStringLiteral(":/assets/icon.png"), QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(false);
        return QIcon(QPixmap::fromImage(reader.read()));
    }();
    return icon;
}
