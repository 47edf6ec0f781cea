#include "displayserver.h"

// Elsewhere there is one display server and Qt finds it.
void DisplayServer::choose() {}
