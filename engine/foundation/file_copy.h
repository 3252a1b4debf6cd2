// Whole-file copies, byte for byte or compressed piece by piece: the copy
// routines of the engine object (TDataEngine::CopyFileTo, CopyFileFrom,
// WriteFileToBackup, ReadFileFromBackup, SkipFileInBackup) and the engine
// file's copy slots that call them.
//
// Compressed stream (little-endian):
//   0   16  marker: the MD5 digest of "DUVEZE_COMP"
//   16  1   compression level, 1..9
//   17  4   length L of the first piece, unsigned, above 0
//   21  L   the piece: a zlib stream of up to 65,528 bytes of the file
//   ...     further pieces, each a 4-byte length and its zlib stream
// Every piece but the last stands for exactly 65,528 bytes of the file; a
// file whose size is a multiple of 65,528 has no shorter last piece, and an
// empty file is the marker and the level alone. Nothing follows the last
// piece: a copy file ends there, in a backup the next section follows.
// Level 0 writes neither marker nor pieces: the bytes as they are.
//
// Reading refuses a damaged stream with DUVEZE_UNCOMPRESS (15002): a marker
// without a level above 0 after it, a piece length above 131,056 bytes, a
// piece cut short, a piece that does not inflate or inflates to more than
// 65,528 bytes (or, in a backup, past the recorded size). A backup section that ends before its recorded size is a
// read error (9217). Write failures raise 9218. Every copy leaves its target
// exactly as long as what it wrote.
//
// Locking: a routine opens or creates its registry file first and only then
// takes the files' I/O locks, holding them for the whole copy; a handle it
// opened is closed through the registry after the locks are left, also when
// the copy fails.
#pragma once

#include <cstdint>

#include "engine/foundation/md5.h"

namespace engine {

inline constexpr int32_t kCopyPieceSize = 65528;
// The largest stored piece a reader accepts: twice a piece.
inline constexpr uint32_t kMaxStoredPieceSize = 2 * kCopyPieceSize;

// The 16-byte marker at the start of a compressed copy.
const TMD5Digest& CompressedCopyMarker();

}  // namespace engine
