#pragma once

#include <QIcon>

// One icon for both windows: each new QIcon read from the resource would keep its own
// copy in Qt's pixmap cache, so every opening of the master window would cost memory.
const QIcon &programIcon();
