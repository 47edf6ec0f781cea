#pragma once

// Qt hands its text to the C library and to Xlib as UTF-8 whatever the user's locale says.
// Xlib reads that text in the locale's own encoding: in the POSIX locale of a login that
// sets none, the window's title for older window managers and task bars (WM_NAME) comes out
// as mojibake while the modern one is right.
namespace Utf8Locale {

// Makes the C library's character type UTF-8 where the user's locale has another encoding;
// every other part of the locale stays the user's. Call it once QApplication has been
// made, as Qt sets the locale from the environment then, and before the first window.
void use();

} // namespace Utf8Locale
