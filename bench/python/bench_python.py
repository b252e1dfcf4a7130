"""The Python package's speed against the core's, and the Dask pipeline's
with 4 worker processes against 1.

    bench_python.py ENVELOPES CORE_RATE DASK_FOLDER

ENVELOPES holds one envelope per line; CORE_RATE is envelope_decode's rate on
one thread over the same file (envelopes/s). DASK_FOLDER holds the files the
pipeline opens. Each timing is the best of three.
"""

import os
import sys
import tempfile
import time

import hlqvr
import hlqvr.dask


def best_of_3(work):
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    envelopes_path, core_rate, folder = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    with open(envelopes_path, "rb") as f:
        envelopes = f.read().split(b"\n")[:-1]
    n = len(envelopes)
    def chunked():
        for i in range(0, n, 10_000):
            hlqvr.open_many(envelopes[i:i + 10_000])

    def singly():
        for e in envelopes:
            hlqvr.open(e)

    whole = n / best_of_3(lambda: hlqvr.open_many(envelopes))
    batch = n / best_of_3(chunked)
    single = n / best_of_3(singly)
    print(f"core envelope_decode, 1 thread: {core_rate:.0f} envelopes/s")
    print(f"open_many in calls of 10,000 over {n} envelopes: {batch:.0f} envelopes/s, "
          f"{batch / core_rate:.2f} of the core (goal >= 0.5)")
    print(f"open_many, one call over all {n} (a list of {n} texts made at once): "
          f"{whole:.0f} envelopes/s, {whole / core_rate:.2f} of the core")
    print(f"open, one call each: {single:.0f} envelopes/s, "
          f"{single / core_rate:.2f} of the core (goal >= 0.25)")

    from distributed import Client, LocalCluster

    files = sorted(os.path.join(folder, f) for f in os.listdir(folder))
    lines = sum(1 for path in files for _ in open(path, "rb"))
    seconds = {}
    for workers in (1, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            client.wait_for_workers(workers)
            with tempfile.TemporaryDirectory() as out:
                seconds[workers] = best_of_3(
                    lambda: hlqvr.dask.open_files(client, files, out, block_bytes=8 << 20))
        print(f"hlqvr.dask, {workers} worker process(es), {len(files)} files, {lines} lines: "
              f"{seconds[workers]:.2f} s, {lines / seconds[workers]:.0f} lines/s")
    print(f"4 workers against 1: {seconds[1] / seconds[4]:.2f}x (goal >= 2.5 on 8 cores); "
          f"cores: {os.cpu_count()}")


if __name__ == "__main__":
    main()
