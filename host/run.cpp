#include "run.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "exit_status.h"
#include "media/errors.h"
#include "media/log.h"
#include "media/names.h"
#include "media/reader.h"
#include "media/stop.h"
#include "memory_budget.h"
#include "effects/module.h"
#include "pipeline.h"
#include "progress.h"

namespace planefx::host {

namespace {

// A file both names stand for, compared as the system knows files (device
// and inode), so that other spellings, links, every file of a pattern and
// redirected standard streams are seen through; devices such as /dev/null
// are shared harmlessly. The names that led to it, for the message.
std::optional<std::pair<media::FileId, media::FileId>> shared_file(const std::string& input, const std::string& out) {
    const std::vector<media::FileId> outputs = media::files_named(out, true);
    for (const media::FileId& i : media::files_named(input, false))
        for (const media::FileId& o : outputs)
            if (!i.is_device && i.same_file_as(o)) return std::pair{i, o};
    return std::nullopt;
}

// A picture or video read alongside the input: a still serves every frame;
// a video gives one frame per input frame and then keeps its last one. It
// reads a frame ahead, so a still is known as one from the first frame on.
struct SideInput {
    std::unique_ptr<media::Reader> reader;
    std::shared_ptr<const Picture> current, next;
    bool started = false;

    void advance() {
        if (!started) {
            started = true;
            next = read();
        }
        if (next) current = std::exchange(next, read());
    }
    // Each frame has a picture of its own: a video still going on.
    bool moving() const { return next != nullptr; }

