#!/usr/bin/env python3
"""Draws the program icon and the two speaker portraits.

Everything is generated from code so the artwork can be tweaked and
rebuilt without an image editor.  Output goes next to this script,
whatever the current directory is.  Drawing is deterministic (the only
randomness is seeded), so re-running reproduces the same pixels.
"""

import math
import random
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter

HERE = Path(__file__).resolve().parent


# ---------------------------------------------------------------------------
# Icon: 48 x 48, strictly the classic 16-colour palette.
# ---------------------------------------------------------------------------

PALETTE16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
(BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER,
 GRAY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE) = range(16)

# Drawn upright like the familiar pointer hand because that is far easier
# to edit by eye; it is flipped when placed so the finger presses down.
HAND = [
    "......KKK............",
    ".....KRRMK...........",
    ".....KRRMK...........",
    ".....KRRMK...........",
    ".....KRRMK...........",
    ".....KRRMK...........",
    ".....KRRMK...........",
    ".....KRRMK...........",
    ".....KRRMK...........",
    ".....KRRMK...........",
    ".....KRRMK...........",
    ".....KRRMKKKK........",
    "..KKKKRRMKRRMKKKK....",
    ".KRRMKRRMKRRMKRRMK...",
    ".KRRMKRRMKRRMKRRMKKK.",
    ".KRRMKRRMKRRMKRRMKRMK",
    ".KRRMKRRMKRRMKRRMKRMK",
    ".KRRMKRRMKMMMKMMMKMMK",
    ".KRRMKRRRRRRRRRRRRRMK",
    ".KRRRMRRRRRRRRRRRRRMK",
    ".KRRRRRRRRRRRRRRRRRMK",
    ".KRRRRRRRRRRRRRRRRRMK",
    "..KRRRRRRRRRRRRRRRRMK",
    "..KRRRRRRRRRRRRRRRMK.",
    "...KRRRRRRRRRRRRRMK..",
    "....KRRRRRRRRRRRRK...",
    "....KKKKKKKKKKKKKK...",
    "....KNNNNNNNNNNNNK...",
    "....KBBBBBBBBBBBBK...",
    "....KBBBBBBBBBBBBK...",
    "....KBBBBBBBBBBBBK...",
    "....KBBBBBBBBBBBBK...",
]
HAND_KEY = {"K": BLACK, "M": MAROON, "R": RED, "B": BLUE, "N": NAVY, "W": WHITE}

FINGERTIP = (24, 29)  # where the finger meets the dome; flash is centred here


def icon_ground(img):
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, 47, 47], fill=WHITE)
    for x in (1, 3, 5):
        d.line([(x, 0), (x, 46)], fill=GREEN)
    for x in (42, 44, 46):
        d.line([(x, 0), (x, 46)], fill=AQUA)
    d.line([(0, 47), (47, 47)], fill=BLACK)


def icon_flash(img):
    # Uneven spike lengths read as a burst rather than a tidy star.
    cx, cy = FINGERTIP
    radii = [17, 7, 11, 7, 8, 7, 11, 7, 17, 8, 14, 7, 15, 7, 14, 8]
    pts = []
    for i, r in enumerate(radii):
        a = 2 * math.pi * i / len(radii)
        pts.append((round(cx + r * math.cos(a)), round(cy + 1 + r * math.sin(a) * 0.75)))
    ImageDraw.Draw(img).polygon(pts, fill=YELLOW, outline=RED)


def icon_button_base(img):
    d = ImageDraw.Draw(img)
    d.ellipse([7, 39, 41, 46], fill=GRAY, outline=BLACK)
    d.rectangle([7, 38, 41, 42], fill=GRAY)
    d.line([(7, 38), (7, 42)], fill=BLACK)
    d.line([(41, 38), (41, 42)], fill=BLACK)
    d.ellipse([7, 34, 41, 42], fill=SILVER, outline=BLACK)


def icon_button_dome(img):
    # Shaded per pixel: a hard-edged highlight and shadow keep it crisp
    # while still reading as a rounded cap at 1x.
    px = img.load()
    cx, cy, rx, ry = 24, 38, 10.5, 8.5

    def inside(x, y):
        return y <= cy and ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0

    for y in range(int(cy - ry) - 1, cy + 1):
        for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
            if not inside(x, y):
                continue
            edge = not all(inside(x + dx, y + dy)
                           for dx, dy in ((1, 0), (-1, 0), (0, -1)))
            if edge:
                px[x, y] = BLACK
            elif ((x - 19) / 2.2) ** 2 + ((y - 34) / 1.3) ** 2 <= 1.0:
                px[x, y] = WHITE
            elif x - cx + (y - cy + 7) * 0.6 > 5 or y >= cy - 1:
                px[x, y] = MAROON
            else:
                px[x, y] = RED
    ImageDraw.Draw(img).line([(14, cy), (34, cy)], fill=BLACK)


