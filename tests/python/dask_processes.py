"""A Dask cluster of real processes on 127.0.0.1, for the tests and the
benchmark: `dask scheduler` on a port the system picks (its address read
from its scheduler file) and `dask worker` processes, each with its
nanny, ended by their process ids."""

import contextlib
import os
import subprocess
import sys
import time


@contextlib.contextmanager
def dask_processes(folder, workers, threads=1):
    """Yields (client, the scheduler's file) for a scheduler and `workers`
    workers of `threads` threads each, whose files and log are in folder."""
    import distributed

    os.makedirs(folder, exist_ok=True)
    address_file = os.path.join(folder, "scheduler.json")
    if os.path.exists(address_file):
        os.remove(address_file)
    log_name = os.path.join(folder, "log")
    log = open(log_name, "wb")
    processes = []
    client = None

    def start(*args):
        processes.append(subprocess.Popen([sys.executable, "-m", *map(str, args)], cwd=folder,
                                          stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT))

    try:
        start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
              "--scheduler-file", address_file)
        while not os.path.exists(address_file):
            if processes[0].poll() is not None:
                raise RuntimeError("the scheduler did not start:\n" + open(log_name).read())
            time.sleep(0.05)
        for i in range(workers):
            start("distributed.cli.dask_worker", "--scheduler-file", address_file, "--nthreads", threads,
                  "--host", "127.0.0.1", "--no-dashboard", "--local-directory", os.path.join(folder, f"worker{i}"))
        client = distributed.Client(scheduler_file=address_file, timeout=60)
        client.wait_for_workers(workers, timeout=120)
        yield client, address_file
    finally:
        if client is not None:
            client.close()
        # The workers' nannies end their workers; then the scheduler.
        for p in reversed(processes):
            p.terminate()
        for p in reversed(processes):
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        log.close()
