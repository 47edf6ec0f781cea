#include "form1.h"

#include "common/mark.h"
#include "common/numberreading.h"
#include "desktop/accessibility.h"
#include "desktop/deadlinewake.h"
#include "desktop/fonts.h"
#include "desktop/menukeys.h"
#include "desktop/messagebox.h"
#include "desktop/placedlayout.h"
#include "desktop/programend.h"
#include "desktop/programicon.h"
#include "desktop/stampedbutton.h"
#include "desktop/tapclock.h"
#include "desktop/twips.h"
#include "desktop/windowflags.h"
#include "horizontalline.h"
#include "master_window/form2.h"
#include "recordfile.h"

#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString ClickCaption = u"クリック！"_s;
const QString RetryCaption = u"リトライ！"_s;

// Some desktops put accelerator marks into every button's text on their own: an "&" before
// a letter, or "(&R)" after a text without Latin letters. "&&" stands for one "&".
QString withoutAccelerators(const QString &text)
{
    QStringView rest(text);
    if (rest.size() >= 4 && rest.endsWith(u')') && rest[rest.size() - 4] == u'(' &&
        rest[rest.size() - 3] == u'&')
        rest.chop(4);
    QString plain;
    plain.reserve(rest.size());
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'&' && ++i == rest.size())
            break;
        plain += rest[i];
    }
    return plain;
}

QLabel *makeLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

Form1::Form1(QWidget *parent)
    : QMainWindow(parent, FixedWindowFlags)
{
    setFont(Fonts::windowDefault());
    setObjectName(u"Form1"_s);
    Accessibility::install();
    setWindowTitle(u"指速計"_s);
    setWindowIcon(programIcon());

    auto *client = new QWidget(this);
    client->setObjectName(u"client"_s);
    setCentralWidget(client);
    auto *places = new PlacedLayout(client);

    Command1 = new StampedButton(ClickCaption, client);
    Command1->setObjectName(u"Command1"_s);
    Accessibility::renew(Command1);
    Command1->setGeometry(twipsRect(240, 600, 1215, 375));

    Label1 = makeLabel(u"Label1"_s, u"0"_s, client);
    Label1->setFont(Fonts::bold(QString::fromUtf16(Fonts::PGothic), 18));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    places->addWidget(Label1, {twips(840 + 210), twips(120)}, PlacedLayout::Anchor::Right);

    Line2 = new HorizontalLine(client);
    Line2->setObjectName(u"Line2"_s);
    Line2->setGeometry(twips(0), twips(1080), twips(1680), 1);

    Label5 = makeLabel(u"Label5"_s, u"最高記録"_s, client);
    places->addWidget(Label5, {twips(120), twips(1200)});

    Label6 = makeLabel(u"Label6"_s, u"0"_s, client);
    Label6->setFont(Fonts::bold(QString::fromUtf16(Fonts::PGothic), 9.75));
    places->addWidget(Label6, {twips(480), twips(1440)});

    Label7 = makeLabel(u"Label7"_s, u"連打／秒"_s, client);
    // The record's designed box, 255 twips wide, reaches 15 twips under "連打／秒" with room
    // for two digits; a wider record pushes the unit right instead of running under it.
    places->addWidgetAfter(Label7, {twips(720), twips(1440)}, Label6, twips(255));

    // A precise timer keeps the measured second within a millisecond; the default coarse
    // one may be 50 ms off. Single shot, so it cannot fire again while the end boxes wait.
    // Each measurement sets it to what is left of the second after its first tap.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(u"Timer1"_s);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(1000);
    Timer1->setSingleShot(true);
    // The event loop alone would end the second up to 2 ms late; this wakes it on time.
    DeadlineWake::follow(Timer1);

    // The commands that show boxes run once the choice has been delivered: a screen reader
    // choosing one gets its answer at once instead of waiting until the box is closed.
    File = menuBar()->addMenu(u"ファイル"_s);
    File->setObjectName(u"File"_s);
    Kirokusave = File->addAction(u"記録の保存"_s, this, &Form1::Kirokusave_Click,
                                 Qt::QueuedConnection);
    Kirokusave->setObjectName(u"Kirokusave"_s);
    Clear = File->addAction(u"記録のクリア"_s, this, &Form1::Clear_Click, Qt::QueuedConnection);
    Clear->setObjectName(u"Clear"_s);
    Sen = File->addSeparator();
    Sen->setObjectName(u"Sen"_s);
    End = File->addAction(u"終了"_s, this, &Form1::End_Click, Qt::QueuedConnection);
    End->setObjectName(u"End"_s);

    Hyoji = menuBar()->addMenu(u"表示"_s);
    Hyoji->setObjectName(u"Hyoji"_s);
    Max = Hyoji->addAction(u"最高記録の表示"_s);
    Max->setObjectName(u"Max"_s);
    Max->setCheckable(true);
    Max->setChecked(true);
    meijin = Hyoji->addAction(u"名人の表示"_s, this, &Form1::meijin_Click);
    meijin->setObjectName(u"meijin"_s);
    // Menus are windows of their own, which do not take the font of the window they open from.
    File->setFont(font());
    Hyoji->setFont(font());

    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
    // Qt flips a checkable item's mark before reporting the choice; put it back so the
    // handler sees the mark the user saw and sets it itself.
    connect(Max, &QAction::triggered, this, [this](bool checked) {
        Max->setChecked(!checked);
        Max_Click();
    });

    // Screen readers announce the labels' texts; the descriptions say what the numbers are.
    Label1->setAccessibleDescription(u"連打数"_s);
    Label6->setAccessibleDescription(u"最高記録"_s);
    Line2->setAccessibleName(u"区切り線"_s);

    // F10 opens the menus, as on other desktops, so the game needs no mouse.
    MenuKeys::install(this);

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setClientHeight(twips(1650));
    // The designed place is the client area's. Placing the window without its frame lets the
    // window manager put the title bar above it; move() would put the frame's corner there.
    setGeometry(QRect(QPoint(twips(4335), twips(3825) - centralWidget()->y()), size()));
    Command1->setFocus();

    Form_Load();
}

