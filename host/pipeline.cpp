#include "pipeline.h"

#include <algorithm>

namespace planefx::host {

WorkerPool::~WorkerPool() {
    close();
    for (std::thread& t : threads_) t.join();
}

void WorkerPool::grow(int threads) {
    std::lock_guard lock(mutex_);
    while (static_cast<int>(threads_.size()) < threads) threads_.emplace_back([this] { work(); });
    size_ = static_cast<int>(threads_.size());
}

std::future<void> WorkerPool::submit(std::packaged_task<void()> task) {
    std::future<void> f = task.get_future();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return f;
}

void WorkerPool::close() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void WorkerPool::work() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;  // queued tasks are dropped: the run is over
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

void run_bands(WorkerPool& pool, int count, std::function<void(int)> band) {
    if (count <= 1) {
        band(0);
        return;
    }
    // Shared with the helpers, which may run after the work is done.
    auto b = std::make_shared<Bands>(count, std::move(band));
    for (int i = 1; i < count; ++i) pool.post([b] { b->work(); });
    b->work();
    b->wait();
}

void process_in_bands(WorkerPool& pool, Runner& runner, Frame& frame, int bands) {
    if (bands <= 1) {
        runner.process(frame);
        return;
    }
    if (!runner.start_bands(frame)) return;
    run_bands(pool, bands, [&runner, &frame, bands](int i) {
        const BandRows rows = band_rows(frame.source.height(), bands, i);
        runner.process_rows(frame, rows.first, rows.end - rows.first);
    });
    runner.finish_bands(frame);
}

void convert_decoded(WorkerPool& pool, Slot& slot, int slices) {
    media::DecodedFrame& decoded = slot.decoded;
    const int cut = decoded.begin_bands(slot.frame.source, slices);
    run_bands(pool, cut, [&decoded](int i) { decoded.convert_band(i); });
    decoded.end_bands(slot.frame.source);
}

void process_frame(WorkerPool& pool, Runner& runner, const media::Writer& writer, Slot& slot, int bands, int slices) {
    convert_decoded(pool, slot, slices);
    process_in_bands(pool, runner, slot.frame, bands);
    writer.convert(slot.frame.result(), slot.encoded);
}

std::unique_ptr<Slot> FrameQueue::spare() {
    std::unique_lock lock(mutex_);
    // Frames made that have not come back yet may not hold all their
    // memory yet: they count as still to come.
    changed_.wait(
        lock, [&] { return aborted_ || !spare_.empty() || (made_ < capacity_ && (made_ == 0 || room_(fresh_ + 1))); });
    if (aborted_) return nullptr;
    if (spare_.empty()) {
        ++made_;
        ++fresh_;
        return std::make_unique<Slot>();
    }
    std::unique_ptr<Slot> f = std::move(spare_.back());
    spare_.pop_back();
    return f;
}

void FrameQueue::widen(std::size_t capacity) {
    std::lock_guard lock(mutex_);
    capacity_ = std::max(capacity_, capacity);
    changed_.notify_all();
}

bool FrameQueue::push(Stage stage, Job& job) {
    std::lock_guard lock(mutex_);
    if (aborted_) return false;
    jobs_[index(stage)].push_back(std::move(job));
    changed_.notify_all();
    return true;
}

std::optional<Job> FrameQueue::pop(Stage stage) {
    std::deque<Job>& jobs = jobs_[index(stage)];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || closed_[index(stage)] || !jobs.empty(); });
    if (aborted_ || jobs.empty()) return std::nullopt;
    Job j = std::move(jobs.front());
    jobs.pop_front();
    return j;
}

void FrameQueue::recycle(std::unique_ptr<Slot> f) {
    std::lock_guard lock(mutex_);
    if (!f->recycled) {
        f->recycled = true;
        --fresh_;
    }
    spare_.push_back(std::move(f));
    changed_.notify_all();
}

void FrameQueue::close(Stage stage) {
    std::lock_guard lock(mutex_);
    closed_[index(stage)] = true;
    changed_.notify_all();
}

void FrameQueue::abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
}

InFlight in_flight(int jobs, bool banded, std::uint64_t fixed, int started, std::size_t frame_bytes,
                   std::uint64_t budget) {
    const std::uint64_t frame = std::max<std::size_t>(1, frame_bytes);
    const std::uint64_t room = budget > fixed ? budget - fixed : 0;
    // n at once: n + 1 frames more than the first, threads beyond those
    // already started.
    auto cost = [&](std::uint64_t n, std::uint64_t threads) {
        const std::uint64_t more = threads > static_cast<std::uint64_t>(started) ? threads - started : 0;
        return (n + 1) * frame + more * kThreadBytes;
    };
    if (cost(1, 1) > room) {
        // Not even three frames: one at a time, with one or two in flight.
        return {static_cast<std::size_t>(1 + std::min<std::uint64_t>(2, room / frame)), 1, std::max(1, started)};
    }
    int n = jobs;
    while (n > 1 && cost(n, n) > room) --n;
    int threads = std::max(n, started);
    if (banded) {
        const std::uint64_t left = (room - cost(n, threads)) / kThreadBytes;
        threads = static_cast<int>(std::min<std::uint64_t>(jobs, threads + left));
    }
    return {static_cast<std::size_t>(n) + 2, n, std::max(threads, started)};
}

}  // namespace planefx::host
