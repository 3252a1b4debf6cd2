/*
 * Writes and reads the descriptive parts of a backup file: one header with digest, version, time,
 * description and table names, then a head with name and size for a section. Numbers are
 * little-endian and strings carry a length byte, so the writer and reader methods must list the
 * same fields in the same order. Apart from ReadHeader, which goes to the start, each call works
 * at the file's current position, so heads must be read in the order they were written. The reader
 * checks the digest, names, count and sizes it takes from the file and raises an error on a bad
 * one.
 */
#include "engine/storage/backup_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/io/file_copy.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/text/string_utils.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr int32_t kFixedHeaderSize = 32;  // digest, version, date and time

// The fewest bytes a compressed section of `size` bytes takes: the marker
// and level, and per piece of at most 65,528 bytes a 4-byte length and at
// least one stored byte.
uint64_t SmallestCompressedSection(uint64_t size) {
  // Rounds up without adding to `size` first, which could overflow. 65,528 bytes make one piece
  // and at least 22 bytes; 65,529 make two and at least 27.
  const uint64_t pieces = size / kCopyPieceSize + (size % kCopyPieceSize != 0 ? 1 : 0);
  return 17 + pieces * 5;
}

// Longer text is cut without an error, and the cut counts bytes, not characters. The length has to
// fit the single byte in front.
std::string ShortString(std::string_view text) {
  const size_t length = std::min<size_t>(text.size(), kMaxShortStringLength);
  std::string bytes(1, static_cast<char>(length));
  bytes.append(text.substr(0, length));
  return bytes;
}

void Append32(std::string& bytes, uint32_t value) {
  uint8_t field[4];
  platform::StoreLE32(field, value);
  bytes.append(reinterpret_cast<const char*>(field), 4);
}

void Append64(std::string& bytes, uint64_t value) {
  uint8_t field[8];
  platform::StoreLE64(field, value);
  bytes.append(reinterpret_cast<const char*>(field), 8);
}

