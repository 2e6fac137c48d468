"""planefx.cluster on a real Dask cluster (a scheduler and three
single-threaded workers on 127.0.0.1) against one fxhost run: the same
frames, byte for byte, for every effect; the same refusals, in fxhost's
words; nothing left behind when a render fails; a worker killed in the
middle of a segment."""

import json
import os
import pty
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

import psutil
import pytest

import distributed  # noqa: E402 (python3-distributed)

import planefx.cluster as cluster  # noqa: E402
from dask_processes import dask_processes  # noqa: E402

FXHOST = os.environ["PLANEFX_FXHOST"]
FFMPEG = shutil.which("ffmpeg")
FFPROBE = shutil.which("ffprobe")


def ffmpeg(*args):
    subprocess.run([FFMPEG, "-nostdin", "-v", "error", "-y", *map(str, args)], check=True)


def lavfi(source, path, *encoding):
    ffmpeg("-f", "lavfi", "-i", source, *encoding, path)


# --- the cluster ------------------------------------------------------------


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    """A scheduler and three workers with a thread each."""
    with dask_processes(tmp_path_factory.mktemp("dask"), 3) as (c, address_file):
        c.address_file = address_file  # for the command line's --scheduler-file
        yield c


# --- clips ------------------------------------------------------------------


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    d = tmp_path_factory.mktemp("clips")
    clips = dict(
        # H.264 with B-frames and a keyframe every 8 frames at most: cut at
        # keyframes only, which come later in decoding than the frames
        # before them.
        gop=d / "gop.mp4",
        # Every frame a keyframe, so every segment boundary is free.
        ffv1=d / "ffv1.mkv",
        # Shorter than the clips: the last frame stays for the later frames.
        map=d / "map.mkv",
        foreground=d / "foreground.mkv",
        matte=d / "matte.mkv",
        odd=d / "odd.mkv",
        # Every slice with a checksum, so that damage is found where it is.
        checked=d / "checked.mkv",
    )
    lavfi("testsrc2=duration=1.6:size=64x48:rate=25", clips["gop"], "-c:v", "libx264", "-g", "8", "-bf", "2",
          "-pix_fmt", "yuv420p")
    lavfi("testsrc2=duration=1.6:size=64x48:rate=25", clips["ffv1"], "-c:v", "ffv1", "-g", "1")
    lavfi("mandelbrot=size=64x48:rate=25", clips["map"], "-frames:v", "27", "-pix_fmt", "gray", "-c:v", "ffv1")
    lavfi("testsrc=size=64x48:rate=25", clips["foreground"], "-frames:v", "33", "-c:v", "ffv1")
    lavfi("life=size=64x48:rate=25:mold=10", clips["matte"], "-frames:v", "19", "-pix_fmt", "gray", "-c:v", "ffv1")
    lavfi("testsrc2=size=50x30:rate=25", clips["odd"], "-frames:v", "5", "-c:v", "ffv1")
    lavfi("testsrc2=duration=1.6:size=64x48:rate=25", clips["checked"], "-c:v", "ffv1", "-g", "1", "-level", "3",
          "-slicecrc", "1")
    return clips


def decoded(path):
    """The frames as decoded, in the stream's own pixel format, with their
    timestamps."""
    probe = json.loads(subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=pix_fmt,width,height:frame=best_effort_timestamp_time", "-of",
                                       "json", str(path)], check=True, capture_output=True, text=True).stdout)
    raw = subprocess.run([FFMPEG, "-nostdin", "-v", "error", "-i", str(path), "-map", "0:v", "-vsync", "passthrough",
                          "-f", "rawvideo", "-"], check=True, capture_output=True).stdout
    return probe["streams"], [f["best_effort_timestamp_time"] for f in probe["frames"]], raw


def fxhost_run(effect, options, input, output):
    return subprocess.run([FXHOST, effect, "-q", *map(str, options), str(input), str(output)],
                          capture_output=True, text=True)


