/*
 * Cuts a frame into row ranges and runs them on several threads at once. Threads claim band
 * numbers from a shared atomic counter, while a mutex guards the finished count and the first
 * error. The calling thread runs bands too, then waits for the rest.
 */
#include "bands.h"

#include <thread>
#include <vector>

namespace planefx::host {

BandRows band_rows(int height, int count, int i) {
    const std::int64_t h = height;  // h * (i + 1) may pass the range of int
    // Each end is the next band's start by the same formula: height 10 in 3 bands gives 0-3, 3-6
    // and 6-10.
    return {static_cast<int>(h * i / count), static_cast<int>(h * (i + 1) / count)};
}

Bands::Bands(Runner& runner, Frame& frame, int count)
    : Bands(count, [&runner, &frame, count](int i) {
          const BandRows rows = band_rows(frame.source.height(), count, i);
          runner.process_rows(frame, rows.first, rows.end - rows.first);
      }) {}

void Bands::work() {
    for (int i; (i = next_.fetch_add(1)) < count_;) {
        std::exception_ptr error;
        try {
            band_(i);
        } catch (...) {
            // Kept so that the failed band still counts as finished below; otherwise wait() would
            // block for ever.
            error = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        if (error && !error_) error_ = error;
        if (++finished_ == count_) all_done_.notify_all();
    }
}

void Bands::wait() {
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [&] { return finished_ == count_; });
    if (error_) std::rethrow_exception(error_);
}

void process_in_bands(Runner& runner, Frame& frame, int count) {
    if (count <= 1) {
        runner.process(frame);
        return;
    }
    if (!runner.start_bands(frame)) return;
    Bands bands(runner, frame, count);
    // Joined however this returns (std::jthread would do it, but not every
    // standard library the effect layer is built with has it).
    std::vector<std::thread> helpers;
    // Declared after bands, so the helpers are joined before bands is destroyed, even when wait()
    // throws.
    struct Join {
        std::vector<std::thread>& threads;
        ~Join() {
            for (std::thread& t : threads) t.join();
        }
    } join{helpers};
    for (int i = 1; i < count; ++i) helpers.emplace_back([&bands] { bands.work(); });
    bands.work();
    bands.wait();
    // Not reached when a band failed, since wait() rethrows.
    runner.finish_bands(frame);
}

}  // namespace planefx::host
