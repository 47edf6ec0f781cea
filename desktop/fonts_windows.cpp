#include "fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>

// Windows without its Japanese fonts (and Wine) has no design face and no other Japanese
// face to fall back on. The IPA faces come in the fonts folder beside the program, loaded
// only where the design face is missing, so a Japanese Windows keeps its own.
void Fonts::provideFaces()
{
    const QStringList families = QFontDatabase::families();
    const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    const struct
    {
        const char16_t *face;
        const char *englishName;
        const char *file;
    } faces[] = {{PGothic, "MS PGothic", "ipagp.ttf"}, {PMincho, "MS PMincho", "ipamp.ttf"}};
    for (const auto &face : faces) {
        if (families.contains(QString::fromUtf16(face.face)) ||
            families.contains(QLatin1StringView(face.englishName)))
            continue;
        QFontDatabase::addApplicationFont(fonts.filePath(QLatin1StringView(face.file)));
    }
}
