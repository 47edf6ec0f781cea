#include "utf8locale.h"

// Elsewhere Qt gives the window system its text in the encoding the system expects.
void Utf8Locale::use() {}