    // As if advance() had run for each frame before `first`: the frames
    // before the last keyframe at or before it are left undecoded, those
    // after it decoded only; the last one kept where the video ends first.
    void start_at(std::int64_t first) {
        if (first <= 0) return;
        media::DecodedFrame frames[2];
        bool read[2] = {false, false};
        std::int64_t index = reader->skip_before(first);
        int last = 0;
        for (; index <= first; ++index) {
            last = static_cast<int>(index & 1);
            read[last] = reader->read(frames[last]);
            if (!read[last]) break;
        }
        started = true;
        const auto picture = [](media::DecodedFrame& f) {
            auto p = std::make_shared<Picture>();
            f.to_picture(*p);
            return p;
        };
        const int before = last ^ 1;
        if (read[last]) {
            next = picture(frames[last]);  // frame `first`
        } else {
            next = nullptr;
            if (read[before]) current = picture(frames[before]);
        }
    }

private:
    std::shared_ptr<Picture> read() {
        auto p = std::make_shared<Picture>();
        return reader->read(*p) ? p : nullptr;
    }
};

// The frames a run writes, as far as the input's count is known.
std::optional<std::int64_t> frames_to_write(std::optional<std::int64_t> count, const RunOptions& options) {
    if (!count) return count;
    const std::int64_t end = options.end_frame ? std::min(*count, *options.end_frame) : *count;
    return std::max<std::int64_t>(0, end - options.first_frame);
}

int default_jobs() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

[[noreturn]] void refuse_shared(const std::string& out, const std::string& what, const std::string& which) {
    throw UsageError("the output " + media::display_name(out, true) + " is also " + what + which +
                     "; fxhost does not overwrite its inputs\nWrite the result to another file.");
}

// Every input of the run, with the option that names it; an input the
// effect requires and the command line left out is refused.
std::vector<std::pair<std::string, std::string>> inputs_of(const Effect& effect, const std::vector<Value>& values,
                                                           const RunOptions& options) {
    std::vector<std::pair<std::string, std::string>> inputs = {{"input", options.input}};
    for (std::size_t i = 0; i < effect.params.size(); ++i) {
        const Param& p = effect.params[i];
        if (p.kind == Kind::File && values[i].given) inputs.emplace_back("--" + std::string(p.name), values[i].text);
        if (p.kind == Kind::File && p.required && !values[i].given)
            throw UsageError(std::string(effect.name) + " needs --" + p.name + " FILE\n--" + p.name + ": " + p.help);
    }
    return inputs;
}

// Refuses an output that is one of the inputs, and two inputs read from
// standard input, before anything is opened.
void refuse_inputs_as_output(const std::vector<std::pair<std::string, std::string>>& inputs, const std::string& out) {
    int stdin_users = 0;
    for (const auto& [what, path] : inputs) {
        if (const auto shared = shared_file(path, out)) {
            // Names that stand for more than themselves say which file.
            const auto& [i, o] = *shared;
            const auto plain = [](const std::string& n) { return !media::is_pipe(n) && !media::is_pattern(n); };
            refuse_shared(out, "the " + what,
                          plain(path) && plain(out) ? ""
                          : i.name == o.name        ? " (" + o.name + ")"
                                                    : " (" + o.name + " is " + i.name + ")");
        }
        stdin_users += media::is_pipe(path);
    }
    if (stdin_users > 1) throw UsageError("only one input can be read from standard input ('-')");
}

// Refuses a file of the run's own (formulatint's --engine-state FILE) that
// is the output, which it would replace once the output is complete.
void refuse_run_file_as_output(const Effect& effect, const std::vector<Value>& values, const std::string& out) {
    if (media::is_pipe(out) || media::is_pattern(out)) return;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path output = fs::weakly_canonical(out, error);
    for (std::size_t i = 0; i < effect.params.size(); ++i) {
        const Param& p = effect.params[i];
        if (!p.value_label || !values[i].given) continue;
        std::error_code e;
        if (!error && fs::weakly_canonical(values[i].text, e) == output && !e)
            throw UsageError("--" + std::string(p.name) + " " + media::display_name(values[i].text) +
                             " is also the output, which it would replace\nGive it a file of its own.");
    }
}

// The readers of a run: the input, and a reader for each File parameter
// given (in table order; none for the others).
struct Sources {
    std::unique_ptr<media::Reader> input;
    std::vector<SideInput> sides;
};

Sources open_sources(const Effect& effect, const std::vector<Value>& values, const RunOptions& options) {
    const std::string& out = options.output.path;
    media::ReadOptions reading;
    reading.keep_going_past_damage = options.keep_going_past_damage;
    reading.advice += ", or give --keep-going-past-damage to process it as FFmpeg decodes it.";
    reading.allow_gaps = options.allow_gaps;
    reading.gap_advice = "Give --allow-gaps to read the files there are as consecutive frames, or fill the gap.";
    reading.read_lists = options.allow_lists;
    reading.lists_advice = "Give --allow-lists to read it; each file it names is then checked as an input is.";
    // A file an input names (a list's) is checked as the inputs were.
    auto outputs = std::make_shared<const std::vector<media::FileId>>(media::files_named(out, true));
    const auto read_options = [&](const std::string& what, const std::string& path) {
        media::ReadOptions r = reading;
        r.check_listed = [outputs, out, what, path](const media::FileId& file) {
            for (const media::FileId& o : *outputs)
                if (!file.is_device && file.same_file_as(o))
                    refuse_shared(out, "a file that the " + what + " " + media::display_name(path) + " names",
                                  " (" + file.name + ")");
        };
        return r;
    };
    Sources s;
    s.input = std::make_unique<media::Reader>(options.input, media::Layout::Rgb, read_options("input", options.input));
    s.sides.resize(effect.params.size());
    for (std::size_t i = 0; i < effect.params.size(); ++i) {
        const Param& p = effect.params[i];
        if (p.kind == Kind::File && values[i].given)
            s.sides[i].reader =
                std::make_unique<media::Reader>(values[i].text, p.grey ? media::Layout::Grey : media::Layout::Rgb,
                                                read_options("--" + std::string(p.name), values[i].text));
    }
    return s;
}

// One run in progress, its stages overlapping: this thread decodes; the
// pool converts each frame from the decoded format, runs the effect and
// converts the frame for the encoder, several frames at once, and a frame
// of a banded effect in bands on the threads the frames leave idle; an
// effect that keeps state runs on a thread of its own, frame after frame,
// between the two conversions, until its frames no longer depend on one
// another (then they go to the pool as well); the encoder thread writes
// the frames in input order.
//
// The first frame is alone in flight, on one thread (or in bands on as
// many as the budget leaves room for): what the run holds once it is
// written (the decoders' and the encoder's own buffers and threads among
// it) tells how many may follow it at once, and on how many threads.
class Pipeline {
public:
    Pipeline(const Effect& effect, Runner& runner, Sources& sources, media::Writer& writer, const RunOptions& options,
             const MemoryBudget& budget, std::uint64_t resident_at_start)
        : effect_(effect),
          runner_(runner),
          sources_(sources),
          writer_(writer),
          options_(options),
          budget_(budget),
          resident_at_start_(resident_at_start),
          jobs_(options.jobs > 0 ? options.jobs : default_jobs()),
          // An effect that keeps state processes one frame at a time: a
          // few more in flight let the conversions on either side overlap
          // it. Once its frames no longer depend on one another, as many
          // as for any effect.
          wanted_(effect.in_order ? std::min(jobs_, 4) : jobs_),
          banded_(effect.banded && runner.in_bands()),
          frame_count_(frames_to_write(sources.input->frame_count(), options)),
          queue_(1, [this](std::size_t frames) { return held() + frames * frame_bytes_ <= budget_.bytes; }),
          progress_(!options.quiet, frame_count_) {}

