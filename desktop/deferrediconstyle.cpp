/*
 * Delays the loading of two toolbar extension icons until something asks for their size or pixels.
 * The proxy style answers a request for either with a QIcon around a DeferredIcon engine, which
 * remembers what to ask the base style for. The first call that needs the real icon fetches and
 * keeps it, and later calls are forwarded to it.
 */
#include "deferrediconstyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPointer>
#include <QWidget>

namespace {

// Stands for a style's icon and asks the style for it at the first use.
class DeferredIcon : public QIconEngine
{
public:
    DeferredIcon(const QStyle *from, QStyle::StandardPixmap icon, const QWidget *forWidget)
        : style(const_cast<QStyle *>(from)), which(icon), widget(const_cast<QWidget *>(forWidget))
    {
    }

    // A copy made before the first use fetches the icon for itself; one made later shares the icon
    // already fetched.
    QIconEngine *clone() const override { return new DeferredIcon(*this); }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // QIcon::paint has already fitted rect to the icon's size, so this draws the same.
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, 1.0, mode, state);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        // The size arrives in device pixels but QIcon::pixmap multiplies by the ratio itself, so
        // 32 by 32 at scale 2 is requested as 16 by 16.
        return icon().pixmap(size / scale, scale, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }

private:
    const QIcon &icon()
    {
        if (!made) {
            if (style)
                real = style->standardIcon(which, nullptr, widget);
            // Set even when the style has been destroyed, so the icon then stays null and is not
            // asked for again.
            made = true;
        }
        return real;
    }

    // Qt's guarded pointer takes no const type; neither is ever changed through these.
    QPointer<QStyle> style;
    QStyle::StandardPixmap which;
    QPointer<QWidget> widget;
    QIcon real;
    bool made = false;
};

} // namespace

DeferredIconStyle::DeferredIconStyle(const QString &baseStyle) : QProxyStyle(baseStyle) {}

void DeferredIconStyle::install()
{
    // Passes the name rather than the current style object, since setStyle disposes of the style
    // it replaces.
    QApplication::setStyle(new DeferredIconStyle(QApplication::style()->name()));
}

QIcon DeferredIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                                      const QWidget *widget) const
{
    if (standardIcon == SP_ToolBarHorizontalExtensionButton ||
        standardIcon == SP_ToolBarVerticalExtensionButton)
        return QIcon(new DeferredIcon(baseStyle(), standardIcon, widget));
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}
