#!/usr/bin/env python3
"""Writes the LZG seeds of message_fuzzer: blocks (selector 3) and streams of
compressed frames (selector 4) assembled from the block format, since no
test server sends them.

Usage: make_lzg_seeds.py CORPUS_DIR
"""
import hashlib
import os
import struct
import sys

MARKERS = bytes([1, 2, 3, 4])


def checksum(data):
    a, b = 1, 0
    for x in data:
        a = (a + x) % 65536
        b = (b + a) % 65536
    return (b << 16) | a


def block(decoded, method, payload):
    return (b"LZG" + struct.pack("!III", decoded, len(payload), checksum(payload)) +
            bytes([method]) + payload)


def stored(data):
    return block(len(data), 0, data)


def compressed(decoded, symbols):
    return block(decoded, 1, MARKERS + bytes(symbols))


def frame(blk, key=None):
    if key:
        blk = bytes(x ^ key[i % 8] for i, x in enumerate(blk))
    return struct.pack("!I", len(blk)) + blk


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lit = bytes(0x10 + (i * 37) % 0xF0 for i in range(300))
    blocks = [
        stored(b"abc"),
        compressed(8, b"ab" + bytes([4, 0x24])),                       # M4
        compressed(14, b"0123456789" + bytes([3, 0x42])),              # M3
        compressed(310, lit + bytes([2, 0x28, 0x24])),                 # M2
        compressed(5, bytes([1, 0, 2, 0, 3, 0, 4, 0]) + b"x"),         # escaped markers
        compressed(1 + 35 + 128, b"x" + bytes([4, 28, 4, 31])),        # long codes
    ]
    # The scrambling key of backend process id 4242.
    key = b"29010000"
    seeds = [bytes([3, 0x80]) + b for b in blocks]
    seeds.append(bytes([4, 0]) + b"".join(frame(b) for b in blocks) + b"\0\0\0\0")
    seeds.append(bytes([4, 1]) + b"".join(frame(b, key) for b in blocks))
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed)
    print("%d seeds written to %s" % (len(seeds), out))


if __name__ == "__main__":
    main()
