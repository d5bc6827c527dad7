#!/usr/bin/env python3
"""Symbols of the zarn executable in the order the start-up roads first touch them.

    startup_order.py EXECUTABLE TRACE... [--live PID]

Each TRACE is the output of `valgrind --tool=lackey --trace-mem=yes` for one run of EXECUTABLE
(an unordered build linked with -ffunction-sections -fdata-sections, so that each function and
each datum has a section of its own). Every instruction fetch, load and store inside the image is
mapped to the symbol that holds it; the symbols are printed once each, first touch first, trace
after trace. With --live, the variants of the string and memory functions that the C library chose
for this processor (read from the indirect-function slots of a running copy of EXECUTABLE) are
added at the front, for the functions that the traces ran: under valgrind the library chooses
other variants.

The output is the linker's symbol ordering file: code and data that the start-up touches end up
together, in as few pages as possible.
"""
import bisect
import re
import subprocess
import sys


def symbols(exe):
    out = subprocess.run(["nm", "-n", "-S", "--defined-only", exe], check=True,
                         capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        f = line.split()
        if len(f) == 4:
            addr, size, kind, name = int(f[0], 16), int(f[1], 16), f[2], f[3]
        elif len(f) == 3:
            # No size recorded (start-up files, assembly): it reaches to the next symbol.
            addr, size, kind, name = int(f[0], 16), None, f[1], f[2]
        else:
            continue
        if kind in "aANU" or size == 0:
            continue
        rows.append((addr, size, name))
    starts, ends, names = [], [], []
    for i, (addr, size, name) in enumerate(rows):
        if size is None:
            later = [a for a, _, _ in rows[i + 1:i + 8] if a > addr]
            size = min(later[0] - addr, 1 << 16) if later else 0
            if size == 0:
                continue
        starts.append(addr)
        ends.append(addr + size)
        names.append(name)
    return starts, ends, names


def lookup(table, addr):
    starts, ends, names = table
    i = bisect.bisect_right(starts, addr) - 1
    # Symbols may nest (aliases, local labels): walk back while an earlier one still covers.
    while i >= 0 and starts[i] <= addr:
        if addr < ends[i]:
            return names[i]
        if i > 0 and ends[i - 1] <= starts[i]:
            break
        i -= 1
    return None


ACCESS = re.compile(r"^[ I][ LSM]?\s*([0-9a-f]+),(\d+)")


def touched(table, trace, seen, order):
    lo, hi = table[0][0], max(table[1])
    with open(trace, errors="replace") as f:
        for line in f:
            if line.startswith("=="):
                continue
            m = ACCESS.match(line)
            if not m:
                continue
            addr = int(m.group(1), 16)
            if addr < lo or addr >= hi:
                continue
            name = lookup(table, addr)
            if name and name not in seen:
                seen.add(name)
                order.append(name)


VARIANT = re.compile(r"^(__\w+?)_(sse2|ssse3|sse4_1|sse4_2|sse42|avx|avx2|avx512|evex|evex512|fma|fma4)(_|$)")


def family(name):
    """The string function a processor-specific variant implements: __memmove of __memmove_evex."""
    m = VARIANT.match(name)
    return m.group(1) if m else None


def ifunc_targets(exe, pid, table):
    rel = subprocess.run(["readelf", "-rW", exe], check=True, capture_output=True,
                         text=True).stdout
    slots = [int(l.split()[0], 16) for l in rel.splitlines() if "IRELATIVE" in l]
    found = []
    with open(f"/proc/{pid}/mem", "rb") as mem:
        for slot in slots:
            mem.seek(slot)
            target = int.from_bytes(mem.read(8), "little")
            name = lookup(table, target)
            if name and name not in found:
                found.append(name)
    return found


def main(argv):
    live = None
    if "--live" in argv:
        i = argv.index("--live")
        live = argv[i + 1]
        del argv[i:i + 2]
    if len(argv) < 3:
        sys.exit(__doc__)
    exe, traces = argv[1], argv[2:]
    table = symbols(exe)
    # Read first: the running copy is only waited for that long.
    live_targets = ifunc_targets(exe, live, table) if live else []
    seen, order = set(), []
    for t in traces:
        touched(table, t, seen, order)
    if live:
        # The variant this processor gets of each string function that the traces ran (in
        # whichever variant valgrind's processor got), in front of the rest.
        # A function that the traces only entered by its public name (the start-up code calls
        # strcmp before valgrind's processor variant shows) counts as run too.
        ran = {family(n) for n in order if family(n)} | {"__" + n for n in order}
        chosen = [n for n in live_targets if family(n) in ran]
        # The variants only valgrind ran would take room among what a real start touches.
        # (A target that is no such variant names no family: it must not match every plain name.)
        families = {family(c) for c in live_targets} - {None}
        unused = {n for n in order if family(n) in families}
        order = chosen + [n for n in order if n not in unused and n not in chosen]
    sys.stdout.write("".join(n + "\n" for n in order))


if __name__ == "__main__":
    main(sys.argv)
