#!/usr/bin/env python3
"""Finds a window's drawing inside a picture of the whole screen and says how much of it
differs from the drawing it should be.

Usage: scale_compare.py SCREEN.png REFERENCE.png X Y [REACH [LIMIT]]

X, Y is where the reference's top-left corner is expected on the screen, in the screen's
pixels; every place within REACH pixels of it (4 unless given) is tried. Prints the best
place and the share of the reference's pixels, in per cent, that differ there from the
screen's by more than LIMIT per cent of the full range (20 unless given) in any colour
channel: a window that the desktop shows pixel for pixel as it was drawn scores 0, one that
it resampled scores several per cent along every edge of its text. Photographs blur more
gently than text: a lower limit tells a picture enlarged from small art."""
import sys

from PIL import Image, ImageChops

def differing_share(screen, reference, left, top, threshold):
    width, height = reference.size
    if left < 0 or top < 0 or left + width > screen.width or top + height > screen.height:
        return 100.0
    part = screen.crop((left, top, left + width, top + height))
    difference = ImageChops.difference(part, reference)
    # A pixel counts once, whichever of its channels is off.
    worst = ImageChops.lighter(ImageChops.lighter(*difference.split()[:2]),
                               difference.split()[2])
    off = sum(worst.point(lambda v: 255 if v > threshold else 0).histogram()[255:])
    return 100.0 * off / (width * height)


def main():
    screen = Image.open(sys.argv[1]).convert("RGB")
    reference = Image.open(sys.argv[2]).convert("RGB")
    x, y = int(sys.argv[3]), int(sys.argv[4])
    reach = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    threshold = 255 * float(sys.argv[6]) / 100 if len(sys.argv) > 6 else 51
    best = min((differing_share(screen, reference, x + dx, y + dy, threshold), x + dx, y + dy)
               for dy in range(-reach, reach + 1) for dx in range(-reach, reach + 1))
    print(f"{best[0]:.2f} {best[1]} {best[2]}")


if __name__ == "__main__":
    main()
