#!/usr/bin/python3
"""Measures the page against the native build, side by side in one run, and prints markdown:
  1. per grid size, one frame of the stirred gas in the page on one thread (headless Chromium,
     the page served without the isolation headers) against gas-bench's BM_Frame on one thread
     and against gas-replay on one thread (a run with the page's frames less the same run
     without them), alternated REPETITIONS times, medians;
  2. per grid size of --thread-grids, the same frame in the page on one thread, in the page
     served cross-origin isolated on its default threads, and gas-bench's BM_Frame on one
     thread and on its default team, alternated, medians;
  3. per grid size and kind of page, the frames the page draws a second with the scripted
     stirring on, the time of one frame with its picture drawn and finished (a pixel read
     back), which bounds the rate where the display's 60 animation frames a second do not, and
     the solver's frame alone, which says whether solver or drawing is the limit;
  4. the page's main thread while the isolated page runs and draws --thread-grids' largest grid
     with the stirring on for --seconds-busy seconds, from its start (the tuner's scan
     included) and after 500 frames: its longest task and the tasks over a frame of 60 a
     second, from the browser's own timeline; then its solver's frames alone, one
     on each animation frame, as long as the main thread takes part and waits for the workers.
Usage: bench/web-bench.py [--threads-only] [--site build-web/site] [--gas-bench build/gas-bench]
                            [--gas-replay build/gas-replay] [--grids 100 256 512]
                            [--thread-grids 100 512 1024] [--repetitions 7] [--seconds 5]
                            [--seconds-busy 10]
Build the site first (scripts/build-web.sh) and gas-bench (the release preset). Progress goes
to standard error, the tables to standard output."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
import browser  # noqa: E402

STIR = "reshape 500 500\nkey a\nframe 200\n"  # gas-bench's stirred state: 200 frames of key a
TIMED_SECONDS = 0.4  # of frames per sample in the page
# attention: the default team is chosen from the first frames' times: a scan of every size from
# the pool down, 30 frames each (14 sizes: 420 frames), then trials. gas-bench's BM_Frame runs
# long enough to settle; the isolated page is timed after as many frames.
TUNED = "frame 500\n"
# attention: gas-replay's figure is a difference of two runs, whose start-up varies by tenths of a
# second; 200 frames at least (about 1 s at 512) keep that variation small beside it.
LEAST_REPLAY_FRAMES = 200


def processor():
    """The processor's model name, as the system gives it."""
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "an unknown processor"


def note(text):
    print(f"web-bench: {text}", file=sys.stderr, flush=True)


def replay_frame(gas_replay, grid, frames):
    """gas-replay's time for one frame at `grid` on one thread, in microseconds: a run of the
    stirring and `frames` frames less the same run without them."""
    def seconds(script):
        started = time.monotonic()
        subprocess.run([gas_replay, "--quiet", "--threads", "1", "--grid", str(grid), "-"],
                       input=script, text=True, check=True, stdout=subprocess.DEVNULL)
        return time.monotonic() - started
    return (seconds(STIR + f"frame {frames}\n") - seconds(STIR)) * 1e6 / frames


def page_frame(driver, frames):
    """The page's time for one frame, in microseconds, over `frames` frames of its session."""
    return driver.execute_script(
        "const started = performance.now(); window.gasSolver.frame(arguments[0]);"
        "return (performance.now() - started) * 1000 / arguments[0];", frames)


def bench_frame(gas_bench, grid, threads):
    """gas-bench's BM_Frame at `grid` on `threads` (0 for the default team), in microseconds."""
    done = subprocess.run([gas_bench, f"--benchmark_filter=^BM_Frame/grid:{grid}/threads:{threads}$",
                           "--benchmark_min_time=0.3", "--benchmark_format=json"],
                          capture_output=True, text=True, check=True)
    (result,) = json.loads(done.stdout)["benchmarks"]
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[result["time_unit"]]
    return result["real_time"] * scale


def native_frame(gas_bench, grid):
    return bench_frame(gas_bench, grid, 1)


def frame_table(driver, server, options):
    print("| grid | page (µs) | gas-bench, one thread (µs) | page / gas-bench |"
          " gas-replay, one thread (µs) | page / gas-replay |")
    print("|---|---|---|---|---|---|")
    for grid in options.grids:
        browser.open_page(driver, server, f"?grid={grid}&paused=1")
        browser.run(driver, STIR)
        # As many frames as take about TIMED_SECONDS, from a first guess.
        frames = max(10, int(TIMED_SECONDS * 1e6 / page_frame(driver, 20)))
        page, bench, replay = [], [], []
        for repetition in range(options.repetitions):
            note(f"grid {grid}, repetition {repetition + 1} of {options.repetitions}")
            page.append(page_frame(driver, frames))
            bench.append(native_frame(options.gas_bench, grid))
            replay.append(replay_frame(options.gas_replay, grid, max(frames, LEAST_REPLAY_FRAMES)))
        mine, bench, replay = map(statistics.median, (page, bench, replay))
        print(f"| {grid} | {mine:.0f} | {bench:.0f} | {mine / bench:.2f} | {replay:.0f} |"
              f" {mine / replay:.2f} |", flush=True)


