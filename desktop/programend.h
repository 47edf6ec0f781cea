#pragma once

#include <functional>

namespace Program {

// Ends the whole program at once: both windows vanish together and no further handler of
// either runs, so nothing can ask a second question on the way out. Callers return
// straight after it.
void end();

// Tests replace the ending with a recorder so the process survives to check the outcome.
void setEndHandler(std::function<void()> handler);

} // namespace Program
