#pragma once

#include "common/playerssecond.h"

#include <QMainWindow>
#include <QPointer>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class Form2;
class StampedButton;

// The tap meter: the button, the count, the best record and the menus.
class Form1 : public QMainWindow
{
    Q_OBJECT
    Q_PROPERTY(QString Kiroku READ kiroku)
    Q_PROPERTY(qint16 Kotae READ kotae)

public:
    explicit Form1(QWidget *parent = nullptr);
    ~Form1() override;

    QString kiroku() const { return Kiroku; }
    qint16 kotae() const { return Kotae; }

    // The master window while it is open.
    Form2 *masterWindow() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void Command1_Click();
    void Timer1_Timer();
    void Kirokusave_Click();
    void Clear_Click();
    void End_Click();
    void Max_Click();
    void meijin_Click();

private:
    void Form_Load();
    void Form_Unload(int &Cancel);
    void Kirokuread();
    [[nodiscard]] bool Kirokuwrite();
    [[nodiscard]] bool Kirokuzero();

    [[nodiscard]] bool writeRecord(const QString &record);
    // The leaving steps; false when the close has to be refused.
    bool leave();
    void takeErrorPath();
    void setClientHeight(int pixels);
    // Sets Timer1 to fire when the measured second is over.
    void armTimer();

    StampedButton *Command1;
    QLabel *Label1;
    QFrame *Line2;
    QLabel *Label5;
    QLabel *Label6;
    QLabel *Label7;
    QTimer *Timer1;

    QMenu *File;
    QAction *Kirokusave;
    QAction *Clear;
    QAction *Sen;
    QAction *End;
    QMenu *Hyoji;
    QAction *Max;
    QAction *meijin;

    QString Kiroku;
    qint16 Kotae = 0;
    // What the record file is known to hold; leaving asks to save only when the shown
    // record differs from it.
    QString savedRecord = QStringLiteral("0");

    QPointer<Form2> form2;
    PlayersSecond second;
};
