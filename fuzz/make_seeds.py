#!/usr/bin/env python3
"""Writes a handful of small, valid archives for the fuzz targets to start from.

usage: make_seeds.py FOLDER
"""
import io, os, sys, zipfile
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
def archive(name, entries, comment=b"", zip64=False, prefix=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for entry_name, data, method in entries:
            info = zipfile.ZipInfo(entry_name, date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = method
            if zip64:
                with z.open(info, "w", force_zip64=True) as w:
                    w.write(data)
            else:
                z.writestr(info, data)
        z.comment = comment
    with open(os.path.join(out, name), "wb") as f:
        f.write(prefix + buf.getvalue())
S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
archive("empty.zip", [])
archive("stored.zip", [("a.txt", b"hello, world\n", S)])
archive("deflated.zip", [("dir/", b"", S), ("dir/b.txt", b"abcabcabc" * 20, D)], comment=b"note")
archive("zip64.zip", [("big.bin", bytes(300), D), ("c", b"x", S)], zip64=True)
archive("stub.zip", [("d.txt", b"data", D)], prefix=b"MZ" + bytes(62))
archive("utf8.zip", [("\u00e1rv\u00edz.txt", "\u0151".encode() * 8, D)])
