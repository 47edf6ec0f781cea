#pragma once

#include <chrono>
#include <optional>
#include <vector>

// When each timerfd armed in this process next expires, on the steady clock (CLOCK_MONOTONIC,
// the clock timerfds count on); an empty list when none is armed. Nothing at all where the
// platform has no timerfd, so a test can tell "not armed" from "cannot be armed here".
std::optional<std::vector<std::chrono::steady_clock::time_point>> armedTimerfdExpiries();

// Makes each armed timerfd in this process expire at once, as if its time had come, so a
// test sees what its owner does on waking without waiting for it.
void expireArmedTimerfds();
