#include "form2.h"

#include "common/mark.h"
#include "common/numberreading.h"
#include "desktop/accessibility.h"
#include "desktop/fonts.h"
#include "desktop/placedlayout.h"
#include "desktop/programicon.h"
#include "desktop/twips.h"
#include "desktop/windowflags.h"
#include "pictureview.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include <random>

using namespace Qt::StringLiterals;

namespace {

// Never seeded, so every run repeats the same draws. minstd_rand is specified to the bit,
// and u is computed here rather than by a distribution whose output differs by library.
double drawUniform()
{
    static std::minstd_rand generator;
    const auto x = generator() - std::minstd_rand::min();
    return double(x) / (double(std::minstd_rand::max() - std::minstd_rand::min()) + 1.0);
}

struct Speech
{
    const char16_t *upper;
    const char16_t *lower;
};

// Serifu 1 picks the first pair of a view, 0 and 2 the second.
Speech speechFor(bool secondView, qint16 serifu)
{
    if (!secondView)
        return serifu == 1 ? Speech{u"ゲームは一日", u"一時間！"}
                           : Speech{u"バネを使っちゃ", u"だめだぞ！"};
    return serifu == 1 ? Speech{u"稲妻の奴はバネ", u"を使っている。"}
                       : Speech{u"いけー！", u"ピアノ打ちだ！"};
}

// The pictures are drawn at twice their size as well, for screens that scale by more than 1.
QPixmap picture(const QString &name, qreal devicePixelRatio)
{
    return QPixmap(devicePixelRatio > 1 ? u":/assets/%1@2x.gif"_s.arg(name)
                                        : u":/assets/%1.gif"_s.arg(name));
}

QLabel *makeSpeechLine(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Fonts::bold(QString::fromUtf16(Fonts::PMincho), 12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

} // namespace

Form2::Form2(const QLabel *record, QWidget *parent)
    : QWidget(parent, FixedWindowFlags), bestRecord(record)
{
    setFont(Fonts::windowDefault());
    setObjectName(u"Form2"_s);
    Accessibility::install();
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"名人"_s);
    setWindowIcon(programIcon());
    setFixedSize(twips(3420), twips(1695));

    Image1 = new PictureView(this);
    Image1->setObjectName(u"Image1"_s);
    Image1->setGeometry(twipsRect(0, 0, 1590, 1695));
    Image1->setScaledContents(true);
    Image1->setAccessibleName(u"名人の絵：黄色い上着の笑顔の若者"_s);

    Image2 = new PictureView(this);
    Image2->setObjectName(u"Image2"_s);
    Image2->setGeometry(twipsRect(0, 0, 1590, 1695));
    // At 96 dpi the frame is the picture's own size; at another logical dpi the window grows
    // and the picture with it.
    Image2->setScaledContents(true);
    Image2->setAccessibleName(u"名人の絵：炎を背にしたスーツの男"_s);
    Image2->hide();
    loadPictures();

    auto *places = new PlacedLayout(this);
    Label1 = makeSpeechLine(u"Label1"_s, this);
    places->addWidget(Label1, {twips(1680), twips(360)});
    Label2 = makeSpeechLine(u"Label2"_s, this);
    places->addWidget(Label2, {twips(1680), twips(840)});

    connect(Image1, &PictureView::clicked, this, &Form2::Image1_Click);
    connect(Image2, &PictureView::clicked, this, &Form2::Image2_Click);

    Form_Load();
}

void Form2::loadPictures()
{
    Image1->setPixmap(picture(u"image1"_s, devicePixelRatioF()));
    Image2->setPixmap(picture(u"image2"_s, devicePixelRatioF()));
}

bool Form2::event(QEvent *event)
{
    // On Wayland the desktop tells a window its scale only once it is shown, and the player
    // may change it or move the window to another screen: the pictures follow.
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    if (event->type() == QEvent::DevicePixelRatioChange)
        loadPictures();
#endif
    return QWidget::event(event);
}

void Form2::placeBeside(QPoint clientTopLeft)
{
    QRect frame(clientTopLeft + QPoint(twips(6255 - 4335), twips(3765 - 3825)), size());
    if (const QScreen *screen = QGuiApplication::screenAt(clientTopLeft)) {
        const QRect available = screen->availableGeometry();
        frame.moveRight(qMin(frame.right(), available.right()));
        frame.moveBottom(qMin(frame.bottom(), available.bottom()));
        frame.moveLeft(qMax(frame.left(), available.left()));
        frame.moveTop(qMax(frame.top(), available.top()));
    }
    setGeometry(frame);
}

bool Form2::bestRecordReachesMark() const
{
    // A hand-edited record that is not a number counts as below the mark; the end of a
    // measurement is where it gets reported.
    if (!bestRecord)
        return false;
    const std::optional<double> best = readNumber(bestRecord->text());
    return best && *best >= MastersMark;
}

void Form2::showView(View view)
{
    const bool second = view == View::Second;
    PictureView *shown = second ? Image2 : Image1;
    PictureView *hidden = second ? Image1 : Image2;
    shown->setVisible(true);
    // The keyboard focus goes with the picture, so that Space or Enter clicks the one on view.
    if (!focusWidget() || focusWidget() == hidden)
        shown->setFocus();
    hidden->setVisible(false);
    const Speech speech = speechFor(second, Serifu);
    Label1->setText(QString::fromUtf16(speech.upper));
    Label2->setText(QString::fromUtf16(speech.lower));
    // Screen readers speak the speech after the picture's name as the picture takes the focus.
    shown->setAccessibleDescription(Label1->text() + Label2->text());
}

void Form2::Form_Load()
{
    Serifu = static_cast<qint16>(drawUniform() * 3);
    showView(bestRecordReachesMark() ? View::Second : View::First);
}

void Form2::Image1_Click()
{
    if (bestRecordReachesMark())
        showView(View::Second);
}

void Form2::Image2_Click()
{
    showView(View::First);
}
