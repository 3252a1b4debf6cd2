// The data header of a table, open or closed, current or of an older
// table version, and the copies of the other two file headers.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote_cursor_calls.h"
#include "engine/cursors/legacy_data_header.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/crypto/xor_scramble.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/text/path_names.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_header.h"
#include "engine/storage/data_password.h"
#include "engine/storage/data_session.h"
#include "engine/storage/replacement_intent.h"
#include "engine/storage/data_table.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

// A short text of `width` characters at `at`, its length bounded by the
// field.
std::string LegacyText(const uint8_t* header, size_t at, size_t width, bool scrambled) {
  // The byte at `at` is the length and the text starts one byte later. A stored length of 200 in a
  // field 30 wide gives 30, so the copy stays inside the field whatever the byte says.
  const size_t length = std::min<size_t>(header[at], width);
  std::string text(reinterpret_cast<const char*>(header + at + 1), length);
  // Only the characters are scrambled; the length byte is read as it stands. An empty text has
  // nothing to turn back.
  if (scrambled && length > 0) {
    XorScramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<int32_t>(length), legacy_header::kTextSeedLow,
                legacy_header::kTextSeedHigh);
  }
  return text;
}

// The current header rebuilt from an old one; the old version stays at
// +8 so that callers can tell an old table.
void RebuildLegacyHeader(const TDataEngine& engine, const uint8_t* old, uint8_t* header, std::string& password) {
  namespace L = legacy_header;
  namespace D = data_header;
  // Fields with no counterpart set below, such as the password digest, must read as zero and not
  // as whatever the caller's buffer held.
  std::memset(header, 0, kDataHeaderSize);
  const bool encrypted = old[L::kEncrypted] != 0;
  platform::StoreLE32(header + D::kChangeCount, platform::LoadLE32(old + L::kChangeCount));
  header[D::kVersion] = old[L::kVersion];
  // The digest comes from the running engine, not from the old header.
  std::memcpy(header + D::kSignatureDigest, engine.SignatureDigest().data(), 16);
  platform::StoreLE32(header + D::kFreeRecordHead, platform::LoadLE32(old + L::kFreeRecordHead));
  platform::StoreLE32(header + D::kNextPhysicalRecord, platform::LoadLE32(old + L::kNextPhysicalRecord));
  // One old counter feeds both new ones: at 500, the last record ID and the last autoinc value
  // both become 500.
  const uint32_t counter = platform::LoadLE32(old + L::kLastCounter);
  platform::StoreLE32(header + D::kLastRecordID, counter);
  platform::StoreLE32(header + D::kLastAutoInc, counter);
  platform::StoreLE16(header + D::kRecordSize, platform::LoadLE16(old + L::kRecordSize));
  platform::StoreLE16(header + D::kFieldCount, platform::LoadLE16(old + L::kFieldCount));
  platform::StoreLE16(header + D::kBlobFieldCount, platform::LoadLE16(old + L::kBlobFieldCount));
  platform::StoreLE32(header + D::kBlobBlockSize, platform::LoadLE32(old + L::kBlobBlockSize));
  // Below version 4 the counter is not taken over and keeps the zero from the memset.
  if (old[L::kVersion] >= 4) {
    platform::StoreLE32(header + D::kTextIndexCounter, platform::LoadLE32(old + L::kBlobStampCounter));
  }
  platform::StoreLE32(header + D::kIndexPageSize, 4096);
  std::memcpy(header + D::kLastUpdated, old + L::kLastUpdated, 8);
  // The description is unscrambled here, so the rebuilt header holds it as plain text even with
  // its encrypted flag set. Its length came from one byte, so it fits one byte again below.
  const std::string description = LegacyText(old, L::kDescription, L::kDescriptionWidth, encrypted);
  header[D::kDescription] = static_cast<uint8_t>(description.size());
  std::memcpy(header + D::kDescription + 1, description.data(), description.size());
  header[D::kEncrypted] = encrypted ? 1 : 0;
  // The sort part goes into the high 16 bits and the language into the low ones: sort 1 and
  // language 0x0407 give 0x00010407.
  const uint32_t locale = static_cast<uint32_t>(platform::LoadLE16(old + L::kLocaleSort)) << 16 |
                          platform::LoadLE16(old + L::kLocaleLanguage);
  platform::StoreLE32(header + D::kLocaleID, locale);
  platform::StoreLE16(header + D::kMajorVersion, platform::LoadLE16(old + L::kMajorVersion));
  platform::StoreLE16(header + D::kMinorVersion, platform::LoadLE16(old + L::kMinorVersion));
  // The old header holds the password itself, so it goes back to the caller beside the header, and
  // the header's password digest is left zero.
  password = encrypted ? LegacyText(old, L::kPassword, L::kPasswordWidth, true) : std::string();
}

}  // namespace

