#include "accessibility.h"

// Elsewhere Qt's own report of the new name carries the text a screen reader speaks.
void Accessibility::nameChanged(QWidget *) {}

// Qt's own label is a text control under UI Automation, which Windows screen readers read as
// a dialog's text; Qt 6.8 makes a paragraph one too, but with an empty, writable value.
bool Accessibility::boxTextIsParagraph()
{
    return false;
}
