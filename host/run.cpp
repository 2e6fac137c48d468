#include "run.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "media/errors.h"
#include "media/log.h"
#include "media/names.h"
#include "media/reader.h"
#include "media/stop.h"
#include "module.h"
#include "progress.h"

namespace planefx::host {

namespace {

// A fixed set of threads that take tasks in the order they were queued.
class WorkerPool {
public:
    explicit WorkerPool(int threads) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    std::future<void> submit(std::packaged_task<void()> task) {
        std::future<void> f = task.get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
        return f;
    }

private:
    void work() {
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
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> queue_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

// A frame with its buffers on both sides of the effect: as decoded, and in
// the encoder's pixel format. Converting them is part of a frame's job, so
// it runs on the pool too.
struct Slot {
    Frame frame;
    media::DecodedFrame decoded;
    media::EncoderFrame encoded;
};

// A frame handed from the decoding thread to the encoder thread, with the
// promise of its processing.
struct Job {
    std::unique_ptr<Slot> slot;
    std::future<void> done;
};

// The frames between decoding and encoding, in input order, at most
// `capacity` at a time; their planes are reused.
class FrameQueue {
public:
    explicit FrameQueue(std::size_t capacity) : capacity_(capacity) {}

    // A frame to decode into; waits while all frames are in flight. Null
    // once the queue has been aborted.
    std::unique_ptr<Slot> spare() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return aborted_ || !spare_.empty() || made_ < capacity_; });
        if (aborted_) return nullptr;
        if (spare_.empty()) {
            ++made_;
            return std::make_unique<Slot>();
        }
        std::unique_ptr<Slot> f = std::move(spare_.back());
        spare_.pop_back();
        return f;
    }
    // Takes the job unless the queue has been aborted.
    bool push(Job& job) {
        std::lock_guard lock(mutex_);
        if (aborted_) return false;
        jobs_.push_back(std::move(job));
        changed_.notify_all();
        return true;
    }
    // The oldest job; none once the queue is closed and empty, or aborted.
    std::optional<Job> pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return aborted_ || closed_ || !jobs_.empty(); });
        if (aborted_ || jobs_.empty()) return std::nullopt;
        Job j = std::move(jobs_.front());
        jobs_.pop_front();
        return j;
    }
    void recycle(std::unique_ptr<Slot> f) {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(f));
        changed_.notify_all();
    }
    // No more jobs will come.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // Stop now: jobs still queued are dropped.
    void abort() {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::vector<std::unique_ptr<Slot>> spare_;
    std::size_t capacity_, made_ = 0;
    bool closed_ = false, aborted_ = false;
};

// The encoder's thread; when a run fails elsewhere, it is stopped and
// joined before the pool and the queue go away.
class EncoderThread {
public:
    template <class F>
    EncoderThread(FrameQueue& q, F&& body) : queue_(q), thread_(std::forward<F>(body)) {}
    ~EncoderThread() {
        if (thread_.joinable()) {
            queue_.abort();
            thread_.join();
        }
    }
    void join() { thread_.join(); }

private:
    FrameQueue& queue_;
    std::thread thread_;
};

extern "C" void on_signal(int) { media::request_stop(true); }

// Catches SIGINT, SIGTERM and SIGHUP (a closed terminal) for the length of
// a run, so the run can stop between frames, or while it waits on a pipe,
// and remove its temporary output. A file grown past the size limit
// (SIGXFSZ) fails to write, as a full disk does, instead of ending the
// process with its temporary files in place.
class SignalGuard {
public:
    SignalGuard() {
        media::request_stop(false);
        struct sigaction stop {};
        stop.sa_handler = on_signal;
        sigemptyset(&stop.sa_mask);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], kSignals[i] == SIGXFSZ ? &ignore : &stop, &old_[i]);
    }
    ~SignalGuard() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    }

private:
    static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
    std::array<struct sigaction, kSignals.size()> old_{};
};

// A file both names stand for, compared as the system knows files (device
// and inode), so that other spellings, links, every file of a pattern and
// redirected standard streams are seen through; devices such as /dev/null
// are shared harmlessly. The names that led to it, for the message.
std::optional<std::pair<media::FileId, media::FileId>> shared_file(const std::string& input, const std::string& out) {
    const std::vector<media::FileId> outputs = media::files_named(out, true);
    for (const media::FileId& i : media::files_named(input, false))
        for (const media::FileId& o : outputs)
            if (!i.is_device && i.device == o.device && i.inode == o.inode) return std::pair{i, o};
    return std::nullopt;
}

// A picture or video read alongside the input: a still serves every frame;
// a video gives one frame per input frame and then keeps its last one.
struct SideInput {
    std::unique_ptr<media::Reader> reader;
    std::shared_ptr<const Picture> current;
    bool ended = false;

