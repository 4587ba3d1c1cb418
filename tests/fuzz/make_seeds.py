#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora under tests/fuzz/seeds/: RPC messages
as the wire carries them and texts taken from the unit tests' vectors.
Run it again after changing it; libFuzzer only reads these directories."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u32(*vals):
    return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in vals)


def opaque(b):
    return u32(len(b)) + b + b"\0" * (-len(b) % 4)


AUTH_NONE = u32(0, 0)
# A call of procedure 0 of the media manager (390104 version 5), and replies.
call = u32(0x1234, 0, 2, 390104, 5, 0) + AUTH_NONE + AUTH_NONE
call_unix = (u32(0x1235, 0, 2, 390101, 3, 1)
             + u32(1) + opaque(u32(0) + opaque(b"host") + u32(0, 0, 1, 0))
             + AUTH_NONE + opaque(b"args"))
accepted = u32(0x1234, 1, 0) + AUTH_NONE + u32(0) + opaque(b"hello")
mismatch = u32(0x1234, 1, 0) + AUTH_NONE + u32(2, 2, 2)
denied = u32(0x1234, 1, 1, 0, 2, 2)
auth_error = u32(0x1234, 1, 1, 1, 5)
last = 0x80000000


def record(body, pieces=1):
    out, step = b"", max(1, len(body) // pieces)
    for i in range(0, len(body), step):
        chunk = body[i:i + step]
        out += u32(len(chunk) | (last if i + step >= len(body) else 0)) + chunk
    return out


seeds = {
    "fuzz_clnt_reply": {"accepted": accepted, "mismatch": mismatch, "denied": denied,
                        "auth_error": auth_error, "call": call},
    "fuzz_svc": {"call_tcp": record(call), "call_unix_tcp": record(call_unix, 3)},
    # first bytes: buffering, receive size, fragment limit, cut (see the target)
    "fuzz_xdr_rec": {"two_fragments": b"\0\0\0\0\0\0\0\x40" + record(call_unix, 2)},
    "fuzz_getdate": {str(i): s.encode() for i, s in enumerate([
        "3 weeks ago", "tomorrow", "1 year ago", "01:02:03", "0:30 am", "1/10/2026 10:00",
        "11/05/99 12:30:45", "12:00 GMT+0130", "12:00 GMT-0500", "12:00 cst",
        "next monday", "last jan 14", "noon"])},
    "fuzz_restext": {
        "values": b"name: a, b;\nresource identifier: 1.2.3(5)\n",
        "empty": b"type:;\nresource identifier: 0(0)\n",
        "quoted": b"\"a:b\": x;\na: \"\";\nresource identifier: 0(1)\n",
        "list": b"\n# a file\nname: one;\ntype: x;\nresource identifier: 1(1)\n\n"
                b"\n\nname: two;\nresource identifier: 2(1)\n\nresource identifier: 3(1)\n"},
    "fuzz_directive": {
        "plus": b"<< /d >>\n+ xasm -a -b : *.c *.h\n",
        "two": b"<</d>>\nuasm\nholey : *\nxasm\n",
        "quoted": b"<< \"/d\" >>\nxasm : 'a b' \"c:d\"\n",
        "escapes": b"<< /d >>\nxasm : a\\ b \\#c \\+d e\\:f\n"},
}

for target, files in seeds.items():
    d = os.path.join(HERE, "seeds", target)
    os.makedirs(d, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