Form1::~Form1() { delete form2; }

Form2 *Form1::masterWindow() const { return form2; }

void Form1::setClientHeight(int pixels)
{
    centralWidget()->setFixedSize(twips(1695), pixels);
    layout()->activate();
}

void Form1::closeEvent(QCloseEvent *event)
{
    int Cancel = 0;
    Form_Unload(Cancel);
    event->setAccepted(Cancel == 0);
}

void Form1::Form_Load() { Kirokuread(); }

void Form1::Form_Unload(int &Cancel)
{
    if (!leave())
        Cancel = 1;
}

void Form1::Command1_Click()
{
    // The tap's moment is when the player made it: the desktop's stamp of the release, as
    // long as the desktop stamps on the program's clock.
    PlayersSecond::Tap tap;
    tap.handled = PlayersSecond::Clock::now();
    if (const std::optional<quint64> stamp = Command1->inputStamp()) {
        tap.fromInput = true;
        tap.stamped = TapClock::momentOf(*stamp);
    }

    if (withoutAccelerators(Command1->text()) == RetryCaption) {
        Label1->setText(u"0"_s);
        Command1->setText(ClickCaption);
        Command1->setAccessibleDescription({});
        Accessibility::nameChanged(Command1);
        return;
    }
    if (!second.running()) {
        second.start(tap);
        armTimer();
    } else {
        const PlayersSecond::Clock::time_point end = second.end();
        // A tap made after the second counts for nothing: at its moment the end was due,
        // however late the game got to it.
        if (!second.admits(tap))
            return;
        // Later taps do not prolong the second; only a measurement that leaves the desktop's
        // stamps for its handlers' moments has an end of another time.
        if (second.end() != end)
            armTimer();
    }
    Label1->setText(numberText(readNumber(Label1->text()).value_or(0) + 1));
}

void Form1::armTimer()
{
    // Qt's timers count whole milliseconds; the rest is waited out when the timer fires.
    const auto left = std::chrono::floor<std::chrono::milliseconds>(second.end() -
                                                                    PlayersSecond::Clock::now());
    Timer1->start(std::max(left, 0ms));
}