// Fills `header` from the first source that applies: the open table, the remote side, or the
// table's file on disk. The result is the table's password, cut to `max_password` characters, or
// empty when the table is not encrypted.
std::string TDataCursor::GetDataHeader(std::span<uint8_t, kDataHeaderSize> header, size_t max_password) {
  std::string password;
  TDataSession& session = GetSession();
  if (opened_ && table_) {
    table_->GetDataHeader(header);
    // With the table already open nobody is asked for a password: if the session knows none with
    // this digest, the result is just empty.
    if (header[data_header::kEncrypted] != 0) {
      TMD5Digest digest{};
      std::memcpy(digest.data(), header.data() + data_header::kPasswordDigest, digest.size());
      if (const TDataPassword* found = session.FindPasswordByDigest(digest)) password = found->Text();
    }
    return password.substr(0, max_password);
  }
  if (IsRemote()) return RemoteCalls(*this).GetDataHeader(*this, header).substr(0, max_password);

  TDataEngine& engine = session.Engine();
  // A swap a dead program left half done is settled first: the table's
  // name holds the old table or the new one.
  SettleReplacementOnOpen(database_, table_name_, nullptr);
  TEngineFile file(engine);
  file.FileName = database_.Path() + ForceFileExt(table_name_, engine.TableDataExtension, engine.TableDataExtension);
  file.InMemory = database_.IsInMemory();
  file.ReadOnly = true;
  file.Open();
  std::array<uint8_t, kDataHeaderSize> image{};
  int32_t got = 0;
  // EndAccess must follow on both paths, so a failing read ends the access before the exception
  // goes on.
  file.BeginAccess();
  try {
    got = file.ReadAt(0, image.data(), static_cast<int32_t>(image.size()), true);
  } catch (...) {
    file.EndAccess();
    throw;
  }
  file.EndAccess();
  file.Close();

  // A file too short to reach the version byte gets 0xFF, so that the zero left in `image` is not
  // taken for a version that was read.
  const uint8_t version = got > static_cast<int32_t>(data_header::kVersion) ? image[data_header::kVersion] : 0xFF;
  if (!TDataEngine::IsKnownTableVersion(version)) Raise(DUVEZE_BADSIGNATURE);
  std::string legacy_password;
  if (version == kDataFileVersion) {
    // The length is checked only once the version is known, because the two header layouts need
    // different sizes.
    if (got < static_cast<int32_t>(kDataHeaderSize)) Raise(DUVEZE_BADSIGNATURE);
    TMD5Digest digest{};
    std::memcpy(digest.data(), image.data() + data_header::kSignatureDigest, digest.size());
    // Two signatures are accepted, the engine's own and the default one, so an engine with its own
    // signature still reads tables that carry the default.
    if (digest != engine.SignatureDigest() && digest != MD5String(kDefaultEngineSignature)) {
      Raise(DUVEZE_BADSIGNATURE);
    }
    std::copy(image.begin(), image.end(), header.begin());
  } else {
    if (got < static_cast<int32_t>(legacy_header::kSize)) Raise(DUVEZE_BADSIGNATURE);
    RebuildLegacyHeader(engine, image.data(), header.data(), legacy_password);
  }

  if (header[data_header::kEncrypted] != 0) {
    // The password hook is asked until a password fits; a hook that goes on
    // without adding one counts as declining.
    auto ask = [&]() {
      // A pass that leaves the number of passwords unchanged ends in the error, which keeps the
      // loops below from spinning on a hook that adds nothing.
      const size_t before = session.PasswordCount();
      if (!session.RequestPassword() || session.PasswordCount() == before) Raise(DUVEZE_NOTSUFFTABLERIGHTS);
    };
    // An old header gives the password as text, so the session is searched by text. A current
    // header has only the digest, and the text then comes from the session's matching password.
    if (version != kDataFileVersion && !legacy_password.empty()) {
      while (!session.HasPassword(legacy_password)) ask();
      password = legacy_password;
    } else {
      TMD5Digest digest{};
      std::memcpy(digest.data(), header.data() + data_header::kPasswordDigest, digest.size());
      const TDataPassword* found = nullptr;
      while (!(found = session.FindPasswordByDigest(digest))) ask();
      password = found->Text();
    }
  }
  // The cut comes after the match, so a small `max_password` shortens the result but never decides
  // whether the password fits.
  return password.substr(0, max_password);
}

// On a closed cursor `header` is left untouched; unlike GetDataHeader, this does not go to the
// file. GetBlobHeader behaves the same way.
void TDataCursor::GetIndexHeader(std::span<uint8_t, kIndexHeaderSize> header) const {
  if (opened_ && table_) table_->GetIndexHeader(header);
}

void TDataCursor::GetBlobHeader(std::span<uint8_t, kBlobHeaderSize> header) const {
  if (opened_ && table_) table_->GetBlobHeader(header);
}

void TDataCursor::SetHeaderProperties(uint32_t locale_id, uint16_t major_version, uint32_t last_autoinc,
                                      uint32_t blob_block_size, uint32_t index_page_size,
                                      std::string_view description, std::string_view password, bool encrypted,
                                      uint16_t minor_version) {
  // The properties are changed through the open table only; there is no path that writes to a
  // closed table's file.
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  table_->SetHeaderProperties(locale_id, major_version, last_autoinc, blob_block_size, index_page_size, description,
                              password, encrypted, minor_version);
}

}  // namespace engine