    void advance() {
        if (ended) return;
        auto next = std::make_shared<Picture>();
        if (reader->read(*next)) current = std::move(next);
        else ended = true;
    }
};

int default_jobs() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

}  // namespace

RunStats run_effect(const Effect& effect, const std::vector<Value>& values, const RunOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    const std::string& out = options.output.path;
    SignalGuard signals;
    media::set_verbose(options.verbose);

    // Every input, with the option that names it.
    std::vector<std::pair<std::string, std::string>> inputs = {{"input", options.input}};
    for (std::size_t i = 0; i < effect.params.size(); ++i) {
        const Param& p = effect.params[i];
        if (p.kind == Kind::File && values[i].given) inputs.emplace_back("--" + std::string(p.name), values[i].text);
        if (p.kind == Kind::File && p.required && !values[i].given)
            throw UsageError(std::string(effect.name) + " needs --" + p.name + " FILE\n--" + p.name + ": " + p.help);
    }
    int stdin_users = 0;
    for (const auto& [what, path] : inputs) {
        if (const auto shared = shared_file(path, out)) {
            // Names that stand for more than themselves say which file.
            const auto& [i, o] = *shared;
            const auto plain = [](const std::string& n) { return !media::is_pipe(n) && !media::is_pattern(n); };
            const std::string which = plain(path) && plain(out) ? ""
                                      : i.name == o.name        ? " (" + o.name + ")"
                                                                : " (" + o.name + " is " + i.name + ")";
            throw UsageError("the output " + media::display_name(out, true) + " is also the " + what + which +
                             "; fxhost does not overwrite its inputs\nWrite the result to another file.");
        }
        stdin_users += media::is_pipe(path);
    }
    if (stdin_users > 1) throw UsageError("only one input can be read from standard input ('-')");

    Module module(find_module_dir(options.modules), effect.name);
    std::unique_ptr<Runner> runner = effect.make(module, values);

    media::Reader reader(options.input, media::Layout::Rgb);
    std::vector<SideInput> sides(effect.params.size());
    for (std::size_t i = 0; i < effect.params.size(); ++i) {
        const Param& p = effect.params[i];
        if (p.kind == Kind::File && values[i].given)
            sides[i].reader =
                std::make_unique<media::Reader>(values[i].text, p.grey ? media::Layout::Grey : media::Layout::Rgb);
    }
    media::Writer writer(options.output, reader.time_base(), reader.frame_rate());

    const int jobs = options.jobs > 0 ? options.jobs : default_jobs();
    const int threads = effect.in_order ? 1 : jobs;
    const std::size_t max_in_flight = static_cast<std::size_t>(threads) + 2;

    // Three stages overlap: this thread decodes, the pool runs the effect,
    // the encoder thread writes the frames in input order.
    FrameQueue queue(max_in_flight);
    WorkerPool pool(threads);
    Progress progress(!options.quiet, reader.frame_count());
    std::int64_t written = 0;
    std::exception_ptr encoder_error;
    EncoderThread encoder(queue, [&] {
        try {
            while (std::optional<Job> job = queue.pop()) {
                job->done.get();
                writer.write(job->slot->encoded, job->slot->frame.pts);
                progress.update(++written);
                queue.recycle(std::move(job->slot));
            }
        } catch (...) {
            encoder_error = std::current_exception();
            queue.abort();
        }
    });

    for (std::int64_t index = 0;; ++index) {
        if (media::stop_requested()) throw Interrupted();
        std::unique_ptr<Slot> slot = queue.spare();
        if (!slot) break;  // the encoder has stopped
        if (!reader.read(slot->decoded)) break;
        writer.start(slot->decoded.width(), slot->decoded.height());
        Frame& frame = slot->frame;
        frame.index = index;
        frame.pts = reader.pts();
        frame.result_in_destination = false;
        slot->decoded.allocate(frame.source);
        frame.inputs.assign(effect.params.size(), nullptr);
        for (std::size_t i = 0; i < sides.size(); ++i) {
            if (!sides[i].reader) continue;
            sides[i].advance();
            frame.inputs[i] = sides[i].current;
        }
        runner->prepare(frame);
        Slot* s = slot.get();
        Runner* r = runner.get();
        const media::Writer* w = &writer;
        std::future<void> done = pool.submit(std::packaged_task<void()>([r, s, w] {
            s->decoded.to_picture(s->frame.source);
            r->process(s->frame);
            w->convert(s->frame.result(), s->encoded);
        }));
        Job job{std::move(slot), std::move(done)};
        if (!queue.push(job)) {
            job.done.wait();  // its task still uses the slot
            break;
        }
    }
    queue.close();
    encoder.join();
    if (encoder_error) std::rethrow_exception(encoder_error);
    if (media::stop_requested()) throw Interrupted();
    writer.finish();
    progress.finish(written);
    return RunStats{written, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

}  // namespace planefx::host
