// Upgrade of a table of table version 0..5 to the current version.
//
// The work runs in three phases so that a table is never left mixed:
//   1. read and check: the old data header, field definitions, index
//      header and BLOB header are read and bounded (12036 for anything an
//      engine cannot have written) before any file is made;
//   2. write: the three new files are written completely in the table's
//      directory under unique temporary names and flushed; a failure
//      deletes them and leaves the old files untouched;
//   3. swap: an intent record naming the renames is written, every old
//      file is renamed to its upgrade extension, then every new file to the
//      table's name (the data file last), then the folder is synced; a
//      failure renames back what was renamed, and a program that dies
//      half-way leaves the record for the next opener to finish the swap
//      (replacement_intent.h). Only a complete set is then repaired.
// Old files are opened exclusively for the whole run.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_table_maintenance.h"
#include "engine/cursors/legacy_data_header.h"
#include "engine/cursors/maintenance/legacy_table_format.h"
#include "engine/cursors/maintenance/table_replacement.h"
#include "engine/cursors/maintenance/upgrade_repair.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/crypto/xor_scramble.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/text/format_settings.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/date_text.h"
#include "engine/foundation/values/number_text.h"
#include "engine/foundation/values/scalar.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/block.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_header.h"
#include "engine/storage/data_password.h"
#include "engine/storage/data_session.h"
#include "engine/storage/index_file.h"
#include "engine/storage/replacement_intent.h"
#include "engine/storage/page.h"
#include "engine/storage/record.h"
#include "platform/bcd.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace engine {

namespace {

namespace L = legacy_header;
namespace F = legacy_format;

// An old record starts with the status, the free-chain link and the
// RecordID; the new header adds the RecordHash behind them.
constexpr size_t kOldRecordHeaderSize = 9;
// Bytes read or written in one transfer while records and blocks are
// converted.
constexpr size_t kTransferBytes = 1 << 16;

// Folds only the letters A to Z, so the result does not depend on the process locale. That matters
// because callers compare keywords and reserved field names while the global settings are those of
// the table's locale. Bytes outside that range must match exactly.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A field's stored short text; false when its length byte leaves the field.
bool ReadText(const uint8_t* at, size_t width, std::string& text) {
  // The length byte comes first and the characters follow it, so a field of width w occupies w + 1
  // bytes. A length equal to the width is still accepted. Length 0 gives an empty text, and
  // callers that need a real name test for that themselves.
  if (at[0] > width) return false;
  text.assign(reinterpret_cast<const char*>(at + 1), at[0]);
  return true;
}

// Whether an old field keeps its place in the current record layout: the
// current format gives a declared size only to strings, bytes and varbytes
// (at least 1); the known fixed-size types ignore it, and any other type
// takes none, so such a field with a declared size would lose its bytes to
// the next reader of the definitions (the closing repair among them) and
// shift every field behind it.
bool KeepsItsLayout(uint8_t type, uint8_t declared_size) {
  // A string with declared size 0 fails and one with size 1 passes. Behind this line a known
  // fixed-size type passes whatever size it declares, while an unknown type with a declared size
  // of, say, 3 fails.
  if (type == kTypeString || type == kTypeBytes || type == kTypeVarBytes) return declared_size != 0;
  const bool known = (type >= kTypeString && type <= kTypeWord) || type == kTypeLargeInt;
  return known || declared_size == 0;
}

// The longest key an index page of the new index file takes (three keys to
// a page), as the index file checks it when it opens.
constexpr uint32_t kMaxUpgradedKeyLength =
    std::min<uint32_t>(kMaxIndexKeyLength, (legacy_format::kIndexPageSize - kPageHeaderSize) / 3 + 4);

// Works in place, and every call starts again from the seed pair. A region must therefore be
// passed in the same pieces in which it was scrambled: two adjacent pieces are not the same as one
// long one. The text seeds serve the header's description and password, the data seeds everything
// else.
void Scramble(uint8_t* data, size_t count, bool text) {
  if (count == 0) return;
  XorScramble(data, static_cast<int32_t>(count), text ? L::kTextSeedLow : L::kDataSeedLow,
              text ? L::kTextSeedHigh : L::kDataSeedHigh);
}

// "<short date> <long time>" of now, as the process formats it.
std::string NowText() {
  // Reads the global settings at the moment of the call. The upgrade calls it before the table's
  // locale is installed and after the caller's has been restored, so both log times appear in the
  // process's own format.
  TLocaleSettings settings;
  GetGlobalFormatSettings(settings);
  return FormatDateTime(settings.ShortDateFormat + " " + settings.LongTimeFormat, platform::LocalDateTime(),
                        settings);
}

// Stepped progress under the engine's step rule: a percent is reported when
// it is at least `step` above the last one reported; 100 once at the end.
class TSteps {
 public:
  // The step is raised to at least 1. With a step of 0 the test in Report would hold on every
  // call, and each record or block would fire the progress hook.
  TSteps(TDataCursor& cursor, std::string text, uint16_t step)
      : cursor_(cursor), text_(std::move(text)), step_(std::max<uint16_t>(step, 1)) {}
  void Report(uint64_t done, uint64_t total) {
    // An empty total counts as complete, which also avoids a division by zero. Halves round up:
    // with a step of 5 and a total of 200, done = 9 gives 4.5, becomes 5 and is reported; the next
    // report comes at done = 19, where 9.5 becomes 10.
    const uint32_t percent =
        total == 0 ? 100 : static_cast<uint32_t>(std::lround(static_cast<double>(done) * 100.0 / total));
    if (last_ + step_ <= percent) {
      last_ = std::min<uint32_t>(percent, 100);
      cursor_.DoSteppedProgress(text_, static_cast<uint8_t>(last_));
    }
  }
  // Sends the closing 100 only if Report has not already sent it. A loop with nothing to do calls
  // Report not once, so this is then its single progress event. Setting last_ to 100 keeps later
  // calls silent.
  void Finish() {
    if (last_ != 100) cursor_.DoSteppedProgress(text_, 100);
    last_ = 100;
  }

