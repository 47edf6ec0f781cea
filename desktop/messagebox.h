#pragma once

#include <QString>
#include <QtGlobal>

class QWidget;

// Every box the program shows goes through here: a prompt and a title, no icon, the first
// button as the default, and modal to the whole program so neither window takes input
// until it is answered.
namespace MsgBox {

inline constexpr qint16 Yes = 6;
inline constexpr qint16 No = 7;

void information(QWidget *parent, const QString &prompt, const QString &title);

// Returns Yes or No: only the box's two buttons answer it, Escape and the close box do not.
qint16 question(QWidget *parent, const QString &prompt, const QString &title);

} // namespace MsgBox
