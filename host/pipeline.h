// The parts a run of fxhost is made of: a pool of worker threads, the queue
// of frames between decoding and encoding, the threads of the stages and
// the bands of rows one frame may be split into. None of them knows files
// or options; run.cpp puts them together.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "effects/bands.h"
#include "effects/effect.h"
#include "media/reader.h"
#include "media/writer.h"

namespace planefx::host {

// Threads that take tasks in the order they were queued; more are started
// as the run learns what it can afford.
class WorkerPool {
public:
    explicit WorkerPool(int threads) { grow(threads); }
    // Stops (see close) and joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts threads until there are `threads`.
    void grow(int threads);
    int size() const { return size_; }
    std::future<void> submit(std::packaged_task<void()> task);
    // A task nobody waits for.
    void post(std::function<void()> task) { submit(std::packaged_task<void()>(std::move(task))); }
    // No task starts from now on: the tasks running finish, those still
    // queued are dropped (their futures report a broken promise), as the
    // run is over.
    void close();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> queue_;
    std::vector<std::thread> threads_;
    std::atomic<int> size_{0};
    bool stop_ = false;
};

// A frame with its buffers on both sides of the effect: as decoded, and in
// the encoder's pixel format. Converting them is part of a frame's job, so
// it runs on the pool too.
struct Slot {
    Frame frame;
    media::DecodedFrame decoded;
    media::EncoderFrame encoded;
    // Bytes the decoded frame and the frame's own side pictures (those of
    // side videos) took as read; the decoded frame lets go of them once
    // converted.
    std::size_t read_bytes = 0;
    bool recycled = false;  // has been through the encoder once
    // The most the frame holds on its way, once it has been encoded.
    std::size_t bytes() const {
        return read_bytes + frame.source.bytes() + frame.destination.bytes() + encoded.bytes();
    }
};

// Runs band(0) .. band(count - 1) on this thread and, when more than one,
// on the pool's as well; returns once all are done, with the first error.
void run_bands(WorkerPool& pool, int count, std::function<void(int)> band);

// The effect on a frame, in `bands` bands on this thread and the pool's when
// more than one (between Runner::start_bands and Runner::finish_bands).
void process_in_bands(WorkerPool& pool, Runner& runner, Frame& frame, int bands);

// A frame's work on the pool for an effect without state: the conversion
// from the decoded format in `slices` bands, the effect in `bands` bands
// (on this thread alone when one), and the conversion for the encoder.
void process_frame(WorkerPool& pool, Runner& runner, const media::Writer& writer, Slot& slot, int bands, int slices);
// The conversion from the decoded format alone, in `slices` bands.
void convert_decoded(WorkerPool& pool, Slot& slot, int slices);

// A frame handed from the decoding thread to a later stage, with the
// promise of its processing.
struct Job {
    std::unique_ptr<Slot> slot;
    std::future<void> done;
};

// Where a frame waits after decoding: for the thread of an effect that
// keeps state from frame to frame, then for the encoder.
enum class Stage { Effect, Encoder };

// The frames between decoding and encoding, in input order, at most
// `capacity` at a time; their planes are reused. A frame beyond the first
// is made only while `room` says the memory it takes is there: what a
// codec grows by later in the run (a lookahead filling up) is not
// foreseen when the capacity is set.
class FrameQueue {
public:
    // room(n): whether the memory for n more frames is there.
    FrameQueue(std::size_t capacity, std::function<bool(std::size_t)> room)
        : capacity_(capacity), room_(std::move(room)) {}

    // A frame to decode into; waits while all frames are in flight. Null
    // once the queue has been aborted.
    std::unique_ptr<Slot> spare();
    // Lets more frames be in flight.
    void widen(std::size_t capacity);
    // Takes the job for the stage unless the queue has been aborted.
    bool push(Stage stage, Job& job);
    // The stage's oldest job; none once the stage is closed and empty, or
    // the queue aborted.
    std::optional<Job> pop(Stage stage);
    // A frame back from the encoder, to decode into again.
    void recycle(std::unique_ptr<Slot> f);
    // No more jobs will come for the stage.
    void close(Stage stage);
    // Stop now: jobs still queued are dropped, and whoever waits is woken.
    void abort();

private:
    static std::size_t index(Stage s) { return static_cast<std::size_t>(s); }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_[2];
    std::vector<std::unique_ptr<Slot>> spare_;
    std::size_t capacity_, made_ = 0, fresh_ = 0;
    std::function<bool(std::size_t)> room_;
    bool closed_[2] = {false, false}, aborted_ = false;
};

// A thread of its own for a stage (the encoder, an effect that keeps
// state); when a run fails elsewhere, it is stopped and joined before the
// pool and the queue go away.
class StageThread {
public:
    template <class F>
    StageThread(FrameQueue& q, F&& body) : queue_(q), thread_(std::forward<F>(body)) {}
    ~StageThread() {
        if (thread_.joinable()) {
            queue_.abort();
            thread_.join();
        }
    }
    StageThread(const StageThread&) = delete;
    StageThread& operator=(const StageThread&) = delete;
    void join() { thread_.join(); }

private:
    FrameQueue& queue_;
    std::thread thread_;
};

// What a worker thread takes besides the frames it works on: the pages of
// its stack it touches and its arena of the allocator's, which grows a
// little with the frames it has worked on (some 600 KiB each measured with
// 64 threads on 200 frames of 1080p, with room to spare).
inline constexpr std::uint64_t kThreadBytes = 1024 * 1024;

// How many frames may be in flight, how many are processed at once and on
// how many threads: two more in flight than are processed (one being
// decoded, one encoded), one thread for each frame processed and, for an
// effect that runs in bands, more for the bands, up to -j, as far as the
// budget allows, and at least one of each. `fixed` is what the run took,
// beyond the program, with its first frame done on `started` threads: the
// decoders' and the encoder's own buffers and threads, that frame's planes.
struct InFlight {
    std::size_t frames;
    int jobs;
    int threads;
};
InFlight in_flight(int jobs, bool banded, std::uint64_t fixed, int started, std::size_t frame_bytes,
                   std::uint64_t budget);

}  // namespace planefx::host
