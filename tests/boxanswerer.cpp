/*
 * Polls for the active message box every 5 ms, records it, runs the optional hook, then presses a
 * button. The timer fires from whichever event loop is running, a modal box's own included, so it
 * can answer while the caller is still blocked.
 */
#include "boxanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

BoxAnswerer::BoxAnswerer(QList<QMessageBox::StandardButton> toGive)
    : answers(std::move(toGive))
{
    connect(&timer, &QTimer::timeout, this, &BoxAnswerer::poll);
    timer.start(5);
}

QStringList BoxAnswerer::texts() const
{
    QStringList list;
    for (const ShownBox &box : shown)
        list << box.text;
    return list;
}

QStringList BoxAnswerer::titles() const
{
    QStringList list;
    for (const ShownBox &box : shown)
        list << box.title;
    return list;
}

void BoxAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || box == handled || !box->isVisible())
        return;
    handled = box;

    ShownBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.description = box->accessibleDescription();
    seen.icon = box->icon();
    for (QAbstractButton *button : box->buttons())
        seen.buttons << box->standardButton(button);
    // The order of buttons() can follow the platform's layout, so sorting gives a stable list.
    std::sort(seen.buttons.begin(), seen.buttons.end());
    for (QMessageBox::StandardButton which : seen.buttons)
        seen.captions << box->button(which)->text();
    if (box->defaultButton())
        seen.defaultButton = box->standardButton(box->defaultButton());
    seen.modality = box->windowModality();
    shown << seen;

    if (duringBox)
        duringBox(box);
    QAbstractButton *press = box->defaultButton();
    // An answer is used up only by a box that has its button: given Yes, an OK-only box gets its
    // default and Yes waits.
    if (!answers.isEmpty() && box->button(answers.first()))
        press = box->button(answers.takeFirst());
    if (press)
        press->click();
}
