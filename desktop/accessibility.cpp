#include "accessibility.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace Accessibility {
namespace {

class TapButton : public QAccessibleWidget
{
public:
    explicit TapButton(QPushButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return button()->text();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override { return {pressAction()}; }

    // A press counts exactly when a click would: Qt blocks clicks while a modal box is open,
    // but an assistive press arrives outside the event loop's blocking.
    void doAction(const QString &name) override
    {
        if (name == pressAction() && button()->isEnabled() && !blockedByModal())
            button()->click();
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        return name == pressAction() ? QStringList{QStringLiteral("Space")} : QStringList{};
    }

private:
    bool blockedByModal() const
    {
        const QWidget *modal = QApplication::activeModalWidget();
        return modal && modal != button()->window();
    }

    QPushButton *button() const { return static_cast<QPushButton *>(widget()); }
};

// A box's message is its description, which every screen reader speaks with the box. On
// AT-SPI its label stays readable as a paragraph: as a label, screen readers that speak a
// box's loose labels too (Orca 43) would say the message twice.
class BoxMessage : public QAccessibleWidget
{
public:
    explicit BoxMessage(QLabel *label) : QAccessibleWidget(label, QAccessible::Paragraph) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1StringView("QPushButton") &&
        object->objectName() == QLatin1StringView("Command1"))
        return new TapButton(static_cast<QPushButton *>(widget));
    if (className == QLatin1StringView("QLabel") && boxTextIsParagraph() &&
        object->objectName() == QLatin1StringView("qt_msgbox_label") &&
        qobject_cast<QMessageBox *>(object->parent()))
        return new BoxMessage(static_cast<QLabel *>(widget));
    if (className == QLatin1StringView("Form2"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

// The box is made and shown inside the message-box code; its Show event comes before it is
// on screen and so before a screen reader asks what it says.
class Describer : public QObject
{
public:
    explicit Describer(const QString &text) : description(text) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched))
                box->setAccessibleDescription(box->text() + u' ' + description);
        }
        return false;
    }

private:
    QString description;
};

} // namespace

BoxDescription::BoxDescription(const QString &description) : describer(new Describer(description))
{
}

BoxDescription::~BoxDescription()
{
    delete describer;
}

void renew(QObject *object)
{
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(object))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void install()
{
    static const bool done = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace Accessibility
