"""Rendering on a Dask cluster, with the bytes of one fxhost run.

    python3 -m planefx.cluster --scheduler tcp://HOST:8786 EFFECT [fxhost's options] INPUT OUTPUT

    import distributed, planefx.cluster
    client = distributed.Client("tcp://HOST:8786")
    planefx.cluster.render(client, "toneshift", "in.mkv", "out.mkv", hue=85)
    planefx.cluster.map_pictures(client, "toneshift", ["a.png", "b.png"], ["a2.png", "b2.png"], hue=85)

A clip is cut into segments at its keyframes, so that each decodes on its
own. Each segment is one run of fxhost on a worker (`fxhost EFFECT
--frames FIRST:END ...`), so a worker renders with fxhost's own media code
and frame numbering, and refuses what fxhost refuses, in its words. A
segment is written, with the output's encoding (lossless unless told
otherwise), under a hidden temporary name in the output's folder, which
every worker must see (a shared filesystem, as on any cluster); the
segments are then joined into the output by copying their packets, with
no second encode, and the output takes its name only when it is complete.

formulatint's texts that keep state from frame to frame (assignments, rnd)
run their segments one after another, each from the engine state that the
one before saved (`--engine-state FILE`); texts whose frames are
independent run their segments at once.

A worker killed in the middle of a segment (its fxhost dies with it) has
the segment run again elsewhere: a segment's files are written under
fxhost's temporary names and take their own only when complete, and the
engine state a segment starts from is never changed once written, so a run
again gives the same bytes.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

# fxhost's exit statuses: a command line that cannot work, an input or
# output that failed, a run stopped by a signal.
EXIT_USAGE = 2
EXIT_FAILURE = 1
EXIT_INTERRUPTED = 130

# Segments per worker thread. A segment is cut at a keyframe, where its
# fxhost starts decoding, so it decodes no more than its own frames; yet
# each one more costs a start of fxhost with its decoders and encoder, and
# a file more for the join to open and probe. Measured on 4 workers and a
# 1080p clip of 300 frames, that outweighs what more segments give back
# (a slow worker's work taken up by the others): one per thread rendered
# in 5.4 s, two in 6.3 s, three in 7.7 s.
SEGMENTS_PER_THREAD = 1
FEWEST_FRAMES_PER_SEGMENT = 8

# How often a segment's worker looks whether the render was stopped.
STOP_POLL_SECONDS = 0.1


class RenderError(Exception):
    """A render that failed: message is fxhost's (or the cluster's own, in
    the same form), status the exit status fxhost would give."""

    def __init__(self, message, status):
        super().__init__(message)
        self.message = message
        self.status = status


class Render:
    """What a render did: its mode ("parallel", "in sequence" or "one run"),
    its segments as (first, end) frame ranges, and for each the worker that
    completed it."""

    def __init__(self, mode, segments, workers, frames, seconds):
        self.mode = mode
        self.segments = segments
        self.workers = workers
        self.frames = frames
        self.seconds = seconds

    def __repr__(self):
        return f"Render(mode={self.mode!r}, segments={self.segments!r}, frames={self.frames})"


# --- fxhost, on the client and on the workers -------------------------------


def find_fxhost():
    """$PLANEFX_FXHOST, else fxhost on the PATH, else the fxhost of the
    installation or build tree this package belongs to."""
    given = os.environ.get("PLANEFX_FXHOST")
    if given:
        return os.path.abspath(given)
    on_path = shutil.which("fxhost")
    if on_path:
        return os.path.abspath(on_path)
    here = os.path.dirname(os.path.abspath(__file__))
    # build/python/planefx -> build/bin; PREFIX/lib/python3/dist-packages/planefx -> PREFIX/bin
    for up in (("..", "..", "bin"), ("..", "..", "..", "..", "bin")):
        candidate = os.path.normpath(os.path.join(here, *up, "fxhost"))
        if os.access(candidate, os.X_OK):
            return candidate
    raise RenderError(
        "cannot find fxhost: put it on the PATH, or name it in $PLANEFX_FXHOST", EXIT_FAILURE)


def _runnable(fxhost):
    fxhost = os.path.abspath(os.fspath(fxhost))
    if not (os.path.isfile(fxhost) and os.access(fxhost, os.X_OK)):
        raise RenderError(f"cannot run fxhost as {fxhost}: no such program here; name fxhost in $PLANEFX_FXHOST "
                          "or put it on the PATH", EXIT_FAILURE)
    return fxhost


def _die_with_parent():
    # fxhost ends when the worker that started it is killed, rather than
    # finish a segment that the scheduler has given to another worker.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _run_fxhost(args, stop_file=None, cwd=None):
    """Runs fxhost in the folder cwd (the client's, where relative names
    lead on a shared filesystem); returns (status, standard error). Stopped
    with SIGTERM (fxhost then removes its files) once stop_file exists."""
    with tempfile.TemporaryFile() as err:
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=err, cwd=cwd, preexec_fn=_die_with_parent)
        while True:
            try:
                status = process.wait(timeout=STOP_POLL_SECONDS if stop_file else None)
                break
            except subprocess.TimeoutExpired:
                if os.path.exists(stop_file):
                    process.send_signal(signal.SIGTERM)
        err.seek(0)
        message = err.read().decode("utf-8", "replace")
    # A status of a signal, as a shell gives it.
    return (128 - status if status < 0 else status), message


def _render_segment(job, index, first, end, before=None):
    """One segment on a worker: fxhost on frames [first, end) into the
    segment's file. before is what the previous segment returned, for
    segments in sequence. Returns a dict: status, message, worker."""
    try:
        from distributed import get_worker
        worker = get_worker().address
    except (ImportError, ValueError):
        worker = None
    skipped = dict(status=None, message="", worker=worker, seconds=0.0)
    if os.path.exists(job["stop"]) or (before is not None and before["status"] != 0):
        return skipped
    args = [job["fxhost"], job["effect"], "-q", *job["options"]]
    if not job["one_run"]:
        # The last segment goes to the input's end, whatever the packets
        # counted.
        last = index == len(job["segments"]) - 1
        args += ["--frames", f"{first}:" if last else f"{first}:{end}"]
    state = job["states"][index] if job["states"] else None
    if state:
        # A copy of the state the segment before saved, which itself stays
        # as it was: a segment run again starts where the first try did.
        if index > 0:
            shutil.copyfile(job["states"][index - 1], state + ".in")
            os.replace(state + ".in", state)
        elif os.path.exists(state):
            os.remove(state)
        args += ["--engine-state", state]
    args += [job["input"], job["segments"][index]]
    start = time.monotonic()
    status, message = _run_fxhost(args, job["stop"], job["cwd"])
    return dict(status=status, message=message, worker=worker, seconds=time.monotonic() - start)


# --- the input: frames and keyframes ----------------------------------------


def _keyframes(input_path):
    """The input's frame count and the indices (in presentation order) of
    its keyframes, from its packets without decoding them; None where
    ffprobe cannot tell (the input is then rendered in one run, which tells
    fxhost's own message for an input it cannot read)."""
    probe = shutil.which("ffprobe")
    if not probe:
        return None
    result = subprocess.run(
        [probe, "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,dts,flags",
         "-of", "csv=p=0", input_path],
        stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        return None
    packets = []
    for order, line in enumerate(result.stdout.splitlines()):
        fields = line.split(",")
        if len(fields) < 3:
            continue
        pts, dts, flags = fields[0], fields[1], fields[2]
        time_of = pts if pts not in ("", "N/A") else dts
        try:
            key = int(time_of)
        except ValueError:
            key = order
        packets.append((key, order, "K" in flags))
    if not packets:
        return None
    packets.sort()
    return len(packets), [i for i, p in enumerate(packets) if p[2]]


def _cut(frames, keyframes, count):
    """At most count segments of about the same length, each starting at a
    keyframe: [(first, end), ...]."""
    starts = [0]
    keys = sorted(k for k in keyframes if k > 0)
    j = 0
    for s in range(1, count):
        wanted = round(s * frames / count)
        while j < len(keys) and keys[j] < wanted:
            j += 1
        if j == len(keys):
            break
        if keys[j] > starts[-1]:
            starts.append(keys[j])
    return [(a, b) for a, b in zip(starts, starts[1:] + [frames])]


# --- fxhost's command line --------------------------------------------------


def options_of(keywords):
    """fxhost's options for keyword arguments: hue=85 is --hue 85,
    wrap=True --wrap, key=(0, 200, 0) --key 0,200,0, codec_option=[...]
    one --codec-option per item."""
    options = []
    for name, value in keywords.items():
        option = "--" + name.replace("_", "-")
        if value is None or value is False:
            continue
        if value is True:
            options.append(option)
        elif isinstance(value, (list, tuple)) and value and all(isinstance(v, str) for v in value):
            for v in value:
                options += [option, v]
        elif isinstance(value, (list, tuple)):
            options += [option, ",".join(str(v) for v in value)]
        else:
            options += [option, str(value)]
    return options


def _option_value(options, name):
    """The value of fxhost's option --name in options, or None."""
    value = None
    for i, o in enumerate(options):
        if o == "--" + name and i + 1 < len(options):
            value = options[i + 1]
        elif o.startswith("--" + name + "="):
            value = o.split("=", 1)[1]
    return value


def _is_sequence(name):
    return "%" in name.replace("%%", "")


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _temporary_name(output, token, what, extension):
    folder, name = os.path.split(output)
    return os.path.join(folder, f".{name}.planefx-{token}-{what}{extension}")


def _fxhost_would_refuse_the_output(output, words):
    """Whether fxhost's own checks might refuse this output: it is one of
    the files named on the command line (an input, whatever names lead to
    it), or a file that cannot be replaced here."""
    if not os.path.lexists(output):
        return not os.access(os.path.dirname(output) or ".", os.W_OK)
    if not os.access(output, os.W_OK) or not os.access(os.path.dirname(os.path.realpath(output)), os.W_OK):
        return True
    return any(_same_file(output, w.split("=", 1)[-1]) for w in words)


# --- the render -------------------------------------------------------------


def _say(quiet, text):
    if not quiet:
        print(text, file=sys.stderr, flush=True)


class _Progress:
    """Segments done and frames per second over the cluster, on a terminal."""

    def __init__(self, quiet, count, frames):
        self.show = not quiet and sys.stderr.isatty()
        self.count, self.frames = count, frames
        self.start = time.monotonic()
        self.done = 0
        self.frames_done = 0

    def segment_done(self, frames):
        self.done += 1
        self.frames_done += frames
        if self.show:
            rate = self.frames_done / max(time.monotonic() - self.start, 1e-6)
            sys.stderr.write(f"\rsegments {self.done}/{self.count}, frames {self.frames_done}/{self.frames}, "
                             f"{rate:.1f} frames/s ")
            sys.stderr.flush()

    def end(self):
        if self.show:
            sys.stderr.write("\n")
            sys.stderr.flush()


def _independent_frames(options):
    """Whether formulatint's texts in these options give every frame the
    same bytes on a fresh engine as in sequence (the engine tells)."""
    import warnings

    import numpy as np

    import planefx

    texts = {c: _option_value(options, c) for c in ("red", "green", "blue")}
    texts = {c: t for c, t in texts.items() if t is not None}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        engine = planefx.FormulaTint(**texts, allow_faulty=True)
        engine(np.zeros((2, 2, 3), np.uint8), frame=0)
    return engine.frames_independent


def _replace(made, output):
    """Gives made the output's name, as fxhost replaces a file: through a
    symbolic link, keeping the mode and, where permitted, the owner of the
    file it replaces."""
    target = os.path.realpath(output) if os.path.islink(output) else output
    try:
        st = os.stat(target)
    except FileNotFoundError:
        st = None
    if st is not None:
        os.chmod(made, st.st_mode & 0o7777)
        try:
            os.chown(made, st.st_uid, st.st_gid)
        except PermissionError:
            pass
    else:
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(made, 0o666 & ~umask)
    os.replace(made, target)


def _start_time(path):
    """The time of a file's first frame, in microseconds."""
    result = subprocess.run([shutil.which("ffprobe") or "ffprobe", "-v", "error", "-show_entries",
                             "format=start_time", "-of", "csv=p=0", path],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    text = result.stdout.strip()
    if result.returncode != 0 or text in ("", "N/A"):
        return 0
    whole, _, fraction = text.partition(".")
    sign = -1 if whole.startswith("-") else 1
    return sign * (abs(int(whole)) * 1000000 + int((fraction + "000000")[:6]))


def _join(segments, output, made, container):
    """The segments' packets, one after another, into made: no encode."""
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        raise RenderError("cannot find ffmpeg, which joins the segments: install it (Debian's ffmpeg)", EXIT_FAILURE)
    # Each segment keeps the timestamps of its frames in the whole input;
    # the join would start each one where the one before ends, counted
    # from 0, so each lasts until the next one starts, and the whole starts
    # where the first one does.
    starts = [_start_time(s) for s in segments]
    listing = made + ".list"
    with open(listing, "w") as f:
        f.write("ffconcat version 1.0\n")
        for i, s in enumerate(segments):
            f.write("file '" + os.path.abspath(s).replace("'", "'\\''") + "'\n")
            if i + 1 < len(segments):
                f.write(f"duration {starts[i + 1] - starts[i]}us\n")
    args = [ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", listing,
            "-map", "0:v", "-c", "copy"]
    if starts[0]:
        args += ["-output_ts_offset", f"{starts[0]}us"]
    if container:
        args += ["-f", container]
    try:
        result = subprocess.run(args + [made], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    finally:
        os.remove(listing)
    if result.returncode != 0:
        raise RenderError(f"could not join the segments into {output}: {result.stderr.strip()}", EXIT_FAILURE)


def join(parts, output, format=None):
    """Joins the parts of a clip, rendered by fxhost --frames in order, into
    output by copying their packets, as a render on the cluster joins its
    segments: the output's frames and times are those of one fxhost run.
    The output takes its name only once it is complete."""
    parts, output = [os.fspath(p) for p in parts], os.fspath(output)
    if not parts:
        raise RenderError("give the parts to join, in order, before the output", EXIT_USAGE)
    for p in parts:
        if not os.path.isfile(p):
            raise RenderError(f"cannot join {p}: no such file", EXIT_FAILURE)
        if _same_file(p, output):
            raise RenderError(f"the output {output} is one of the parts: name another file", EXIT_USAGE)
    made = _temporary_name(output, uuid.uuid4().hex[:12], "output", os.path.splitext(output)[1])
    try:
        _join(parts, output, made, format)
        _replace(made, output)
    finally:
        if os.path.exists(made):
            os.remove(made)
    return output


def render(client, effect, input, output, *, segments=None, quiet=True, fxhost=None, options=None, **keywords):
    """Renders input into output with fxhost EFFECT's options on the
    cluster of client; the output's frames are those of one fxhost run.

    Options are keywords (hue=85, map="height.mkv", wrap=True) or, as
    fxhost's command line, a list in options=[...]. segments sets how many
    segments the clip is cut into (by default one per worker thread).
    Raises RenderError with fxhost's message and exit status for what
    fxhost refuses; nothing is left behind then. Returns a Render."""
    fxhost = _runnable(fxhost or find_fxhost())
    options = list(options or []) + options_of(keywords)
    input, output = os.fspath(input), os.fspath(output)
    for name, what in ((input, "input"), (output, "output")):
        if name == "-":
            raise RenderError(f"a render on a cluster cannot use - for its {what}: give a file that every worker "
                              "can reach", EXIT_USAGE)
    if _is_sequence(output):
        raise RenderError(f"{output}: a render on a cluster writes one video, not a picture sequence: "
                          "write a video and make the pictures from it with fxhost or ffmpeg", EXIT_USAGE)
    start = time.monotonic()

    def one_run():
        # fxhost itself on the command line as given, here: it refuses
        # what it refuses before it writes anything, in its own words; what
        # it takes, it renders, as it would anyway.
        status, message = _run_fxhost([fxhost, effect, "-q", *options, input, output])
        if status != 0:
            raise RenderError(message.rstrip("\n"), status)
        return Render("one run", [(0, None)], [None], None, time.monotonic() - start)

    # An output fxhost would not replace, and a command line it refuses
    # (seen on its first two frames, written under a temporary name), are
    # refused by fxhost, before anything is sent.
    if _fxhost_would_refuse_the_output(output, [input, *options]):
        return one_run()
    token = uuid.uuid4().hex[:12]
    extension = os.path.splitext(output)[1]
    probe = _temporary_name(output, token, "check", extension)
    status, _ = _run_fxhost([fxhost, effect, "-q", "-j", "1", *options, "--frames", "0:2", input, probe])
    if os.path.exists(probe):
        os.remove(probe)
    if status != 0:
        return one_run()

    if not client.nthreads():
        client.wait_for_workers(1)  # the segments follow the threads there are
    threads = max(1, sum(client.nthreads().values()))
    listing = _keyframes(input)
    if listing is None:
        cuts, frames = [(0, None)], None
    else:
        frames, keys = listing
        count = segments or max(1, min(threads * SEGMENTS_PER_THREAD, frames // FEWEST_FRAMES_PER_SEGMENT))
        cuts = _cut(frames, keys, count)
    in_sequence = effect == "formulatint" and len(cuts) > 1 and not _independent_frames(options)
    mode = "one run" if len(cuts) == 1 else ("in sequence" if in_sequence else "parallel")
    if effect == "formulatint" and len(cuts) > 1:
        _say(quiet, f"formulatint: {len(cuts)} segments, " + (
            "one after another, each from the engine state the one before left: the texts keep state "
            "from frame to frame" if in_sequence else
            "at once: the texts keep no state from frame to frame"))

    if "-j" not in options and "--jobs" not in options and not any(o.startswith("--jobs=") for o in options):
        options = ["-j", "1", *options]  # one segment per worker thread
    job = dict(
        fxhost=fxhost, effect=effect, options=options, input=os.path.abspath(input), cwd=os.getcwd(),
        one_run=len(cuts) == 1,
        segments=[os.path.abspath(_temporary_name(output, token, f"{i:04d}", extension)) for i in range(len(cuts))],
        states=[os.path.abspath(_temporary_name(output, token, f"{i:04d}", ".state")) for i in range(len(cuts))]
        if in_sequence else None,
        stop=os.path.abspath(_temporary_name(output, token, "stop", "")))
    progress = _Progress(quiet, len(cuts), frames if frames is not None else "?")
    futures = []
    try:
        from distributed import as_completed

        before = None
        for i, (first, end) in enumerate(cuts):
            f = client.submit(_render_segment, job, i, first, end, before, pure=False,
                              key=f"planefx-segment-{token}-{i:04d}")
            futures.append(f)
            if in_sequence:
                before = f
        results = {}
        failed = None
        for f in as_completed(futures):
            i = futures.index(f)
            try:
                r = f.result()
            except Exception as e:  # the cluster's own failure: workers lost, and the like
                if isinstance(e, RenderError):
                    raise
                raise RenderError(f"segment {i + 1} of {len(cuts)} (frames {cuts[i][0]} on) could not run on the "
                                  f"cluster: {type(e).__name__}: {e}\nCheck the workers' logs; no output written.",
                                  EXIT_FAILURE) from e
            results[i] = r
            if r["status"] == 0:
                first, end = cuts[i]
                progress.segment_done((end - first) if end is not None else 0)
            elif r["status"] is not None and failed is None:
                failed = r
                open(job["stop"], "w").close()  # the others stop, or do not start
        progress.end()
        if failed:
            raise RenderError(failed["message"].rstrip("\n"), failed["status"])
        if len(cuts) == 1:
            _replace(job["segments"][0], output)
        else:
            join(job["segments"], output, _option_value(options, "format"))
        return Render(mode, cuts, [results[i]["worker"] for i in range(len(cuts))], frames,
                      time.monotonic() - start)
    except BaseException:
        # Every segment that runs stops; then nothing of the render stays.
        open(job["stop"], "w").close()
        for f in futures:
            try:
                f.result()
            except BaseException:
                pass
        raise
    finally:
        for path in job["segments"] + (job["states"] or []) + [job["stop"]]:
            for p in (path, path + ".in"):
                if os.path.exists(p):
                    os.remove(p)


def map_pictures(client, effect, inputs, outputs, *, fxhost=None, options=None, **keywords):
    """Renders each picture of inputs into the output at the same place of
    outputs, one fxhost run each (each picture is frame 0 of its own run,
    as fxhost gives it), on the cluster of client. Raises RenderError with
    the first refusal's message and status, after every run has ended;
    the outputs of the other pictures are written all the same."""
    fxhost = _runnable(fxhost or find_fxhost())
    options = ["-j", "1", *(options or []), *options_of(keywords)]
    inputs, outputs = [os.fspath(p) for p in inputs], [os.fspath(p) for p in outputs]
    if len(inputs) != len(outputs):
        raise RenderError(f"map_pictures: {len(inputs)} inputs but {len(outputs)} outputs: give one output "
                          "for each input", EXIT_USAGE)
    futures = [client.submit(_run_fxhost, [fxhost, effect, "-q", *options, os.path.abspath(i), os.path.abspath(o)],
                             None, os.getcwd(), pure=False) for i, o in zip(inputs, outputs)]
    results = client.gather(futures)
    for (status, message), name in zip(results, inputs):
        if status != 0:
            raise RenderError(message.rstrip("\n"), status)
    return outputs


# --- the command line -------------------------------------------------------

USAGE = """usage: python3 -m planefx.cluster (--scheduler tcp://HOST:8786 | --scheduler-file FILE) [--segments N] [-q]
                          EFFECT [fxhost's options] INPUT OUTPUT
       python3 -m planefx.cluster --join PART... OUTPUT

Renders INPUT into OUTPUT as `fxhost EFFECT [options] INPUT OUTPUT` would,
in segments on the workers of a Dask cluster; every worker must reach
INPUT, OUTPUT's folder and fxhost ($PLANEFX_FXHOST, else the PATH).
--join joins parts that fxhost --frames rendered, in order, into OUTPUT,
without an encode."""


def _fail(message, status=EXIT_USAGE):
    print("planefx.cluster: " + message, file=sys.stderr)
    return status


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv[:1] == ["--join"]:
        if len(argv) < 3:
            return _fail("--join: give the parts, in order, then the output")
        try:
            join(argv[1:-1], argv[-1])
        except RenderError as e:
            return _fail(e.message, e.status)
        return 0
    given = {}
    quiet, rest = False, []
    i = 0
    while i < len(argv):
        a = argv[i]
        name = a.split("=", 1)[0]
        if not rest and name in ("--scheduler", "--scheduler-file", "--segments"):
            if "=" in a:
                given[name] = a.split("=", 1)[1]
                i += 1
            elif i + 1 < len(argv):
                given[name] = argv[i + 1]
                i += 2
            else:
                return _fail(f"{name} needs a value")
            continue
        if a in ("-q", "--quiet"):
            quiet = True
        elif a in ("-h", "--help") and not rest:
            print(USAGE)
            return 0
        else:
            rest.append(a)
        i += 1
    segments = None
    if "--segments" in given:
        try:
            segments = int(given["--segments"])
            if segments < 1:
                raise ValueError
        except ValueError:
            return _fail(f"--segments: '{given['--segments']}' is not a number of segments: give a whole number "
                         "from 1")
    if ("--scheduler" in given) == ("--scheduler-file" in given):
        print(USAGE, file=sys.stderr)
        return _fail("give the scheduler's address with --scheduler tcp://HOST:PORT, or the file it wrote with "
                     "--scheduler-file FILE (one of them)")
    if len(rest) < 3:
        print(USAGE, file=sys.stderr)
        return _fail("give an effect, an input and an output")
    effect, options, input, output = rest[0], rest[1:-2], rest[-2], rest[-1]
    try:
        import distributed
    except ImportError:
        return _fail("Dask's distributed is not installed: install python3-distributed", EXIT_FAILURE)
    where = dict(address=given["--scheduler"]) if "--scheduler" in given else dict(
        scheduler_file=given["--scheduler-file"])
    try:
        client = distributed.Client(**where, timeout=30)
    except (OSError, ValueError) as e:
        return _fail(f"cannot reach the scheduler: {e}", EXIT_FAILURE)
    try:
        r = render(client, effect, input, output, segments=segments, quiet=quiet, options=options)
    except RenderError as e:
        if e.message.startswith("fxhost: "):
            print(e.message, file=sys.stderr)
            return e.status
        return _fail(e.message, e.status)
    except KeyboardInterrupt:
        return _fail("interrupted; no output written", EXIT_INTERRUPTED)
    except OSError as e:
        return _fail(str(e), EXIT_FAILURE)
    finally:
        # The render is over, its output complete or removed: what closing
        # the client says on a loaded machine (a heartbeat that timed out, a
        # future nobody waited for) is no news to the user.
        import logging
        for name in ("asyncio", "distributed", "tornado"):
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)
        client.close()
    if r.frames:
        _say(quiet, f"{r.frames} frames in {len(r.segments)} segments, {r.frames / r.seconds:.1f} frames/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
