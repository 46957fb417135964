"""Rewrites a checkpoint of format version 2 in place as the version 1 file of the same state:
version 1, the brush's four bytes after the last pointer taken out, the length and CRC-32 made
to match (docs/file-formats.md). The fixed-size builds wrote version 1.
    as_version1.py FILE"""
import struct
import sys
import zlib

HEADER, BRUSH_AT = 32, 80

path = sys.argv[1]
data = bytearray(open(path, "rb").read())
assert struct.unpack_from("<I", data, 12)[0] == 2, "not a version 2 checkpoint"
del data[BRUSH_AT:BRUSH_AT + 4]
struct.pack_into("<I", data, 12, 1)
struct.pack_into("<Q", data, 24, len(data) - HEADER)
struct.pack_into("<I", data, 20, zlib.crc32(bytes(data[HEADER:])))
open(path, "wb").write(data)
