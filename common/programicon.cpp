#include "programicon.h"

const QIcon &programIcon()
{
    static const QIcon icon(QStringLiteral(":/assets/icon.png"));
    return icon;
}
