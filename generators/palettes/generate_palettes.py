#!/usr/bin/env python3
"""Generates the 29 built-in palettes of Zarno as a C++ initializer list.

Run from anywhere (standard library only, Python 3.8 or later):

    python3 generators/palettes/generate_palettes.py          # rewrites src/signals/builtin_palettes_data.inc
    python3 generators/palettes/generate_palettes.py --check  # exits 1 if the committed file differs
    python3 generators/palettes/generate_palettes.py --output FILE

src/signals/builtin_palettes.cpp includes the written file inside the braces of the constexpr
table `kBuiltinPalettes`: 29 palettes * 256 entries * (red, green, blue), in number order.

What is fixed, and what this script guarantees (it asserts every rule):
  * the sample entries 0, 32, 64, 96, 128, 160, 192, 224 and 255 of every palette (SAMPLES below) hold exactly;
  * palettes 6 and 18 are identical (18 is written as a copy of 6);
  * palette 29 is exactly the grey ramp (i, i, i);
  * entry 0 is black, except in palettes 8 and 21, where it is (48, 48, 48);
  * every component is a multiple of 4, except in palettes 9 and 29 (and except where a sample
    itself is not: palette 3, entry 255 = 255,0,0).

The colours between the samples are our design:
  * the hand-made gradients (every palette but 9 and 29) interpolate each channel linearly between
    consecutive samples and round to the nearest multiple of 4 (halves upwards), capped at 252;
  * palette 9, the rainbow, is the hue wheel 127.5 + 127.5 * cos(2*pi*(i - 59.5 - 85*c) / 255) for
    channel c (0 red, 1 green, 2 blue), which fits the samples to within 1, plus a correction that is
    linear between the samples and makes them exact; entry 0 stays black. Its floating-point values
    stay at least 2e-4 away from a rounding boundary, so any IEEE-754 platform writes the same bytes.
"""

import argparse
import math
import pathlib
import sys

SAMPLE_ENTRIES = (0, 32, 64, 96, 128, 160, 192, 224, 255)

