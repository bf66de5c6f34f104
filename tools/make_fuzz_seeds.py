#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: real board frames and files.

Run from the repository root; the output under fuzz/corpus/ is committed.
"""
import os
import random
import struct

random.seed(20261216)
root = os.path.join("fuzz", "corpus")


def frame(command: bytes, payload: bytes) -> bytes:
    text = b"%04X" % (4 + len(payload) + 4) + command + payload
    return b"#" + text + (b"%04X" % (sum(text) & 0xFFFF))


def thermogram_payload(cols: int, rows: int, before_header: int) -> bytes:
    words = [0] * (before_header // 2)
    header = [0] * (80 if cols == 50 else cols)
    header[1], header[2], header[5], header[6] = 33000, 30815, 2980, 2990
    words += header
    for r in range(rows):
        for c in range(cols):
            warm = (r - rows // 2) ** 2 + (c - cols // 2) ** 2 < (rows // 5) ** 2
            words.append(2950 + (250 if warm else 0) + random.randint(-8, 8))
    return struct.pack("<%dH" % len(words), *words)


def write(target: str, name: str, data: bytes) -> None:
    os.makedirs(os.path.join(root, target), exist_ok=True)
    with open(os.path.join(root, target, name), "wb") as f:
        f.write(data)


small = thermogram_payload(80, 62, 160)
big = thermogram_payload(160, 120, 960)
square = thermogram_payload(50, 50, 160)
assert (len(small), len(big), len(square)) == (10240, 39680, 5320)

rrse = b"".join(b"%s%02X" % (a, v) for a, v in [
    (b"BB", 0x13), (b"E0", 0x0A), (b"E1", 0x1B), (b"E2", 0x2C), (b"E3", 0x3D),
    (b"E4", 0x4E), (b"E5", 0x5F), (b"B2", 0x12), (b"B3", 0x03), (b"B9", 0x02),
    (b"CA", 0x61), (b"C2", 0x64), (b"CB", 0xFB), (b"BA", 0x04), (b"CD", 0x00)])

# Parser: the first byte of an input tells how many chunk sizes follow.
replies = (frame(b"WREG", b"") + frame(b"RREG", b"B2") + frame(b"RRSE", rrse) +
           frame(b"WRSE", b"") + frame(b"OVEN", b"0219") + frame(b"HOST", b"0301"))
write("fuzz_parser", "replies", b"\x00" + replies)
write("fuzz_parser", "replies_split", b"\x03\x01\x00\x02" + b"xy" + replies)
write("fuzz_parser", "thermogram_80x62", b"\x02\x00\x05" + frame(b"GFRA", small))
write("fuzz_parser", "thermogram_50x50", b"\x00" + frame(b"GFRA", square) + frame(b"WREG", b""))
write("fuzz_parser", "garbage", b"\x00" + b"#00zzRREG" + b"#0007WREG" + b"#000CXXXXB10102DC"
      + frame(b"WREG", b"01"))

# Thermogram payloads of each geometry and one of an unknown size.
write("fuzz_thermogram", "80x62", small)
write("fuzz_thermogram", "160x120", big)
write("fuzz_thermogram", "50x50", square)
write("fuzz_thermogram", "unknown", small[:10000])

# Identity: bytes for the structured provider (texts, then numbers).
write("fuzz_identity", "reply", bytes([0, 1]) + b"13" + b"0A1B2C3D4E5F" + b"1203" + b"02"
      + b"61" + b"64" + b"FB" + b"04" + b"00" + bytes(range(40)))
write("fuzz_identity", "ini", bytes([1, 0, 1]) + struct.pack("<5f", 0.5, 95, 1.2, -0.5, 0.03)
      + b"low\x00rainbow\x00" + bytes(16))

# Ini files.
write("fuzz_inifile", "defaults", b"""default_settings=false
gain=0.5
emissivity=0.95
sensitivity=1.2
temp_offset=-0.5
filter_level=High
colormap=Cool_Warm
record_save_path=/tmp/records/
otf=0.03
record_add_header=true
recording_autostop_by_sec=60
recording_autostop_by_frames=0
pw_heatup_compensation=1
pw_heatup_compensation_algo=0
pw_heatup_compensation_a0=1.5
pw_heatup_compensation_a1=-0.05
sse_enable=true
with_window=false
dnlce_enable=false
test_mode_contour_threshold=190
a1k_no_window_p0=8.1
b3r_with_window_p5=-0.023
""")
write("fuzz_inifile", "sections", b"[General]\ngain=abc\n[other]\ngain=1\n"
      b"test_mode_contour_threshold=1.5\ncolormap=\"a, b\"\n")
