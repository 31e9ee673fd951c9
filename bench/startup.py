#!/usr/bin/env python3
"""Start-up benchmark of the runner.

Starts build/plimochat several times on the current display, each run with a fresh home and a
session bus of its own, and prints the time from exec to the first frame (the runner reports the
moment on the monotonic clock on a debug line, G_MESSAGES_DEBUG=plimochat) and the resident memory a few
seconds later, then the medians, beside the goal (under twice a bare GTK window's time and under
45 MB). With --bare, each round first starts a bare GTK 3 window the same way, so both are measured
in one interleaved run under the same load, and the ratio is printed. It also lists the shared
objects mapped at the first frame and the resident size of libappcore.so then and at the memory
reading; --breakdown adds where the client's resident memory sits at the reading. Run it under
tests/support/with-display (the bench_startup target does).
"""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

FIRST_FRAME = re.compile(r"plimochat-DEBUG: .*first frame at (\d+) us")


def start_bus():
    bus = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        bus.kill()
        raise RuntimeError("dbus-daemon printed no address")
    return bus, address


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def mapped_objects(pid):
    """The shared objects mapped into the process, by file name."""
    names = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            parts = line.split(None, 5)
            if len(parts) == 6 and ".so" in parts[5]:
                names.add(os.path.basename(parts[5].strip()))
    return names


def resident_of(pid, name):
    """Resident KiB of the mappings of the file `name`."""
    total = 0
    current = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                current = os.path.basename(fields[5]) if len(fields) >= 6 else None
            elif fields and fields[0] == "Rss:" and current == name:
                total += int(fields[1])
    return total


def resident_breakdown(pid):
    """Resident KiB at the reading by where it sits: each file, and the anonymous kinds."""
    totals = {}
    current = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = fields[5] if len(fields) >= 6 else "[anonymous]"
                current = name if name.startswith("[") else os.path.basename(name)
            elif fields and fields[0] == "Rss:":
                totals[current] = totals.get(current, 0) + int(fields[1])
    return totals


def client_env(home, address, **extra):
    """The client's environment for one measured start: a fresh home, its own bus, the start-up's
    debug lines, no settings daemon and no accessibility bridge."""
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "DBUS_SESSION_BUS_ADDRESS": address,
        "G_MESSAGES_DEBUG": "plimochat",
        "GSETTINGS_BACKEND": "memory",
        "NO_AT_BRIDGE": "1",
    })
    env.update(extra)
    return env


def one_run(runner, settle, timeout):
    bus, address = start_bus()
    try:
        with tempfile.TemporaryDirectory(prefix="plimo-bench-") as home:
            env = client_env(home, address)
            frame = {}
            seen = threading.Event()
            started_us = time.monotonic_ns() // 1000
            process = subprocess.Popen([runner], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, text=True)

            def read_errors():
                # Keeps the pipe drained for the whole run.
                for line in process.stderr:
                    match = FIRST_FRAME.search(line)
                    if match and not seen.is_set():
                        frame["us"] = int(match.group(1))
                        seen.set()

            reader = threading.Thread(target=read_errors, daemon=True)
            reader.start()
            try:
                if not seen.wait(timeout):
                    raise RuntimeError("no first frame within %d s" % timeout)
                first_frame_ms = (frame["us"] - started_us) / 1000.0
                objects = mapped_objects(process.pid)
                core_at_frame = resident_of(process.pid, "libappcore.so")
                time.sleep(settle)
                rss_mib = resident_kib(process.pid) / 1024.0
                core_later = resident_of(process.pid, "libappcore.so")
                breakdown = resident_breakdown(process.pid)
            finally:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                reader.join(5)
            return first_frame_ms, rss_mib, objects, core_at_frame, core_later, breakdown
    finally:
        bus.terminate()
        bus.wait()


def print_breakdown(breakdowns, top):
    """Median resident KiB of each place over the runs, largest first."""
    places = set()
    for breakdown in breakdowns:
        places |= breakdown.keys()
    medians = sorted(((statistics.median(b.get(place, 0) for b in breakdowns), place) for place in places),
                     reverse=True)
    print(f"resident at the reading, median of the runs, the {top} largest places:")
    for kib, place in medians[:top]:
        print(f"  {kib / 1024:7.2f} MiB  {place}")
    rest = sum(kib for kib, _ in medians[top:])
    print(f"  {rest / 1024:7.2f} MiB  the other {max(0, len(medians) - top)} places")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", required=True, help="path of the plimochat binary")
    parser.add_argument("--bare", help="path of the bare GTK 3 window, started before the runner in each round")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds before reading memory")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--breakdown", type=int, default=0, metavar="N",
                        help="also print the N largest places of the runner's resident memory")
    args = parser.parse_args()

    frames, memory, cores, breakdowns = [], [], [], []
    bare_frames, bare_memory = [], []
    objects = set()
    for run in range(1, args.runs + 1):
        if args.bare:
            bare_ms, bare_mib, _, _, _, _ = one_run(args.bare, args.settle, args.timeout)
            bare_frames.append(bare_ms)
            bare_memory.append(bare_mib)
            print(f"run {run}: bare window first frame {bare_ms:.1f} ms, resident {bare_mib:.1f} MiB", flush=True)
        first_frame_ms, rss_mib, mapped, core_at_frame, core_later, breakdown = one_run(
            args.runner, args.settle, args.timeout)
        frames.append(first_frame_ms)
        memory.append(rss_mib)
        cores.append((core_at_frame, core_later))
        breakdowns.append(breakdown)
        objects |= mapped
        print(f"run {run}: first frame {first_frame_ms:.1f} ms, resident {rss_mib:.1f} MiB, "
              f"libappcore.so resident {core_at_frame / 1024:.1f} MiB at the first frame, "
              f"{core_later / 1024:.1f} MiB later", flush=True)
    print(f"shared objects mapped at the first frame ({len(objects)}): {' '.join(sorted(objects))}")
    unwanted = sorted(name for name in objects if name.startswith(("librsvg", "libxml2")))
    print(f"librsvg or libxml2 mapped at the first frame: {' '.join(unwanted) if unwanted else 'none'} (goal: none)")
    # The room media client (with libprotobuf) and the call media module are opened on the first
    # call or room join only.
    media = sorted(name for name in objects
                   if name.startswith(("libplimo_room_client", "libplimo_call_webrtc", "libprotobuf")))
    print(f"room media client, call media module or libprotobuf mapped at the first frame: "
          f"{' '.join(media) if media else 'none'} (goal: none)")
    if args.breakdown > 0:
        print_breakdown(breakdowns, args.breakdown)
    if bare_frames:
        bare_ms = statistics.median(bare_frames)
        print(f"bare GTK 3 window: median first frame {bare_ms:.1f} ms, "
              f"median resident after {args.settle:g} s {statistics.median(bare_memory):.1f} MiB ({args.runs} runs)")
    frame_ms = statistics.median(frames)
    if bare_frames:
        time_goal = (f"{frame_ms / bare_ms:.2f}x the bare window's {bare_ms:.1f} ms "
                     f"(goal: under 2x, that is under {2 * bare_ms:.1f} ms)")
    else:
        time_goal = "(goal: under twice a bare GTK window's; run with --bare to compare)"
    print(f"startup: median first frame {frame_ms:.1f} ms, {time_goal}, "
          f"median resident after {args.settle:g} s {statistics.median(memory):.1f} MiB (goal: under 45 MB), "
          f"libappcore.so resident {statistics.median(c[0] for c in cores) / 1024:.1f} MiB at the first frame "
          f"({args.runs} runs)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