# Palette number: the red,green,blue of SAMPLE_ENTRIES.
SAMPLES = {
    1: ((0, 0, 0), (88, 0, 120), (124, 4, 160), (188, 132, 208), (252, 252, 248), (252, 252, 120), (248, 244, 0), (148, 116, 40), (60, 0, 80)),
    2: ((0, 0, 0), (144, 48, 224), (48, 208, 224), (112, 224, 112), (224, 224, 80), (176, 48, 48), (160, 48, 160), (48, 64, 224), (48, 224, 144)),
    3: ((0, 0, 0), (244, 0, 184), (8, 0, 248), (0, 160, 92), (76, 252, 0), (244, 252, 0), (252, 76, 0), (252, 0, 0), (255, 0, 0)),
    4: ((0, 0, 0), (8, 0, 244), (8, 0, 244), (24, 0, 228), (24, 0, 228), (40, 0, 212), (40, 0, 212), (56, 0, 196), (24, 0, 228)),
    5: ((0, 0, 0), (252, 252, 252), (0, 0, 0), (248, 240, 240), (0, 8, 0), (240, 248, 240), (0, 0, 8), (240, 240, 248), (0, 0, 0)),
    6: ((0, 0, 0), (252, 0, 152), (252, 100, 0), (152, 252, 0), (0, 252, 204), (228, 24, 252), (252, 0, 24), (252, 192, 0), (64, 188, 252)),
    7: ((0, 0, 0), (0, 80, 0), (0, 80, 0), (252, 0, 0), (0, 0, 80), (0, 0, 80), (0, 252, 0), (80, 0, 0), (16, 0, 236)),
    8: ((48, 48, 48), (72, 0, 180), (204, 0, 48), (252, 72, 0), (252, 200, 0), (180, 252, 0), (60, 248, 8), (16, 200, 104), (0, 76, 204)),
    9: ((0, 0, 0), (227, 9, 147), (254, 76, 52), (207, 174, 1), (113, 245, 25), (27, 246, 109), (1, 177, 204), (49, 79, 254), (141, 11, 230)),
    10: ((0, 0, 0), (8, 112, 148), (20, 52, 92), (88, 80, 80), (4, 108, 40), (76, 104, 72), (140, 16, 44), (68, 44, 16), (76, 44, 160)),
    11: ((0, 0, 0), (252, 56, 116), (252, 112, 112), (168, 104, 104), (0, 16, 16), (0, 176, 176), (68, 184, 252), (196, 56, 252), (252, 20, 208)),
    12: ((0, 0, 0), (252, 156, 64), (252, 60, 0), (208, 0, 0), (108, 32, 32), (160, 32, 32), (252, 132, 0), (252, 252, 132), (252, 220, 192)),
    13: ((0, 0, 0), (44, 116, 84), (84, 148, 72), (128, 188, 60), (208, 216, 76), (200, 48, 48), (64, 48, 108), (52, 48, 220), (8, 88, 92)),
    14: ((0, 0, 0), (136, 196, 116), (168, 180, 84), (200, 168, 52), (236, 152, 16), (0, 252, 252), (36, 240, 216), (68, 224, 184), (100, 208, 152)),
    15: ((0, 0, 0), (208, 232, 252), (140, 196, 252), (72, 160, 252), (4, 124, 252), (0, 120, 252), (44, 144, 248), (132, 188, 248), (220, 236, 248)),
    16: ((0, 0, 0), (0, 68, 252), (32, 16, 212), (96, 48, 128), (160, 80, 48), (208, 132, 4), (236, 212, 4), (252, 252, 152), (252, 252, 252)),
    17: ((0, 0, 0), (116, 0, 36), (96, 0, 92), (76, 0, 148), (60, 0, 204), (36, 0, 216), (56, 0, 220), (104, 0, 236), (136, 0, 252)),
    18: ((0, 0, 0), (252, 0, 152), (252, 100, 0), (152, 252, 0), (0, 252, 204), (228, 24, 252), (252, 0, 24), (252, 192, 0), (64, 188, 252)),
    19: ((0, 0, 0), (160, 0, 0), (116, 0, 0), (0, 212, 0), (0, 144, 0), (0, 100, 0), (0, 0, 172), (0, 0, 128), (0, 0, 88)),
    20: ((0, 0, 0), (52, 128, 32), (36, 184, 172), (64, 96, 44), (28, 84, 56), (124, 40, 40), (108, 60, 84), (128, 96, 32), (76, 100, 40)),
    21: ((48, 48, 48), (176, 252, 0), (8, 252, 0), (0, 252, 160), (60, 192, 252), (192, 60, 252), (252, 40, 212), (252, 124, 128), (252, 204, 48)),
    22: ((0, 0, 0), (88, 44, 248), (184, 4, 196), (248, 32, 100), (240, 120, 20), (164, 216, 0), (68, 252, 56), (4, 220, 156), (12, 132, 236)),
    23: ((0, 0, 0), (244, 0, 8), (148, 0, 104), (52, 0, 200), (44, 44, 208), (136, 136, 116), (232, 232, 20), (252, 176, 0), (252, 84, 0)),
    24: ((0, 0, 0), (252, 0, 0), (252, 252, 0), (252, 252, 252), (252, 188, 128), (252, 120, 0), (252, 0, 0), (160, 0, 0), (60, 60, 60)),
    25: ((0, 0, 0), (4, 0, 248), (132, 0, 120), (252, 0, 0), (252, 64, 0), (252, 128, 0), (252, 192, 0), (252, 252, 12), (0, 0, 0)),
    26: ((0, 0, 0), (0, 0, 252), (128, 0, 124), (252, 0, 0), (252, 60, 0), (252, 124, 0), (252, 188, 0), (252, 252, 4), (252, 252, 252)),
    27: ((0, 0, 0), (0, 0, 252), (124, 0, 128), (248, 0, 4), (0, 140, 140), (0, 252, 92), (152, 252, 0), (148, 0, 0), (252, 252, 252)),
    28: ((0, 0, 0), (8, 0, 252), (252, 0, 228), (160, 0, 0), (252, 212, 0), (84, 252, 0), (152, 252, 0), (148, 0, 0), (0, 0, 0)),
    29: ((0, 0, 0), (32, 32, 32), (64, 64, 64), (96, 96, 96), (128, 128, 128), (160, 160, 160), (192, 192, 192), (224, 224, 224), (255, 255, 255)),
}

PALETTE_COUNT = 29
RAINBOW = 9
GREY = 29

REPO = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_OUTPUT = REPO / "src" / "signals" / "builtin_palettes_data.inc"


def segment(k):
    """The index s with SAMPLE_ENTRIES[s] <= k <= SAMPLE_ENTRIES[s + 1]."""
    for s in range(len(SAMPLE_ENTRIES) - 1):
        if k <= SAMPLE_ENTRIES[s + 1]:
            return s
    raise ValueError(k)


