// Verification and repair of the data file's header and field definitions.
#include <algorithm>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/storage/data_file.h"
#include "engine/storage/header_check.h"
#include "engine/storage/record.h"
#include "engine/storage/table_file_support.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr std::string_view kInHeader = " in table header";
constexpr TFieldDataType kBlobFieldType = 3;
constexpr uint8_t kMaxBlobCompression = 9;

bool TakesDeclaredSize(TFieldDataType type) { return type == 1 || type == 9 || type == 15; }

// A name for a field that clashes: "_" in front (more than one when that
// still clashes), cut to 60 characters.
template <typename Taken>
std::string PrefixedName(std::string name, Taken taken) {
  for (size_t i = 0; i < kMaxFieldNameLength; ++i) {
    name = ("_" + name).substr(0, kMaxFieldNameLength);
    if (!taken(name)) break;
  }
  return name;
}

// The declared size of a string, bytes or varbytes field whose data takes
// `physical` bytes in the record; 0 when no declared size gives that size.
uint16_t DeclaredSizeFor(TFieldDataType type, TFieldSubType sub_type, uint16_t physical) {
  uint32_t declared = physical;
  if (type == 1) declared = sub_type == 32 ? (physical > 0 ? (physical - 1u) / 2 : 0) : (physical > 0 ? physical - 1u : 0);
  if (declared == 0 || declared > UINT16_MAX) return 0;
  const auto size = static_cast<uint16_t>(declared);
  return FieldPhysicalSize(type, sub_type, size) == physical ? size : 0;
}

// Whether the stored physical size of each field is the one the records
// were written with: its data ends where the stored offset of the next
// field (or, for the last, the stored record size) says. A declared size
// that disagrees with such a size is the damaged one.
std::vector<bool> WitnessedSizes(const std::vector<TFieldDefinition>& fields, uint32_t stored_record_size) {
  std::vector<bool> witnessed(fields.size(), false);
  for (size_t i = 0; i < fields.size(); ++i) {
    const uint64_t end = uint64_t{fields[i].Offset()} + fields[i].PhysicalSize() + 1u;
    witnessed[i] = i + 1 < fields.size() ? end == fields[i + 1].Offset()
                                         : (end + 7) / 8 * 8 == stored_record_size && fields[i].Offset() >= kRecordHeaderSize;
  }
  return witnessed;
}

}  // namespace

void TDataFile::VerifyHeader() {
  if (!engine_.IsLocaleAvailable(GetLocaleID())) Raise(DUVEZE_CANNOTLOADLDDRV);
  THeaderCheck check(THeaderCheck::TMode::Verify, owner_, nullptr, [this] { Raise(DUVEZE_HEADERCORRUPT); });
  CheckHeader(check);
}

bool TDataFile::RepairHeader(TDataCursor* cursor, bool report_only) {
  if (!report_only) FlushBuffers(false);  // the records as they are, before anything moves
  THeaderCheck check(report_only ? THeaderCheck::TMode::Report : THeaderCheck::TMode::Fix, owner_, cursor,
                     [this] { Raise(DUVEZE_HEADERCORRUPT); });
  CheckHeader(check);
  if (!report_only) unfixable_ = check.Unfixable();
  return check.Clean();
}

void TDataFile::CutFile(uint64_t size) {
  SetSize(static_cast<int64_t>(size));
  if (owner_ && owner_->ForceBufferFlush()) Flush();
}