void Form1::Timer1_Timer()
{
    // The second is over on the player's clock, and every tap the desktop stamped within it
    // is counted, before the end is announced: the game may have fallen behind the taps.
    const PlayersSecond::Clock::duration rest = second.end() - PlayersSecond::Clock::now();
    if (rest > 0ns && rest <= 1ms)
        std::this_thread::sleep_until(second.end());
    TapClock::catchUp(this);
    if (Timer1->isActive())
        return;

    {
        // A screen reader speaks the count with the box.
        const Accessibility::BoxDescription spokenCount(u"連打数 %1"_s.arg(Label1->text()));
        MsgBox::information(this, u"終了です"_s, u"終了"_s);
    }
    Command1->setText(RetryCaption);

    const std::optional<std::int16_t> count = readInt16(Label1->text());
    if (!count)
        return takeErrorPath();
    if (*count == MastersMark)
        MsgBox::information(this, u"あなたは稲妻名人と並んだ！"_s, u"すごい！"_s);
    else if (*count > MastersMark)
        MsgBox::information(this, u"あなたは稲妻名人を越えた！"_s, u"すごい！"_s);

    const std::optional<double> best = readNumber(Label6->text());
    if (!best)
        return takeErrorPath();
    if (*count > *best) {
        Label6->setText(numberText(*count));
        // Spoken with the button when the keyboard focus returns to it, until the next tap or
        // until the record is cleared.
        Command1->setAccessibleDescription(u"最高記録更新 %1"_s.arg(Label6->text()));
    }
    Timer1->stop();
    second.finish();
}

void Form1::takeErrorPath()
{
    MsgBox::information(this, u"\"kiroku.dat\"が不正です。\r\n必ず整数値を入れて下さい。"_s,
                        u"エラー"_s);
    if (form2)
        form2->close();
    Program::end();
}

void Form1::Kirokuread()
{
    // A record shipped beside a shared install counts as what this user has saved: it is
    // what the next start reads again until the user saves a record of their own.
    const std::optional<QString> line = RecordFile::readFirstLine(RecordFile::readPath());
    if (!line)
        return;
    Kiroku = *line;
    Label6->setText(Kiroku);
    savedRecord = Kiroku;
}

bool Form1::Kirokuwrite() { return writeRecord(Label6->text()); }

bool Form1::Kirokuzero() { return writeRecord(u"0"_s); }

bool Form1::writeRecord(const QString &record)
{
    const QString path = RecordFile::home();
    const RecordFile::WriteResult result = RecordFile::write(path, record);
    if (!result.ok) {
        MsgBox::information(this,
                            u"記録ファイル「%1」に書き込めませんでした。\n%2"_s.arg(
                                QDir::toNativeSeparators(path), result.reason),
                            u"エラー"_s);
        return false;
    }
    savedRecord = record;
    return true;
}

void Form1::Kirokusave_Click()
{
    if (!Kirokuwrite())
        return;
    MsgBox::information(this, u"最高記録を保存しました。"_s, u"保存完了"_s);
}

void Form1::Clear_Click()
{
    Kotae = MsgBox::question(this, u"最高記録をクリアしていいですか？"_s, u"最高記録のクリア"_s);
    if (Kotae != MsgBox::Yes)
        return;
    if (!Kirokuzero())
        return;
    Label6->setText(u"0"_s);
    Command1->setAccessibleDescription({});
}

void Form1::End_Click() { leave(); }

bool Form1::leave()
{
    if (Label6->text() != savedRecord) {
        Kotae = MsgBox::question(this, u"最高記録が更新されています。保存しますか？"_s,
                                 u"最高記録の保存"_s);
        if (Kotae == MsgBox::Yes && !Kirokuwrite())
            return false;
    }
    Program::end();
    return true;
}

void Form1::Max_Click()
{
    if (Max->isChecked()) {
        setClientHeight(twips(1050));
        Max->setChecked(false);
    } else {
        setClientHeight(twips(1650));
        Max->setChecked(true);
    }
}

void Form1::meijin_Click()
{
    if (!form2) {
        form2 = new Form2(Label6);
        form2->placeBeside(centralWidget()->mapToGlobal(QPoint(0, 0)));
    }
    form2->show();
    form2->raise();
    form2->activateWindow();
}
