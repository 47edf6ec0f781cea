#pragma once

#include <QLabel>

// A picture that reports a click: a left press and release both inside it.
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

private:
    bool pressed = false;
};