def icon_hand(img):
    px = img.load()
    x0 = FINGERTIP[0] - 7
    y_tip = FINGERTIP[1]
    for row, line in enumerate(HAND):
        y = y_tip - row
        for col, ch in enumerate(line):
            if ch in HAND_KEY and 0 <= y < 47:
                px[x0 + col, y] = HAND_KEY[ch]


def make_icon():
    img = Image.new("P", (48, 48), WHITE)
    img.putpalette([c for rgb in PALETTE16 for c in rgb])
    icon_ground(img)
    icon_flash(img)
    icon_button_base(img)
    icon_button_dome(img)
    icon_hand(img)
    return img


# ---------------------------------------------------------------------------
# Portraits: painted at 4x with soft masks, then reduced so edges blend.
# ---------------------------------------------------------------------------

W, H = 106, 113
S = 4
BIG = (W * S, H * S)


class Pen:
    """ImageDraw wrapper that takes 1x coordinates and paints at 4x."""

    def __init__(self, img, value=255):
        self.d = ImageDraw.Draw(img)
        self.v = value

    @staticmethod
    def _pts(pts):
        return [(x * S, y * S) for x, y in pts]

    def ellipse(self, box):
        self.d.ellipse([c * S for c in box], fill=self.v)

    def polygon(self, pts):
        self.d.polygon(self._pts(pts), fill=self.v)

    def line(self, pts, width):
        self.d.line(self._pts(pts), fill=self.v, width=max(1, round(width * S)),
                    joint="curve")
        # Round the caps so strokes end softly like a brush.
        r = width * S / 2
        for x, y in (pts[0], pts[-1]):
            self.d.ellipse([x * S - r, y * S - r, x * S + r, y * S + r], fill=self.v)

    def stroke(self, pts, w0, w1):
        """Tapered brush stroke from width w0 to w1 along pts."""
        n = len(pts)
        for i, (x, y) in enumerate(pts):
            r = (w0 + (w1 - w0) * i / max(1, n - 1)) * S / 2
            self.d.ellipse([x * S - r, y * S - r, x * S + r, y * S + r], fill=self.v)


def bezier(p0, p1, p2, p3, n=24):
    out = []
    for i in range(n + 1):
        t = i / n
        u = 1 - t
        out.append((u ** 3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t ** 3 * p3[0],
                    u ** 3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t ** 3 * p3[1]))
    return out


def dense(pts, step=0.25):
    """Resample a polyline so tapered strokes have no gaps between dabs."""
    out = [pts[0]]
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        n = max(1, int(math.hypot(x1 - x0, y1 - y0) / step))
        out += [(x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n) for k in range(1, n + 1)]
    return out


def shape(draw, blur=0.0):
    m = Image.new("L", BIG, 0)
    draw(Pen(m))
    if blur:
        m = m.filter(ImageFilter.GaussianBlur(blur * S))
    return m


def shifted(m, dx, dy):
    out = Image.new("L", m.size, 0)
    out.paste(m, (round(dx * S), round(dy * S)))
    return out


def clip(m, within):
    return ImageChops.multiply(m, within)


def fade(m, amount):
    return m.point(lambda v: int(v * amount))


def put(img, colour, m, amount=1.0):
    if amount != 1.0:
        m = fade(m, amount)
    layer = Image.new("RGBA", img.size, colour + (255,))
    layer.putalpha(m)
    img.alpha_composite(layer)


def rim(m, dx, dy, blur):
    """Soft crescent along the side of a shape facing away from (dx, dy)."""
    return clip(ImageChops.subtract(m, shifted(m, dx, dy)).filter(
        ImageFilter.GaussianBlur(blur * S)), m)


