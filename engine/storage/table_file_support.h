// Small pieces the three table files (data, index and BLOB file) share:
// the format check of a file header, the rules for names of fields and
// indexes, and unit numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/errors/error_codes.h"

namespace engine {

class TDataEngine;

// Every table file header starts alike (all integers little-endian):
//   +0  u32  change counter
//   +4  4    reserved, zero
//   +8  u8   format version, 6
//   +9  16   MD5 digest of the signature of the engine that made the file
namespace table_header {
inline constexpr size_t kChangeCount = 0;
inline constexpr size_t kVersion = 8;
inline constexpr size_t kSignatureDigest = 9;
}  // namespace table_header

inline constexpr uint8_t kTableFileVersion = 6;

// 0 when the header at `header` (512 bytes) is format 6 and carries the
// digest of the running engine's signature or of the default signature;
// else the error to raise: 12035 for an older format, 12036 for a newer one
// or another engine's file.
TEngineErrorCode TableFileFormatError(const TDataEngine& engine, const uint8_t* header);
// Copies the format version and the signature digest of the header at
// `from` into the header at `to`: an index or BLOB file whose stamp was
// damaged takes its data file's again.
void CopyFormatStamp(const uint8_t* from, uint8_t* to);
// Whether the 16-byte `digest` differs in a few bits only (a damaged byte
// or two) from the running engine's signature digest or the default one;
// then `nearest` is that digest.
bool NearSignatureDigest(const TDataEngine& engine, const uint8_t* digest, TMD5Digest& nearest);

// Whether a field or index name starts as names must: with an ASCII letter,
// "_" or a character from 128 to 254. An empty name does not.
bool HasValidNameStart(std::string_view name);
// Whether two names are the same, surrounding blanks ignored and case
// ignored (CompareShortText).
bool SameName(std::string_view a, std::string_view b);

// A unit number a header or a definition may hold: 0 (none), or 1 to the
// last unit of the file.
constexpr bool IsValidUnitNumber(uint32_t number, uint32_t last) { return number <= last; }

// The decimal text of a number, for repair messages.
std::string DecimalText(int64_t value);

}  // namespace engine
