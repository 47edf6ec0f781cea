#include "accessibility.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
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

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1StringView("QPushButton") &&
        object->objectName() == QLatin1StringView("Command1"))
        return new TapButton(static_cast<QPushButton *>(widget));
    if (className == QLatin1StringView("Form2"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

// Qt 6.4 tells AT-SPI of a changed name with a reference to the object where the new text
// belongs, so a screen reader has nothing to speak (later Qt versions send the text). This
// sends the change again as AT-SPI defines it, over Qt's own connection to the accessibility
// bus and for Qt's object path, so it comes from the same object.
void sendPropertyChange(QAccessibleInterface *object, const QString &property, const QString &value)
{
    const QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected())
        return;
    const QString path =
        QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(object));
    QDBusMessage change = QDBusMessage::createSignal(
        path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"));
    QDBusArgument application;
    application.beginStructure();
    application << bus.baseService()
                << QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"));
    application.endStructure();
    change << property << 0 << 0 << QVariant::fromValue(QDBusVariant(value))
           << QVariant::fromValue(application);
    bus.send(change);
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
                box->setAccessibleDescription(description);
        }
        return false;
    }

private:
    QString description;
};

} // namespace

void nameChanged(QWidget *widget)
{
    if (!QAccessible::isActive())
        return;
    if (QAccessibleInterface *object = QAccessible::queryAccessibleInterface(widget))
        sendPropertyChange(object, QStringLiteral("accessible-name"),
                           object->text(QAccessible::Name));
}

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
