/*
 * Turns each entry's place and its item's size hint into a rectangle, in placed(). sizeHint() and
 * setGeometry() both go through it, so the size asked for agrees with where the widgets land. The
 * layout owns the items but not the widgets inside them.
 */
#include "placedlayout.h"

#include <QWidget>

PlacedLayout::PlacedLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

PlacedLayout::~PlacedLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void PlacedLayout::addWidget(QWidget *widget, QPoint place, Anchor anchor)
{
    addChildWidget(widget);
    entries.append({new QWidgetItem(widget), place, anchor});
    invalidate();
}

void PlacedLayout::addWidgetAfter(QWidget *widget, QPoint place, const QWidget *before, int room)
{
    addWidget(widget, place);
    // addWidget() appends, so last() is the entry just made.
    entries.last().before = before;
    entries.last().room = room;
}

void PlacedLayout::addItem(QLayoutItem *item) { entries.append({item, {}, Anchor::Left}); }

QLayoutItem *PlacedLayout::itemAt(int index) const
{
    return index >= 0 && index < entries.size() ? entries.at(index).item : nullptr;
}

QLayoutItem *PlacedLayout::takeAt(int index)
{
    return index >= 0 && index < entries.size() ? entries.takeAt(index).item : nullptr;
}

int PlacedLayout::count() const { return int(entries.size()); }

QRect PlacedLayout::placed(const Entry &entry, QPoint origin) const
{
    const QSize size = entry.item->sizeHint();
    QPoint topLeft = origin + entry.place;
    if (entry.anchor == Anchor::Right)
        topLeft.rx() -= size.width();
    for (const Entry &other : entries) {
        if (!entry.before || other.item->widget() != entry.before)
            continue;
        // Recursion follows a chain of such widgets, which therefore must not loop back on itself.
        const QRect previous = placed(other, origin);
        // With a room of 50, a previous widget at x 10 and 60 wide has right() 69, so this one
        // starts at 70 or beyond.
        if (previous.width() > entry.room)
            topLeft.rx() = qMax(topLeft.x(), previous.right() + 1);
    }
    return {topLeft, size};
}

QSize PlacedLayout::sizeHint() const
{
    QRect all;
    for (const Entry &entry : entries)
        all |= placed(entry, {});
    // right() and bottom() are the last pixels covered, hence the 1; measuring from 0 keeps the
    // margin before the first widget.
    return all.isValid() ? QSize(all.right() + 1, all.bottom() + 1) : QSize(0, 0);
}

// The windows using this layout have fixed sizes; nothing here should force them larger.
QSize PlacedLayout::minimumSize() const { return {0, 0}; }

void PlacedLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    for (const Entry &entry : entries)
        entry.item->setGeometry(placed(entry, rect.topLeft()));
}
