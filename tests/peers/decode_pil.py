#!/usr/bin/python3
"""Decodes one image file with Pillow for the corpus test.

Prints "WIDTH HEIGHT" on the first line, then WIDTH x HEIGHT pixels as raw
red, green, blue bytes, top row first (with --rgba: red, green, blue,
alpha). Exits non-zero (and prints nothing
on stdout) when Pillow cannot read the file, or is not installed (status 3).
"""
import sys

try:
    from PIL import Image
except ImportError:
    sys.stderr.write("Pillow is not installed\n")
    sys.exit(3)


def main():
    args = sys.argv[1:]
    mode = "RGB"
    if args[:1] == ["--rgba"]:
        mode = "RGBA"
        args = args[1:]
    if len(args) != 1:
        sys.stderr.write("usage: decode_pil.py [--rgba] FILE\n")
        return 2
    try:
        with Image.open(args[0]) as im:
            im.load()
            rgb = im.convert(mode)
            data = rgb.tobytes()
            width, height = rgb.size
    except Exception as e:  # any decoding failure means "cannot read it"
        sys.stderr.write("Pillow cannot read %s: %s\n" % (args[0], e))
        return 1
    out = sys.stdout.buffer
    out.write(b"%d %d\n" % (width, height))
    out.write(data)
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
