#!/usr/bin/env python3
"""Idle CPU of `tvane watch` (connected to the simulator, and searching with no device) and of
`tvane-config` searching with no device (offscreen).

Starts tvane-sim (a pseudo-terminal, no test port) and `tvane watch` in a private settings
store, lets the watch connect, then reads the watch's CPU from /proc over SECONDS; then stops
the simulator and measures the search with no device the same way. Prints both as % of one
core; then starts tvane-config on the offscreen platform with no device and measures it the
same way.

Usage: watch_cpu.py BIN_DIR [SECONDS]
"""
import os
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def measure(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def main():
    bindir = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, YDSTACK_SETTINGS=os.path.join(tmp, "settings"))
        sim = subprocess.Popen([os.path.join(bindir, "tvane-sim"), "--no-test-port"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        watch = subprocess.Popen([os.path.join(bindir, "tvane"), "watch"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = watch.stdout.readline()
            if line.startswith("Link:"):
                break
        connected = measure(watch.pid, seconds)
        sim.terminate()
        sim.wait()
        time.sleep(4.0)  # the watch notices and starts searching
        searching = measure(watch.pid, seconds)
        watch.terminate()
        watch.wait()
        env["QT_QPA_PLATFORM"] = "offscreen"
        config = subprocess.Popen([os.path.join(bindir, "tvane-config")], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3.0)
        config_searching = measure(config.pid, seconds)
        config.terminate()
        config.wait()
    print("tvane watch over %.0f s: connected and idle %.3f %%, searching with no device "
          "%.3f %% of one core" % (seconds, connected, searching))
    print("tvane-config over %.0f s: searching with no device %.3f %% of one core" %
          (seconds, config_searching))


if __name__ == "__main__":
    main()
