#include "messagebox.h"

#include "fonts.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>

#include <utility>

namespace MsgBox {
namespace {

// Qt lets Escape and the close box answer a Yes/No box with No. A question is answered only
// through its two buttons: a player who dismisses the leaving question by reflex would
// otherwise lose the record they meant to keep.
class Box : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (isQuestion() && event->matches(QKeySequence::Cancel))
            return event->accept();
        // Qt copies a box's text on Ctrl+C only on Windows; a player reporting an error
        // wants it everywhere.
        if (event->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(windowTitle() + u'\n' + text());
            return event->accept();
        }
        QMessageBox::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent *event) override
    {
        if (isQuestion())
            return event->ignore();
        QMessageBox::closeEvent(event);
    }

private:
    bool isQuestion() const { return buttons().size() > 1; }
};

QMessageBox::StandardButton show(QWidget *parent, const QString &prompt, const QString &title,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton first)
{
    Box box(QMessageBox::NoIcon, title, prompt, buttons, parent);
    box.setObjectName(QStringLiteral("MsgBox"));
    box.setFont(Fonts::messageBox());
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    // Screen readers that skip a label of fewer than three words (Orca 48 does, and Japanese
    // puts no spaces between words) speak a box's description in its place.
    box.setAccessibleDescription(prompt);
    box.setDefaultButton(first);
    // Qt's own captions are English unless its translations are installed beside it.
    const std::pair<QMessageBox::StandardButton, const char16_t *> captions[] = {
        {QMessageBox::Ok, u"OK"}, {QMessageBox::Yes, u"はい(&Y)"}, {QMessageBox::No, u"いいえ(&N)"}};
    for (const auto &[which, caption] : captions) {
        if (QAbstractButton *button = box.button(which))
            button->setText(QString::fromUtf16(caption));
    }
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