def vertical_gradient(top, bottom):
    col = Image.new("RGB", (1, BIG[1]))
    for y in range(BIG[1]):
        t = y / (BIG[1] - 1)
        col.putpixel((0, y), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return col.resize(BIG).convert("RGBA")


def rotate_point(p, centre, degrees):
    # Same sense as Image.rotate: positive turns counter-clockwise on screen.
    a = math.radians(degrees)
    dx, dy = p[0] - centre[0], p[1] - centre[1]
    return (centre[0] + dx * math.cos(a) + dy * math.sin(a),
            centre[1] - dx * math.sin(a) + dy * math.cos(a))


def finish(big, bar_from, bar_to, scale=1):
    """Reduce to 1x (or 2x), quantise, then lay the eye bar on in pure black.

    The bar goes on last, in its own palette slot, so it stays a crisp
    two-pixel band (four at 2x) instead of being smeared by the resampling.
    Its ends and slant are given in 1x coordinates; at 2x each 1x column
    becomes two, following the same line.
    """
    small = big.convert("RGB").resize((W * scale, H * scale), Image.Resampling.LANCZOS)
    pal_img = small.quantize(colors=255, method=Image.Quantize.MEDIANCUT)
    pal = pal_img.getpalette()[:255 * 3]
    pal += [0] * (255 * 3 - len(pal)) + [0, 0, 0]
    pal_img.putpalette(pal)
    (x0, y0), (x1, y1) = bar_from, bar_to
    for x in range(scale * round(x0), scale * (round(x1) + 1)):
        at = (x + 0.5) / scale - 0.5
        y = y0 + (y1 - y0) * (at - x0) / (x1 - x0)
        top = round(scale * y - scale / 2)
        for row in range(2 * scale):
            pal_img.putpixel((x, top + row), 255)
    return pal_img


SKIN = (242, 200, 168)
SKIN_SHADE = (206, 146, 114)
SKIN_LIGHT = (253, 226, 204)
HAIR = (24, 22, 28)
HAIR_SHEEN = (82, 84, 100)


def paint_skin(img, m, light_dx=-1.2, light_dy=-0.8):
    put(img, SKIN, m)
    put(img, SKIN_SHADE, rim(m, -light_dx * 3, -light_dy * 3, 2.0), 0.85)


# --- first portrait: cheerful young man -------------------------------------

TILT = 8.0            # degrees, head leans to the viewer's left
PIVOT = (53, 84)      # base of the neck; the head turns about this point


def sky(img):
    img.alpha_composite(vertical_gradient((150, 204, 240), (212, 234, 250)))
    cloud = shape(lambda p: (p.ellipse((-12, 4, 22, 20)), p.ellipse((4, 0, 30, 16)),
                             p.ellipse((80, 28, 118, 44)), p.ellipse((92, 22, 112, 38))),
                  blur=3.0)
    put(img, (246, 251, 255), cloud, 0.7)


def yellow_jacket(img):
    body = shape(lambda p: p.polygon(
        [(-2, 113), (-2, 100)] + bezier((-2, 100), (4, 90), (22, 86), (38, 82))
        + [(44, 80), (62, 80)]
        + bezier((68, 82), (84, 86), (102, 90), (108, 100)) + [(108, 113)]))
    put(img, (250, 208, 30), body)
    # Light from the upper left: shoulders catch it, the sides fall off.
    put(img, (255, 238, 120), clip(shape(lambda p: (
        p.ellipse((6, 84, 34, 96)), p.ellipse((72, 84, 98, 94))), blur=3.0), body), 0.8)
    put(img, (205, 150, 10), rim(body, 2.0, -3.0, 3.0), 0.7)
    put(img, (215, 160, 15), clip(shape(lambda p: (
        p.line([(20, 100), (24, 113)], 1.6), p.line([(88, 98), (84, 113)], 1.6)), blur=1.2), body), 0.8)


def navy_shirt_and_lapels(img):
    shirt = shape(lambda p: p.polygon(
        [(39, 83), (45, 83)] + bezier((45, 83), (47, 89), (59, 89), (61, 83))
        + [(67, 83), (58, 113), (48, 113)]))
    put(img, (26, 30, 74), shirt)
    put(img, (10, 12, 36), rim(shirt, 1.5, 0, 1.5), 0.6)
    put(img, (10, 12, 36), shape(lambda p: p.line([(46, 88), (53, 91), (60, 88)], 1.0), blur=0.8), 0.7)
    collar = shape(lambda p: (p.polygon([(40, 82), (46, 83), (50, 92), (44, 93)]),
                              p.polygon([(66, 82), (60, 83), (56, 92), (62, 93)])))
    put(img, (44, 50, 108), collar)
    put(img, (14, 16, 44), rim(collar, 0.8, -0.8, 0.5), 0.7)
    # Lapels folded back along the V; their inner edge throws a shadow.
    lapels = shape(lambda p: (
        p.polygon([(37, 83), (40, 83), (49, 113), (42, 113), (40, 104), (33, 96), (37, 93), (34, 86)]),
        p.polygon([(69, 83), (66, 83), (57, 113), (64, 113), (66, 104), (73, 96), (69, 93), (72, 86)])))
    put(img, (255, 222, 70), lapels)
    put(img, (196, 140, 8), shape(lambda p: (
        p.line([(34, 86), (37, 93), (33, 96), (40, 104), (42, 113)], 0.9),
        p.line([(72, 86), (69, 93), (73, 96), (66, 104), (64, 113)], 0.9)), blur=0.6), 0.9)
    put(img, (150, 105, 0), shape(lambda p: (
        p.line([(40, 84), (49, 113)], 0.8), p.line([(66, 84), (57, 113)], 0.8)), blur=0.5), 0.7)


def head_one():
    """Head, hair and neck drawn upright on their own layer, tilted later."""
    img = Image.new("RGBA", BIG, (0, 0, 0, 0))

    back_hair = shape(lambda p: (
        p.ellipse((24, 12, 82, 66)),
        p.polygon([(26, 40)] + bezier((26, 40), (20, 60), (24, 80), (18, 92))
                  + [(24, 94), (30, 91), (36, 93), (42, 88), (46, 80), (60, 80), (64, 88),
                     (70, 93), (76, 91), (82, 94), (88, 92)]
                  + bezier((88, 92), (82, 80), (86, 60), (80, 40)))))
    put(img, HAIR, back_hair)
    put(img, HAIR_SHEEN, clip(shape(lambda p: (
        p.line(bezier((30, 44), (25, 62), (28, 78), (24, 90)), 1.2),
        p.line(bezier((34, 52), (30, 66), (33, 80), (32, 90)), 0.8),
        p.line(bezier((77, 44), (82, 62), (78, 78), (82, 90)), 1.2),
        p.line(bezier((72, 52), (76, 66), (73, 80), (74, 90)), 0.8)), blur=0.9), back_hair), 0.8)

    # Layered ends flicking out at the shoulders.
    side_locks = [((28, 44), (23, 60), (24, 78), (17, 93)), ((31, 56), (28, 70), (31, 82), (26, 94)),
                  ((36, 66), (35, 78), (38, 86), (34, 93))]
    side_locks += [tuple((106 - x, y) for x, y in lock) for lock in side_locks]
    put(img, HAIR, shape(lambda p: [p.stroke(dense(bezier(*lock)), 6.0, 0.8) for lock in side_locks]))
    put(img, HAIR_SHEEN, shape(lambda p: [p.stroke(dense(bezier(*lock)[6:18]), 0.8, 0.3)
                                          for lock in side_locks], blur=0.6), 0.7)

    neck = shape(lambda p: p.polygon([(44, 64), (62, 64), (63.5, 90), (42.5, 90)]))
    put(img, SKIN, neck)
    put(img, SKIN_SHADE, clip(shape(lambda p: p.ellipse((40, 62, 66, 81)), blur=2.5), neck), 0.9)

    ears = shape(lambda p: (p.ellipse((25, 41, 34, 57)), p.ellipse((72, 41, 81, 57))))
    paint_skin(img, ears)
    # Darken where the ear tucks in behind the cheek so the two separate.
    put(img, (176, 112, 86), clip(shape(lambda p: p.ellipse((29, 21, 77, 71)), blur=1.0), ears), 0.9)
    put(img, (190, 120, 95), shape(lambda p: (
        p.line(bezier((31, 45), (28, 46), (28, 53), (31, 55)), 0.9),
        p.line(bezier((75, 45), (78, 46), (78, 53), (75, 55)), 0.9)), blur=0.5), 0.8)

    face = shape(lambda p: (
        p.ellipse((31, 22, 75, 70)),
        p.polygon(bezier((31, 48), (32, 70), (45, 78.5), (53, 78.5))
                  + bezier((53, 78.5), (61, 78.5), (74, 70), (75, 48)))))
    paint_skin(img, face)
    put(img, SKIN_SHADE, clip(shape(lambda p: (
        p.line(bezier((33, 62), (37, 72), (46, 77.5), (53, 78)), 1.4),
        p.line(bezier((73, 62), (69, 72), (60, 77.5), (53, 78)), 1.4)), blur=1.0), face), 0.7)
    put(img, SKIN_LIGHT, clip(shape(lambda p: (
        p.ellipse((38, 26, 58, 40)), p.ellipse((50, 44, 55, 58)),
        p.ellipse((36, 52, 46, 59)), p.ellipse((59, 52, 68, 59))), blur=2.2), face), 0.8)
    # Raised, flushed cheeks are most of what makes the grin read.
    put(img, (238, 140, 128), clip(shape(lambda p: (
        p.ellipse((35, 55, 47, 63)), p.ellipse((59, 55, 71, 63))), blur=2.0), face), 0.55)
    put(img, SKIN_SHADE, shape(lambda p: (
        p.line(bezier((45, 57), (42, 59), (40, 62), (40, 64)), 0.9),
        p.line(bezier((61, 57), (64, 59), (66, 62), (66, 64)), 0.9)), blur=0.9), 0.8)

    # Nose: mostly implied by a shadow on the far side and the nostrils.
    put(img, SKIN_SHADE, shape(lambda p: p.line(bezier((55, 46), (56, 52), (57, 56), (56, 59)), 1.0),
                               blur=1.0), 0.7)
    put(img, (160, 95, 80), shape(lambda p: (
        p.ellipse((48.6, 58.6, 51, 60.2)), p.ellipse((55, 58.6, 57.4, 60.2))), blur=0.3), 0.8)
    put(img, SKIN_SHADE, shape(lambda p: p.line(bezier((48, 59), (50, 61.5), (56, 61.5), (58, 59)), 0.8),
                               blur=0.6), 0.6)

    # Wide closed grin: a long upturned line with lifted, tucked corners.
    put(img, (120, 46, 44), shape(lambda p: (
        p.stroke(dense(bezier((40, 62.5), (46, 69.5), (60, 69.5), (66, 62.5))), 0.9, 0.9),
        p.stroke(dense([(39.2, 61.4), (40.4, 63.0)]), 0.7, 0.9),
        p.stroke(dense([(66.8, 61.4), (65.6, 63.0)]), 0.7, 0.9))), 1.0)
    put(img, (210, 140, 120), shape(lambda p: p.line(bezier((46, 69.5), (50, 71.5), (56, 71.5), (60, 69.5)), 1.2),
                                    blur=0.8), 0.7)
    put(img, SKIN_SHADE, shape(lambda p: p.ellipse((49, 72, 57, 74.5)), blur=0.8), 0.6)

    # Happy squinting eyes; the bar covers them, but their edges peek out.
    put(img, (40, 26, 24), shape(lambda p: (
        p.line(bezier((38.5, 48.6), (40, 47), (45, 47), (46.5, 48.6)), 0.8),
        p.line(bezier((59.5, 48.6), (61, 47), (66, 47), (67.5, 48.6)), 0.8))))
    put(img, (36, 26, 24), shape(lambda p: (
        p.stroke(dense(bezier((36, 42.2), (39, 40), (44, 39.4), (48, 40.4))), 1.6, 2.3),
        p.stroke(dense(bezier((70, 42.2), (67, 40), (62, 39.4), (58, 40.4))), 1.6, 2.3)), blur=0.3))

    # The fringe is a cap plus separate brushed locks, so its edge looks
    # like hair rather than a saw blade.
    locks = [((46, 17), (38, 22), (34, 30), (32, 41)), ((51, 15), (45, 22), (41, 27), (38, 36)),
             ((54, 16), (50, 24), (47, 30), (45, 38)), ((57, 16), (56, 24), (54, 30), (52, 37)),
             ((60, 17), (62, 24), (61, 30), (59, 35)), ((63, 18), (67, 24), (68, 30), (66, 38)),
             ((66, 20), (72, 26), (74, 32), (74, 41))]
    fringe = shape(lambda p: (
        p.polygon(bezier((30, 42), (27, 28), (36, 14), (53, 14))
                  + bezier((53, 14), (70, 14), (79, 28), (76, 42))
                  + [(74, 33), (60, 27), (46, 27), (32, 33)]),
        [p.stroke(dense(bezier(*lock)), 8.5, 1.0) for lock in locks]))
    put(img, HAIR, fringe)
    put(img, HAIR_SHEEN, clip(shape(lambda p: (
        p.line(bezier((38, 20), (46, 16), (54, 17), (60, 19)), 1.4),
        [p.stroke(dense(bezier(*lock)[3:14]), 0.8, 0.3) for lock in locks[1::3]]), blur=0.7), fringe), 0.6)
    return img


def make_portrait_one():
    img = Image.new("RGBA", BIG)
    sky(img)
    yellow_jacket(img)
    head = head_one().rotate(TILT, resample=Image.Resampling.BICUBIC,
                             center=(PIVOT[0] * S, PIVOT[1] * S))
    img.alpha_composite(head)
    navy_shirt_and_lapels(img)
    a = rotate_point((33, 48), PIVOT, TILT)
    b = rotate_point((73, 48), PIVOT, TILT)
    return img, a, b


# --- second portrait: calm master before flames -----------------------------

def flame_path(base, length, lean, curl, wiggle, phase, n=90):
    """Centre line of a flame tongue: an S-shaped sway that winds into a
    curl at the tip, which is what makes the fire read as swirling."""
    x, y = base
    pts = []
    for i in range(n + 1):
        t = i / n
        pts.append((x, y))
        ang = (-math.pi / 2 + lean + wiggle * math.sin(2 * math.pi * t + phase)
               + curl * 5.0 * t ** 3)
        x += math.cos(ang) * length / n
        y += math.sin(ang) * length / n
    return pts


def tongue(p, pts, w, scale, reach):
    """One colour band of a flame: wide at the root, pinched to a point.

    Hotter bands are shorter (reach < 1) so tips stay red like real fire.
    """
    n = len(pts) - 1
    for i, (x, y) in enumerate(pts):
        t = i / n
        if t > reach:
            break
        r = w * scale * (1 - t) * (1 - t / reach) ** 0.4 * S / 2
        p.d.ellipse([x * S - r, y * S - r, x * S + r, y * S + r], fill=p.v)


FIRE_BANDS = [((120, 10, 2), 1.25, 1.0, 0.9, 0.5),     # smouldering edge
              ((214, 40, 8), 1.0, 1.0, 0.5, 0.95),
              ((248, 110, 18), 0.7, 0.78, 0.6, 0.95),
              ((255, 186, 48), 0.44, 0.55, 0.7, 0.9),
              ((255, 238, 160), 0.2, 0.34, 0.6, 0.7)]   # white-hot core


def flames(img):
    img.alpha_composite(vertical_gradient((110, 10, 2), (214, 58, 8)))
    rnd = random.Random(1701)

    def random_tongue(x_range, y_range, length, width):
        base = (rnd.uniform(*x_range), rnd.uniform(*y_range))
        toward_middle = 0.25 if base[0] < 53 else -0.25
        return (flame_path(base, rnd.uniform(*length), toward_middle * rnd.uniform(-0.6, 1.0),
                           rnd.choice((-1, 1)) * rnd.uniform(1.0, 1.6),
                           rnd.uniform(0.15, 0.35), rnd.uniform(0, 2 * math.pi)),
                rnd.uniform(*width))

    # Distant flames first and dimmer, nearer ones over them and brighter.
    far = [random_tongue((-10, 116), (95, 125), (95, 140), (16, 24)) for _ in range(14)]
    far += [random_tongue((24, 82), (30, 50), (35, 55), (10, 16)) for _ in range(5)]
    near = [random_tongue((-12, 28), (40, 120), (45, 85), (13, 22)) for _ in range(7)]
    near += [random_tongue((78, 118), (40, 120), (45, 85), (13, 22)) for _ in range(7)]
    for depth, group in ((0.7, far), (1.0, near)):
        for pts, w in group:
            for colour, scale, reach, blur, amount in FIRE_BANDS:
                tint = tuple(round(c * depth) for c in colour)
                put(img, tint, shape(lambda p: tongue(p, pts, w, scale, reach), blur=blur), amount)
    # Heat haze at the bottom where the tongues are rooted.
    put(img, (255, 150, 30), shape(lambda p: p.ellipse((-30, 96, 136, 150)), blur=6.0), 0.6)


def dark_suit(img):
    suit = shape(lambda p: p.polygon(
        [(-2, 113), (-2, 104)] + bezier((-2, 104), (2, 94), (22, 90), (41, 84))
        + [(44, 80), (62, 80), (65, 84)] + bezier((65, 84), (84, 90), (104, 94), (108, 104))
        + [(108, 113)]))
    put(img, (40, 40, 50), suit)
    # Warm rim light from the fire behind picks out the shoulders.
    put(img, (255, 130, 50), rim(suit, 0, 2.0, 1.2), 0.55)

    shirt = shape(lambda p: p.polygon([(43, 82), (63, 82), (58, 113), (48, 113)]))
    put(img, (244, 244, 240), shirt)
    put(img, (190, 190, 196), rim(shirt, 1.0, 0, 1.2), 0.6)
    tie = shape(lambda p: (p.polygon([(50.5, 89), (55.5, 89), (54.5, 93.5), (51.5, 93.5)]),
                           p.polygon([(51.5, 93), (54.5, 93), (57, 110), (53, 113), (49, 110)])))
    put(img, (112, 18, 28), tie)
    put(img, (60, 8, 14), rim(tie, 1.0, -0.5, 0.6), 0.7)
    put(img, (60, 8, 14), shape(lambda p: p.line([(51.5, 93.6), (54.5, 93.6)], 0.5), blur=0.2), 0.8)
    collar = shape(lambda p: (p.polygon([(43, 80), (47, 82), (51, 90), (45, 92)]),
                              p.polygon([(63, 80), (59, 82), (55, 90), (61, 92)])))
    put(img, (252, 252, 250), collar)
    put(img, (170, 170, 178), rim(collar, 0.6, -0.6, 0.4), 0.7)
    lapels = shape(lambda p: (
        p.polygon([(38, 83), (43, 83), (49, 113), (43, 113), (38, 102), (32, 95), (37, 92), (35, 86)]),
        p.polygon([(68, 83), (63, 83), (57, 113), (63, 113), (68, 102), (74, 95), (69, 92), (71, 86)])))
    put(img, (50, 50, 62), lapels)
    put(img, (14, 14, 20), shape(lambda p: (
        p.line([(35, 86), (37, 92), (32, 95), (38, 102), (43, 113)], 0.8),
        p.line([(71, 86), (69, 92), (74, 95), (68, 102), (63, 113)], 0.8)), blur=0.5), 0.9)
    put(img, (92, 92, 108), shape(lambda p: (
        p.line([(43, 84), (49, 112)], 0.6), p.line([(63, 84), (57, 112)], 0.6)), blur=0.4), 0.7)


def head_two(img):
    neck = shape(lambda p: p.polygon([(45, 64), (61, 64), (62, 88), (44, 88)]))
    put(img, SKIN, neck)
    put(img, SKIN_SHADE, clip(shape(lambda p: p.ellipse((38, 60, 68, 80)), blur=2.5), neck), 0.95)

    ears = shape(lambda p: (p.ellipse((29, 40, 35.5, 56)), p.ellipse((70.5, 40, 77, 56))))
    paint_skin(img, ears, 0, -1)
    put(img, (190, 120, 95), shape(lambda p: (
        p.line(bezier((33.5, 43), (31, 45), (31, 52), (33.5, 54)), 0.8),
        p.line(bezier((72.5, 43), (75, 45), (75, 52), (72.5, 54)), 0.8)), blur=0.5), 0.8)
    put(img, (255, 140, 60), rim(ears, 0, 1.5, 0.6), 0.5)

    face = shape(lambda p: (
        p.ellipse((33, 20, 73, 68)),
        p.polygon(bezier((33, 44), (33, 64), (44, 77), (53, 77))
                  + bezier((53, 77), (62, 77), (73, 64), (73, 44)))))
    put(img, SKIN, face)
    put(img, SKIN_SHADE, rim(face, 0, -2.5, 2.2), 0.8)
    put(img, (255, 150, 70), rim(face, 0, 1.2, 0.8), 0.45)
    put(img, SKIN_LIGHT, clip(shape(lambda p: (
        p.ellipse((42, 26, 64, 38)), p.ellipse((51, 44, 55, 58)),
        p.ellipse((38, 52, 46, 58)), p.ellipse((60, 52, 68, 58))), blur=2.0), face), 0.7)
    # A firm jaw and a hint of shadow under the cheekbones: composed, not stern.
    put(img, SKIN_SHADE, clip(shape(lambda p: (
        p.line(bezier((36, 58), (38, 66), (44, 73), (53, 75)), 1.2),
        p.line(bezier((70, 58), (68, 66), (62, 73), (53, 75)), 1.2)), blur=1.2), face), 0.6)

    put(img, SKIN_SHADE, shape(lambda p: (
        p.line(bezier((50.5, 46), (50, 52), (49.5, 55), (50, 58)), 0.8),
        p.line(bezier((55.5, 46), (56, 52), (56.5, 55), (56, 58)), 0.8)), blur=0.9), 0.6)
    put(img, (150, 90, 78), shape(lambda p: (
        p.ellipse((48.8, 58.4, 51.2, 59.9)), p.ellipse((54.8, 58.4, 57.2, 59.9))), blur=0.3), 0.8)
    put(img, SKIN_SHADE, shape(lambda p: p.line(bezier((48.5, 59.5), (50.5, 61), (55.5, 61), (57.5, 59.5)), 0.7),
                               blur=0.5), 0.6)

    # Calm, closed mouth: short, level, barely turned down at the ends.
    put(img, (128, 62, 56), shape(lambda p: p.stroke(dense(
        bezier((47, 65.4), (50, 64.6), (56, 64.6), (59, 65.4))), 0.8, 0.8)))
    put(img, (200, 130, 112), shape(lambda p: p.line(bezier((48.5, 66.2), (51, 67.6), (55, 67.6), (57.5, 66.2)), 1.0),
                                    blur=0.6), 0.6)
    put(img, SKIN_SHADE, shape(lambda p: p.ellipse((49.5, 68.5, 56.5, 70.5)), blur=0.7), 0.6)

    put(img, (40, 28, 26), shape(lambda p: (
        p.ellipse((39, 44.8, 47, 47.6)), p.ellipse((59, 44.8, 67, 47.6)))))
    put(img, (28, 22, 22), shape(lambda p: (
        p.stroke(dense([(37.5, 41.8), (42, 40.8), (48, 41.2)]), 1.9, 1.3),
        p.stroke(dense([(68.5, 41.8), (64, 40.8), (58, 41.2)]), 1.9, 1.3)), blur=0.25))

    hair_shape = [(31, 48)] + bezier((31, 48), (27, 22), (40, 11), (54, 11)) \
        + bezier((54, 11), (70, 11), (80, 24), (75, 48)) \
        + [(73, 44)] + bezier((73, 44), (73, 35), (68, 29), (58, 29)) \
        + bezier((58, 29), (50, 29), (45, 27), (42, 27)) \
        + bezier((42, 27), (37, 28), (34, 34), (33, 44))
    hair = shape(lambda p: p.polygon(hair_shape))
    put(img, HAIR, hair)
    # Combed sheen follows the sweep away from the parting.
    put(img, HAIR_SHEEN, clip(shape(lambda p: (
        p.line(bezier((44, 17), (54, 13), (66, 15), (72, 24)), 1.3),
        p.line(bezier((45, 22), (55, 19), (66, 21), (71, 30)), 0.9),
        p.line(bezier((45, 26), (54, 24), (63, 25), (69, 32)), 0.6),
        p.line(bezier((39, 16), (35, 20), (33, 26), (32, 34)), 0.8)), blur=0.7), hair), 0.9)
    put(img, (255, 120, 40), rim(hair, 0, 1.2, 0.8), 0.5)
    # The parting itself: a fine line of scalp running back from the hairline.
    put(img, (190, 150, 130), shape(lambda p: p.stroke(dense(
        bezier((42, 27.5), (41.5, 22), (41.5, 17), (43, 12.5))), 0.55, 0.2), blur=0.15), 0.9)


def make_portrait_two():
    img = Image.new("RGBA", BIG)
    flames(img)
    head_two(img)
    dark_suit(img)
    return img, (33, 46), (73, 46)


# ---------------------------------------------------------------------------

def save_gif(img, path):
    # optimize=False keeps all 256 palette slots in the file.
    img.save(path, format="GIF", optimize=False)


def main():
    icon = make_icon()
    icon.save(HERE / "icon.png", format="PNG", optimize=False)
    icon.convert("RGB").save(HERE / "icon.ico", format="ICO", sizes=[(48, 48)])
    # Larger desktop icons are whole multiples, scaled pixel for pixel so they stay sharp.
    for factor in (2, 3, 4):
        size = 48 * factor
        icon.resize((size, size), Image.NEAREST).save(HERE / f"icon-{size}.png", optimize=False)
    # The pictures again at 2x, for screens that scale; the program takes the icon's 2x
    # from icon-96.png.
    for name, portrait in (("image1", make_portrait_one()), ("image2", make_portrait_two())):
        save_gif(finish(*portrait), HERE / f"{name}.gif")
        save_gif(finish(*portrait, scale=2), HERE / f"{name}@2x.gif")


if __name__ == "__main__":
    main()
