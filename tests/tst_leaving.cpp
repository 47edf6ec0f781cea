/*
 * Drives the main form through ending the program, clearing the best record and hiding it, then
 * checks the message boxes, the record file and the window's geometry. A typical test opens the
 * form on a given record, raises it with measure(), puts a BoxAnswerer in place and then picks a
 * menu item; the answerer has to exist first, because the box comes up while that choice is still
 * being handled. The expected values of the data-driven tests come from the _data function of the
 * same name. Results are read from the answerer, the form's Kotae property and the sandbox.
 */
#include "boxanswerer.h"
#include "testsupport.h"

#include "main_window/form1.h"
#include "master_window/form2.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString SaveQuestion = u"最高記録が更新されています。保存しますか？"_s;

} // namespace

// QObject has to stay the first base, as moc requires. The fixture base supplies the form and the
// sandbox that the tests share.
class TestLeaving : public QObject, private WindowFixture
{
    Q_OBJECT

private:
    QString best() const { return child<QLabel>(form.get(), "Label6")->text(); }
    void play(const QString &step);

private slots:
    // Qt Test calls this after every data row, even a failed one, so no row inherits the form or
    // record of the row before.
    void cleanup() { closeAll(); }

    void leaving_data();
    void leaving();
    void clear_data();
    void clear();
    void onlyQuestionsIgnoreEscapeAndClose_data();
    void onlyQuestionsIgnoreEscapeAndClose();
    void closingWithMasterWindowOpenAsksOnce();
    void hidingTheRecordChangesOnlyTheHeight();
};

// A step is "measure N", "save" or "clear" (answered Yes).
void TestLeaving::play(const QString &step)
{
    // mid(8) drops the eight characters of "measure ", so "measure 11" measures 11. A step that
    // matches no branch does nothing and reports nothing, so a misspelt one would go unnoticed
    // here.
    if (step.startsWith(u"measure ")) {
        measure(form.get(), step.mid(8).toInt());
    } else if (step == u"save") {
        // The answerer lives for this branch alone, so its boxes do not mix with those that
        // leaving() counts later.
        BoxAnswerer answerer;
        choose(form.get(), "Kirokusave");
    } else if (step == u"clear") {
        BoxAnswerer answerer({QMessageBox::Yes});
        choose(form.get(), "Clear");
    }
}

void TestLeaving::leaving_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("byCloseBox");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QByteArray>("fileAfter");

    struct Case
    {
        const char *name;
        QByteArray record;
        QStringList steps;
        bool asks;
        // The file expected after Yes, and also when nothing is asked. What No leaves is worked
        // out in the loop below.
        QByteArray fileIfYes;
    };
    // Null, not merely empty: leaving() takes a null fileAfter to mean that there must be no
    // record file at all.
    const QByteArray none;
    const Case cases[] = {
        {"first run, nothing changed", none, {}, false, none},
        {"loaded record, nothing changed", "17\n", {}, false, "17\n"},
        {"loaded record kept by a lower count", "17\r\n", {u"measure 5"_s}, false, "17\r\n"},
        {"bad record, nothing changed", "abc\n", {}, false, "abc\n"},
        {"first run, record earned", none, {u"measure 4"_s}, true, "4\n"},
        {"record raised", "5\n", {u"measure 9"_s}, true, "9\n"},
        {"record raised, then saved", "5\n", {u"measure 9"_s, u"save"_s}, false, "9\n"},
        {"record raised, saved, raised again", "5\n",
         {u"measure 9"_s, u"save"_s, u"measure 11"_s}, true, "11\n"},
        {"record cleared", "17\n", {u"clear"_s}, false, "0\n"},
        {"record cleared, then earned again", "17\n", {u"clear"_s, u"measure 3"_s}, true, "3\n"},
    };
    // Cases that ask give four rows (two ways out, Yes and No), the others two with NoButton as a
    // filler answer. Six quiet cases and four asking ones make 28 rows.
    for (const Case &c : cases) {
        for (const bool byCloseBox : {false, true}) {
            const char *way = byCloseBox ? "close box" : "menu";
            const QList<QMessageBox::StandardButton> answers =
                c.asks ? QList{QMessageBox::Yes, QMessageBox::No}
                       : QList{QMessageBox::NoButton};
            for (const QMessageBox::StandardButton answer : answers) {
                const char *said = answer == QMessageBox::Yes  ? ", Yes"
                                   : answer == QMessageBox::No ? ", No"
                                                               : "";
                // With No the starting record is the first guess, which holds when nothing was
                // written on the way: "5\n" raised to 9 stays "5\n". A save of 9 or a clear has
                // already changed the file, so those steps override it.
                QByteArray after = c.asks && answer == QMessageBox::No ? c.record : c.fileIfYes;
                if (c.asks && answer == QMessageBox::No) {
                    // No leaves the file as the last save or clear left it.
                    if (c.steps.contains(u"save"_s))
                        after = "9\n";
                    if (c.steps.contains(u"clear"_s))
                        after = "0\n";
                }
                // The values must follow the order and the exact types of the columns added above.
                QTest::addRow("%s, %s%s", c.name, way, said)
                    << c.record << c.steps << byCloseBox << answer << c.asks << after;
            }
        }
    }
}

