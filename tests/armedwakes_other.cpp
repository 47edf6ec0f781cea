/*
 * Reports timerfds as unavailable, and expiring them does nothing.
 */
#include "armedwakes.h"

std::optional<std::vector<std::chrono::steady_clock::time_point>> armedTimerfdExpiries()
{
    return std::nullopt;
}

void expireArmedTimerfds() {}
