// Whole-file copies, byte for byte or compressed piece by piece: the copy
// routines (`TFileCopier`, which the engine object owns and forwards to) and
// the engine file's copy slots that call them.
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
// without a level above 0 after it, a piece length of 0 or above 131,056
// bytes, a piece cut short, a piece that does not inflate, inflates to
// nothing or to more than 65,528 bytes (or, in a backup, past the recorded
// size), and a piece short of 65,528 bytes that is not the last. A backup
// section that ends before its recorded size is a read error (9217). Write
// failures raise 9218. Every copy leaves its target exactly as long as what
// it wrote.
//
// Restores are all or nothing as far as the stream goes: CopyFileFrom and
// ReadFileFromBackup read and inflate every piece of a compressed stream
// once, keeping none of it, before the first write to their target, and
// check that a plain backup section holds its recorded size; a damaged or
// short stream leaves the target as it was. (A write that fails on the way,
// on a full disk, can still leave it partly rewritten: a caller that must
// keep the old file whatever happens restores into a new file beside it and
// puts that in place with TFileRegistry::ReplaceFile.)
//
// Positions: the copies read and write with positioned transfers and leave
// the positions of their source's and target's handles alone. A backup's
// section starts at the backup handle's position, which ends after the
// section; a copy that fails leaves it where the section started.
//
// Locking: a routine opens or creates its registry file first and only then
// takes the files' I/O locks, holding them for the whole copy; a handle it
// opened is closed through the registry after the locks are left, also when
// the copy fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/foundation/crypto/md5.h"

namespace engine {

inline constexpr int32_t kCopyPieceSize = 65528;
// The largest stored piece a reader accepts: twice a piece.
inline constexpr uint32_t kMaxStoredPieceSize = 2 * kCopyPieceSize;

// The 16-byte marker at the start of a compressed copy.
const TMD5Digest& CompressedCopyMarker();

class TBaseFile;
class TEngineServices;

// Called with the file's name and a percentage (0 first, 100 last) while a
// file is copied, backed up or restored.
using TCopyProgress = std::function<void(const std::string& file_name, uint16_t percent)>;

// The copy routines. Each returns 0 or a negated registry code; read, write
// and compression failures raise through the services. Thread-safe: a copy
// holds both files' I/O locks throughout.
class TFileCopier {
 public:
  explicit TFileCopier(TEngineServices& services) : services_(services) {}

  // `source` into a new file `target_name` of the chosen registry.
  int32_t CopyFileTo(TBaseFile& source, int32_t source_handle, bool target_in_memory, std::string_view target_name,
                     uint8_t level, const TCopyProgress& progress, uint16_t step);
  // The copy file `source_name` (opened exclusively) into `target`.
  int32_t CopyFileFrom(TBaseFile& target, int32_t target_handle, bool source_in_memory,
                       std::string_view source_name, const TCopyProgress& progress, uint16_t step);
  // `source` appended at the backup's position as one section.
  int32_t WriteFileToBackup(TBaseFile& source, int32_t source_handle, TBaseFile& backup, int32_t backup_handle,
                            uint8_t level, const TCopyProgress& progress, uint16_t step);
  // The section of `size` bytes at the backup's position into `target`.
  int32_t ReadFileFromBackup(TBaseFile& target, int32_t target_handle, TBaseFile& backup, int32_t backup_handle,
                             uint64_t size, const TCopyProgress& progress, uint16_t step);
  // Steps over a section of `size` bytes.
  int32_t SkipFileInBackup(TBaseFile& backup, int32_t backup_handle, uint64_t size);

 private:
  TEngineServices& services_;
};

}  // namespace engine
