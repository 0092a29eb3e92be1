#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small on purpose: each shows the fuzzer one shape of input (a kind of statement,
a record layout, a BMP variant); the fuzzer finds the rest. Run it again after changing it;
it replaces the seeds it makes and leaves any other file alone."""

import os
import re
import struct
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(ROOT, "corpus")
BENES = os.path.join(ROOT, "..", "resources", "builtin_benes.zar")


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def builtin_benes(count=20):
    """An even spread of `count` benes of the built-in collection."""
    with open(BENES, encoding="latin-1") as f:
        benes = re.findall(r"^bene=(.*?)\r?$", f.read(), re.M)
    step = max(1, len(benes) // count)
    return benes[::step][:count]


# --- bene texts ------------------------------------------------------------------------

def bene_seeds():
    benes = builtin_benes()
    for i, bene in enumerate(benes):
        write("fuzz_bene_text", "builtin_%02d" % i, bene)
    extra = {
        "rgb_and_hsl": "r=x; h=x; x",
        "broken_line": "x+sn\r\nd(x)",
        "sequence": "a=x*y,b=a/(y-3),a%b+b",
        "previous_frame": "p=pal(5); ({x-1,y}+{x+1,y}+{x,y-1}+{x,y+1})/4+rand(3)-1",
        "conditional": "x<y?x&y:x|y^t",
        "shifts": "(x<<3)>>(y&7)+~x+!y",
        "comparisons": "(x<=y)+(x>=t)+(x==y)+(x!=t)+(x&&y)+(x||t)",
        "pal_offset": "p=pal(7,t); [x*2,y*2]",
        "builtins": "tan(x)+asin(y)+acos(t)+atan(x)+dsin(y)+decay(x)+decay2(y)+decay3(t)+abs(x-y)+exp(y)",
        "builtins2": "sqrt(x*y)+vol(x)+saw(x)+tri(y)+lopass(x,3)+sndl(x)+sndr(y)+peg(x-t)",
        "empty_statement": "x;",
        "folded_overflow": "-2147483648/-1+x",
        "channels_hsl": "h=t; s=y; l=x; x^y",
        "palette_and_hsl_channel": "p=pal(9); h=s; x",
        "parenthesised_new_variable": "(q)=3,x+(xy)+q",
    }
    for name, text in extra.items():
        write("fuzz_bene_text", name, text)


# --- single statements for the differential oracle ------------------------------------

def differential_seeds():
    statements = set()
    for bene in builtin_benes(10):
        for statement in bene.split("; "):
            statements.add(statement)
    statements.update([
        "a=x*y,b=a/(y-3),a%b+b",
        "x/(y-y)+x%(t-t)",
        "(x<<3)>>(y&7)+~x+!y",
        "(x<=y)+(x>=t)+(x==y)+(x!=t)+(x&&y)+(x||t)",
        "x<y?x&y:x|y^t",
        "{x+1,y-1}*3+[x-2,y+2]",
        "pal(0,x)+pal(3,y)",
        "xrot(x,y,t)+yrot(x,y,t*2)",
        "rad(x,y)+theta(x,y)+rad(x-X/2,y-Y/2)",
        "tan(x)+asin(y)+acos(t)+atan(x)+dsin(y)+decay(x)+decay2(y)+decay3(t)",
        "abs(x-y)+exp(y)+sqrt(x*y)+vol(x)+saw(x)+tri(y)+lopass(x,3)+sndl(x)+sndr(y)+peg(x-t)+bass(x)",
        "x*0+y*1+t*2+x*3+y*4+t*5+x*8+y*9-x/1-y/2-t/4-x/8-y/16",
        "-2147483648/(x-x-1)",
        "xm*ym+X-Y+T",
    ])
    for i, statement in enumerate(sorted(statements)):
        write("fuzz_differential", "statement_%02d" % i, statement)


# --- records and library files -------------------------------------------------------

def record_seeds():
    with open(BENES, "rb") as f:
        collection = f.read()
    # The file's start: its version line and the first few records, well inside the input limit.
    write("fuzz_record_text", "builtin_collection", b"".join(re.split(rb"(?<=\nend\r\n)", collection)[:6]))
    write("fuzz_record_text", "one_record",
          "name=Sound Ripples\nbene=p=pal(15); rad(x,y)*3-t*5\ncreator=Someone\nfileversion=34\n"
          "creationdate=01/02/2003 04:05:06\nsongassoc=/music/a.mp3\nsongassoc=/music/b.ogg\nend\n\n")
    write("fuzz_record_text", "crlf_library",
          "version=34\r\nname=A\r\nbene=x*y\r\ncreator=\r\nfileversion=33\r\ndeleted=1\r\n"
          "creationdate=12/31/9999 23:59:59\r\nend\r\n\r\nname=a\r\nbene=y\r\nend\r\n")
    write("fuzz_record_text", "placeholders",
          "version=1\nname=ZBuiltin01\nbene=x\nend\nname=ZBuiltin1\nbene=y\n; a comment\nend\n")
    write("fuzz_record_text", "odd_dates",
          "name=Old\nbene=t\ncreationdate=02/30/0100 00:00:00\nend\nname=Odd\ncreationdate=13/01/2000 25:61:61\nend\n"
          "name=Unfinished\nbene=x\n")


# --- settings files ------------------------------------------------------------------

def ini_seeds():
    write("fuzz_ini_store", "settings",
          "[Zarno]\nScreen_x=100\nScreen_y=-20\nMutateRate=2\nSlaveMachine=host.example\nRandomImageDir=/pictures\n")
    write("fuzz_ini_store", "crlf_comments",
          "; settings\r\n[Zarno]\r\nAutoRestartSec = 30 \r\n# a note\r\nDisplayFPS=1\r\n\r\n[Other]\r\nkey=value\r\n")
    write("fuzz_ini_store", "bom_and_duplicates",
          "\xef\xbb\xbf[zarno]\nA=1\na=2\n[ZARNO]\nA=3\n[second]\n  spaced key  =  spaced value  \nlast=no newline")
    write("fuzz_ini_store", "odd_lines",
          "key before sections=1\n[unclosed\n[]\nempty=\n=novalue\n[a=b] tail\nx=12abc\ny=0x10\nz=+-5\n")
    write("fuzz_ini_store", "quotes",
          "[Zarno]\nA=\"host\"\nB='host'\nC='\nD=\"'x'\"\nE='mixed\"\nF=\"\"\"\"\n")


# --- BMP files -----------------------------------------------------------------------

def info_header(width, height, bits, compression=0, image_size=0, colours=0, size=40):
    header = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size, 2835, 2835, colours, 0)
    return header + bytes(size - 40)


def file_header(rest, pixel_offset):
    return b"BM" + struct.pack("<IHHI", 14 + len(rest), 0, 0, pixel_offset) + rest


def palette(count):
    return b"".join(bytes([(i * 37) & 255, (i * 91) & 255, (i * 13) & 255, 0]) for i in range(count))


def rows(width, height, bits, pixel):
    data = b""
    for y in range(height):
        bitstream = 0
        nbits = 0
        row = bytearray()
        for x in range(width):
            if bits == 24:
                row += bytes([(x * 40) & 255, (y * 60) & 255, (x * y * 9) & 255])
                continue
            bitstream = (bitstream << bits) | pixel(x, y)
            nbits += bits
            while nbits >= 8:
                nbits -= 8
                row.append((bitstream >> nbits) & 255)
        if nbits:
            row.append((bitstream << (8 - nbits)) & 255)
        row += bytes((-len(row)) % 4)
        data += bytes(row)
    return data


def bmp_seeds():
    target = "fuzz_bitmap_reader"
    w, h = 5, 3
    for bits in (1, 4, 8):
        table = palette(1 << bits)
        pixels = rows(w, h, bits, lambda x, y: (x + 2 * y) % (1 << bits))
        rest = info_header(w, h, bits) + table + pixels
        write(target, "plain_%d_bit" % bits, file_header(rest, 14 + 40 + len(table)))
    pixels = rows(w, h, 24, None)
    write(target, "plain_24_bit", file_header(info_header(w, h, 24) + pixels, 54))
    write(target, "top_down_8_bit_no_file_header",
          info_header(w, -h, 8, colours=4) + palette(4) + rows(w, h, 8, lambda x, y: (x + y) % 4))
    # 16 bits, 5-6-5 masks after the 40-byte header, and 32 bits with a V4 header.
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    p16 = b"".join(struct.pack("<H", (x * 2000 + y * 700) & 0xFFFF) for y in range(h) for x in range(w + 1))
    write(target, "masks_16_bit", file_header(info_header(w + 1, h, 16, compression=3) + masks + p16, 14 + 40 + 12))
    v4 = bytearray(info_header(w, h, 32, compression=3, size=108))
    v4[40:52] = struct.pack("<III", 0x00FF0000, 0x0000FF00, 0x000000FF)
    p32 = b"".join(struct.pack("<I", (x * 0x10203 + y * 0x405060) & 0xFFFFFF) for y in range(h) for x in range(w))
    write(target, "v4_32_bit", file_header(bytes(v4) + p32, 14 + 108))
    rle8 = bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 2, 1, 1, 5, 7, 0, 1])
    write(target, "rle_8_bit", file_header(info_header(w, h, 8, compression=1, image_size=len(rle8), colours=8) + palette(8) + rle8,
                                           14 + 40 + 32))
    rle4 = bytes([5, 0x12, 0, 0, 0, 5, 0x34, 0x50, 0x60, 0, 0, 0, 2, 0, 1, 4, 0xAB, 0, 1])
    write(target, "rle_4_bit", file_header(info_header(w, h, 4, compression=2, image_size=len(rle4)) + palette(16) + rle4,
                                           14 + 40 + 64))
    core = struct.pack("<IHHHH", 12, w, h, 1, 8) + b"".join(bytes([i, 255 - i, i // 2]) for i in range(256))
    write(target, "old_style_8_bit", file_header(core + rows(w, h, 8, lambda x, y: x * 50 + y), 14 + 12 + 768))
    write(target, "cut_short", file_header(info_header(w, h, 24) + pixels[:20], 54))


# --- JPEG files, made with libjpeg-turbo's cjpeg (Debian's libjpeg-turbo-progs) and, for CMYK,
# ImageMagick's convert ---

def ppm(width, height):
    pixels = bytes(((x * 50 + y * 7) & 255, (y * 40) & 255, (x * y * 13) & 255)[c] for y in range(height) for x in range(width) for c in range(3))
    return b"P6 %d %d 255\n" % (width, height) + pixels


def jpeg_seeds():
    import shutil
    import subprocess
    import tempfile
    if shutil.which("cjpeg") is None:
        print("cjpeg missing (apt-get install libjpeg-turbo-progs): JPEG seeds left as they are")
        return
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "picture.ppm")
        with open(source, "wb") as f:
            f.write(ppm(23, 13))
        variants = {
            "baseline": ["-quality", "50"],
            "grey": ["-grayscale", "-quality", "40"],
            "progressive": ["-progressive", "-quality", "30"],
            "arithmetic": ["-arithmetic", "-quality", "30"],
            "restart_markers": ["-restart", "1B", "-quality", "30"],
            "no_subsampling": ["-sample", "1x1", "-quality", "30"],
            "optimised": ["-optimize", "-quality", "20"],
        }
        for name, options in variants.items():
            data = subprocess.run(["cjpeg"] + options + [source], check=True, capture_output=True).stdout
            write("fuzz_jpeg_reader", name, data)
        with open(source, "wb") as f:
            f.write(ppm(70, 9))
        wide = subprocess.run(["cjpeg", "-quality", "30", source], check=True, capture_output=True).stdout
        write("fuzz_jpeg_reader", "wide_reduced", wide)
        write("fuzz_jpeg_reader", "cut_short", wide[: len(wide) * 2 // 3])
        if shutil.which("convert") is not None:
            cmyk = os.path.join(work, "cmyk.jpg")
            subprocess.run(["convert", source, "-colorspace", "CMYK", "-quality", "30", cmyk], check=True)
            with open(cmyk, "rb") as f:
                write("fuzz_jpeg_reader", "cmyk", f.read())


def two_frame_markers():
    """A file with two frame headers that libjpeg and a plain marker walk read differently.

    libjpeg skips the 0xFF 0x00 after the start of image and everything up to the next 0xFF, so
    it reads the arithmetic-coded 12 x 64791 frame and its scan; a walk that takes 0xFF 0x00 for
    a segment jumps by its "length" past all of that onto a 55723 x 54573 frame header behind
    the end of image, which libjpeg never reads. 273 bytes, as the file a fuzzing run found.
    """
    def segment(marker, body):
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body
    tables = segment(0xDB, bytes([0]) + bytes([1] * 64))
    frame = segment(0xC9, bytes([8]) + struct.pack(">HH", 64791, 12) + bytes([1, 1, 0x11, 0]))
    scan = segment(0xDA, bytes([1, 1, 0x00, 0, 63, 0])) + bytes([0x12, 0x34, 0x56, 0x00] * 4)
    seen = tables + frame + scan + b"\xff\xd9"
    unseen = segment(0xC6, bytes([8]) + struct.pack(">HH", 54573, 55723) + bytes([1, 1, 0x11, 0])) + b"\xff\xd9"
    padding = 273 - (2 + 4 + len(seen) + len(unseen))
    jump = 2 + len(seen) + padding
    data = b"\xff\xd8\xff\x00" + struct.pack(">H", jump) + seen + b" " * padding + unseen
    assert len(data) == 273 and data[4 + jump:6 + jump] == b"\xff\xc6"
    write("fuzz_jpeg_reader", "two_frame_markers", data)


# --- GIF encoder: the bytes drive sizes, tables and pixel patterns ----------------------

def gif_seeds():
    import random
    rng = random.Random(7)
    for i, size in enumerate((16, 64, 300, 1200, 4000)):
        write("fuzz_gif_encoder", "random_%d" % i, bytes(rng.randrange(256) for _ in range(size)))


def main():
    bene_seeds()
    differential_seeds()
    record_seeds()
    ini_seeds()
    bmp_seeds()
    jpeg_seeds()
    two_frame_markers()
    gif_seeds()


if __name__ == "__main__":
    main()