def leftovers(folder, *expected):
    return sorted(set(os.listdir(folder)) - set(expected))


# --- the cut ----------------------------------------------------------------


def test_segments_start_at_keyframes_and_cover_the_clip():
    cases = [
        # frames, keyframes, segments wanted, segments expected
        (40, range(40), 4, [(0, 10), (10, 20), (20, 30), (30, 40)]),
        (41, range(41), 3, [(0, 14), (14, 27), (27, 41)]),
        (40, [0, 8, 16, 24, 32], 4, [(0, 16), (16, 24), (24, 32), (32, 40)]),
        (40, [0, 8, 16, 24, 32], 10, [(0, 8), (8, 16), (16, 24), (24, 32), (32, 40)]),
        (40, [0], 4, [(0, 40)]),
        (40, [], 4, [(0, 40)]),  # no keyframe flagged: the clip whole
        (5, range(5), 9, [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5)]),
        (1, [0], 3, [(0, 1)]),
        (12, [0, 11], 2, [(0, 11), (11, 12)]),
    ]
    for frames, keys, count, expected in cases:
        assert cluster._cut(frames, list(keys), count) == expected, (frames, keys, count)
    rng = random.Random(19)
    for _ in range(2000):
        frames = rng.randint(1, 300)
        keys = sorted(rng.sample(range(frames), rng.randint(0, min(frames, 30))))
        count = rng.randint(1, 40)
        cut = cluster._cut(frames, keys, count)
        assert cut[0][0] == 0 and cut[-1][1] == frames
        assert all(a < b for a, b in cut)
        assert all(b == c for (_, b), (c, _) in zip(cut, cut[1:]))
        assert all(a in keys for a, _ in cut[1:])
        assert len(cut) <= count
        if len(keys) == frames and frames >= count:  # free boundaries: even lengths
            lengths = [b - a for a, b in cut]
            assert len(cut) == count and max(lengths) - min(lengths) <= 1


def test_keyframes_in_presentation_order_as_the_decoder_flags_them(clips):
    # The decoder's own flags, in the order the frames come out of it.
    frames = json.loads(subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "frame=key_frame", "-of", "json", str(clips["gop"])], check=True,
                                       capture_output=True, text=True).stdout)["frames"]
    count, keys = cluster._keyframes(str(clips["gop"]))
    assert count == len(frames) == 40
    assert keys == [i for i, f in enumerate(frames) if f["key_frame"] == 1]
    assert len(keys) >= 5
    assert cluster._keyframes(str(clips["ffv1"])) == (40, list(range(40)))


def test_the_engine_tells_which_texts_run_in_segments_apart():
    import numpy as np

    import planefx

    cases = [
        # texts, independent after a frame
        (dict(red="r*0.5"), True),
        (dict(red="r+frame", green="x*y/width", blue="sin(b)*height"), True),
        (dict(red="n=n+1"), False),
        (dict(green="k=3\nk*g"), False),
        (dict(blue="rnd(9)"), False),
        (dict(red="g", green="r", blue="b"), True),
    ]
    for texts, independent in cases:
        engine = planefx.FormulaTint(**texts)
        assert engine.frames_independent is False  # nothing has run yet
        engine(np.zeros((3, 2, 3), np.uint8))
        assert engine.frames_independent is independent, texts
        assert cluster._independent_frames(cluster.options_of(texts)) is independent, texts


# --- the same frames as one fxhost run --------------------------------------