def threads_table(servers, options):
    """The page on one thread and the isolated page, each in a browser of its own, side by side."""
    print("| grid | page, one thread (µs) | isolated page (µs, threads) | gas-bench, one thread (µs) |"
          " gas-bench, default team (µs) | one thread / isolated | isolated / default team |")
    print("|---|---|---|---|---|---|---|")
    drivers = {isolated: browser.start_browser() for isolated in (False, True)}
    try:
        for grid in options.thread_grids:
            frames = {}
            for isolated, driver in drivers.items():
                browser.open_page(driver, servers[isolated], f"?grid={grid}&paused=1")
                browser.run(driver, STIR + (TUNED if isolated else ""))
                frames[isolated] = max(10, int(TIMED_SECONDS * 1e6 / page_frame(driver, 20)))
            times = {"one": [], "isolated": [], "bench1": [], "bench0": []}
            for repetition in range(options.repetitions):
                note(f"threads, grid {grid}, repetition {repetition + 1} of {options.repetitions}")
                for isolated, driver in drivers.items():
                    times["isolated" if isolated else "one"].append(
                        page_frame(driver, frames[isolated]))
                for threads in (1, 0):
                    times[f"bench{threads}"].append(bench_frame(options.gas_bench, grid, threads))
            one, isolated, bench1, bench0 = (statistics.median(times[k])
                                             for k in ("one", "isolated", "bench1", "bench0"))
            threads = drivers[True].execute_script("return window.gasSolver.threads")
            print(f"| {grid} | {one:.0f} | {isolated:.0f} ({threads}) | {bench1:.0f} | {bench0:.0f} |"
                  f" {one / isolated:.2f} | {isolated / bench0:.2f} |", flush=True)
    finally:
        for driver in drivers.values():
            browser.stop_browser(driver)


def drawn_rate(driver, server, grid, seconds):
    """Frames a second the page runs and draws, with the scripted stirring on."""
    browser.open_page(driver, server, f"?grid={grid}")
    browser.run(driver, "key a")
    time.sleep(1)  # past the first frames' compilation and warm-up

    def frames_so_far():
        line = browser.run(driver, "state").split()
        fields = dict(word.split("=", 1) for word in line[1:])
        return float(fields["sim_time"]) / float(fields["time_step"])

    first, started = frames_so_far(), time.monotonic()
    time.sleep(seconds)
    return (frames_so_far() - first) / (time.monotonic() - started)


def drawn_frame(driver, server, grid, frames=120):
    """Milliseconds for one frame and its picture, the drawing waited for."""
    browser.open_page(driver, server, f"?grid={grid}&paused=1")
    browser.run(driver, "key a")
    return driver.execute_script("""
        const gas = window.gasSolver, frames = arguments[0], pixel = new Uint8Array(4);
        // attention: the same type of context again is the session's own context
        const gl = document.getElementById('gas').getContext('webgl2');
        const step = () => { gas.frame(1); gas.draw(); gl.readPixels(0, 0, 1, 1, gl.RGBA,
                                                                   gl.UNSIGNED_BYTE, pixel); };
        for (let k = 0; k < 10; ++k) step();
        const started = performance.now();
        for (let k = 0; k < frames; ++k) step();
        return (performance.now() - started) / frames;""", frames)


def solver_frame(driver, server, grid):
    """Milliseconds for one frame of the solver alone, the stirring on, after the tuning."""
    browser.open_page(driver, server, f"?grid={grid}&paused=1")
    browser.run(driver, "key a\nframe 300")
    return page_frame(driver, 100) / 1000


def rates_table(driver, servers, options):
    print("| grid | page | drawn frames a second, stirring on | a frame drawn and finished (ms) |"
          " the solver's frame (ms) | the limit |")
    print("|---|---|---|---|---|---|")
    for grid in options.thread_grids:
        for isolated, kind in ((False, "one thread"), (True, "isolated")):
            note(f"grid {grid}, {kind}: frames drawn for {options.seconds} s")
            rate = drawn_rate(driver, servers[isolated], grid, options.seconds)
            cost = drawn_frame(driver, servers[isolated], grid)
            solver = solver_frame(driver, servers[isolated], grid)
            limit = "the display's 60" if rate > 57 else \
                "solver" if solver > cost - solver else "drawing"
            print(f"| {grid} | {kind} | {rate:.1f} | {cost:.2f} | {solver:.2f} | {limit} |",
                  flush=True)