void WriteAll(TEngineFile& file, const std::string& bytes) {
  file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace

// Accepts a backup made under this engine's signature or under the default one. The default digest
// is computed once, on the first call.
bool IsValidBackupDigest(const TMD5Digest& digest, const TMD5Digest& engine_digest) {
  static const TMD5Digest default_digest = MD5String(kDefaultEngineSignature);
  return digest == engine_digest || digest == default_digest;
}

bool IsBareBackupName(std::string_view name) {
  // Blanks are trimmed before the dots are checked, so " .. " is refused like "..": a name made of
  // dots alone names a folder, not a file.
  const std::string_view trimmed = TrimBlanks(name);
  if (trimmed.empty() || ContainsPathInfo(name)) return false;
  return trimmed.find_first_not_of('.') != std::string_view::npos;
}

// --- Writer ---------------------------------------------------------------

void TBackupWriter::WriteHeader(const TBackupHeader& header) {
  // The whole header is built in memory and goes out in one write.
  std::string bytes(reinterpret_cast<const char*>(header.Digest.data()), header.Digest.size());
  Append64(bytes, static_cast<uint64_t>(header.Version));
  // Stores the bits of the double, not a converted number; LoadLEDouble takes them back in
  // ReadHeader.
  Append64(bytes, std::bit_cast<uint64_t>(header.BackupTime));
  bytes += ShortString(header.Description);
  Append32(bytes, static_cast<uint32_t>(header.TableNames.size()));
  for (const std::string& name : header.TableNames) bytes += ShortString(name);
  WriteAll(backup_, bytes);
}

// Has a 4-byte blob field count that WriteFileHead leaves out, so the matching read method must be
// used or the size is read four bytes off.
void TBackupWriter::WriteDataHead(const TBackupFileHead& head) {
  std::string bytes = ShortString(head.FileName);
  Append32(bytes, head.BlobFieldCount);
  Append64(bytes, head.Size);
  WriteAll(backup_, bytes);
}

void TBackupWriter::WriteFileHead(const TBackupFileHead& head) {
  std::string bytes = ShortString(head.FileName);
  Append64(bytes, head.Size);
  WriteAll(backup_, bytes);
}

// --- Reader ---------------------------------------------------------------

void TBackupReader::RaiseNotValid() {
  // Callers go straight on after this call, so they rely on RaiseError not returning.
  const std::string name = backup_.GetErrorName();
  backup_.Services().RaiseError(DUVEZE_BADSIGNATURE, {.DatabaseName = database_, .TableName = name});
}

void TBackupReader::ReadBytes(void* buffer, int32_t count) {
  if (count > 0) backup_.Read(buffer, count);  // a short read raises 9217
}

uint64_t TBackupReader::BytesLeft() {
  const int64_t size = backup_.GetSize();
  // Moves by zero bytes from the current position, just to learn it.
  const int64_t position = backup_.Seek(1, 0);
  // Past the end the answer is 0; the unsigned difference would otherwise become huge.
  return size > position ? static_cast<uint64_t>(size - position) : 0;
}

std::string TBackupReader::ReadShortString() {
  uint8_t length = 0;
  ReadBytes(&length, 1);
  std::string text(length, '\0');
  ReadBytes(text.data(), length);
  return text;
}

std::string TBackupReader::ReadBareName() {
  std::string name = ReadShortString();
  if (!IsBareBackupName(name)) RaiseNotValid();
  return name;
}

uint64_t TBackupReader::ReadSize() {
  uint8_t field[8];
  ReadBytes(field, 8);
  const uint64_t size = platform::LoadLE64(field);
  const uint64_t left = BytesLeft();
  // A compressed section may be larger than the bytes left, so `size` is refused only if even its
  // smallest compressed form cannot fit. For 1,000,000 bytes, 16 pieces need 17 + 80 = 97 bytes:
  // 100 left is accepted, 96 is not.
  if (size > left && SmallestCompressedSection(size) > left) RaiseNotValid();
  return size;
}

void TBackupReader::ReadHeader(TBackupHeader& header, const TMD5Digest& engine_digest) {
  backup_.Seek(0, 0);
  uint8_t fixed[kFixedHeaderSize];
  // The digest is read and checked alone, so a file of another kind is refused before its other
  // fields are interpreted.
  ReadBytes(fixed, 16);
  std::memcpy(header.Digest.data(), fixed, 16);
  if (!IsValidBackupDigest(header.Digest, engine_digest)) RaiseNotValid();
  ReadBytes(fixed + 16, kFixedHeaderSize - 16);
  header.Version = static_cast<int64_t>(platform::LoadLE64(fixed + 16));
  header.BackupTime = platform::LoadLEDouble(fixed + 24);
  header.Description = ReadShortString();
  uint8_t count_field[4];
  ReadBytes(count_field, 4);
  const uint32_t count = platform::LoadLE32(count_field);
  // Every name takes at least its length byte.
  if (count > BytesLeft()) RaiseNotValid();
  // Drops names from an earlier use of the same header object.
  header.TableNames.clear();
  // Room is made for a few names ahead only: the count is bounded by the
  // bytes left, but each name takes far more memory than its length byte.
  header.TableNames.reserve(std::min<uint32_t>(count, 256));
  for (uint32_t i = 0; i < count; ++i) header.TableNames.push_back(ReadBareName());
}

void TBackupReader::ReadDataHead(TBackupFileHead& head) {
  head.FileName = ReadBareName();
  uint8_t count_field[4];
  ReadBytes(count_field, 4);
  head.BlobFieldCount = platform::LoadLE32(count_field);
  head.Size = ReadSize();
}

void TBackupReader::ReadFileHead(TBackupFileHead& head) {
  head.FileName = ReadBareName();
  // This form stores no count; setting 0 keeps a reused head from carrying over the count of an
  // earlier ReadDataHead.
  head.BlobFieldCount = 0;
  head.Size = ReadSize();
}

}  // namespace engine
