#!/usr/bin/env python3
"""A short client of the CliSer frame format: the reference bench_nop measures beside the stack.

Sends CMD_NOP requests over a serial device (the simulator's pseudo-terminal) with one write,
one poll and one read per answer, and prints one line:
    p50_us=<median round trip> cpu_us=<this process's CPU per request> count=<requests>

Usage: nop_reference.py DEVICE COUNT
"""
import os
import select
import sys
import termios
import time
import tty

DLE, STX, ETX, ACK = 0x10, 0x02, 0x03, 0x06


def frame(seq, kind):
    body = [seq, kind, 0, 0]
    body.append(sum(body) & 0xFF)
    out = [DLE, STX]
    for b in body:
        out += [b, b] if b == DLE else [b]
    return bytes(out + [DLE, ETX])


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[4] = attrs[5] = termios.B115200
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    times = []
    seq = 0
    cpu0 = time.process_time()
    for _ in range(count + 20):
        seq = (seq + 1) & 0xFF
        want = frame(seq, ACK)
        t0 = time.perf_counter()
        os.write(fd, frame(seq, 0x00))
        got = b""
        while len(got) < len(want):
            if not poller.poll(1000):
                print("no answer", file=sys.stderr)
                return 1
            got += os.read(fd, 4096)
        times.append(time.perf_counter() - t0)
        if got != want:
            print("unexpected answer " + got.hex(), file=sys.stderr)
            return 1
    cpu = time.process_time() - cpu0
    times = sorted(times[20:])
    print("p50_us=%.2f cpu_us=%.2f count=%d" %
          (1e6 * times[len(times) // 2], 1e6 * cpu / (count + 20), count))
    os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
