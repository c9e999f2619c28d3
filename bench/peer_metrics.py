#!/usr/bin/env python3
"""How closely one render follows another: REFERENCE.wav OTHER.wav [WINDOW_MS].

Both are 16-bit stereo WAVE files at one rate. Prints, over their common length cut into windows
(default 100 ms): the correlation of their loudness contours (RMS of each window, in dB with a
-90 dB floor), the difference of their overall levels (RMS, dB), and the correlation of their
left/right balance ((L - R) / (L + R) of each window's RMS, windows where both are silent left
out)."""
import math
import struct
import sys
import wave


def load(path):
    with wave.open(path, 'rb') as w:
        if w.getnchannels() != 2 or w.getsampwidth() != 2:
            sys.exit(f"{path}: not 16-bit stereo")
        data = w.readframes(w.getnframes())
        rate = w.getframerate()
    values = struct.unpack('<%dh' % (len(data) // 2), data)
    return rate, values[0::2], values[1::2]


def windows(left, right, size):
    out = []
    for start in range(0, len(left) - size + 1, size):
        l2 = sum(v * v for v in left[start:start + size]) / size
        r2 = sum(v * v for v in right[start:start + size]) / size
        out.append((math.sqrt(l2), math.sqrt(r2)))
    return out


def correlation(a, b):
    n = len(a)
    if n < 2:
        return float('nan')
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    return sab / math.sqrt(saa * sbb) if saa > 0 and sbb > 0 else float('nan')


def db(x):
    return 20 * math.log10(max(x, 1e-9) / 32768)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rate, l1, r1 = load(sys.argv[1])
    rate2, l2, r2 = load(sys.argv[2])
    if rate != rate2:
        sys.exit("the renders have different rates")
    size = rate * (int(sys.argv[3]) if len(sys.argv) > 3 else 100) // 1000
    n = min(len(l1), len(l2))
    w1, w2 = windows(l1[:n], r1[:n], size), windows(l2[:n], r2[:n], size)
    loud1 = [max(db(math.hypot(a, b) / math.sqrt(2)), -90) for a, b in w1]
    loud2 = [max(db(math.hypot(a, b) / math.sqrt(2)), -90) for a, b in w2]
    level = lambda l, r: math.sqrt((sum(v * v for v in l[:n]) + sum(v * v for v in r[:n])) / (2 * n))
    bal1, bal2 = [], []
    for (a1, b1), (a2, b2) in zip(w1, w2):
        if a1 + b1 > 30 and a2 + b2 > 30:
            bal1.append((a1 - b1) / (a1 + b1))
            bal2.append((a2 - b2) / (a2 + b2))
    print("contour %.3f  level %+.2f dB  balance %.3f  (%d windows)" %
          (correlation(loud1, loud2), db(level(l2, r2)) - db(level(l1, r1)),
           correlation(bal1, bal2), len(w1)))


main()