    // Runs every frame through; the output is complete when it returns.
    void run() {
        StageThread encoder(queue_, [this] { encode(); });
        std::optional<StageThread> in_order;
        if (effect_.in_order) in_order.emplace(queue_, [this] { keep_order(); });
        decode();
        if (in_order) in_order->join();
        encoder.join();
        if (effect_error_) std::rethrow_exception(effect_error_);
        if (encoder_error_) std::rethrow_exception(encoder_error_);
        if (media::stop_requested()) throw Interrupted();
        writer_.finish();
        progress_.finish(written_);
    }

private:
    // What the run holds now beyond what the program held before it.
    std::uint64_t held() const {
        const std::uint64_t now = resident_bytes();
        return now > resident_at_start_ ? now - resident_at_start_ : 0;
    }

    // Lets `want` frames be processed at once, on the encoder thread once
    // a frame has been written: after the first frame, and again when an
    // effect that keeps state wants more; a lowered -j is told once.
    void admit(const Slot& first, int want) {
        if (want <= admitted_) return;
        if (admitted_ == 0) {
            fixed_ = held();
            started_ = pool_.size();
            frame_bytes_ = first.bytes();
        }
        admitted_ = want;
        const InFlight f = in_flight(want, banded_, fixed_, started_, first.bytes(), budget_.bytes);
        if (f.jobs < want && f.jobs != lowered_to_ && (!frame_count_ || *frame_count_ > f.jobs)) {
            lowered_to_ = f.jobs;
            progress_.warn("-j " + std::to_string(jobs_) + (options_.jobs > 0 ? "" : " (one per core)") +
                           " lowered to " + std::to_string(f.jobs) + ": each frame in flight takes " +
                           mebibytes(first.bytes()) + ", the decoder, the encoder and the first frame " +
                           mebibytes(fixed_) + ", and the run may take " + mebibytes(budget_.bytes) + " (" +
                           budget_.origin + ")");
        }
        pool_.grow(f.threads);
        at_once_ = f.jobs;
        queue_.widen(f.frames);
    }

    // The encoder thread: the frames in input order, as each is done.
    void encode() {
        try {
            while (std::optional<Job> job = queue_.pop(Stage::Encoder)) {
                job->done.get();
                writer_.write(job->slot->encoded, job->slot->frame.pts, job->slot->frame.duration);
                admit(*job->slot, wanted_);
                progress_.update(++written_);
                queue_.recycle(std::move(job->slot));
            }
        } catch (...) {
            encoder_error_ = std::current_exception();
            queue_.abort();
        }
    }

    // The thread of an effect that keeps state: its frames one after
    // another, until they no longer depend on one another; from then on on
    // the pool.
    void keep_order() {
        Runner* r = &runner_;
        const media::Writer* w = &writer_;
        try {
            bool independent = false;
            while (std::optional<Job> job = queue_.pop(Stage::Effect)) {
                Slot* s = job->slot.get();
                if (independent) {
                    // The frame's conversion was queued before this task, so
                    // it runs or has run by the time this task waits for it.
                    job->done =
                        pool_.submit(std::packaged_task<void()>([s, r, w, converted = std::move(job->done)]() mutable {
                            converted.get();
                            r->process(s->frame);
                            w->convert(s->frame.result(), s->encoded);
                        }));
                } else {
                    job->done.get();
                    // A banded effect's frame in bands on the pool's threads,
                    // which only the conversions share with it.
                    const int bands = banded_ ? std::clamp(pool_.size(), 1, std::max(1, s->frame.source.height())) : 1;
                    process_in_bands(pool_, *r, s->frame, bands);
                    independent = r->frames_independent(s->frame);
                    if (independent) wanted_ = jobs_;  // admitted once the frame is converted
                    job->done =
                        pool_.submit(std::packaged_task<void()>([s, w] { w->convert(s->frame.result(), s->encoded); }));
                }
                if (!queue_.push(Stage::Encoder, *job)) {
                    job->done.wait();  // its task still uses the slot
                    break;
                }
            }
            queue_.close(Stage::Encoder);
        } catch (...) {
            effect_error_ = std::current_exception();
            queue_.abort();
        }
    }

