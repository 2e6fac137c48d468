// A frame in bands of rows: how a picture is cut, and the bands of one
// frame run at once by several threads (fxhost's pool, or threads of a
// call's own in the Python package).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "effect.h"

namespace planefx::host {

// Band `i` of `count` bands of a picture `height` rows high: the rows
// [first, end). Bands differ by one row at most and cover the picture.
struct BandRows {
    int first, end;
};
BandRows band_rows(int height, int count, int i);

// Work cut into bands, run at once by the thread that needs it done and by
// helpers (fxhost's pool, or threads of a call's own): the rows of one
// frame, for the effect or for a conversion. Each takes the next band
// nobody has taken, so the frame's thread only ever waits for bands other
// threads are already running: helpers still queued behind other frames
// cannot hold it up, and find nothing left when their turn comes.
class Bands {
public:
    Bands(int count, std::function<void(int)> band) : band_(std::move(band)), count_(count) {}
    // The effect's rows of the frame, band_rows() of the source's height.
    Bands(Runner& runner, Frame& frame, int count);

    // Runs bands until none is left to take.
    void work();
    // Waits for the bands taken by others; rethrows the first error.
    void wait();

private:
    std::function<void(int)> band_;
    const int count_;
    std::atomic<int> next_{0};
    std::mutex mutex_;
    std::condition_variable all_done_;
    int finished_ = 0;
    std::exception_ptr error_;
};

// The frame in `count` bands on threads of this call's own, this thread
// among them, between Runner::start_bands and Runner::finish_bands; one
// band is Runner::process. Rethrows the first band's error.
void process_in_bands(Runner& runner, Frame& frame, int count);

}  // namespace planefx::host