MODES = {
    # effect, options, input, segments, mode
    "toneshift": ("toneshift", ["--hue", "85", "--saturation", "-40", "--lightness", "17"], "gop", 4, "parallel"),
    "ringunwrap": ("ringunwrap", ["--zoom", "0.7", "--angle-offset", "3", "--wrap"], "gop", 3, "parallel"),
    "lensshift map video": ("lensshift", ["--map", "@map", "--displace-x", "2.5", "--displace-y", "-1", "--smooth",
                                          "1", "--fill", "black"], "ffv1", 5, "parallel"),
    "mattemix foreground and matte videos": ("mattemix", ["--foreground", "@foreground", "--alpha", "@matte"],
                                             "ffv1", 5, "parallel"),
    "mattemix key": ("mattemix", ["--foreground", "@foreground", "--mode", "range-inside", "--key", "0,0,0",
                                  "--key-upper", "128,255,128", "--opacity", "160"], "gop", 4, "parallel"),
    "formulatint pure": ("formulatint", ["--red", "r*(0.5+0.5*sin(frame/3))", "--green", "g+x-frame",
                                         "--blue", "(r+g+b)/3"], "ffv1", 4, "parallel"),
    # Variables and rnd carried from frame to frame, and from segment to
    # segment through the engine state.
    "formulatint stateful": ("formulatint", ["--red", "k=k+1", "--green", "128+127*sin(k/7)",
                                             "--blue", "rnd(255)"], "ffv1", 4, "in sequence"),
    "formulatint stateful, one text": ("formulatint", ["--red", "n=n+r/300", "--green", "n", "--blue", "n"],
                                       "gop", 3, "in sequence"),
}


def resolved(options, clips):
    return [str(clips[o[1:]]) if o.startswith("@") else o for o in options]


@pytest.mark.parametrize("case", MODES.keys())
def test_the_frames_of_one_fxhost_run(client, clips, tmp_path, case):
    effect, options, source, segments, mode = MODES[case]
    options = resolved(options, clips)
    want = fxhost_run(effect, options, clips[source], tmp_path / "one.mkv")
    assert want.returncode == 0, want.stderr
    out = tmp_path / "out"
    out.mkdir()
    r = cluster.render(client, effect, clips[source], out / "cluster.mkv", segments=segments, options=options)
    assert r.mode == mode
    assert len(r.segments) > 1
    if source == "gop":
        _, keys = cluster._keyframes(str(clips["gop"]))
        assert all(first in keys for first, _ in r.segments)
    assert decoded(out / "cluster.mkv") == decoded(tmp_path / "one.mkv")
    assert leftovers(out, "cluster.mkv") == []


def test_keywords_are_fxhost_options_and_names_lead_from_here(client, clips, tmp_path, monkeypatch):
    want = fxhost_run("lensshift", ["--map", clips["map"], "--displace-x", "3", "--wrap", "--fill", "10,20,30"],
                      clips["gop"], tmp_path / "one.mkv")
    assert want.returncode == 0, want.stderr
    # Names relative to this folder, which the workers do not start in.
    monkeypatch.chdir(clips["map"].parent)
    cluster.render(client, "lensshift", "gop.mp4", tmp_path / "cluster.mkv", segments=3, map="map.mkv",
                   displace_x=3, wrap=True, fill=(10, 20, 30), smooth=None)
    assert decoded(tmp_path / "cluster.mkv") == decoded(tmp_path / "one.mkv")


def test_the_output_of_other_containers_and_a_replaced_file(client, clips, tmp_path):
    for name in ("cluster.mp4", "cluster.nut"):
        want = fxhost_run("toneshift", ["--hue", "30"], clips["gop"], tmp_path / ("one" + name[-4:]))
        assert want.returncode == 0, want.stderr
        target = tmp_path / name
        target.write_bytes(b"old")
        target.chmod(0o640)
        cluster.render(client, "toneshift", clips["gop"], target, segments=3, hue=30)
        assert decoded(target) == decoded(tmp_path / ("one" + name[-4:]))
        assert target.stat().st_mode & 0o777 == 0o640


# --- faults -----------------------------------------------------------------


KILLED = {
    # effect, options, segments, mode
    "segments at once": ("lensshift", ["--map", "@source", "--displace-x", "1.5", "--smooth", "4"], 6, "parallel"),
    # The segment run again starts from the state the one before left, not
    # from the one the killed run may have left.
    "segments in sequence": ("formulatint", ["--red", "k=k+1", "--green", "rnd(255)", "--blue", "k/(frame+1)"], 4,
                             "in sequence"),
}


