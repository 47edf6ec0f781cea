#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class PictureView;

// The master: one of two pictures and a two-line speech, chosen by a draw made when the
// window loads and by whether the best record has reached the master's mark.
class Form2 : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qint16 Serifu READ serifu)

public:
    // bestRecord is the main window's label; it is read afresh at each use, never kept.
    explicit Form2(const QLabel *bestRecord, QWidget *parent = nullptr);

    qint16 serifu() const { return Serifu; }

    // Stands the window just right of a window whose client area starts at clientTopLeft.
    void placeBeside(QPoint clientTopLeft);

protected:
    bool event(QEvent *event) override;

private slots:
    void Image1_Click();
    void Image2_Click();

private:
    enum class View { First, Second };

    void Form_Load();
    void showView(View view);
    void loadPictures();
    bool bestRecordReachesMark() const;

    PictureView *Image1;
    PictureView *Image2;
    QLabel *Label1;
    QLabel *Label2;

    QPointer<const QLabel> bestRecord;
    qint16 Serifu = 0;
};
