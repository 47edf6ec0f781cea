/*
 * Reads nothing ahead, so there is no thread to join.
 */
#include "fontpreload.h"

FontPreload::FontPreload() = default;

FontPreload::~FontPreload() = default;

void FontPreload::wait() {}