@pytest.mark.parametrize("case", KILLED.keys())
def test_a_worker_killed_in_the_middle_of_a_segment(client, tmp_path, case):
    effect, options, segments, mode = KILLED[case]
    source = tmp_path / "source.mkv"
    lavfi("testsrc2=duration=2.4:size=96x64:rate=25", source, "-c:v", "ffv1", "-g", "1")
    options = [str(source) if o == "@source" else o for o in options]
    assert fxhost_run(effect, options, source, tmp_path / "one.mkv").returncode == 0
    out = tmp_path / "out"
    out.mkdir()
    workers = {pid: a for a, pid in client.run(os.getpid).items()}
    done = {}

    def run():
        try:
            done["render"] = cluster.render(client, effect, source, out / "cluster.mkv", segments=segments,
                                            options=options)
        except BaseException as e:  # noqa: B902 (reported below)
            done["error"] = e

    thread = threading.Thread(target=run)
    thread.start()
    # The first fxhost of a segment that a worker runs: stopped where it
    # stands, so that it cannot finish, then its worker killed.
    victim = None
    while victim is None and thread.is_alive():
        for pid in workers:
            try:
                children = [c for c in psutil.Process(pid).children() if c.name() == "fxhost"]
            except psutil.NoSuchProcess:
                continue
            running = [c for c in children if "--frames" in c.cmdline()]
            if running:
                victim = pid, running[0]
                break
        time.sleep(0.01)
    assert victim is not None, done
    pid, fx = victim
    fx.send_signal(signal.SIGSTOP)
    segment = fx.cmdline()[-1]
    os.kill(pid, signal.SIGKILL)
    fx.wait(timeout=60)  # it dies with its worker
    thread.join()
    assert "error" not in done, done.get("error")
    r = done["render"]
    assert r.mode == mode
    index = int(segment.rsplit("-", 1)[1].split(".")[0])
    assert r.workers[index] not in (None, workers[pid])  # run again elsewhere
    assert decoded(out / "cluster.mkv") == decoded(tmp_path / "one.mkv")
    assert leftovers(out, "cluster.mkv") == []
    client.wait_for_workers(3, timeout=120)  # its nanny starts it again


def damaged_copy(source, path):
    data = bytearray(source.read_bytes())
    at = len(data) * 3 // 5
    data[at:at + 64] = bytes(64)
    path.write_bytes(bytes(data))


def test_a_damaged_input_fails_as_fxhost_does_and_leaves_nothing(client, clips, tmp_path):
    damaged = tmp_path / "damaged.mkv"
    damaged_copy(clips["checked"], damaged)
    want = fxhost_run("toneshift", ["--hue", "10"], damaged, tmp_path / "one.mkv")
    assert want.returncode == 1 and "frame" in want.stderr
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(cluster.RenderError) as e:
        cluster.render(client, "toneshift", damaged, out / "cluster.mkv", segments=4, hue=10)
    assert (e.value.message + "\n", e.value.status) == (want.stderr, want.returncode)
    assert leftovers(out) == []


REFUSALS = {
    # options, input, output (names in the test's folder), files to make
    "a value out of range": (["--hue", "300"], "@ffv1", "out/cluster.mkv"),
    "an unknown option": (["--hue", "3", "--lightnes", "4"], "@ffv1", "out/cluster.mkv"),
    "a foreground of another size": (["--foreground", "@odd"], "@ffv1", "out/cluster.mkv"),
    "a faulty text": (["--red", "r+"], "@ffv1", "out/cluster.mkv"),
    "a missing input": ([], "nothing.mkv", "out/cluster.mkv"),
    "the output is the input": ([], "out/input.mkv", "out/./input.mkv"),
    "the output is the foreground": (["--foreground", "out/input.mkv"], "@ffv1", "out/../out/input.mkv"),
    "one picture from a clip": ([], "@ffv1", "out/cluster.png"),
    "a container fxhost refuses": ([], "@ffv1", "out/cluster.m3u8"),
}


