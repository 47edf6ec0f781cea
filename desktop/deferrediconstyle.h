#pragma once

#include <QProxyStyle>

// The desktop's own style, except that the arrow a menu bar shows when its menus overflow
// is read only when it is first drawn. Every menu bar makes one as it is built; reading it
// at once has Qt ask each installed image plugin whether it reads PNG, which loads them all
// before the first window shows.
class DeferredIconStyle : public QProxyStyle
{
public:
    explicit DeferredIconStyle(const QString &baseStyle);

    // Puts this in place of the application's style, over the style it had chosen.
    static void install();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
