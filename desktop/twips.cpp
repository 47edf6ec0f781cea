/*
 * Scales both axes by the primary screen's vertical logical dpi, or 96 without a screen, where 100
 * twips round to 7 pixels.
 */
#include "twips.h"

#include <QGuiApplication>
#include <QScreen>

int twips(int t)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return qRound(t * dpi / 1440.0);
}

QRect twipsRect(int left, int top, int width, int height)
{
    return {twips(left), twips(top), twips(width), twips(height)};
}