@pytest.mark.parametrize("case", REFUSALS.keys())
def test_refusals_are_fxhosts(client, clips, tmp_path, monkeypatch, case):
    options, input, output = REFUSALS[case]
    effect = "mattemix" if "--foreground" in options else "formulatint" if "--red" in options else "toneshift"
    monkeypatch.chdir(tmp_path)
    (tmp_path / "out").mkdir()
    shutil.copyfile(clips["ffv1"], tmp_path / "out" / "input.mkv")
    options, input = resolved(options, clips), resolved([input], clips)[0]
    want = fxhost_run(effect, options, input, output)
    assert want.returncode != 0
    before = sorted(os.listdir(tmp_path / "out"))
    with pytest.raises(cluster.RenderError) as e:
        cluster.render(client, effect, input, output, segments=3, options=options)
    assert (e.value.message + "\n", e.value.status) == (want.stderr, want.returncode)
    assert sorted(os.listdir(tmp_path / "out")) == before
    assert (tmp_path / "out" / "input.mkv").read_bytes() == clips["ffv1"].read_bytes()


# --- the command line -------------------------------------------------------


def command(client, *args):
    return subprocess.run([sys.executable, "-m", "planefx.cluster", "--scheduler", client.scheduler.address,
                           *map(str, args)], capture_output=True, text=True)