def main_thread_table(server, options):
    """The isolated page's main thread at the largest grid, from the browser's timeline: over
    the first seconds, the tuner's scan included, and after TUNED's frames."""
    grid = max(options.thread_grids)
    frame = 1000 / 60
    for settled in (False, True):
        threads, tasks = main_thread_tasks(server, grid, settled, options.seconds_busy)
        over = [task for task in tasks if task > frame]
        when = "after 500 frames" if settled else "from its start"
        print(f"\nThe isolated page's main thread over {options.seconds_busy:.0f} s at {grid} x {grid}"
              f" ({threads} threads, stirring on), {when}: {len(tasks)} tasks, the longest"
              f" {max(tasks):.1f} ms, {len(over)} over {frame:.1f} ms; the median"
              f" {statistics.median(tasks):.2f} ms.")
    solver = solver_frames(server, grid, options.seconds_busy)
    print(f"Its solver's frames alone on the main thread, one on each animation frame for "
          f"{options.seconds_busy:.0f} s: {len(solver)}, the longest {max(solver):.1f} ms, "
          f"{sum(1 for t in solver if t > frame)} over {frame:.1f} ms, the median "
          f"{statistics.median(solver):.2f} ms.")


def main_thread_tasks(server, grid, settled, seconds):
    """The team's size and the page's main-thread tasks (ms) over `seconds` with the stirring on,
    begun a second after the page's start or, `settled`, after TUNED's frames."""
    driver = browser.start_browser(trace=True)
    try:
        browser.open_page(driver, server, f"?grid={grid}")
        browser.run(driver, "key a\n" + (TUNED if settled else ""))
        time.sleep(1)
        threads = driver.execute_script("console.timeStamp('gas-bench start');"
                                        "return window.gasSolver.threads")
        # attention: the timeline reaches the driver late, the later the busier the machine, and
        # it is read once only
        time.sleep(seconds + 3)
        return threads, browser.main_thread_tasks(driver, "gas-bench start", seconds)
    finally:
        browser.stop_browser(driver)


def solver_frames(server, grid, seconds):
    """The times in ms of the isolated page's frame(1) calls, each the main thread's share of a
    frame and its wait for the workers, one on each animation frame, the picture drawn after."""
    driver = browser.start_browser()
    try:
        browser.open_page(driver, server, f"?grid={grid}&paused=1")
        browser.run(driver, "key a\nframe 100")
        return driver.execute_async_script("""
            const [seconds, done] = [arguments[0], arguments[arguments.length - 1]];
            const gas = window.gasSolver, times = [], end = performance.now() + seconds * 1000;
            (function step() {
                const started = performance.now();
                gas.frame(1);
                times.push(performance.now() - started);
                gas.draw();
                if (performance.now() < end) requestAnimationFrame(step); else done(times);
            })();""", seconds)
    finally:
        browser.stop_browser(driver)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--site", default="build-web/site")
    parser.add_argument("--gas-bench", default="build/gas-bench")
    parser.add_argument("--gas-replay", default="build/gas-replay")
    parser.add_argument("--grids", type=int, nargs="+", default=[100, 256, 512])
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--thread-grids", type=int, nargs="+", default=[100, 512, 1024])
    parser.add_argument("--seconds-busy", type=float, default=10)
    parser.add_argument("--threads-only", action="store_true", help="tables 2 to 4 alone")
    options = parser.parse_args()

    print(f"The machine: {processor()}, {os.cpu_count()} cores.\n")
    servers = {isolated: browser.Server(options.site, isolated=isolated) for isolated in (False, True)}
    server = servers[False]
    driver = browser.start_browser()
    try:
        print(f"Load average before: {os.getloadavg()[0]:.1f}\n")
        if not options.threads_only:
            frame_table(driver, server, options)
            print("\n| grid | drawn frames a second, stirring on | a frame drawn and finished (ms) |")
            print("|---|---|---|")
        for grid in [] if options.threads_only else options.grids:
            note(f"grid {grid}, frames drawn for {options.seconds} s")
            rate = drawn_rate(driver, server, grid, options.seconds)
            cost = drawn_frame(driver, server, grid)
            print(f"| {grid} | {rate:.1f} | {cost:.2f} |", flush=True)
        print()
        rates_table(driver, servers, options)
        driver.get("about:blank")  # the browser alone
        rate = driver.execute_async_script(
            "const done = arguments[arguments.length - 1]; let n = 0; const started ="
            " performance.now(); (function count() { if (++n === 121) done(120000 /"
            " (performance.now() - started)); else requestAnimationFrame(count); })();")
        print(f"\nThe browser's own animation frames: {rate:.1f} a second.")
    finally:
        browser.stop_browser(driver)
    try:
        print()
        threads_table(servers, options)
        main_thread_table(servers[True], options)
        print(f"Load average after: {os.getloadavg()[0]:.1f}")
    finally:
        for served in servers.values():
            served.close()


if __name__ == "__main__":
    main()
