// The compressed framing of a socket: after the post-connect sequence has
// switched it on, every message byte in both directions travels inside
// frames of a 4-byte big-endian length N (in clear) and one LZG block of N
// bytes, scrambled with the socket's transform_key when use_trans is set.
#pragma once

#include <cstdint>

#include "connection/lzg.h"

struct SOCK_Framing;

// Largest decoded size of one received block, and so the largest frame.
constexpr uint32_t SOCK_MAX_FRAME_DECODED = 64u * 1024 * 1024;
constexpr uint32_t SOCK_MAX_FRAME_LENGTH = LZG_HEADER_SIZE + SOCK_MAX_FRAME_DECODED;

// Writing: the collected message bytes (per buffer_size bytes, or per flush)
// become one frame at the socket's compress_level; when the encoder cannot
// have its tables the frame carries a stored block instead, so a frame is
// never sent empty. Reading: one frame at a time, only its own bytes taken
// from the raw input; a frame with no bytes or an empty block delivers
// nothing and the next frame is read; a frame length of 1 to 15 or over
// SOCK_MAX_FRAME_LENGTH, a block whose header, checksum or contents do not
// hold, or a decoded size over SOCK_MAX_FRAME_DECODED is a read error (5).
extern const SOCK_Framing SOCK_lzg_framing;

// Hands the framing and the key maker to the post-connect sequence, which
// then asks servers that support it for compression when UseCompress is 1.
void SOCK_install_compression();
