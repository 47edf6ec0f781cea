#include "messagebox.h"

#include <QMessageBox>

namespace MsgBox {
namespace {

QMessageBox::StandardButton show(QWidget *parent, const QString &prompt, const QString &title,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton first)
{
    QMessageBox box(QMessageBox::NoIcon, title, prompt, buttons, parent);
    box.setObjectName(QStringLiteral("MsgBox"));
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(first);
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
    return answer == QMessageBox::Yes ? Yes : No;
}

} // namespace MsgBox