 private:
  TDataCursor& cursor_;
  std::string text_;
  uint32_t step_;
  uint32_t last_ = 0;
};

// One old field and where its value lies in the old and the new record.
struct TFieldPlan {
  // Both offsets point at a field's presence byte, with its data one byte further on. The old
  // offset is taken from the stored definition and has to be bounded; the new one is computed
  // while the fields are laid out one after another.
  uint16_t OldOffset = 0;
  uint32_t OldWidth = 0;  // data bytes after the presence byte
  uint16_t NewOffset = 0;
  uint16_t NewSize = 0;
  uint8_t Kind = 0;  // below
  uint8_t Decimals = 0;
};
// The kind is fixed once per field and then drives the record loop. The first three are BLOB
// references: a 4-byte position that needs a stamp made for it, a position followed by its stamp,
// and the version 5 form that is copied whole. A packed decimal is recoded to BCD, and an
// autoincrement field is marked present whatever its old byte said.
enum : uint8_t { kCopy, kBlobPosition, kBlobPositionStamp, kBlobCurrent, kPackedDecimal, kAutoInc };

// A file the upgrade made; deleted unless it was moved into place.
struct TNewFile {
  std::string Path;
  std::string Target;   // the table's file name
  std::string Keeper;   // the old file's name after the swap
  // Set as soon as the temporary file exists and cleared for the whole set once the swap is made.
  // Cleanup and swap both skip entries without it, which is how a table with no index or no BLOB
  // fields passes through with an unused slot.
  bool Made = false;
};

// The new files made so far deleted; failures are reported, never raised.
void DeleteMadeFiles(TDataEngine& engine, bool in_memory, std::array<TNewFile, 3>& files) {
  for (TNewFile& file : files) {
    if (!file.Made) continue;
    // Each file has its own try block, so one that cannot be deleted does not keep the others on
    // disk. The callers are exception handlers about to rethrow; an exception leaving here would
    // replace the error that really ended the upgrade.
    try {
      TEngineFile gone(engine);
      gone.FileName = file.Path;
      gone.InMemory = in_memory;
      if (gone.Exists()) gone.Delete();
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
  }
}

// Moves the complete new files into place as one swap guarded by an intent
// record (replacement_intent.h): a left-over of an earlier upgrade under an
// upgrade name is deleted, then every old file takes its upgrade name, then
// every new file the table's name (the data file last), then the folder is
// synced. Until the first rename nothing of the table changed; a program
// that dies after it leaves the record, and the next opener finishes the
// swap. A failure renames back what was renamed (latest first), deletes the
// new files and raises.
void SwapUpgradedFiles(TDataDirectory& directory, std::string_view table_name, std::array<TNewFile, 3>& files) {
  TDataEngine& engine = directory.Session().Engine();
  const bool in_memory = directory.IsInMemory();
  const std::string& path = directory.Path();
  // The intent record holds names relative to the table's directory, so the path prefix is cut
  // off. A name that does not begin with the path is used unchanged.
  auto bare = [&](const std::string& name) { return name.starts_with(path) ? name.substr(path.size()) : name; };
  try {
    TReplacementIntent intent;
    for (TNewFile& file : files) {
      if (!file.Made) continue;
      TEngineFile keeper(engine);
      keeper.FileName = file.Keeper;
      keeper.InMemory = in_memory;
      // The upgrade name must be free before the old file can be renamed to it. The live table
      // files are not touched by this deletion.
      if (keeper.Exists()) keeper.Delete();
      // The moves that set old files aside are listed first, since a target name has to be vacant
      // before a new file can take it. An old file that does not exist gets no such move.
      if (engine.FileExists(file.Target, in_memory)) intent.Moves.push_back({bare(file.Target), bare(file.Keeper)});
    }
    // Walking the slots backwards puts the BLOB file first, then the index, then the data file in
    // slot 0. For a table with three files the record thus holds six moves: data, index and BLOB
    // set aside, then BLOB, index and data moved in.
    for (size_t n = files.size(); n-- > 0;) {
      if (files[n].Made) intent.Moves.push_back({bare(files[n].Path), bare(files[n].Target)});
    }
    TFileSwap swap(directory, table_name, std::move(intent));
    // The folder is synced once, after the renames, as before the record.
    swap.Begin(false);
    swap.Make();
    // From here the new files are the table. Clearing the marks before Finish means that an error
    // raised there no longer makes the handler below go looking for files to delete.
    for (TNewFile& file : files) file.Made = false;
    swap.Finish();
  } catch (...) {
    DeleteMadeFiles(engine, in_memory, files);
    throw;
  }
}

}  // namespace

// Turns a minimum, maximum or default text written in the table's locale into the engine's own
// form. It reads the global settings, so the caller must have installed the table's locale first;
// under another locale the day and month or the decimal separator could be misread. An empty text
// stays empty.
std::string TDataCursor::UpgradeDefaultText(std::string_view text, uint8_t data_type) const {
  if (text.empty()) return std::string(text);
  TLocaleSettings settings;
  GetGlobalFormatSettings(settings);
  double value = 0;
  std::string out;
  switch (data_type) {
    case kTypeDate:
      // The old keyword is tested before any parsing, and the comparison ignores case. A text that
      // is neither the keyword nor a date is handed back unchanged, so an expression the parser
      // does not know survives the upgrade.
      if (SameAscii(text, "DATE")) return "CURRENT_DATE";
      if (TryStrToDate(text, settings, value)) return DateToEngineStr(value);
      return std::string(text);
    case kTypeTime:
      if (SameAscii(text, "TIME")) return "CURRENT_TIME";
      if (TryStrToTime(text, settings, value)) {
        TimeToEngineStr(1, out, value);
        return out;
      }
      return std::string(text);
    case kTypeTimestamp:
      // A timestamp field may carry any of the three old keywords, so DATE and TIME are recognised
      // here too and keep their narrower meaning instead of becoming CURRENT_TIMESTAMP.
      if (SameAscii(text, "NOW")) return "CURRENT_TIMESTAMP";
      if (SameAscii(text, "DATE")) return "CURRENT_DATE";
      if (SameAscii(text, "TIME")) return "CURRENT_TIME";
      // The fullest form is tried first, then a date alone, then a time alone. The order decides
      // which engine form the text takes, so a value with both parts has to be seen as a timestamp
      // before the narrower parsers get a chance at it.
      if (TryStrToDateTime(text, settings, value)) {
        DateTimeToEngineStr(1, out, value);
        return out;
      }
      if (TryStrToDate(text, settings, value)) return DateToEngineStr(value);
      if (TryStrToTime(text, settings, value)) {
        TimeToEngineStr(1, out, value);
        return out;
      }
      return std::string(text);
    case kTypeFloat:
      return FloatToEngineStr(StrToFloatSep(text, settings.DecimalSeparator));
    case kTypeBcd:
      return CurrToEngineStr(StrToCurrSep(text, settings.DecimalSeparator));
    // Other types hold texts that do not depend on date or number formats here, so they pass
    // through as they are.
    default:
      return std::string(text);
  }
}

// The two relay flags are not used by the upgrade itself; they go on to the remote call or to the
// closing repair. The four checks that come first apply to local and remote tables alike, and the
// remote branch leaves before any local file is opened.
void TDataCursor::UpgradeTable(bool relay_stepped, bool relay_log) {
  CommitBeforeMaintenance();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteUpgradeTable(*this, relay_stepped, relay_log);

  TDataSession& session = GetSession();
  TDataEngine& engine = session.Engine();
  const std::string version_text(TDataEngine::GetTableVersionText(kDataFileVersion));
  const bool in_memory = database_.IsInMemory();
  const std::string& name = GetDisplayTableName();
  const std::string directory = database_.Path();
  // Builds a full path from the table's file name by exchanging the data extension for another
  // one. Old files, swap targets and upgrade names all come from here, so they share one directory
  // and one base name.
  auto path_of = [&](const std::string& extension) {
    return directory + ForceFileExt(table_name_, engine.TableDataExtension, extension);
  };
  // Raises and does not return, so the code after a failed check may rely on the value having been
  // good.
  auto bad = [&]() { Raise(DUVEZE_BADSIGNATURE); };
  auto open_old = [&](TEngineFile& file, const std::string& extension) {
    file.FileName = path_of(extension);
    file.InMemory = in_memory;
    file.Exclusive = true;
    file.Open();
  };

  // --- The old data header and the version ---------------------------------------------------
  TEngineFile old_data(engine);
  open_old(old_data, engine.TableDataExtension);
  const int64_t data_size = old_data.GetSize();
  std::array<uint8_t, L::kSize> old{};
  // The number of bytes read is compared with the header size, so a file too short to hold a whole
  // header is rejected before any field of it is used.
  if (old_data.ReadAt(0, old.data(), static_cast<int32_t>(old.size()), true) != static_cast<int32_t>(old.size())) {
    bad();
  }
  const uint8_t version = old[L::kVersion];
  // A table that needs no upgrade ends the call normally, hooks cleared.
  auto clear_hooks = [&]() {
    // Each normal end of the local path calls this: the two early returns for a table that is
    // current or newer, and the last line of the upgrade.
    Hooks.SteppedProgress = {};
    Hooks.LogMessage = {};
  };
  if (version == kDataFileVersion) {
    old_data.Close();
    DoLogMessage(name + " is already at the highest table version of " + version_text +
                 ", upgrade aborted");
    clear_hooks();
    return;
  }
  if (version > kDataFileVersion) {
    old_data.Close();
    DoLogMessage(name + " is already at a higher table version then the current engine version, upgrade aborted");
    clear_hooks();
    return;
  }
  DoLogMessage("Upgrade of table " + name + " to version " + version_text + " started at " + NowText());
  // The layout number picks the offsets and sizes that differ between old versions. Layout 0
  // stands apart in several places below: it has its own field definition size, one-byte key
  // lengths and no stored key compression.
  const int layout = F::Layout(version);

  // --- Checks of the old data header -------------------------------------------------------------
  const bool encrypted = old[L::kEncrypted] != 0;
  const uint16_t field_count = platform::LoadLE16(old.data() + L::kFieldCount);
  const uint16_t old_record_size = platform::LoadLE16(old.data() + L::kRecordSize);
  const uint16_t blob_count = platform::LoadLE16(old.data() + L::kBlobFieldCount);
  const uint32_t next_record = platform::LoadLE32(old.data() + L::kNextPhysicalRecord);
  const uint32_t old_block_size = platform::LoadLE32(old.data() + L::kBlobBlockSize);
  const size_t old_field_size = layout == 0 ? F::kFieldSizeOld : F::kFieldSize;
  // A record must be longer than its 9 header bytes, or it could hold no field. The next record
  // number starts at 1, which means an empty table; 0 has to be refused because the record count
  // is this number minus one and would wrap to the largest 32-bit value.
  if (field_count < 1 || field_count > kMaxTableFields || old_record_size <= kOldRecordHeaderSize ||
      next_record < 1) {
    bad();
  }
  // Calculated in 64 bits, because a 32-bit record count times a 16-bit record size can pass 32
  // bits. The test two lines down proves that every definition and record read later lies inside
  // the file; extra bytes behind the last record are tolerated.
  const uint64_t definitions_end = L::kSize + uint64_t{old_field_size} * field_count;
  const uint32_t record_count = next_record - 1;
  if (definitions_end + uint64_t{record_count} * old_record_size > static_cast<uint64_t>(data_size)) bad();
  // Checked only when the table has BLOB fields, as the value is not used for conversion
  // otherwise. A size above the block header is needed later: it is a divisor when positions
  // become block numbers, and the header size is subtracted from it when a block is unscrambled.
  if (blob_count > 0 && (old_block_size <= kBlockHeaderSize || old_block_size > kMaxBlobBlockSize)) bad();
  std::string description;
  std::string password_text;
  if (!ReadText(old.data() + L::kDescription, L::kDescriptionWidth, description) ||
      !ReadText(old.data() + L::kPassword, L::kPasswordWidth, password_text)) {
    bad();
  }
  if (encrypted) {
    // The length bytes are stored in the clear, so both texts could be bounded first. Each is then
    // unscrambled as a run of its own with the text seeds. An encrypted table with an empty
    // password is treated as damaged.
    Scramble(reinterpret_cast<uint8_t*>(description.data()), description.size(), true);
    Scramble(reinterpret_cast<uint8_t*>(password_text.data()), password_text.size(), true);
    if (password_text.empty()) bad();
  }

  // --- The password -------------------------------------------------------------------------
  const TDataPassword* password = nullptr;
  if (encrypted) {
    while (!session.HasPassword(password_text)) {
      // The password count guards against an endless loop. A request that succeeds but adds no
      // password ends the attempt just as a refusal does, while one that adds a wrong password
      // changes the count and leads to another request.
      const size_t before = session.PasswordCount();
      if (!session.RequestPassword() || session.PasswordCount() == before) Raise(DUVEZE_NOTSUFFTABLERIGHTS);
    }
    password = session.FindPassword(password_text);
    // The key must not be empty, because the encipher helper below takes an empty key to mean an
    // unencrypted table. Without this test the new files would be written in plain form under a
    // header that says they are encrypted.
    if (!password || password->Key().empty()) Raise(DUVEZE_NOTSUFFTABLERIGHTS);
  }
  const std::span<uint8_t> key = password ? password->Key() : std::span<uint8_t>();
  // Enciphers in place, one unit per call: all field definitions together, a single record, the
  // index header, the definition area, an index page, the BLOB header or a BLOB block. Whatever
  // needs the plain bytes, such as the record digest, must be done before the call.
  auto encipher = [&](uint8_t* data, size_t count) {
    if (!key.empty() && count > 0) engine.EncryptBuffer(key, std::span<uint8_t>(data, count));
  };

  // --- The old field definitions, checked and converted ----------------------------------------
  std::vector<uint8_t> old_fields(old_field_size * field_count);
  // The size check above has shown that all definitions lie inside the file. They were scrambled
  // as one run, so they are unscrambled together and not field by field.
  old_data.ReadAt(L::kSize, old_fields.data(), static_cast<int32_t>(old_fields.size()));
  if (encrypted) Scramble(old_fields.data(), old_fields.size(), false);

  // The sort order goes into the high word and the language into the low one. Language 0x0409 with
  // sort 0 gives 0x00000409; with sort 1 it gives 0x00010409.
  const uint32_t locale_id = static_cast<uint32_t>(platform::LoadLE16(old.data() + L::kLocaleSort)) << 16 |
                             platform::LoadLE16(old.data() + L::kLocaleLanguage);
  // A table in a locale this engine cannot load could not be opened after
  // the upgrade.
  if (!engine.IsLocaleAvailable(locale_id)) Raise(DUVEZE_CANNOTLOADLDDRV);
  std::vector<TFieldDefinition> fields(field_count);
  std::vector<TFieldPlan> plan(field_count);
  uint16_t blobs_seen = 0;
  {
    TSteps steps(*this, "Upgrading field definitions for " + name, database_.ProgressPercentStep());
    TLocaleSettings saved;
    // The default texts are parsed through process-wide settings, so the table's locale has to be
    // installed globally for the loop. The lock is held from before the saving until after the
    // restoring, and both the normal and the failing way out put the caller's settings back before
    // releasing it.
    engine.EnterSettingsLock();
    try {
      TDataEngine::SaveGlobalLocaleSettings(saved);
      TLocaleSettings table_settings;
      engine.GetLocaleSettings(locale_id, table_settings);
      TDataEngine::SetGlobalLocaleSettings(table_settings);
      uint32_t offset = kRecordHeaderSize;
      for (uint16_t i = 0; i < field_count; ++i) {
        const uint8_t* in = old_fields.data() + old_field_size * i;
        TFieldDefinition& field = fields[i];
        std::string text;
        field.SetNumber(platform::LoadLE16(in + F::kFieldNumber));
        if (!ReadText(in + F::kFieldName, F::kFieldNameWidth, text) || text.empty()) bad();
        field.SetName(text);
        if (!ReadText(in + F::kFieldDescription, F::kFieldDescriptionWidth, text)) bad();
        field.SetDescription(text);
        const uint8_t type = in[F::kFieldDataType];
        if (!KeepsItsLayout(type, in[F::kFieldDeclaredSize])) bad();
        field.SetDataType(type);
        field.SetSubType(in[F::kFieldSubType]);
        field.SetDeclaredSize(in[F::kFieldDeclaredSize]);
        field.SetDeclaredDecimals(in[F::kFieldDeclaredDecimals]);
        field.SetRequired(in[F::kFieldRequired[layout]] != 0);
        // Versions before 4 have no character case to read, so their fields get 0.
        field.SetCharCase(version >= 4 ? in[F::kFieldCharCase] : 0);
        for (int t = 0; t < 3; ++t) {
          if (!ReadText(in + F::kFieldValueTexts[layout][t], F::kFieldValueTextWidth, text)) bad();
          // Up to version 4 these texts follow the table's locale and need converting; version 5
          // texts are taken as they are. The converted form can be longer than the original, hence
          // the cut to the field's maximum.
          if (version <= 4) text = UpgradeDefaultText(text, type).substr(0, kMaxFieldValueTextLength);
          field.SetShortText(t == 0 ? TFieldDefinition::kMinText
                                    : t == 1 ? TFieldDefinition::kMaxText : TFieldDefinition::kDefaultText,
                             kMaxFieldValueTextLength, text);
        }
        field.SetBlobCompression(0);
        field.SetOffset(static_cast<uint16_t>(offset));
        // A BLOB subtype other than none, memo or graphic is replaced by 0. The subtypes of other
        // field types are left alone, since the autoincrement test further down depends on them.
        if (type == kTypeBlob && field.SubType() != kSubTypeNone && field.SubType() != kSubTypeMemo &&
            field.SubType() != kSubTypeGraphic) {
          field.SetSubType(0);
        }
        const std::string old_name = field.Name();
        // These two names belong to the built-in columns of the current format. Index definitions
        // refer to fields by number, so the renaming leaves them valid. The prefixed name is cut
        // to the maximum name length.
        if (SameAscii(old_name, "RecordID") || SameAscii(old_name, "RecordHash")) {
          field.SetName(("_" + old_name).substr(0, kMaxFieldNameLength));
          DoLogMessage("Field name '" + old_name + "' is a reserved field name and has been changed to '_" +
                       old_name + "'");
        }
        // Type, subtype and declared size have to be set before this call, which derives the
        // stored size from the definition. The offsets of all later fields depend on the result.
        if (type == 0 || !SetFieldPhysicalSize(field)) bad();
        SetFieldPhysicalDecimals(field);

        TFieldPlan& p = plan[i];
        p.OldOffset = platform::LoadLE16(in + F::kFieldOffset[layout]);
        p.NewOffset = static_cast<uint16_t>(offset);
        p.NewSize = field.PhysicalSize();
        p.Decimals = field.DeclaredDecimals();
        p.OldWidth = p.NewSize;
        p.Kind = kCopy;
        // The old width differs from the new size here: 4 bytes up to version 3 for the position
        // alone, 8 from version 4 on for the reference and what follows it. The bounds check below
        // relies on this width.
        if (type == kTypeBlob) {
          ++blobs_seen;
          p.Kind = version <= 3 ? kBlobPosition : version == 4 ? kBlobPositionStamp : kBlobCurrent;
          p.OldWidth = version <= 3 ? 4 : 8;
        } else if (type == kTypeBcd && version <= 4) {
          // The packed form takes 8 bytes whatever the new BCD size is. The declared decimals are
          // bounded here because they are passed to the BCD conversion for each record.
          if (p.Decimals > 32) bad();
          p.Kind = kPackedDecimal;
          p.OldWidth = 8;
        } else if (type == kTypeInteger && field.SubType() == kSubTypeAutoInc) {
          p.Kind = kAutoInc;
        }
        // Bounds the presence byte and the old data once for the whole table, so the record loop
        // can use the offset without checking again. An offset of 9 with a width of 4 needs a
        // record of at least 14 bytes. The sum is 32-bit, so an offset near 65535 cannot wrap and
        // slip through.
        if (p.OldOffset < kOldRecordHeaderSize || uint32_t{p.OldOffset} + 1 + p.OldWidth > old_record_size) bad();
        // The extra byte is the presence byte. Fields of size 4 and 20 therefore start 0 and 5
        // bytes behind the record header, and the next one starts at 26.
        offset += field.PhysicalSize() + 1u;
        if (offset > kMaxRecordSize) Raise(DUVEZE_RECTOOBIG);
        steps.Report(i + 1u, field_count);
      }
      TDataEngine::SetGlobalLocaleSettings(saved);
      engine.LeaveSettingsLock();
    } catch (...) {
      TDataEngine::SetGlobalLocaleSettings(saved);
      engine.LeaveSettingsLock();
      throw;
    }
    // The header's count decides whether a BLOB file is read at all and also enters the stamp
    // numbers, so it must agree with the definitions.
    if (blobs_seen != blob_count) bad();
    // The head of the free chain may be 0 for none, or any record number up to the count. It is
    // copied into the new header unchanged, because records keep their physical numbers.
    if (platform::LoadLE32(old.data() + L::kFreeRecordHead) > record_count) bad();
    // The stepped progress of the definitions ends when they are written.
    uint32_t offset = plan.back().NewOffset + plan.back().NewSize + 1u;
    // A layout that ends at 61 gives records of 64 bytes. The rounding can push a size that passed
    // the check in the loop over the limit, so the limit is tested once more.
    const uint32_t record_size = RoundUpTo8(offset);
    if (record_size > kMaxRecordSize) Raise(DUVEZE_RECTOOBIG);

    // --- Old index and BLOB files, checked ------------------------------------------------------
    TEngineFile old_index(engine);
    TEngineFile old_blob(engine);
    // The index file is optional. When it is absent, no new one is written and the swap has no
    // index moves.
    const bool has_index = [&] {
      TEngineFile probe(engine);
      probe.FileName = path_of(engine.TableIndexExtension);
      probe.InMemory = in_memory;
      return probe.Exists();
    }();
    std::vector<uint8_t> old_index_header;
    std::vector<uint32_t> parameter_pages;
    if (has_index) {
      open_old(old_index, engine.TableIndexExtension);
      old_index_header.resize(F::kIndexHeaderSize[layout]);
      if (old_index.ReadAt(0, old_index_header.data(), static_cast<int32_t>(old_index_header.size()), true) !=
          static_cast<int32_t>(old_index_header.size())) {
        bad();
      }
      if (encrypted) Scramble(old_index_header.data(), old_index_header.size(), false);
      const uint8_t count = old_index_header[F::kIndexCount];
      if (count > kMaxSecondaryIndexes) bad();
      const bool builtin_primary = version >= 3 && old_index_header[F::kRecordIDPrimary] != 0;
      // Slot 0 is the primary index and the secondary ones follow, so a count of 2 means slots 0,
      // 1 and 2. With a built-in primary the contents of slot 0 are skipped, because a fresh
      // definition replaces them when the new file is written.
      for (uint8_t slot = builtin_primary ? 1 : 0; slot <= count; ++slot) {
        const uint8_t* in = old_index_header.data() + F::kIndexDefinitions + F::kIndexDefinitionSize[layout] * slot;
        std::string text;
        if (!ReadText(in + F::kIndexName, F::kIndexNameWidth, text)) bad();
        const uint16_t key_length =
            layout == 0 ? in[F::kIndexKeyLength] : platform::LoadLE16(in + F::kIndexKeyLength);
        const uint8_t key_fields = in[F::kIndexFieldCount[layout]];
        const uint8_t compression = layout == 0 ? kKeyCompressNone : in[F::kIndexCompression];
        if (key_length < 1 || key_length > kMaxUpgradedKeyLength || key_fields < 1 ||
            key_fields > F::kIndexKeyFields || compression > kKeyCompressFull) {
          bad();
        }
        for (uint8_t k = 0; k < key_fields; ++k) {
          // A key field is either a table field from 1 to the field count or one of the two
          // reserved numbers for RecordID and RecordHash. Only the entries in use are checked.
          const uint16_t number = platform::LoadLE16(in + F::kIndexFieldNumbers[layout] + 2 * k);
          if ((number < 1 || number > field_count) && number != kRecordIDFieldNumber &&
              number != kRecordHashFieldNumber) {
            bad();
          }
        }
      }
      if (version == 5) {
        if (old_index_header[F::kTextFieldCount] > F::kIndexKeyFields) bad();
        for (uint8_t k = 0; k < old_index_header[F::kTextFieldCount]; ++k) {
          const uint16_t number = platform::LoadLE16(old_index_header.data() + F::kTextFields + 2 * k);
          if (number < 1 || number > field_count) bad();
        }
        // The parameter chain: pages inside the file, each once.
        const int64_t index_size = old_index.GetSize();
        // The division drops an incomplete last page, so such a page counts as outside the file.
        const uint64_t pages_in_file = static_cast<uint64_t>(index_size) / F::kIndexPageSize;
        uint32_t page = platform::LoadLE32(old_index_header.data() + F::kTextParameterPage);
        std::vector<uint8_t> buffer(F::kIndexPageSize);
        while (page != 0) {
          // Remembering the pages already visited stops a chain that loops back on itself. The
          // list also keeps the chain's order, which the writing phase uses to renumber the pages.
          if (page >= pages_in_file || parameter_pages.size() >= pages_in_file ||
              std::find(parameter_pages.begin(), parameter_pages.end(), page) != parameter_pages.end()) {
            bad();
          }
          parameter_pages.push_back(page);
          old_index.ReadAt(int64_t{page} * F::kIndexPageSize, buffer.data(), static_cast<int32_t>(buffer.size()));
          if (encrypted) Scramble(buffer.data(), buffer.size(), false);
          page = platform::LoadLE32(buffer.data() + F::kPageNextLink);
        }
      }
    }
    std::array<uint8_t, F::kBlobHeaderSize> old_blob_header{};
    // The block size is kept as it is. Rounding one that is not a multiple
    // of 8 up would leave every full block of a chain short of the new data
    // area, which the closing repair takes for a damaged chain and cuts.
    const uint32_t new_block_size = old_block_size;
    uint32_t block_count = 0;  // old blocks to convert
    // A block reference as a block number; false for one that names no
    // block of the file.
    // block of the file (a number above `bound`).
    auto block_number_within = [&](uint32_t reference, uint32_t& number, uint64_t bound) {
      // Version 5 already stores block numbers. A reference of 0 means no block in every version
      // and is passed on as 0.
      if (version == 5 || reference == 0) {
        number = reference;
        return reference <= bound;
      }
      // Older versions store byte positions, and only one that falls exactly on the start of a
      // block is accepted. With 512-byte blocks, the header size itself gives block 1, header size
      // + 1024 gives block 3, and header size + 100 is refused.
      if (reference < F::kBlobHeaderSize || (reference - F::kBlobHeaderSize) % old_block_size != 0) return false;
      number = (reference - static_cast<uint32_t>(F::kBlobHeaderSize)) / old_block_size + 1;
      return number <= bound;
    };
    auto block_number = [&](uint32_t reference, uint32_t& number) {
      // The bound is read when the helper is called, not when it is defined. Until block_count is
      // set from the BLOB header, only the reference 0 would pass.
      return block_number_within(reference, number, block_count);
    };
    uint32_t blob_free_head = 0;
    uint32_t blob_next_block = 1;
    if (blob_count > 0) {
      open_old(old_blob, engine.TableBlobExtension);
      if (old_blob.ReadAt(0, old_blob_header.data(), static_cast<int32_t>(old_blob_header.size()), true) !=
          static_cast<int32_t>(old_blob_header.size())) {
        bad();
      }
      if (encrypted) Scramble(old_blob_header.data(), old_blob_header.size(), false);
      // The full header has just been read, so the file is at least that long and the subtraction
      // cannot wrap.
      const uint64_t blocks_in_file =
          (static_cast<uint64_t>(old_blob.GetSize()) - F::kBlobHeaderSize) / old_block_size;
      const uint32_t next = platform::LoadLE32(old_blob_header.data() + F::kBlobNextBlock);
      // The next free block may lie one past the end: a file of 10 blocks allows 11. Number 0 is
      // refused because the block count is this number minus one.
      if (!block_number_within(next, blob_next_block, blocks_in_file + 1) || blob_next_block == 0) bad();
      // Must be set before the free chain head is converted, as that conversion is bounded by it.
      block_count = blob_next_block - 1;
      if (!block_number(platform::LoadLE32(old_blob_header.data() + F::kBlobFreeHead), blob_free_head)) bad();
    }

    // --- The new data header ----------------------------------------------------------------
    std::array<uint8_t, kDataHeaderSize> header{};
    {
      namespace D = data_header;
      uint8_t* h = header.data();
      platform::StoreLE32(h + D::kChangeCount, platform::LoadLE32(old.data() + L::kChangeCount));
      h[D::kVersion] = kDataFileVersion;
      std::memcpy(h + D::kSignatureDigest, engine.SignatureDigest().data(), 16);
      platform::StoreLE32(h + D::kFreeRecordHead, platform::LoadLE32(old.data() + L::kFreeRecordHead));
      platform::StoreLE32(h + D::kNextPhysicalRecord, next_record);
      const uint32_t counter = platform::LoadLE32(old.data() + L::kLastCounter);
      // The old header keeps a single counter where the new one has two. Starting both from it
      // keeps new RecordIDs and new autoincrement values above those the old counter had already
      // reached.
      platform::StoreLE32(h + D::kLastRecordID, counter);
      platform::StoreLE32(h + D::kLastAutoInc, counter);
      platform::StoreLE16(h + D::kRecordSize, static_cast<uint16_t>(record_size));
      platform::StoreLE16(h + D::kFieldCount, field_count);
      platform::StoreLE16(h + D::kBlobFieldCount, blob_count);
      platform::StoreLE32(h + D::kBlobBlockSize, new_block_size);
      // Before version 4 there were no stamps, so the record loop makes them up and the counter is
      // set to the highest one it will produce. Two BLOB fields and three records give 6, which is
      // exactly the stamp of the second BLOB in record 3.
      const uint32_t stamps = version >= 4 ? platform::LoadLE32(old.data() + L::kBlobStampCounter)
                                           : static_cast<uint32_t>(uint64_t{blob_count} * record_count);
      platform::StoreLE32(h + D::kTextIndexCounter, stamps);
      platform::StoreLE32(h + D::kIndexPageSize, F::kIndexPageSize);
      std::memcpy(h + D::kLastUpdated, old.data() + L::kLastUpdated, 8);
      h[D::kDescription] = static_cast<uint8_t>(description.size());
      std::memcpy(h + D::kDescription + 1, description.data(), description.size());
      // The data header is the only block written without enciphering, so this flag and the
      // password digest can be read before a key is known. For an unencrypted table the digest
      // stays zero.
      h[D::kEncrypted] = encrypted ? 1 : 0;
      if (password) {
        const TMD5Digest digest = password->EncipheredDigest();
        std::memcpy(h + D::kPasswordDigest, digest.data(), digest.size());
      }
      platform::StoreLE32(h + D::kLocaleID, locale_id);
      platform::StoreLE16(h + D::kMajorVersion, platform::LoadLE16(old.data() + L::kMajorVersion));
      platform::StoreLE16(h + D::kMinorVersion, platform::LoadLE16(old.data() + L::kMinorVersion));
    }

    // --- Phase 2: the new files ----------------------------------------------------------------
    std::array<TNewFile, 3> made;
    auto make_temp = [&](TEngineFile& file, TNewFile& record, const std::string& temp_extension,
                         const std::string& extension, const std::string& upgrade_extension) {
      file.InMemory = in_memory;
      file.Exclusive = true;
      // The file is made in the table's own directory, so that the swap can work by renaming. The
      // name is chosen by this call, which is why the path is recorded afterwards, and the file is
      // marked as made at once so that any later failure removes it.
      file.CreateUniqueFile(directory, temp_extension);
      record.Path = file.FileName;
      record.Made = true;
      record.Target = path_of(extension);
      record.Keeper = path_of(upgrade_extension);
    };
    auto drop_made = [&]() { DeleteMadeFiles(engine, in_memory, made); };

    try {
      // Data file: header, definitions, records.
      {
        TEngineFile temp(engine);
        // Slots 0, 1 and 2 stand for the data, index and BLOB file. The swap counts on the data
        // file being in slot 0 to move it in last.
        make_temp(temp, made[0], engine.TableDataTempExtension, engine.TableDataExtension,
                  engine.TableDataUpgradeExtension);
        temp.WriteAt(0, header.data(), static_cast<int32_t>(header.size()));
        std::vector<uint8_t> definitions(kFieldDefinitionSize * field_count);
        for (uint16_t i = 0; i < field_count; ++i) {
          std::copy(fields[i].Bytes.begin(), fields[i].Bytes.end(), definitions.data() + kFieldDefinitionSize * i);
        }
        // The definitions are enciphered as one run, after all of them have been copied into
        // place.
        encipher(definitions.data(), definitions.size());
        temp.WriteAt(kDataHeaderSize, definitions.data(), static_cast<int32_t>(definitions.size()));
        steps.Finish();
        DoLogMessage("Field definitions of " + name + " upgraded to latest table version " + version_text);

        TSteps record_steps(*this, "Upgrading records for " + name, database_.ProgressPercentStep());
        // The wider of the two record forms decides how many fit into a transfer. Old records of
        // 100 bytes and new ones of 128 give 65536 / 128 = 512 records per batch. A record larger
        // than a transfer still gets a batch of one.
        const size_t batch = std::max<size_t>(1, kTransferBytes / std::max<size_t>(old_record_size, record_size));
        std::vector<uint8_t> in(batch * old_record_size);
        std::vector<uint8_t> out(batch * record_size);
        std::vector<uint8_t> digest_image(record_size);
        platform::Bcd bcd;
        for (uint32_t first = 1; first <= record_count; first += static_cast<uint32_t>(batch)) {
          // The last batch is shorter: 1000 records in batches of 512 are handled as 512 and then
          // 488.
          const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(batch, uint64_t{record_count} - first + 1));
          old_data.ReadAt(static_cast<int64_t>(definitions_end + uint64_t{first - 1} * old_record_size), in.data(),
                          static_cast<int32_t>(size_t{count} * old_record_size));
          // The output buffer is reused, so it is cleared before each batch. Otherwise the padding
          // behind the last field and the unused bytes of NULL decimals would carry data from
          // earlier records.
          std::fill(out.begin(), out.begin() + size_t{count} * record_size, 0);
          for (uint32_t r = 0; r < count; ++r) {
            const uint32_t n = first + r;
            uint8_t* source = in.data() + size_t{r} * old_record_size;
            uint8_t* target = out.data() + size_t{r} * record_size;
            if (encrypted) Scramble(source, old_record_size, false);
            // Deleted records are converted as well, so that physical numbers and the free chain
            // stay valid. Their values may be unusable: where an active record with a bad value
            // ends the upgrade, a deleted one gets 0 or NULL in its place.
            const bool active = source[0] != kRecordDeleted;
            // A second image of the record is built for the digest. BLOB fields stay zero in it,
            // so the RecordHash covers the other values but not block numbers or stamps.
            std::fill(digest_image.begin(), digest_image.end(), 0);
            std::memcpy(target, source, kOldRecordHeaderSize);
            std::memcpy(digest_image.data(), source, kOldRecordHeaderSize);
            uint32_t j = 0;
            for (uint16_t k = 0; k < field_count; ++k) {
              const TFieldPlan& p = plan[k];
              const uint8_t* from = source + p.OldOffset;
              uint8_t* to = target + p.NewOffset;
              uint8_t* seen = digest_image.data() + p.NewOffset;
              switch (p.Kind) {
                case kBlobPosition:
                case kBlobPositionStamp: {
                  // Counts the BLOB fields of this record from 1. The made-up stamp is (n - 1) *
                  // blob_count + j, so with two BLOB fields record 1 gets 1 and 2, and record 2
                  // gets 3 and 4. No two fields share a stamp as long as the product fits 32 bits.
                  ++j;
                  to[0] = from[0];
                  uint32_t number = 0;
                  // A bad reference is fatal only if the record is active and the field is not
                  // NULL. Otherwise it is replaced by 0, so no stray block number reaches the new
                  // file.
                  if (!block_number(platform::LoadLE32(from + 1), number)) {
                    if (active && from[0] != 0) bad();
                    number = 0;
                  }
                  platform::StoreLE32(to + 1, number);
                  const uint32_t stamp = p.Kind == kBlobPosition
                                             ? static_cast<uint32_t>(uint64_t{n - 1} * blob_count + j)
                                             : platform::LoadLE32(from + 5);
                  platform::StoreLE32(to + 5, stamp);
                  break;
                }
                case kBlobCurrent:
                  // Version 5 references already have the current form. Unlike the default case,
                  // this one leaves the digest image alone, in line with the older BLOB kinds.
                  std::memcpy(to, from, p.NewSize + 1u);
                  break;
                case kPackedDecimal: {
                  to[0] = from[0];
                  seen[0] = from[0];
                  if (from[0] != 0) {
                    Currency value = 0;
                    // The value goes from packed form to currency and from there to BCD with the
                    // field's declared decimals. Either step may fail; in a deleted record the
                    // field then becomes NULL in both images.
                    if (!PackedDecimalToCurr(static_cast<int64_t>(platform::LoadLE64(from + 1)), value) ||
                        !CurrencyToBcd(value, bcd, p.Decimals)) {
                      if (active) bad();
                      to[0] = seen[0] = 0;
                      break;
                    }
                    // Limits the copy to the bytes the BCD value really has. If the field is
                    // wider, the rest stays zero from the earlier clearing.
                    const size_t width = std::min<size_t>(p.NewSize, platform::kBcdSize);
                    std::memcpy(to + 1, bcd.bytes, width);
                    std::memcpy(seen + 1, bcd.bytes, width);
                  }
                  break;
                }
                case kAutoInc:
                  // The old presence byte is ignored and the field is marked as holding a value,
                  // in the digest image too, so that the hash agrees with what is stored.
                  to[0] = seen[0] = 1;
                  std::memcpy(to + 1, from + 1, p.NewSize);
                  std::memcpy(seen + 1, from + 1, p.NewSize);
                  break;
                default:
                  std::memcpy(to, from, p.NewSize + 1u);
                  std::memcpy(seen, from, p.NewSize + 1u);
                  break;
              }
            }
            TMD5Digest digest{};
            // The digest runs from the end of the record header to the end of the record, padding
            // included, which is one more reason for clearing the image. The header is left out
            // because it holds the status, the chain link and the digest itself.
            MD5Buffer(digest_image.data() + kRecordHeaderSize, record_size - kRecordHeaderSize, digest);
            // The digest goes right behind the 9 old header bytes, and it has to be in place
            // before the record is enciphered.
            std::memcpy(target + 9, digest.data(), digest.size());
            encipher(target, record_size);
            record_steps.Report(n, record_count);
          }
          temp.WriteAt(static_cast<int64_t>(kDataHeaderSize + kFieldDefinitionSize * field_count +
                                            uint64_t{first - 1} * record_size),
                       out.data(), static_cast<int32_t>(size_t{count} * record_size));
        }
        record_steps.Finish();
        DoLogMessage(std::to_string(record_count) + " records of " + name + " upgraded to latest table version " +
                     version_text);
        // The file is flushed and closed before the swap begins, so that a rename does not meet an
        // open handle or unwritten data.
        temp.Flush();
        temp.Close();
      }

      // Index file: header, definitions, parameter pages.
      if (has_index) {
        TEngineFile temp(engine);
        make_temp(temp, made[1], engine.TableIndexTempExtension, engine.TableIndexExtension,
                  engine.TableIndexUpgradeExtension);
        std::array<uint8_t, kIndexHeaderSize> new_header{};
        platform::StoreLE32(new_header.data() + index_header::kChangeCount,
                            platform::LoadLE32(old_index_header.data() + F::kIndexChangeCount));
        new_header[index_header::kVersion] = kDataFileVersion;
        std::memcpy(new_header.data() + index_header::kSignatureDigest, engine.SignatureDigest().data(), 16);
        platform::StoreLE32(new_header.data() + index_header::kNextPage, 1);
        const uint8_t count = old_index_header[F::kIndexCount];
        new_header[index_header::kSecondaryCount] = count;

        std::vector<TIndexDefinition> slots(kIndexSlotCount);
        TSteps index_steps(*this, "Upgrading index definitions for " + name, database_.ProgressPercentStep());
        // Runs over slot 0 even for a built-in primary, whose copied values are then thrown away.
        // The name lengths of the other slots were checked in the first phase, so the result of
        // ReadText needs no test here.
        for (uint8_t slot = 0; slot <= count; ++slot) {
          const uint8_t* in = old_index_header.data() + F::kIndexDefinitions + F::kIndexDefinitionSize[layout] * slot;
          TIndexDefinition& d = slots[slot];
          std::string text;
          ReadText(in + F::kIndexName, F::kIndexNameWidth, text);
          d.SetName(text);
          d.SetKeyLength(layout == 0 ? in[F::kIndexKeyLength] : platform::LoadLE16(in + F::kIndexKeyLength));
          const uint8_t descending = in[F::kIndexDescending[layout]];
          d.Bytes[TIndexDefinition::kDescending] = descending;
          d.Bytes[TIndexDefinition::kCaseInsensitive] = in[F::kIndexCaseInsensitive[layout]];
          d.Bytes[TIndexDefinition::kUnique] = in[F::kIndexUnique[layout]];
          d.Bytes[TIndexDefinition::kCompression] = layout == 0 ? 0 : in[F::kIndexCompression];
          d.Bytes[TIndexDefinition::kFieldCount] = in[F::kIndexFieldCount[layout]];
          // The old format has one direction for the whole index, the new one also keeps it per
          // key field. The flag is spread over all key positions so that both agree.
          for (size_t k = 0; k < kMaxIndexKeyFields; ++k) d.SetFieldDescending(k, descending != 0);
          for (size_t k = 0; k < F::kIndexKeyFields; ++k) {
            d.SetFieldNumber(k, platform::LoadLE16(in + F::kIndexFieldNumbers[layout] + 2 * k));
          }
          if (slot >= 1) index_steps.Report(slot, count);
        }
        if (version >= 3 && old_index_header[F::kRecordIDPrimary] != 0) {
          TIndexDefinition& d = slots[0];
          // The old slot's contents were not checked in this case, so the definition starts from a
          // blank one: unique, with RecordID as its only field.
          d = TIndexDefinition();
          d.SetKeyLength(5);
          d.SetUnique(true);
          d.SetFieldCount(1);
          d.SetFieldNumber(0, kRecordIDFieldNumber);
        }
        // The text index slot is filled for every version. Before version 5 it keeps a field count
        // of 0; in version 5 the indexed fields come from the old header.
        TIndexDefinition& text_index = slots[kTextIndex];
        text_index = TIndexDefinition();
        text_index.SetName(kTextIndexName);
        text_index.SetKeyLength(kTextIndexKeyLength);
        text_index.SetCompression(kTextIndexCompression);
        text_index.SetNoKeyCounts(true);
        if (version == 5) {
          text_index.SetFieldCount(old_index_header[F::kTextFieldCount]);
          for (size_t k = 0; k < F::kIndexKeyFields; ++k) {
            text_index.SetFieldNumber(k, platform::LoadLE16(old_index_header.data() + F::kTextFields + 2 * k));
          }
        }
        std::vector<uint8_t> area(kIndexDefinitionsSize);
        for (size_t slot = 0; slot < kIndexSlotCount; ++slot) {
          std::copy(slots[slot].Bytes.begin(), slots[slot].Bytes.end(), area.data() + slot * kIndexDefinitionSize);
        }
        const uint32_t pages = static_cast<uint32_t>(parameter_pages.size());
        // Pages are numbered from 1, so three parameter pages occupy 1 to 3 and the next free page
        // is 4. No key pages are copied: the closing repair receives a file that holds only the
        // definitions and the parameter chain.
        platform::StoreLE32(new_header.data() + index_header::kNextPage, pages + 1);
        if (pages > 0) platform::StoreLE32(new_header.data() + index_header::kParameterPages + 4 * kTextIndex, 1);
        std::array<uint8_t, kIndexHeaderSize> stored = new_header;
        encipher(stored.data(), stored.size());
        temp.WriteAt(0, stored.data(), static_cast<int32_t>(stored.size()));
        encipher(area.data(), area.size());
        temp.WriteAt(kIndexDefinitionsOffset, area.data(), static_cast<int32_t>(area.size()));
        index_steps.Finish();
        DoLogMessage("Index definitions of " + name + " upgraded to latest table version " + version_text);
        // The parameter chain, its links renumbered 1..n in chain order.
        std::vector<uint8_t> page(F::kIndexPageSize);
        for (uint32_t i = 0; i < pages; ++i) {
          old_index.ReadAt(int64_t{parameter_pages[i]} * F::kIndexPageSize, page.data(),
                           static_cast<int32_t>(page.size()));
          if (encrypted) Scramble(page.data(), page.size(), false);
          // The pages are stored one after another in chain order, so the old numbers no longer
          // apply. A chain of old pages 7, 4, 9 becomes 1, 2, 3 with the links 2, 3 and 0. The
          // link is set before the page is enciphered.
          platform::StoreLE32(page.data() + F::kPageNextLink, i + 1 < pages ? i + 2 : 0);
          encipher(page.data(), page.size());
          temp.WriteAt(static_cast<int64_t>(kIndexPagesOffset + uint64_t{i} * F::kIndexPageSize), page.data(),
                       static_cast<int32_t>(page.size()));
        }
        temp.Flush();
        temp.Close();
      }

      // BLOB file: header and blocks.
      if (blob_count > 0) {
        TEngineFile temp(engine);
        std::array<uint8_t, kBlobHeaderSize> new_header{};
        platform::StoreLE32(new_header.data() + blob_header::kChangeCount,
                            platform::LoadLE32(old_blob_header.data() + F::kBlobChangeCount));
        new_header[blob_header::kVersion] = kDataFileVersion;
        std::memcpy(new_header.data() + blob_header::kSignatureDigest, engine.SignatureDigest().data(), 16);
        // Both values were turned into block numbers when the old header was checked. Blocks keep
        // their order and count, so the numbers hold in the new file.
        platform::StoreLE32(new_header.data() + blob_header::kFreeBlockHead, blob_free_head);
        platform::StoreLE32(new_header.data() + blob_header::kNextBlock, blob_next_block);
        DoLogMessage("BLOB header of " + name + " upgraded to latest table version " + version_text);
        make_temp(temp, made[2], engine.TableBlobTempExtension, engine.TableBlobExtension,
                  engine.TableBlobUpgradeExtension);
        encipher(new_header.data(), new_header.size());
        temp.WriteAt(0, new_header.data(), static_cast<int32_t>(new_header.size()));

        TSteps block_steps(*this, "Upgrading BLOB blocks for " + name, database_.ProgressPercentStep());
        const size_t batch = std::max<size_t>(1, kTransferBytes / std::max<uint32_t>(new_block_size, 1));
        std::vector<uint8_t> in(batch * old_block_size);
        std::vector<uint8_t> out(batch * new_block_size);
        for (uint32_t first = 1; first <= block_count; first += static_cast<uint32_t>(batch)) {
          const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(batch, uint64_t{block_count} - first + 1));
          old_blob.ReadAt(static_cast<int64_t>(F::kBlobHeaderSize + uint64_t{first - 1} * old_block_size), in.data(),
                          static_cast<int32_t>(size_t{count} * old_block_size));
          std::fill(out.begin(), out.begin() + size_t{count} * new_block_size, 0);
          for (uint32_t b = 0; b < count; ++b) {
            uint8_t* source = in.data() + size_t{b} * old_block_size;
            uint8_t* target = out.data() + size_t{b} * new_block_size;
            if (encrypted) {
              // The block header and the data area were scrambled as separate runs, each from the
              // start of the seeds. One call over the whole block would garble the data.
              Scramble(source, kBlockHeaderSize, false);
              Scramble(source + kBlockHeaderSize, old_block_size - kBlockHeaderSize, false);
            }
            std::memcpy(target, source, old_block_size);
            if (version <= 4) {
              // Up to version 4, the two 32-bit values at bytes 0 and 4 of a block may be byte
              // positions and are converted like the references in the records. With version 5 the
              // plain copy is enough.
              for (size_t at : {size_t{0}, size_t{4}}) {
                const uint32_t reference = platform::LoadLE32(source + at);
                uint32_t number = reference;
                // Only values above 0 as signed numbers are treated as positions; 0 and negative
                // values are kept unchanged. A position that names no block becomes 0 instead of
                // ending the upgrade, so one bad link does not make the whole table impossible to
                // convert.
                if (static_cast<int32_t>(reference) > 0 && !block_number(reference, number)) number = 0;
                platform::StoreLE32(target + at, number);
              }
            }
            // Comes after the links have been rewritten, since the block is unreadable from here
            // on.
            encipher(target, new_block_size);
            block_steps.Report(first + b, block_count);
          }
          temp.WriteAt(static_cast<int64_t>(kBlobHeaderSize + uint64_t{first - 1} * new_block_size), out.data(),
                       static_cast<int32_t>(size_t{count} * new_block_size));
        }
        block_steps.Finish();
        DoLogMessage(std::to_string(block_count) + " BLOB blocks of " + name + " upgraded to latest table version " +
                     version_text);
        temp.Flush();
        temp.Close();
      }
    } catch (...) {
      // Nothing of the old table has been changed up to this point, so deleting the temporary
      // files restores the state before the call.
      drop_made();
      throw;
    }
    {
      // Openers wait from before the old files are let go until the swap is
      // done (table_replacement.h).
      std::optional<TReplacementHold> hold;
      try {
        // Lies outside the try block above and therefore needs its own cleanup. It is taken while
        // the old files are still open exclusively, which leaves no gap in which another opener
        // could get hold of them.
        hold.emplace(database_, table_name_);
      } catch (...) {
        drop_made();
        throw;
      }
      // The old files have to be closed before they can be renamed. By now everything needed from
      // them is in the new files.
      old_data.Close();
      old_index.Close();
      old_blob.Close();

      // --- Phase 3: the swap ----------------------------------------------------------------------
      SwapUpgradedFiles(database_, table_name_, made);
    }
    // Reached only after a completed swap and once the block above has ended the hold. An error
    // raised here does not bring the old files back under the table's name: the table stays at the
    // new version.
    RepairUpgradedTable(*this, relay_stepped, relay_log);
  }
  DoLogMessage("Upgrade of table " + name + " to version " + version_text + " completed at " +
               NowText());
  clear_hooks();
}

}  // namespace engine
