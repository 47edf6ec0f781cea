#pragma once

// Taps in one second that tie the master; more beat him, and a best record this high
// brings out his second picture.
inline constexpr int MastersMark = 16;
