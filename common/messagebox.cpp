/*
 * Shows application-modal message boxes with Japanese captions and hands back the answer. Both
 * public functions go through one helper, which builds the box on the stack and returns only when
 * it has been answered, so callers can act on the result in the next statement.
 */
#include "messagebox.h"

#include "fonts.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <utility>

namespace MsgBox {
namespace {

QMessageBox::StandardButton show(QWidget *parent, const QString &prompt, const QString &title,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton first)
{
    QMessageBox box(QMessageBox::NoIcon, title, prompt, buttons, parent);
    box.setObjectName(QStringLiteral("MsgBox"));
    box.setFont(Fonts::messageBox());
    box.setWindowModality(Qt::ApplicationModal);
    // Otherwise Qt would guess the format and could render a prompt containing tags as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(first);
    // Qt's own captions are English unless its translations are installed beside it.
    const std::pair<QMessageBox::StandardButton, const char16_t *> captions[] = {
        {QMessageBox::Ok, u"OK"}, {QMessageBox::Yes, u"はい(&Y)"}, {QMessageBox::No, u"いいえ(&N)"}};
    for (const auto &[which, caption] : captions) {
        // A button that was not requested comes back null, so one table serves both kinds of box.
        if (QAbstractButton *button = box.button(which))
            button->setText(QString::fromUtf16(caption));
    }
    // This runs a nested event loop: timers and posted events are still delivered while the caller
    // waits.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void information(QWidget *parent, const QString &prompt, const QString &title)
{
    show(parent, prompt, title, QMessageBox::Ok, QMessageBox::Ok);
}

qint16 question(QWidget *parent, const QString &prompt, const QString &title)
{
    const auto answer =
        show(parent, prompt, title, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Every result other than Yes counts as No.
    return answer == QMessageBox::Yes ? Yes : No;
}

} // namespace MsgBox