def test_the_command_line(client, clips, tmp_path):
    options = ["--red", "k=k+1", "--green", "128+127*sin(k/7)"]
    assert fxhost_run("formulatint", options, clips["ffv1"], tmp_path / "one.mkv").returncode == 0
    run = command(client, "--segments", "3", "formulatint", *options, clips["ffv1"], tmp_path / "cluster.mkv")
    assert run.returncode == 0, run.stderr
    assert "3 segments, one after another" in run.stderr
    assert decoded(tmp_path / "cluster.mkv") == decoded(tmp_path / "one.mkv")

    # On a terminal: the segments done and the frames per second.
    main, terminal = pty.openpty()
    shown = subprocess.run([sys.executable, "-m", "planefx.cluster", "--scheduler", client.scheduler.address,
                            "--segments", "2", "toneshift", clips["ffv1"], tmp_path / "shown.mkv"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    screen = b""
    while True:
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the terminal's other end has closed
            break
        if not chunk:
            break
        screen += chunk
    os.close(main)
    assert shown.returncode == 0
    assert re.search(rb"segments 2/2, frames 40/40, [0-9.]+ frames/s", screen), screen

    quiet = subprocess.run([sys.executable, "-m", "planefx.cluster", "-q", "--scheduler-file", client.address_file,
                            "--segments=2", "formulatint", "--red", "r/2", clips["ffv1"], tmp_path / "q.mkv"],
                           capture_output=True, text=True)
    assert (quiet.returncode, quiet.stderr) == (0, "")
    assert fxhost_run("formulatint", ["--red", "r/2"], clips["ffv1"], tmp_path / "one.mkv").returncode == 0
    assert decoded(tmp_path / "q.mkv") == decoded(tmp_path / "one.mkv")

    for args in (["toneshift", "--hue", "300"], ["formulatint", "--blue", "rnd("]):
        want = fxhost_run(args[0], args[1:], clips["ffv1"], tmp_path / "refused.mkv")
        run = command(client, *args, clips["ffv1"], tmp_path / "refused.mkv")
        assert (run.returncode, run.stderr) == (want.returncode, want.stderr)
        assert not (tmp_path / "refused.mkv").exists()

    missing = subprocess.run([sys.executable, "-m", "planefx.cluster", "--scheduler", client.scheduler.address,
                              "toneshift", clips["ffv1"], tmp_path / "x.mkv"], capture_output=True, text=True,
                             env=dict(os.environ, PLANEFX_FXHOST=str(tmp_path / "no-fxhost")))
    assert missing.returncode == 1 and "cannot run fxhost as" in missing.stderr, missing.stderr
    for args, message in ((["toneshift", clips["ffv1"], "-"], "cannot use - for its output"),
                          (["toneshift", clips["ffv1"], tmp_path / "f%03d.png"], "not a picture sequence"),
                          (["--segments", "0", "toneshift", clips["ffv1"], tmp_path / "x.mkv"], "--segments")):
        run = command(client, *args)
        assert run.returncode == 2 and message in run.stderr, run.stderr


def test_map_pictures_as_fxhost_one_picture_at_a_time(client, tmp_path):
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=40x30:rate=25", "-frames:v", "5", tmp_path / "in%d.png")
    inputs = [tmp_path / f"in{i}.png" for i in range(1, 6)]
    outputs = [tmp_path / f"out{i}.png" for i in range(1, 6)]
    texts = dict(red="k=k+1", green="g*frame+40", blue="rnd(200)")
    assert cluster.map_pictures(client, "formulatint", inputs, outputs, **texts) == [str(o) for o in outputs]
    for i, o in zip(inputs, outputs):
        want = fxhost_run("formulatint", cluster.options_of(texts), i, tmp_path / "one.png")
        assert want.returncode == 0
        assert o.read_bytes() == (tmp_path / "one.png").read_bytes()
    with pytest.raises(cluster.RenderError) as e:
        cluster.map_pictures(client, "toneshift", inputs, outputs, hue=-256)
    assert e.value.status == 2 and "hue" in e.value.message


# --- parts rendered elsewhere (a batch scheduler's job array), joined -------

JOINED = {
    # effect, options, input, the parts' --frames, an engine state carried
    "toneshift, H.264 cut at keyframes": ("toneshift", ["--hue", "-60"], "gop", ["0:16", "16:24", "24:"], False),
    "lensshift, cut anywhere": ("lensshift", ["--map", "@map", "--displace-x", "4"], "ffv1",
                                ["0:5", "5:6", "6:33", "33:"], False),
    "formulatint, state carried": ("formulatint", ["--red", "k=k+1", "--green", "rnd(255)", "--blue", "k/frame"],
                                   "ffv1", ["0:9", "9:30", "30:"], True),
}


@pytest.mark.parametrize("case", JOINED.keys())
def test_parts_of_fxhost_runs_joined_are_one_run(clips, tmp_path, case):
    effect, options, source, ranges, stateful = JOINED[case]
    options = resolved(options, clips)
    assert fxhost_run(effect, options, clips[source], tmp_path / "one.mkv").returncode == 0
    parts = []
    for i, frames in enumerate(ranges):
        state = ["--engine-state", tmp_path / "engine.state"] if stateful else []
        parts.append(tmp_path / f"part{i}.mkv")
        run = fxhost_run(effect, [*options, "--frames", frames, *state], clips[source], parts[-1])
        assert run.returncode == 0, run.stderr
    joined = subprocess.run([sys.executable, "-m", "planefx.cluster", "--join", *parts, tmp_path / "joined.mkv"],
                            capture_output=True, text=True)
    assert (joined.returncode, joined.stderr) == (0, "")
    assert decoded(tmp_path / "joined.mkv") == decoded(tmp_path / "one.mkv")


def test_join_refuses_what_it_cannot_join(tmp_path):
    (tmp_path / "part0.mkv").write_bytes(b"")
    for args, status, message in (
            ([tmp_path / "part0.mkv", tmp_path / "part1.mkv", tmp_path / "out.mkv"], 1, "part1.mkv: no such file"),
            ([tmp_path / "part0.mkv", tmp_path / "part0.mkv"], 2, "is one of the parts"),
            ([tmp_path / "out.mkv"], 2, "give the parts")):
        run = subprocess.run([sys.executable, "-m", "planefx.cluster", "--join", *args], capture_output=True, text=True)
        assert run.returncode == status and message in run.stderr, run.stderr
        assert sorted(os.listdir(tmp_path)) == ["part0.mkv"]
