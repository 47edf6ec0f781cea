#include "fonts.h"

// The IPA faces come with the system's packages (the Debian package depends on them).
void Fonts::provideFaces() {}
