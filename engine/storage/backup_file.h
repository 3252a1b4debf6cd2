// The backup file of a database: a header naming the tables, then one
// section per table holding its data, index and BLOB files.
//
// Layout (little-endian; a short string is one length byte and that many
// characters):
//   0       16     MD5 digest of the signature of the engine that wrote it
//   16      8      version, signed fixed-point with four decimals: 42500 (4.25)
//   24      8      date and time of the backup (days since 1899-12-30)
//   32      1+n    description (short string)
//   33+n    4      table count C (32-bit)
//   37+n    ...    C table names (short strings, without path or extension)
//   then C table sections, in the order of the names:
//     data file name (short string, without path), BLOB field count (32-bit),
//     data size (unsigned 64-bit), the data file as a copy section
//     (file_copy.h); index file name, size, section; and, only when the BLOB
//     field count is above 0, BLOB file name, size, section.
// The size of a file is the length of the file the section stands for (the
// bytes it restores), so a reader always knows where the section ends.
//
// A file is valid when its digest is that of the reading engine's signature
// or of the default signature; the version is written but not read.
//
// Readers trust nothing: a name of a table or file must be a bare file name
// (no path, not empty, not "." or ".."), the table count must fit in the
// bytes left, and a section's size must be one the bytes left can stand for
// (plain, or compressed pieces of at most 65,528 bytes each); otherwise the
// file is not a valid backup (12036). A file cut short is a read error
// (9217). Errors name the backup file and the database the caller gives.
//
// Thread-safety: none; a reader or writer works on one open backup file at
// its handle's position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/crypto/md5.h"

namespace engine {

class TEngineFile;

inline constexpr int64_t kBackupFileVersion = 42500;

struct TBackupHeader {
  TMD5Digest Digest{};
  int64_t Version = kBackupFileVersion;
  double BackupTime = 0;
  std::string Description;
  std::vector<std::string> TableNames;
};

// The head of one file of a table section.
struct TBackupFileHead {
  std::string FileName;     // bare name with extension
  uint32_t BlobFieldCount = 0;  // the data file's head only
  uint64_t Size = 0;        // the file's length
};

// Whether `digest` marks a backup this engine reads: that of `engine_digest`
// (the engine's current signature) or of the default signature.
bool IsValidBackupDigest(const TMD5Digest& digest, const TMD5Digest& engine_digest);

// Whether `name` is a bare file name a backup may carry.
bool IsBareBackupName(std::string_view name);

// Writes at the backup handle's position; write failures raise 9218.
// Texts longer than 255 characters are cut.
class TBackupWriter {
 public:
  explicit TBackupWriter(TEngineFile& backup) : backup_(backup) {}
  void WriteHeader(const TBackupHeader& header);
  // The data file's name, BLOB field count and size.
  void WriteDataHead(const TBackupFileHead& head);
  // An index or BLOB file's name and size.
  void WriteFileHead(const TBackupFileHead& head);

 private:
  TEngineFile& backup_;
};

// Reads at the backup handle's position.
class TBackupReader {
 public:
  // `database` names the database in error texts.
  TBackupReader(TEngineFile& backup, std::string database) : backup_(backup), database_(std::move(database)) {}
  // Reads the header from the start of the file; a digest that is not valid
  // for `engine_digest` raises 12036 before anything else is read.
  void ReadHeader(TBackupHeader& header, const TMD5Digest& engine_digest);
  void ReadDataHead(TBackupFileHead& head);
  void ReadFileHead(TBackupFileHead& head);
  // Raises 12036 naming the backup file and the database.
  void RaiseNotValid();

 private:
  void ReadBytes(void* buffer, int32_t count);
  std::string ReadShortString();
  std::string ReadBareName();
  uint64_t ReadSize();
  uint64_t BytesLeft();

  TEngineFile& backup_;
  std::string database_;
};

}  // namespace engine
