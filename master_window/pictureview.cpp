/*
 * Turns mouse and key events into one clicked() signal. A left press sets a flag that the next
 * release reads and clears, while accepted keys emit without touching it.
 */
#include "pictureview.h"

#include <QKeyEvent>
#include <QMouseEvent>

PictureView::PictureView(QWidget *parent) : QLabel(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void PictureView::mousePressEvent(QMouseEvent *event)
{
    pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PictureView::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click =
        pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

void PictureView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool clickKey = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, so that one is masked out; Ctrl+Space still goes
    // to QLabel.
    if (!clickKey || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QLabel::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        emit clicked();
}
