#pragma once

#include <QLabel>

// A picture that reports a click: a left press and release both inside it, or Space or
// Enter while it has the keyboard focus (a key held down clicks once).
class PictureView : public QLabel
{
    Q_OBJECT

public:
    explicit PictureView(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool pressed = false;
};
