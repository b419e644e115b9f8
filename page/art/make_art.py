#!/usr/bin/env python3
"""Renders the page's two images from our own artwork (run from anywhere).

Needs rsvg-convert (librsvg2-bin) and the DejaVu fonts. The emblem is the one the
application icons are made from (icons/source/emblem.svg), so the window icon, the page
icon and the page's images stay one design:

- src/assets/talvenor-mark.png: the emblem, 1024 x 1024;
- src/assets/talvenor-logo.png: the wordmark (wordmark.svg), 1842 x 1339;
- public/favicon.svg: the emblem as it is.
"""
import pathlib
import shutil
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
PAGE = HERE.parent
EMBLEM = PAGE.parent / "icons" / "source" / "emblem.svg"
ASSETS = PAGE / "src" / "assets"


def render(source: pathlib.Path, width: int, height: int, target: pathlib.Path) -> None:
    subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), "-o", str(target), str(source)], check=True)


def emblem_shapes() -> str:
    """The drawing inside the emblem's root element, to nest in another SVG."""
    source = EMBLEM.read_text(encoding="utf-8")
    return source[source.index(">", source.index("<svg")) + 1 : source.rindex("</svg>")]


def main() -> None:
    ASSETS.mkdir(parents=True, exist_ok=True)
    render(EMBLEM, 1024, 1024, ASSETS / "talvenor-mark.png")
    wordmark = (HERE / "wordmark.svg").read_text(encoding="utf-8").replace("@EMBLEM@", emblem_shapes())
    with tempfile.TemporaryDirectory() as scratch:
        source = pathlib.Path(scratch) / "wordmark.svg"
        source.write_text(wordmark, encoding="utf-8")
        render(source, 1842, 1339, ASSETS / "talvenor-logo.png")
    shutil.copyfile(EMBLEM, PAGE / "public" / "favicon.svg")


if __name__ == "__main__":
    main()
