#pragma once

#include <QLayout>
#include <QList>
#include <QPoint>

// Keeps widgets at fixed places while each takes the size its content asks for, so a
// label grows with its text. A right-anchored widget keeps its right edge where it is.
class PlacedLayout : public QLayout
{
public:
    enum class Anchor { Left, Right };

    explicit PlacedLayout(QWidget *parent);
    ~PlacedLayout() override;

    // For Anchor::Right, place.x() is the right edge (one past the last column).
    void addWidget(QWidget *widget, QPoint place, Anchor anchor = Anchor::Left);
    // Left-anchored at place while `before`, a widget already in this layout, is at most
    // `room` pixels wide; once it is wider, no further left than just after it.
    void addWidgetAfter(QWidget *widget, QPoint place, const QWidget *before, int room);

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Entry
    {
        QLayoutItem *item;
        QPoint place;
        Anchor anchor;
        const QWidget *before = nullptr;
        int room = 0;
    };
    QRect placed(const Entry &entry, QPoint origin) const;

    QList<Entry> entries;
};
