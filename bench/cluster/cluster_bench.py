"""Frames per second of planefx.cluster on one machine: a 1920x1080 FFV1
clip of 300 frames (every frame a keyframe) rendered by 1, 2 and 4
single-threaded Dask workers, beside `fxhost -j 1` on the same clip, for
toneshift, lensshift and a formulatint text of the pixel alone. Each
render's frames are checked against fxhost's.

    PYTHONPATH=build/python PLANEFX_FXHOST=build/bin/fxhost \\
        /usr/bin/python3 bench/cluster/cluster_bench.py [--frames N] [--workers 1,2,4] [--tsv]

It starts its own scheduler and workers on 127.0.0.1 and works in a
temporary folder; the load of the machine is printed with the figures,
since other work on it moves them."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "python"))

import planefx.cluster as cluster  # noqa: E402
from dask_processes import dask_processes  # noqa: E402

CASES = [
    ("toneshift", ["--hue", "40", "--saturation", "-20", "--lightness", "10"]),
    ("lensshift", ["--map", "@clip", "--displace-x", "0.3", "--displace-y", "0.3", "--wrap"]),
    ("formulatint", ["--red", "sin(x/10)*127+128", "--green", "g*0.5+y/8", "--blue", "abs(b-128)*2"]),
]


def frames_of(path):
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-f", "rawvideo", "-"],
                          check=True, capture_output=True).stdout


def main():
    # The workers start in folders of their own and import the package too.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--tsv", action="store_true")
    args = parser.parse_args()
    fxhost = cluster.find_fxhost()
    with tempfile.TemporaryDirectory() as d:
        clip = os.path.join(d, "clip.mkv")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=25", "-frames:v", str(args.frames), "-c:v", "ffv1", "-g", "1",
                        clip], check=True)
        rows = []
        loads = []
        one = {}
        for effect, options in CASES:
            options = [clip if o == "@clip" else o for o in options]
            start = time.monotonic()
            subprocess.run([fxhost, effect, "-q", "-j", "1", *options, clip, os.path.join(d, "one.mkv")], check=True)
            one[effect] = args.frames / (time.monotonic() - start)
            loads.append(os.getloadavg()[0])
            os.rename(os.path.join(d, "one.mkv"), os.path.join(d, effect + ".mkv"))
        for n in [int(w) for w in args.workers.split(",")]:
            with dask_processes(os.path.join(d, f"dask{n}"), n) as (client, _):
                for effect, options in CASES:
                    options = [clip if o == "@clip" else o for o in options]
                    out = os.path.join(d, "cluster.mkv")
                    r = cluster.render(client, effect, clip, out, options=options)
                    loads.append(os.getloadavg()[0])
                    if frames_of(out) != frames_of(os.path.join(d, effect + ".mkv")):
                        sys.exit(f"{effect}: the cluster's frames are not fxhost's")
                    rows.append((effect, n, len(r.segments), args.frames / r.seconds))
    base = {effect: fps for effect, n, _, fps in rows if n == 1}
    if args.tsv:
        for effect, n, segments, fps in rows:
            print(f"{effect}\t{n}\t{segments}\t{fps:.2f}\t{fps / base.get(effect, fps):.2f}\t{one[effect]:.2f}")
        return
    print(f"1920x1080 FFV1, {args.frames} frames; load average {min(loads):.0f} to {max(loads):.0f} "
          f"on {os.cpu_count()} cores")
    print("| effect | workers | segments | frames/s | over 1 worker | fxhost -j 1 frames/s |")
    print("|---|---|---|---|---|---|")
    for effect, n, segments, fps in rows:
        print(f"| {effect} | {n} | {segments} | {fps:.1f} | {fps / base.get(effect, fps):.2f}x | {one[effect]:.1f} |")


if __name__ == "__main__":
    main()
