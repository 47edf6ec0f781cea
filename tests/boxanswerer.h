#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

// Answers the program's message boxes as a user would: waits for the real box to become
// the active modal widget, notes what it showed, and presses a button on it.
struct ShownBox
{
    QString title;
    QString text;
    QString description; // what screen readers speak with the title: the text and any news
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
    QStringList captions; // in the order of `buttons`
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Qt::WindowModality modality = Qt::NonModal;
};

class BoxAnswerer : public QObject
{
    Q_OBJECT

public:
    // Each box that has the next answer's button takes it; other boxes, and all once the
    // answers run out, get their default button.
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> toGive = {});

    // Runs with each box open, before it is answered.
    void whileOpen(std::function<void(QMessageBox *)> action) { duringBox = std::move(action); }

    const QList<ShownBox> &boxes() const { return shown; }
    QStringList texts() const;
    QStringList titles() const;

private:
    void poll();

    QList<QMessageBox::StandardButton> answers;
    QList<ShownBox> shown;
    QPointer<QMessageBox> handled;
    std::function<void(QMessageBox *)> duringBox;
    QTimer timer;
};
