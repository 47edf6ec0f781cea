// What a changed name and a box's text need on Linux desktops, whose screen readers listen on
// AT-SPI.
#include "accessibility.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QWidget>

namespace Accessibility {
namespace {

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

} // namespace

bool boxTextIsParagraph()
{
    return true;
}

void nameChanged(QWidget *widget)
{
    if (!QAccessible::isActive())
        return;
    if (QAccessibleInterface *object = QAccessible::queryAccessibleInterface(widget))
        sendPropertyChange(object, QStringLiteral("accessible-name"),
                           object->text(QAccessible::Name));
}

} // namespace Accessibility
