#pragma once

#include <thread>

// Reads the system's font configuration on a second thread while QApplication connects to
// the display. Qt reads it the first time a window lays out text, a good part of start-up;
// by then it is ready. wait() before the first widget is made: were Qt to start reading
// while this still does, both would read it in full. Where Qt reads no fontconfig, nothing
// is done.
class FontPreload
{
public:
    FontPreload();
    ~FontPreload();

    void wait();

private:
    std::thread reader;
};