void TestLeaving::leaving()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, steps);
    QFETCH(bool, byCloseBox);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, asks);
    QFETCH(QByteArray, fileAfter);

    open(record);
    for (const QString &step : steps)
        play(step);

    // Made after the steps have run, so it sees just the boxes that leaving brings up.
    BoxAnswerer answerer({answer});
    // Stays true on the menu way, which returns no result to check.
    bool closed = true;
    if (byCloseBox)
        closed = form->close();
    else
        choose(form.get(), "End");

    if (asks) {
        // A list of exactly one text also proves that the question came once. A failed comparison
        // returns from the test, so first() below is not reached with an empty list.
        QCOMPARE(answerer.texts(), QStringList{SaveQuestion});
        const ShownBox &box = answerer.boxes().first();
        QCOMPARE(box.title, u"最高記録の保存"_s);
        QCOMPARE(box.buttons, (QList{QMessageBox::Yes, QMessageBox::No}));
        QCOMPARE(box.captions, (QStringList{u"はい(&Y)"_s, u"いいえ(&N)"_s}));
        QCOMPARE(box.defaultButton, QMessageBox::Yes);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        // Kotae holds the answer as a number: 6 for Yes, 7 for No.
        QCOMPARE(form->property("Kotae").toInt(), answer == QMessageBox::Yes ? 6 : 7);
    } else {
        QVERIFY(answerer.boxes().isEmpty());
    }
    QCOMPARE(sandbox->endings, 1);
    QVERIFY(closed);
    QCOMPARE(sandbox->recordFileExists(), !fileAfter.isNull());
    // A record left alone keeps its bytes, line ends included.
    if (fileAfter == record)
        QCOMPARE(sandbox->rawRecordFileBytes(), record);
    else
        QCOMPARE(sandbox->recordFileBytes(), fileAfter);
}

void TestLeaving::clear_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QString>("bestAfter");
    QTest::addColumn<QByteArray>("fileAfter");
    QTest::addColumn<int>("kotae");

    // The test starts from a file of 7 and a count of 12. Yes therefore brings both file and label
    // to 0, while No keeps 12 on the label and 7 in the file, since the raise was not saved.
    QTest::newRow("Yes clears file and label") << QMessageBox::Yes << u"0"_s << QByteArray("0\n") << 6;
    QTest::newRow("No changes nothing") << QMessageBox::No << u"12"_s << QByteArray("7\n") << 7;
}

void TestLeaving::clear()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QString, bestAfter);
    QFETCH(QByteArray, fileAfter);
    QFETCH(int, kotae);

    open("7\n");
    measure(form.get(), 12);
    BoxAnswerer answerer({answer});
    choose(form.get(), "Clear");
    QCOMPARE(answerer.texts(), QStringList{u"最高記録をクリアしていいですか？"_s});
    QCOMPARE(answerer.titles(), QStringList{u"最高記録のクリア"_s});
    QCOMPARE(answerer.boxes().first().defaultButton, QMessageBox::Yes);
    QCOMPARE(best(), bestAfter);
    QCOMPARE(sandbox->recordFileBytes(), fileAfter);
    // Kiroku keeps the loaded 7 whichever answer is given; neither the count of 12 nor the
    // clearing changes it.
    QCOMPARE(form->property("Kiroku").toString(), u"7"_s);
    QCOMPARE(form->property("Kotae").toInt(), kotae);
    QCOMPARE(sandbox->endings, 0);
}

// A Yes/No box is answered only through its buttons: Escape or the close box on the leaving
// question would otherwise end the program and drop the record the player meant to keep. A
// box with OK alone asks nothing, and Escape and the close box close it as they close any.
void TestLeaving::onlyQuestionsIgnoreEscapeAndClose_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dismissal");
    QTest::addColumn<bool>("staysOpen");

    for (const char *dismissal : {"Escape", "close box"}) {
        for (const char *command : {"leave", "clear"})
            QTest::addRow("%s question, %s", command, dismissal)
                << QString::fromLatin1(command) << QString::fromLatin1(dismissal) << true;
        QTest::addRow("OK box, %s", dismissal)
            << u"save"_s << QString::fromLatin1(dismissal) << false;
    }
}