    // This thread: decodes each frame into a spare slot with its side
    // pictures, and hands it on with its processing queued on the pool;
    // frames before --frames' first are left undecoded up to the last
    // keyframe before it, and decoded only from there on, to keep the
    // count and the side inputs in step.
    void decode() {
        const Stage after_decoding = effect_.in_order ? Stage::Effect : Stage::Encoder;
        for (std::int64_t index = sources_.input->skip_before(options_.first_frame);; ++index) {
            if (media::stop_requested()) throw Interrupted();
            if (options_.end_frame && index >= *options_.end_frame) break;
            if (index < options_.first_frame) {
                if (!sources_.input->read(skipped_)) throw starts_past_the_end(index);
                continue;
            }
            if (index == options_.first_frame)
                for (SideInput& side : sources_.sides)
                    if (side.reader) side.start_at(index);
            std::unique_ptr<Slot> slot = queue_.spare();
            if (!slot) break;  // a later stage has stopped
            if (!read_frame(*slot, index)) {
                if (index > 0 && index == options_.first_frame) throw starts_past_the_end(index);
                break;
            }
            Job job{std::move(slot), {}};
            job.done = queue_work(*job.slot);
            if (!queue_.push(after_decoding, job)) {
                job.done.wait();  // its task still uses the slot
                break;
            }
        }
        queue_.close(after_decoding);
    }

    UsageError starts_past_the_end(std::int64_t frames) const {
        return UsageError(
            "--frames '" + options_.frames_given + "' starts past the end of the input " +
            media::display_name(options_.input) + ", which has " + std::to_string(frames) +
            (frames == 1 ? " frame (index 0)" : " frames (index 0 to " + std::to_string(frames - 1) + ")") +
            "\nGive a FIRST below " + std::to_string(frames) + ".");
    }

    // The next frame of the input into the slot, with the frame's side
    // pictures, prepared; false at the input's end.
    bool read_frame(Slot& slot, std::int64_t index) {
        media::Reader& reader = *sources_.input;
        if (!reader.read(slot.decoded)) return false;
        writer_.start(slot.decoded.width(), slot.decoded.height(),
                      media::display_name(options_.input) + " at " + reader.frame());
        Frame& frame = slot.frame;
        frame.index = index;
        frame.first_index = options_.first_frame;
        frame.pts = reader.pts();
        frame.duration = reader.duration();
        frame.result_in_destination = false;
        slot.decoded.allocate(frame.source);
        slot.read_bytes = slot.decoded.bytes();
        frame.inputs.assign(effect_.params.size(), nullptr);
        for (std::size_t i = 0; i < sources_.sides.size(); ++i) {
            SideInput& side = sources_.sides[i];
            if (!side.reader) continue;
            side.advance();
            frame.inputs[i] = side.current;
            if (side.moving()) slot.read_bytes += frame.inputs[i]->bytes();
        }
        runner_.prepare(frame);
        if (index == options_.first_frame) {
            // Its bands (of the conversion, and of a banded effect) on the
            // threads the budget would give the run, told from what it holds
            // now and the frame's planes (those for the encoder, still to
            // come, about the size of its source).
            const std::size_t estimate = slot.read_bytes + 2 * frame.source.bytes() + frame.destination.bytes();
            const InFlight f = in_flight(jobs_, true, held() + frame.source.bytes(), 1, estimate, budget_.bytes);
            pool_.grow(f.threads);
        }
        return true;
    }

