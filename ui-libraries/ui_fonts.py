"""Writes the interface's own fonts: Debian's Noto Sans CJK SC (regular and
bold), cut down to the characters the interface's files hold, plus the
Latin and punctuation ranges its texts are written in; and beside it the
few symbols of the controls that face lacks (☰, ▸, …), cut from DejaVu Sans.

    /usr/bin/python3 ui_fonts.py UI_FOLDER OUT_TREE

writes OUT_TREE/assets/fonts/ui-sans-{regular,bold}.otf and
ui-symbols-{regular,bold}.ttf, each written whole beside its place and
renamed into it.

Why: the system's CJK font files are some twenty megabytes each, and a
window that draws its Chinese texts with them maps a page of the file for
every glyph it draws (several megabytes for the first screen alone, read
from storage on a cold start). The cut-down copies hold the 1,500-odd
characters of the six languages' texts in about 650 KB each; what users
write and read (documents, names of folders) still falls back to the
system's full font, which the style sheet names next."""
import logging
import os
import sys
import tempfile

from fontTools import subset
from fontTools.ttLib import TTCollection

FONTS = "/usr/share/fonts/opentype/noto"
FAMILY = "Noto Sans CJK SC"
WEIGHTS = (("Regular", "ui-sans-regular.otf"), ("Bold", "ui-sans-bold.otf"))
SYMBOLS = "/usr/share/fonts/truetype/dejavu"
SYMBOL_WEIGHTS = (("DejaVuSans.ttf", "ui-symbols-regular.ttf"), ("DejaVuSans-Bold.ttf", "ui-symbols-bold.ttf"))
TEXT_FILES = (".js", ".mjs", ".html", ".css", ".json", ".svg")

# Printable ASCII, Latin-1 and Latin Extended-A (the Spanish and every
# Latin name of the texts), general punctuation, arrows and the shapes the
# controls draw (▸ ▾ ×).
RANGES = ((0x20, 0x7E), (0xA0, 0x17F), (0x2010, 0x206F), (0x2190, 0x21FF), (0x25A0, 0x25FF))


def interface_characters(folder, ranges=True):
    chars = set()
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(TEXT_FILES):
                continue
            with open(os.path.join(top, name), encoding="utf-8", errors="ignore") as f:
                chars.update(c for c in f.read() if ord(c) > 0x7E)
    if ranges:
        for low, high in RANGES:
            chars.update(chr(c) for c in range(low, high + 1))
    return "".join(sorted(chars))


def face_number(path):
    """The collection's face named FAMILY."""
    collection = TTCollection(path, lazy=True)
    for number, font in enumerate(collection.fonts):
        if font["name"].getDebugName(1) == FAMILY:
            return number
    raise SystemExit(f"{path} holds no face named {FAMILY}")


def lacking(source, number, text):
    """The characters of `text` that the face does not draw."""
    collection = TTCollection(source, lazy=True)
    cmap = collection.fonts[number].getBestCmap()
    return "".join(c for c in text if ord(c) not in cmap)


def need(path, package):
    if not os.path.exists(path):
        raise SystemExit(f"{path} is missing (Debian package {package})")
    return path


def write(source, target, text, number=0):
    options = subset.Options()
    options.font_number = number
    # The layout features a shaper applies by itself (the local forms of
    # the Japanese, Korean and traditional texts among them), which are all
    # the interface asks for: it sets no font feature, so the alternates
    # that only a feature setting reaches ("aalt", the full-, half- and
    # proportional-width forms) are left out, and with them a sixth of the
    # glyphs. Every name record is kept (the licence's with them).
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    font = subset.load_font(source, options)
    cutter = subset.Subsetter(options)
    cutter.populate(text=text)
    cutter.subset(font)
    folder = os.path.dirname(target)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".ui-font-")
    os.close(fd)
    try:
        subset.save_font(font, temporary, options)
        os.chmod(temporary, 0o644)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise


def main():
    # (fontTools says of every table it drops that it dropped it.)
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    if len(sys.argv) != 3:
        raise SystemExit("usage: ui_fonts.py UI_FOLDER OUT_TREE")
    ui, tree = sys.argv[1], sys.argv[2]
    text = interface_characters(ui)
    out = os.path.join(tree, "assets", "fonts")
    os.makedirs(out, exist_ok=True)
    symbols = ""
    for weight, name in WEIGHTS:
        source = need(os.path.join(FONTS, f"NotoSansCJK-{weight}.ttc"), "fonts-noto-cjk")
        number = face_number(source)
        write(source, os.path.join(out, name), text, number)
        if weight == "Regular":
            symbols = lacking(source, number, interface_characters(ui, ranges=False))
    # (A face asked for a character it lacks makes the window look through
    # the next families of the list, the system's full CJK font first.)
    for file, name in SYMBOL_WEIGHTS:
        write(need(os.path.join(SYMBOLS, file), "fonts-dejavu-core"), os.path.join(out, name), symbols)


if __name__ == "__main__":
    main()