void TDataFile::CheckHeader(THeaderCheck& check) {
  std::vector<TFieldDefinition> fields = definitions_;
  const size_t count = fields.size();
  // Messages name a field as it stands: in a report as stored, in a repair
  // after the fixes made so far.
  auto shown = [&](size_t i) { return check.Fixing() ? fields[i].Name() : definitions_[i].Name(); };
  auto name_taken = [&](size_t i, std::string_view name) {
    for (size_t j = 0; j < count; ++j) {
      if (j != i && SameName(fields[j].Name(), name)) return true;
    }
    return false;
  };

  // Only a repair weighs the stored layout; a verification refuses at the
  // first fault.
  const std::vector<bool> witnessed =
      check.Repairing() ? WitnessedSizes(definitions_, StoredRecordSize()) : std::vector<bool>(count, false);
  uint64_t running = kRecordHeaderSize;
  bool layout_fits = true;
  for (size_t i = 0; i < count; ++i) {
    TFieldDefinition& field = fields[i];
    const std::string n = DecimalText(static_cast<int64_t>(i + 1));
    auto recompute = [&] {
      if (field.DataType() == 0 && witnessed[i]) {
        // A type that cannot be told leaves the field the room the records
        // give it: the other fields and the records stay where they are.
        field.SetPhysicalSize(definitions_[i].PhysicalSize());
        SetFieldPhysicalDecimals(field);
        return;
      }
      const uint32_t physical = FieldPhysicalSize(field.DataType(), field.SubType(), field.DeclaredSize());
      field.SetPhysicalSize(static_cast<uint16_t>(std::min<uint32_t>(physical, UINT16_MAX)));
      SetFieldPhysicalDecimals(field);
    };
    recompute();

    if (TrimBlanks(field.Name()).empty()) {
      check.Fault("Invalid field name (blank) for field # " + n + std::string(kInHeader));
      field.SetName("Repaired_Fld" + n);
    }
    if (!HasValidNameStart(field.Name())) {
      check.Fault("Invalid field name (first character) for field " + shown(i) + std::string(kInHeader));
      field.SetName(("_" + field.Name()).substr(0, kMaxFieldNameLength));
    }
    if (field.Bytes[TFieldDefinition::kName] > kMaxFieldNameLength) {
      check.Fault("Invalid field name (too long) for field " + shown(i) + std::string(kInHeader));
      field.SetName(field.Name());
    }
    if (name_taken(i, field.Name())) {
      check.Fault("Invalid field name (duplicate) for field " + shown(i) + std::string(kInHeader));
      field.SetName(PrefixedName(n + field.Name(), [&](std::string_view name) { return name_taken(i, name); }));
    }
    if (check.Verifying()) {
      for (size_t j = 0; j < count; ++j) {
        if (j != i && fields[j].Number() == field.Number()) check.Fault({});
      }
    }
    const TFieldDataType type = field.DataType();
    if (check.Repairing() && TakesDeclaredSize(type) && witnessed[i] &&
        field.PhysicalSize() != definitions_[i].PhysicalSize()) {
      // The records were written with the stored size: a declared size that
      // gives another one is taken back from it, so that no record moves
      // and none is cut.
      if (const uint16_t declared = DeclaredSizeFor(type, field.SubType(), definitions_[i].PhysicalSize());
          declared != 0 && declared <= (field.SubType() == 32 ? 256 : 512)) {
        check.Fault("Invalid field length for field " + shown(i) + std::string(kInHeader) + " (" +
                    DecimalText(field.DeclaredSize()) + ")");
        field.SetDeclaredSize(declared);
        recompute();
      }
    }
    if (type == 0) {
      check.Fault("Invalid field data type (Unknown) for field " + shown(i) + std::string(kInHeader),
                  kErrorCannotBeFixed);
    }
    if (!TakesDeclaredSize(type)) {
      if (field.DeclaredSize() != 0) {
        check.Fault("Invalid field length for field " + shown(i) + std::string(kInHeader));
        field.SetDeclaredSize(0);
        recompute();
      }
    } else {
      const uint16_t largest = field.SubType() == 32 ? 256 : 512;
      const uint16_t size = field.DeclaredSize();
      const std::string text = "Invalid field length for field " + shown(i) + std::string(kInHeader) + " (" +
                               DecimalText(size) + ")";
      if (size > largest) {
        check.Fault(text);
        field.SetDeclaredSize(largest);
        recompute();
      } else if (size < 1 && check.Repairing()) {
        check.Fault(text, kErrorCannotBeFixed);
      }
    }
    if (!IsValidDefaultText(field.DefaultText(), type)) {
      check.Fault("Invalid default value for field " + shown(i) + std::string(kInHeader));
      field.SetDefaultText({});
    }
    if (!IsValidDefaultText(field.MinText(), type)) {
      check.Fault("Invalid minimum value for field " + shown(i) + std::string(kInHeader));
      field.SetMinText({});
    }
    if (!IsValidDefaultText(field.MaxText(), type)) {
      check.Fault("Invalid maximum value for field " + shown(i) + std::string(kInHeader));
      field.SetMaxText({});
    }
    if (check.Repairing() && (field.BlobCompression() > kMaxBlobCompression ||
                              (type != kBlobFieldType && field.BlobCompression() != 0))) {
      // A level no table is made with: BLOBs are read as stored.
      check.Fault("Invalid BLOB compression for field " + shown(i) + std::string(kInHeader));
      field.SetBlobCompression(0);
    }
    if (type != 8 && field.DeclaredDecimals() != 0) {
      check.Fault("Invalid field decimals for field " + shown(i) + std::string(kInHeader));
      field.SetDeclaredDecimals(0);
      SetFieldPhysicalDecimals(field);
    }
    if (field.Offset() != running) {
      check.Fault("Invalid field offset for field " + shown(i) + std::string(kInHeader));
      if (running > UINT16_MAX) layout_fits = false;
      field.SetOffset(static_cast<uint16_t>(std::min<uint64_t>(running, UINT16_MAX)));
    }
    if (field.Number() != i + 1) {
      check.Fault("Invalid field number for field " + shown(i) + std::string(kInHeader));
      field.SetNumber(static_cast<uint16_t>(i + 1));
    }
    running += field.PhysicalSize() + 1u;
  }

  // The record size the definitions give. Beyond 65,534 bytes no record
  // layout holds them: the definitions then stay as they are.
  const uint64_t computed = (running + 7) / 8 * 8;
  if (computed > kMaxRecordSize) layout_fits = false;
  uint32_t record_size = layout_fits ? static_cast<uint32_t>(computed) : record_size_;
  if (computed != StoredRecordSize()) {
    check.Fault("Invalid physical record length in table header", layout_fits ? kErrorFixed : kErrorCannotBeFixed);
  }
  if (record_size == 0) record_size = record_size_;

  // The record area, against the file's size.
  const uint64_t area = kDataHeaderSize + uint64_t{kFieldDefinitionSize} * count;
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(GetSize(), 0));
  const uint64_t bytes = file_size > area ? file_size - area : 0;
  const uint64_t whole = bytes / record_size;
  if (bytes % record_size != 0) {
    check.Fault("Physical records not aligned on even record size boundaries");
    if (check.Fixing()) CutFile(area + whole * record_size);
  }
  uint32_t next_physical = GetNextPhysicalRecord();
  if (next_physical != whole + 1) {
    check.Fault("Physical record count not correct");
    next_physical = static_cast<uint32_t>(std::min<uint64_t>(whole + 1, UINT32_MAX));
  }
  uint32_t free_head = GetFreeRecordHead();
  if (!IsValidUnitNumber(free_head, next_physical - 1)) {
    check.Fault("Invalid next free record pointer");
    free_head = 0;
  }
  uint16_t blobs = GetBlobFieldCount();
  if (check.Repairing()) {
    const auto counted = static_cast<uint16_t>(
        std::count_if(fields.begin(), fields.end(), [](const TFieldDefinition& f) { return f.DataType() == 3; }));
    if (counted != blobs) {
      check.Fault("Invalid BLOB field count in table header");
      blobs = counted;
    }
  }

  if (stamp_damaged_) check.Fault("Invalid format or signature in table header");
  if (encryption_damaged_) check.Fault("Invalid encryption flag in table header");
  // The locale orders the keys of every string index: one the system does
  // not know makes the table unreadable. The repair falls back to the byte
  // order of locale 0, and the caller rebuilds the indexes in that order.
  uint32_t locale = GetLocaleID();
  if (check.Repairing() && !engine_.IsLocaleAvailable(locale)) {
    check.Fault("Invalid locale ID of " + DecimalText(locale) + std::string(kInHeader));
    locale = 0;
  }

  // A write that was under way when its writer died, and whose journal is
  // lost (an opener refuses the table): the records hold part of it.
  const bool unfinished = (header_.U32(data_header::kWriteMark) & (kWriteMarkInProgress | kWriteMarkWritten)) != 0;
  if (unfinished) check.Fault("Unfinished write without its journal in table header");

  if (!check.Fixing()) return;
  if (unfinished) SetU32(data_header::kWriteMark, 0);
  SetLocaleID(locale);
  if (stamp_damaged_) {
    std::copy(stamp_digest_.begin(), stamp_digest_.end(), header_.begin() + data_header::kSignatureDigest);
    stamp_damaged_ = false;
  }
  if (encryption_damaged_) {
    std::fill_n(header_.begin() + data_header::kPasswordDigest, TMD5Digest{}.size(), uint8_t{0});
    encryption_damaged_ = false;
  }
  if (layout_fits) {
    definitions_ = std::move(fields);
    SetU16(data_header::kRecordSize, static_cast<uint16_t>(record_size));
  }
  SetU16(data_header::kBlobFieldCount, blobs);
  SetU32(data_header::kNextPhysicalRecord, next_physical);
  (void)free_head;  // the chain is rebuilt by the caller
  SetU32(data_header::kFreeRecordHead, 0);
  header_[data_header::kVersion] = kDataFileVersion;
  MarkChanged();
  definitions_changed_ = true;
  // Records are read with the size the definitions now give.
  FreeBuffers();
  if (const uint32_t size = ComputeRecordSize(definitions_); size <= kMaxRecordSize) record_size_ = size;
  ResetBuffers();
}

}  // namespace engine
