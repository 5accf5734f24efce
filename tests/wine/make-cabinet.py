#!/usr/bin/env python3
"""Writes a cabinet whose one folder stores its files uncompressed, for packages under test.

usage: make-cabinet.py OUT.cab NAME=SOURCE[,ATTRIBUTES] ...
NAME is the path inside the cabinet (backslashes between folders; beyond ASCII stored as UTF-8 and
flagged so), SOURCE the file whose bytes it holds; ATTRIBUTES is the cabinet's attribute word in
hexadecimal (1 read-only, 2 hidden, 20 archive).
Every file carries the time 2004-06-15 12:30:00, so that the extracted files can be compared.
"""
import struct
import sys

BLOCK = 32768
NAME_IS_UTF = 0x80
DOS_DATE = ((2004 - 1980) << 9) | (6 << 5) | 15
DOS_TIME = (12 << 11) | (30 << 5)


def main(arguments):
    if len(arguments) < 2:
        sys.exit(__doc__)
    out, entries = arguments[0], []
    for argument in arguments[1:]:
        name, _, rest = argument.partition("=")
        source, _, attributes = rest.partition(",")
        with open(source, "rb") as handle:
            entries.append((name, handle.read(), int(attributes or "20", 16)))

    content = b"".join(data for _, data, _ in entries)
    blocks = [content[i:i + BLOCK] for i in range(0, len(content), BLOCK)] or [b""]
    file_records, offset = b"", 0
    for name, data, attributes in entries:
        # Beyond ASCII a name is stored as UTF-8 and flagged so (attribute 0x80).
        if not name.isascii():
            attributes |= NAME_IS_UTF
        file_records += struct.pack("<IIHHHH", len(data), offset, 0, DOS_DATE, DOS_TIME, attributes)
        file_records += name.encode("utf-8") + b"\0"
        offset += len(data)

    header_size, folder_size = 36, 8
    files_offset = header_size + folder_size
    data_offset = files_offset + len(file_records)
    data_records = b"".join(struct.pack("<IHH", 0, len(b), len(b)) + b for b in blocks)
    total = data_offset + len(data_records)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, total, 0, files_offset, 0, 3, 1,
                         1, len(entries), 0, 0x1234, 0)
    folder = struct.pack("<IHH", data_offset, len(blocks), 0)
    with open(out, "wb") as handle:
        handle.write(header + folder + file_records + data_records)


if __name__ == "__main__":
    main(sys.argv[1:])
