#include "programicon.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>

const QIcon &programIcon()
{
    // Named as PNG and never guessed: a guessing reader first asks every image plugin
    // installed whether it reads PNG, and so loads them all before the first window shows.
    static const QIcon icon = [] {
        auto read = [](const QString &path) {
            QImageReader reader(path, QByteArrayLiteral("png"));
            reader.setAutoDetectImageFormat(false);
            return QPixmap::fromImage(reader.read());
        };
        QIcon made(read(QStringLiteral(":/assets/icon.png")));
        // The twice-as-large drawing, for screens that scale by more than 1.
        if (qApp->devicePixelRatio() > 1)
            made.addPixmap(read(QStringLiteral(":/assets/icon@2x.png")));
        return made;
    }();
    return icon;
}
