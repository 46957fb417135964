"""Two sessions on two Python threads against one after the other: the gain from frames that
release the GIL. Prints the median wall time of each way, their ratio, and the best ratio there
can be: both times together over the longer one alone.

    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/two_sessions.py \\
        [--grids 256 100] [--threads 1 1] [--frames 400] [--repeats 5]
"""
import argparse
import statistics
import threading
import time

import gas_solver


def stirred(grid, threads):
    session = gas_solver.Session(grid=grid, threads=threads)
    session.run("reshape 500 500\nstroke 100 400 400 100\nkey a\n")
    return session


def one_after_the_other(sessions, frames):
    """Each session's time."""
    times = []
    for session in sessions:
        start = time.perf_counter()
        session.frame(frames)
        times.append(time.perf_counter() - start)
    return times


def side_by_side(sessions, frames):
    workers = [threading.Thread(target=session.frame, args=(frames,)) for session in sessions]
    start = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--grids", type=int, nargs=2, default=[256, 100])
    parser.add_argument("--threads", type=int, nargs=2, default=[1, 1])
    parser.add_argument("--frames", type=int, default=400)
    parser.add_argument("--repeats", type=int, default=5)
    arguments = parser.parse_args()
    sizes = list(zip(arguments.grids, arguments.threads))
    alone, together = [], []
    for _ in range(arguments.repeats):  # alternated, so that a change in the load hits both
        alone.append(one_after_the_other([stirred(*size) for size in sizes], arguments.frames))
        together.append(side_by_side([stirred(*size) for size in sizes], arguments.frames))
    each = [statistics.median(times) for times in zip(*alone)]
    sequential = statistics.median(sum(times) for times in alone)
    parallel = statistics.median(together)
    print(f"grids {arguments.grids}, threads {arguments.threads}, {arguments.frames} frames each, "
          f"median of {arguments.repeats}")
    print(f"alone {each[0]:.3f} s and {each[1]:.3f} s; one after the other {sequential:.3f} s, "
          f"on two threads {parallel:.3f} s: speed-up {sequential / parallel:.2f} "
          f"(at best {sum(each) / max(each):.2f})")


if __name__ == "__main__":
    main()