    // The frame's work on the pool: all of it for an effect without state,
    // the conversion from the decoded format for one that keeps state
    // (its thread runs the effect).
    std::future<void> queue_work(Slot& slot) {
        Slot* s = &slot;
        WorkerPool* p = &pool_;
        // The threads the frames in flight leave idle take bands of the
        // conversion, and of the effect where it runs in bands.
        const int slices = std::clamp(pool_.size() / at_once_, 1, slot.frame.source.height());
        if (effect_.in_order)
            return pool_.submit(std::packaged_task<void()>([p, s, slices] { convert_decoded(*p, *s, slices); }));
        const int bands = banded_ ? slices : 1;
        Runner* r = &runner_;
        const media::Writer* w = &writer_;
        return pool_.submit(
            std::packaged_task<void()>([p, r, w, s, bands, slices] { process_frame(*p, *r, *w, *s, bands, slices); }));
    }

    const Effect& effect_;
    Runner& runner_;
    Sources& sources_;
    media::Writer& writer_;
    const RunOptions& options_;
    const MemoryBudget& budget_;
    const std::uint64_t resident_at_start_;  // what the program held before the run
    const int jobs_;
    std::atomic<int> wanted_;
    const bool banded_;  // frames may run in bands
    const std::optional<std::int64_t> frame_count_;
    // Frames processed at once; one until the first frame is done.
    std::atomic<int> at_once_{1};
    std::atomic<std::size_t> frame_bytes_{0};
    // The queue outlives the pool: the pool's tasks use its slots.
    FrameQueue queue_;
    WorkerPool pool_{1};
    Progress progress_;
    // The encoder thread's: what has been admitted and told.
    int admitted_ = 0, lowered_to_ = 0, started_ = 0;
    std::uint64_t fixed_ = 0;
    std::int64_t written_ = 0;
    std::exception_ptr encoder_error_, effect_error_;
    media::DecodedFrame skipped_;  // a frame before --frames' first
};

}  // namespace

void parse_frames(const std::string& text, RunOptions& options) {
    const auto refuse = [&](const std::string& why) {
        throw UsageError("--frames '" + text + "': " + why +
                         "\nGive FIRST:END, the frames by index (from 0) FIRST to END - 1, e.g. --frames 100:200 "
                         "for the hundred frames from index 100.");
    };
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) refuse("there is no ':' between FIRST and END");
    // A whole number of digits alone, or nothing.
    const auto number = [&](std::string_view digits, const char* what) -> std::optional<std::int64_t> {
        if (digits.empty()) return std::nullopt;
        std::int64_t n = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits[0] == '-' || digits[0] == '+' || error != std::errc{} || end != digits.data() + digits.size())
            refuse(std::string(what) + " is not a frame index (a whole number from 0)");
        return n;
    };
    const std::string_view all = text;
    const std::optional<std::int64_t> first = number(all.substr(0, colon), "FIRST");
    const std::optional<std::int64_t> end = number(all.substr(colon + 1), "END");
    options.first_frame = first.value_or(0);
    options.end_frame = end;
    if (end && *end <= options.first_frame) refuse("END must be greater than FIRST, or no frame is left");
    options.frames_given = text;
}

void run_effect(const Effect& effect, const std::vector<Value>& values, const RunOptions& options) {
    // A stop the run cannot see (FFmpeg's demuxers loop for ever on some
    // damaged files) still ends it, its temporary files removed.
    media::StopOnSignals signals("fxhost: interrupted; no output written (the input's demuxer did not return)",
                                 kExitInterrupted);
    media::set_verbose(options.verbose);
    refuse_inputs_as_output(inputs_of(effect, values, options), options.output.path);
    refuse_run_file_as_output(effect, values, options.output.path);

    const MemoryBudget budget = memory_budget();
    return_freed_memory();
    Module module(find_module_dir(options.modules), effect.name);
    std::unique_ptr<Runner> runner = effect.make(module, values);
    // The budget is for what the run adds to what the program holds now.
    const std::uint64_t resident_at_start = resident_bytes();

    Sources sources = open_sources(effect, values, options);
    media::Writer writer(options.output, sources.input->time_base(), sources.input->frame_rate());
    Pipeline(effect, *runner, sources, writer, options, budget, resident_at_start).run();
    runner->finish();
}

}  // namespace planefx::host
