#include "programend.h"

#include <cstdio>
#include <cstdlib>

namespace Program {
namespace {

std::function<void()> &handler()
{
    static std::function<void()> h;
    return h;
}

} // namespace

void end()
{
    if (handler()) {
        handler()();
        return;
    }
    // Skipping the normal teardown is the point: closing windows one by one would run their
    // close handlers. The record file is always closed between handlers, so nothing is lost.
    std::fflush(nullptr);
    std::_Exit(0);
}

void setEndHandler(std::function<void()> h) { handler() = std::move(h); }

} // namespace Program
