/*
 * Judges whether a header's version and signature digest belong to this engine, and repairs or
 * compares the small values that table files share. The digest checks take two digests as known,
 * the running engine's and the default signature's.
 */
#include "engine/storage/table_file_support.h"

#include <algorithm>
#include <bit>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/string_utils.h"

namespace engine {

TEngineErrorCode TableFileFormatError(const TDataEngine& engine, const uint8_t* header) {
  const uint8_t version = header[table_header::kVersion];
  // Version 5 gives DUVEZE_OLDVERSION and 7 gives DUVEZE_BADSIGNATURE; the digest is compared only
  // for version 6.
  if (version != kTableFileVersion) return version < kTableFileVersion ? DUVEZE_OLDVERSION : DUVEZE_BADSIGNATURE;
  TMD5Digest digest;
  std::copy_n(header + table_header::kSignatureDigest, digest.size(), digest.begin());
  if (digest != engine.SignatureDigest() && digest != MD5String(kDefaultEngineSignature)) return DUVEZE_BADSIGNATURE;
  return 0;
}

void CopyFormatStamp(const uint8_t* from, uint8_t* to) {
  to[table_header::kVersion] = from[table_header::kVersion];
  std::copy_n(from + table_header::kSignatureDigest, TMD5Digest{}.size(), to + table_header::kSignatureDigest);
}

bool NearSignatureDigest(const TDataEngine& engine, const uint8_t* digest, TMD5Digest& nearest) {
  // Two whole bytes flipped at most: another engine's digest differs in
  // about half of its 128 bits.
  constexpr int kMostBits = 16;
  for (const TMD5Digest& known : {engine.SignatureDigest(), MD5String(kDefaultEngineSignature)}) {
    int bits = 0;
    // XOR leaves a 1 for each differing bit: 0x0F against 0xFF adds 4. A total of 16 still
    // matches, 17 does not.
    for (size_t i = 0; i < known.size(); ++i) bits += std::popcount(static_cast<uint8_t>(known[i] ^ digest[i]));
    if (bits <= kMostBits) {
      nearest = known;
      return true;
    }
  }
  return false;
}

bool HasValidNameStart(std::string_view name) {
  if (name.empty()) return false;
  // A plain char may be signed, and bytes from 128 up would then compare as negative.
  const auto c = static_cast<unsigned char>(name.front());
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool SameName(std::string_view a, std::string_view b) { return CompareShortText(TrimBlanks(a), TrimBlanks(b)) == 0; }

std::string DecimalText(int64_t value) { return std::to_string(value); }

}  // namespace engine
