#!/usr/bin/env python3
"""Makes app/startup_order.txt again: the functions of libappcore.so that the start runs.

Starts the runner once under callgrind with a fresh home (as bench/startup.py does), lets it run a
few seconds past the first frame, and writes the names (as the linker knows them) of every function
of libappcore.so that ran, one a line. The linker lays these out together at the front of the code
(app/appcore.cmake). Valgrind cannot read the build's compressed debug information, so the runner
and its libraries run from copies without it. Run it under tests/support/with-display after a build:

  tests/support/with-display python3 bench/startup_order.py --build build --out app/startup_order.txt
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402

NAMED = re.compile(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")


def copy_without_debug(build, into):
    for name in os.listdir(build):
        source = os.path.join(build, name)
        target = os.path.join(into, name)
        if name == "plimochat" or name.endswith(".so"):
            subprocess.run(["objcopy", "--strip-debug", source, target], check=True)
        elif not os.path.isdir(source) or name in ("assets", "app"):
            os.symlink(source, target)


def functions_of(profile, library):
    """The functions callgrind saw run in `library` (a file name), as named in the symbol table."""
    names = {"ob": {}, "fn": {}}
    current = None
    found = set()
    with open(profile, errors="replace") as lines:
        for line in lines:
            match = NAMED.match(line.rstrip("\n"))
            if not match:
                continue
            kind, number, name = match.groups()
            table = names[kind.lstrip("c")]
            if name is not None:
                table[number] = name
            name = table.get(number, "")
            if kind == "ob":
                current = name
            elif kind == "fn" and current and os.path.basename(current) == library and not name.startswith("0x"):
                found.add(name)
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder (plimochat and libappcore.so)")
    parser.add_argument("--out", required=True)
    parser.add_argument("--after", type=float, default=10.0, help="seconds to run past the first frame")
    parser.add_argument("--timeout", type=float, default=180.0)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="plimo-order-") as work:
        run = os.path.join(work, "run")
        os.mkdir(run)
        copy_without_debug(os.path.abspath(args.build), run)
        home = os.path.join(work, "home")
        os.mkdir(home)
        profile = os.path.join(work, "callgrind.out")
        errors = os.path.join(work, "errors.log")
        bus, address = startup.start_bus()
        try:
            # The copies, not the build's own libraries the runner's search path names.
            env = startup.client_env(home, address, LD_LIBRARY_PATH=run)
            with open(errors, "w") as log:
                process = subprocess.Popen(
                    ["valgrind", "--tool=callgrind", "--read-var-info=no", "--demangle=no",
                     f"--callgrind-out-file={profile}", os.path.join(run, "plimochat")],
                    env=env, stdout=subprocess.DEVNULL, stderr=log)
            deadline = time.monotonic() + args.timeout
            while "first frame at" not in open(errors, errors="replace").read():
                if process.poll() is not None or time.monotonic() > deadline:
                    process.kill()
                    raise RuntimeError("no first frame under callgrind; see its log:\n" + open(errors).read()[-2000:])
                time.sleep(0.5)
            time.sleep(args.after)
            process.send_signal(signal.SIGTERM)
            process.wait(60)
        finally:
            bus.terminate()
            bus.wait()
        names = functions_of(profile, "libappcore.so")
    if not names:
        raise RuntimeError("the profile names no function of libappcore.so")
    with open(args.out, "w") as out:
        out.write("\n".join(names) + "\n")
    print(f"{len(names)} functions written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
