#include "accessibility.h"

// Elsewhere Qt's own report of the new name carries the text a screen reader speaks.
void Accessibility::nameChanged(QWidget *) {}
