#!/usr/bin/env python3
"""Contrast of the window's colours against WCAG 2.1 AA, from res/css/dark.css and the card
colour of the device form, checked against the rendered pixels of the screenshot program.

Text needs 4.5:1 against its ground; focus marks and button edges 3:1 against what is
around them. Prints every figure and exits 1 when one falls short, or when a colour it
measures is not found in the screenshot that should show it (the sheet and the drawing
went apart).

Usage: scripts/contrast.py [SCREENSHOT_FOLDER]   (without a folder: the sheet only)
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEXT, EDGE = 4.5, 3.0


def rules(path):
    """{selector: {property: value}} of a style sheet, comments dropped."""
    text = re.sub(r"/\*.*?\*/", "", open(path, encoding="utf-8").read(), flags=re.S)
    found = {}
    for selectors, body in re.findall(r"([^{}]+)\{([^}]*)\}", text):
        props = dict((k.strip(), v.strip()) for k, v in
                     (p.split(":", 1) for p in body.split(";") if ":" in p))
        for selector in selectors.split(","):
            found.setdefault(selector.strip(), {}).update(props)
    return found


def colour(value):
    m = re.search(r"#([0-9a-fA-F]{6})\b", value)
    if not m:
        raise SystemExit("no colour in %r" % value)
    h = m.group(1)
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def pixels(png):
    """The set of colours drawn in a picture (ImageMagick)."""
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    return {raw[i:i + 3] for i in range(0, len(raw) - 2, 3)}


def main():
    css = rules(os.path.join(ROOT, "res/css/dark.css"))
    form = open(os.path.join(ROOT, "ui/views/CDeviceView.ui"), encoding="utf-8").read()
    card = colour(re.search(r"background-color:\s*(#[0-9a-fA-F]{6})", form).group(1))

    def c(selector, prop):
        # As the sheet cascades: a state without the property takes the plain rule's, and
        # an edge colour may come from the border shorthand.
        while True:
            props = css.get(selector, {})
            for name in (prop, "border") if prop == "border-color" else (prop,):
                if name in props:
                    return colour(props[name])
            if ":" not in selector:
                raise SystemExit("dark.css: no %s for %s" % (prop, selector))
            selector = selector.rsplit(":", 1)[0]

    main_ground = c('CWidget[main="true"][background-color="true"]', "background-color")
    left_ground = c('CWidget[left="true"]', "background-color")
    page_focus = 'CButton[btn-page="true"]:focus'
    common = 'CButton[btn-common="true"]'
    disabled = common + ":disabled"
    # (what, foreground, ground, needed, screenshot that shows both)
    pairs = [
        ("card item text on the card", c('CLabel[lbl-item="true"]', "color"), card, TEXT, "en-fw"),
        ("card value text on the card", c('CLabel[lbl-value="true"]', "color"), card, TEXT, "en-fw"),
        ("failure reason on the card", c('CLabel[lbl-fail-reason="true"]', "color"), card, TEXT,
         "en-fw-failed"),
        ("heading on the page", c('CLabel[lbl-h1="true"]', "color"), main_ground, TEXT, "en-fw"),
        ("button text on the button", c(common, "color"), c(common, "background-color"), TEXT,
         "en-fw"),
        ("status text on a disabled button", c(disabled, "color"),
         c(disabled, "background-color"), TEXT, "en-fw-end"),
        ("button edge against the card", c(common, "border"), card, EDGE, "en-fw"),
        ("button edge against the page", c(common, "border"), main_ground, EDGE, "en-fw"),
        ("disabled button edge against the card", c(disabled, "border-color"), card, EDGE,
         "en-fw-end"),
        ("button text on the focused button", c(common, "color"),
         c(common + ":focus", "background-color"), TEXT, "en-fw-card-focus"),
        ("focused button edge against the card", c(common + ":focus", "border-color"), card, EDGE,
         "en-fw-card-focus"),
        ("page button focus ring against the column", c(page_focus, "border"), left_ground, EDGE,
         "en-fw-page-focus"),
        ("page button focus ring against its button", c(page_focus, "border"),
         c(page_focus, "background-color"), EDGE, "en-fw-page-focus"),
        ("other-version link on the card", c('CButton[btn-link="true"]', "color"), card, TEXT,
         "en-fw"),
        ("older-version warning in its dialog", c('CLabel[lbl-version-warning="true"]', "color"),
         c("QDialog", "background-color"), TEXT, "en-fw-version-older"),
        ("What's new on the card", c('CButton[btn-link="true"]', "color"), card, TEXT, "en-fw"),
        ("What's new on the settings page", c('CButton[btn-link="true"]', "color"), main_ground,
         TEXT, "en-setting"),
    ]

    shots = sys.argv[1] if len(sys.argv) > 1 else None
    seen = {}
    failed = False
    for what, fg, bg, needed, shot in pairs:
        value = ratio(fg, bg)
        verdict = "ok" if value >= needed else "BELOW AA"
        failed |= value < needed
        drawn = ""
        if shots:
            png = os.path.join(shots, shot + "@1x.png")
            if png not in seen:
                seen[png] = pixels(png) if os.path.exists(png) else None
            if seen[png] is None:
                drawn = "  (no %s)" % os.path.basename(png)
                failed = True
            else:
                missing = [x for x in (fg, bg) if bytes(x) not in seen[png]]
                if missing:
                    drawn = "  NOT DRAWN: " + ", ".join("#%02x%02x%02x" % x for x in missing)
                    failed = True
        print("%-45s %5.2f:1 (needs %.1f) %s%s" % (what, value, needed, verdict, drawn))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