def gradient(samples):
    """Linear interpolation between consecutive samples, rounded to multiples of 4 (exact integers)."""
    entries = []
    for k in range(256):
        if k in SAMPLE_ENTRIES:
            entries.append(samples[SAMPLE_ENTRIES.index(k)])
            continue
        s = segment(k)
        k0, k1 = SAMPLE_ENTRIES[s], SAMPLE_ENTRIES[s + 1]
        length, t = k1 - k0, k - k0
        colour = []
        for c in range(3):
            a, b = samples[s][c], samples[s + 1][c]
            numerator = a * length + (b - a) * t  # the value times length, always >= 0
            value = (numerator + 2 * length) // (4 * length) * 4
            colour.append(min(value, 252))
        entries.append(tuple(colour))
    return entries


def rainbow(samples):
    """The hue wheel through the samples of palette 9; entry 0 black."""
    def wheel(k, c):
        return 127.5 + 127.5 * math.cos(2.0 * math.pi * (k - 59.5 - 85.0 * c) / 255.0)

    residual = [[samples[i][c] - wheel(k, c) for c in range(3)] for i, k in enumerate(SAMPLE_ENTRIES)]
    entries = [samples[0]]
    for k in range(1, 256):
        if k in SAMPLE_ENTRIES:
            entries.append(samples[SAMPLE_ENTRIES.index(k)])
            continue
        colour = []
        for c in range(3):
            if k < SAMPLE_ENTRIES[1]:
                correction = residual[1][c]  # entry 0 is black, not on the wheel
            else:
                s = segment(k)
                k0, k1 = SAMPLE_ENTRIES[s], SAMPLE_ENTRIES[s + 1]
                f = (k - k0) / (k1 - k0)
                correction = residual[s][c] * (1.0 - f) + residual[s + 1][c] * f
            colour.append(max(0, min(255, math.floor(wheel(k, c) + correction + 0.5))))
        entries.append(tuple(colour))
    return entries


def build():
    palettes = {}
    for n in range(1, PALETTE_COUNT + 1):
        if n == GREY:
            palettes[n] = [(k, k, k) for k in range(256)]
        elif n == RAINBOW:
            palettes[n] = rainbow(SAMPLES[n])
        elif n == 18:
            palettes[n] = list(palettes[6])
        else:
            palettes[n] = gradient(SAMPLES[n])
    check(palettes)
    return palettes


def check(palettes):
    assert SAMPLES[6] == SAMPLES[18]
    for n, entries in palettes.items():
        assert len(entries) == 256, n
        for i, k in enumerate(SAMPLE_ENTRIES):
            assert entries[k] == SAMPLES[n][i], (n, k, entries[k], SAMPLES[n][i])
        assert entries[0] == ((48, 48, 48) if n in (8, 21) else (0, 0, 0)), n
        for k, colour in enumerate(entries):
            assert all(0 <= v <= 255 for v in colour), (n, k)
            if n in (RAINBOW, GREY) or k in SAMPLE_ENTRIES:
                continue  # a sample wins over the multiple-of-4 rule (palette 3, entry 255)
            assert all(v % 4 == 0 for v in colour), (n, k, colour)
    for n, samples in SAMPLES.items():
        if n not in (RAINBOW, GREY):
            odd = [(k, s) for k, s in zip(SAMPLE_ENTRIES, samples) if any(v % 4 for v in s)]
            assert odd == ([(255, (255, 0, 0))] if n == 3 else []), (n, odd)
    assert palettes[6] == palettes[18]
    assert palettes[GREY] == [(k, k, k) for k in range(256)]


def render(palettes):
    lines = [
        "// Generated by generators/palettes/generate_palettes.py -- do not edit by hand; rerun the script.",
        "// The 29 built-in palettes: 256 entries of red, green, blue each, in number order.",
    ]
    for n in range(1, PALETTE_COUNT + 1):
        for first in range(0, 256, 8):
            values = ", ".join(f"{v:3d}" for colour in palettes[n][first:first + 8] for v in colour)
            lines.append(f"{values},  // {n:2d}: {first:3d}-{first + 7:3d}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", type=pathlib.Path, default=DEFAULT_OUTPUT)
    parser.add_argument("--check", action="store_true", help="compare with the file instead of writing it")
    args = parser.parse_args()
    text = render(build())
    if args.check:
        current = args.output.read_text() if args.output.exists() else ""
        if current != text:
            print(f"{args.output} is not what the generator writes; rerun it", file=sys.stderr)
            return 1
        print(f"{args.output} is up to date")
        return 0
    args.output.write_text(text)
    print(f"wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