void TestLeaving::onlyQuestionsIgnoreEscapeAndClose()
{
    QFETCH(QString, command);
    QFETCH(QString, dismissal);
    QFETCH(bool, staysOpen);

    open("5\n");
    measure(form.get(), 9);
    BoxAnswerer answerer({QMessageBox::Yes});
    bool stayedOpen = false;
    // Starts at a value the form is not expected to hold, so a callback that never ran cannot pass
    // for the 0 checked below.
    int kotaeMeanwhile = -1;
    // Runs while the box is up, inside the choose() call further down. It only records what it
    // sees, because a failed QCOMPARE in a lambda would leave the lambda and not the test.
    answerer.whileOpen([&](QMessageBox *box) {
        if (dismissal == u"Escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
        // Lets the key or the close request take full effect before the box is looked at.
        QCoreApplication::processEvents();
        // Visible alone is not enough: the box must also still be the one that blocks the other
        // windows.
        stayedOpen = box->isVisible() && QApplication::activeModalWidget() == box;
        kotaeMeanwhile = form->property("Kotae").toInt();
    });
    choose(form.get(), command == u"leave" ? "End" : command == u"clear" ? "Clear" : "Kirokusave");

    QCOMPARE(stayedOpen, staysOpen);
    // One box in total, so a dismissed question was not closed and put up again.
    QCOMPARE(answerer.boxes().size(), 1);
    if (command == u"save") {
        QCOMPARE(answerer.titles(), QStringList{u"保存完了"_s});
        QCOMPARE(sandbox->recordFileBytes(), QByteArray("9\n"));
        QCOMPARE(sandbox->endings, 0);
        return;
    }
    // The attempt to dismiss the question wrote no answer; the 6 below comes from the Yes given
    // afterwards.
    QCOMPARE(kotaeMeanwhile, 0);
    QCOMPARE(form->property("Kotae").toInt(), 6);
    QCOMPARE(sandbox->recordFileBytes(),
             command == u"leave" ? QByteArray("9\n") : QByteArray("0\n"));
    QCOMPARE(sandbox->endings, command == u"leave" ? 1 : 0);
}

void TestLeaving::closingWithMasterWindowOpenAsksOnce()
{
    open("5\n");
    measure(form.get(), 9);
    choose(form.get(), "meijin");
    // QPointer turns null if the window is deleted, so the check below also covers a window that
    // is already gone.
    QPointer<Form2> master = form->masterWindow();
    QVERIFY(master && master->isVisible());

    // Closing the master window alone ends nothing.
    master->close();
    QCOMPARE(sandbox->endings, 0);
    QVERIFY(form->isVisible());

    // Open again, so that the main form now closes with both windows up. That must still give one
    // question and one ending, and No leaves the file at 5.
    choose(form.get(), "meijin");
    BoxAnswerer answerer({QMessageBox::No});
    QVERIFY(form->close());
    QCOMPARE(answerer.texts(), QStringList{SaveQuestion});
    QCOMPARE(sandbox->endings, 1);
    QCOMPARE(sandbox->recordFileBytes(), QByteArray("5\n"));
}

void TestLeaving::hidingTheRecordChangesOnlyTheHeight()
{
    open("5\n");
    QAction *max = child<QAction>(form.get(), "Max");
    QWidget *client = form->centralWidget();
    // geometry() leaves out the window frame, so these are the sizes and places of the form's own
    // area.
    const QRect frameBefore = form->geometry();
    QList<QRect> places;
    for (QWidget *w : client->findChildren<QWidget *>())
        places << w->geometry();

    // Through the menu bar, as a user would choose it.
    choose(form.get(), "Max");
    QVERIFY(!max->isChecked());
    QCOMPARE(client->height(), 70);
    QCOMPARE(form->geometry().topLeft(), frameBefore.topLeft());
    QCOMPARE(form->width(), frameBefore.width());
    // The client area goes from 110 to 70, and the form loses the same 40: the menu bar keeps its
    // height.
    QCOMPARE(form->height(), frameBefore.height() - 40);
    // Equal limits mean the form cannot be resized by hand at the reduced height either.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(child<QPushButton>(form.get(), "Command1")->geometry().bottom() < 70);

    // The record is still raised while its area is cut off.
    measure(form.get(), 8);
    QCOMPARE(best(), u"8"_s);

    choose(form.get(), "Max");
    QVERIFY(max->isChecked());
    QCOMPARE(client->height(), 110);
    // Position and size both come back exactly, so hiding and showing does not make the form
    // drift.
    QCOMPARE(form->geometry(), frameBefore);
    QList<QRect> placesAfter;
    for (QWidget *w : client->findChildren<QWidget *>())
        placesAfter << w->geometry();
    // Only the best record's label has grown ("5" to "8" keeps its width).
    QCOMPARE(placesAfter, places);
}

// The class is declared in this .cpp file, so moc's code for it is included below, after the full
// definition.
QTEST_MAIN(TestLeaving)
#include "tst_leaving.moc"
