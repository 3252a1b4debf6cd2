// Saving a table's records to a table stream and loading them back
// (table_stream.h has the format).
//
// Loading checks the whole block before it changes the table: the field
// definitions, every record header, NULL byte and value size, and BLOB
// sizes against the bytes left. Only a block found sound is applied, so a
// malformed stream raises 11312 and leaves the table as it was.
#include "engine/cursors/maintenance/table_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_table_maintenance.h"
#include "engine/cursors/transfer_progress.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/values/scalar.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr uint8_t kStreamBlobRead = 0;

// The stream's bytes and a read position that never passes their end.
struct TStreamReader {
  std::span<const uint8_t> Bytes;
  size_t At = 0;
  size_t Left() const { return Bytes.size() - At; }
  bool Has(size_t count) const { return count <= Left(); }
};

void PutU8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }
void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  const size_t at = out.size();
  out.resize(at + 2);
  platform::StoreLE16(out.data() + at, value);
}
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  const size_t at = out.size();
  out.resize(at + 4);
  platform::StoreLE32(out.data() + at, value);
}
void PutBytes(std::vector<uint8_t>& out, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), p, p + count);
}

// The header of a stream record (modes 1 and 2).
struct TStreamRecordHeader {
  uint32_t Number = 0;
  uint32_t RecordID = 0;
  uint8_t Hash[16] = {};
  uint8_t Status = 0;
};

}  // namespace

std::vector<uint8_t> TDataCursor::SaveToStream(uint8_t mode) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) return RemoteSaveToStream(*this, mode);
  namespace S = table_stream;
  TDataEngine& engine = GetSession().Engine();
  std::vector<uint8_t> out;
  out.reserve(S::kStagingSize);
  PutBytes(out, engine.SignatureDigest().data(), S::kSignatureSize);
  const size_t version_at = out.size();
  out.resize(version_at + 8);
  platform::StoreLE64(out.data() + version_at, static_cast<uint64_t>(S::kWrittenVersion));
  // Every field of the table, whatever descriptors the cursor shows.
  const uint16_t field_count = TableFieldCount();
  PutU16(out, field_count);
  for (uint16_t n = 1; n <= field_count; ++n) {
    const TFieldDefinition& field = GetTableFieldDef(n);
    const std::string name = field.Name();
    PutU8(out, field.DataType());
    PutU16(out, field.PhysicalSize());
    PutU8(out, field.Bytes[TFieldDefinition::kPhysicalDecimals]);
    PutU8(out, static_cast<uint8_t>(name.size()));
    PutBytes(out, name.data(), name.size());
  }

  std::vector<uint8_t> record(record_size_);
  auto write_record = [&](bool with_header) {
    if (with_header) {
      PutU32(out, GetRecordLink(record.data()));
      PutU32(out, GetRecordID(record.data()));
      PutBytes(out, record.data() + 9, 16);
      PutU8(out, record[0]);
      // A deleted record's values are never loaded, and its BLOB chains
      // are gone: every field goes as NULL.
      if (record[0] == kRecordDeleted) {
        out.insert(out.end(), field_count, 0);
        return;
      }
    }
    for (uint16_t n = 1; n <= field_count; ++n) {
      const TFieldDefinition& field = GetTableFieldDef(n);
      const uint8_t* at = record.data() + field.Offset();
      const bool present = at[0] != 0;
      PutU8(out, present ? 1 : 0);
      if (!present) continue;
      if (field.DataType() != kTypeBlob) {
        PutBytes(out, at + 1, field.PhysicalSize());
        continue;
      }
      OpenBlob(n, record.data(), true, kStreamBlobRead, true);
      try {
        const uint32_t size = GetBlobSize(n, record.data(), true);
        PutU32(out, size);
        const size_t start = out.size();
        out.resize(start + size);
        if (size > 0) GetBlob(n, record.data(), 0, size, out.data() + start, true);
      } catch (...) {
        FreeBlob(n, record.data(), true);
        throw;
      }
      FreeBlob(n, record.data(), true);
    }
  };

  TTransferProgress progress(*this);
  TReadLockHold hold(*this);
  if (mode == 2) {
    // Every physical slot whose status is not 0 (deleted or marked), as it
    // is stored; the cursor's order and range play no part.
    const uint32_t count = GetPhysicalRecordCount();
    for (uint32_t number = 1; number <= count; ++number) {
      try {
        RefreshUnderReadLock();
        ReadPhysicalRecord(number, record.data());
      } catch (...) {
        EndRead();
        throw;
      }
      EndRead();
      // The header names the slot itself: a deleted record on the free
      // chain holds the chain's link there, which names another record.
      platform::StoreLE32(record.data() + 1, number);
      if (record[0] != 0) write_record(true);
      progress.Report(number, count);
    }
  } else {
    const uint32_t total = GetRecordCount();
    uint32_t done = 0;
    SetToBegin();
    while (GetNextRecord(record.data()) == 0) {
      platform::StoreLE32(record.data() + 1, GetPhysicalRecordNumber());
      write_record(mode == 1);
      progress.Report(++done, total);
    }
  }
  progress.Finish();
  return out;
}

void TDataCursor::ReadStreamRecord(std::span<const uint8_t> stream, size_t& at, std::span<const uint16_t> fields,
                                   uint8_t* record, bool store) {
  TStreamReader in{stream, std::min(at, stream.size())};
  for (const uint16_t n : fields) {
    const TFieldDefinition& field = GetTableFieldDef(n);
    if (!in.Has(1) || in.Bytes[in.At] > 1) RaiseError(DUVEZE_LOADSTREAMERROR, "Invalid NULL byte in stream data");
    const bool present = in.Bytes[in.At++] == 1;
    if (!present) {
      if (!store) continue;
      if (field.DataType() == kTypeBlob && record[field.Offset()] != 0 &&
          platform::LoadLE32(record + field.Offset() + 1) != 0) {
        // A stored value being replaced: its chain is emptied through the
        // BLOB, which keeps the record's reference the stored one.
        OpenBlob(n, record, true, kBlobOpenWrite, false);
        TruncateBlob(n, record, 0, true);
      } else {
        SetTableFieldData(n, record, nullptr, true);
      }
      continue;
    }
    if (field.DataType() == kTypeBlob) {
      if (!in.Has(4)) RaiseError(DUVEZE_LOADSTREAMERROR, "Invalid BLOB field size in stream data");
      const uint32_t size = platform::LoadLE32(in.Bytes.data() + in.At);
      in.At += 4;
      if (!in.Has(size)) RaiseError(DUVEZE_LOADSTREAMERROR, "Invalid BLOB data value in stream data");
      if (store) {
        OpenBlob(n, record, true, kBlobOpenWrite, false);
        TruncateBlob(n, record, 0, true);
        if (size > 0) PutBlob(n, record, 0, size, in.Bytes.data() + in.At, true);
      }
      in.At += size;
      continue;
    }
    const size_t size = field.PhysicalSize();
    if (!in.Has(size)) RaiseError(DUVEZE_LOADSTREAMERROR, "Invalid data value in stream data");
    if (store) {
      record[field.Offset()] = 1;
      std::memcpy(record + field.Offset() + 1, in.Bytes.data() + in.At, size);
    }
    in.At += size;
  }
  at = in.At;
}

void TDataCursor::LoadFromStream(std::span<const uint8_t> stream, uint8_t mode, bool trusted_headers) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  // The server checks the stream (and its headers, which it never trusts).
  if (IsRemote()) return RemoteLoadFromStream(*this, stream, mode);
  namespace S = table_stream;
  TTransferProgress progress(*this);
  if (stream.empty()) {
    progress.Finish();
    return;
  }
  if (ReadOnly) Raise(DUVEZE_OSEACCES);
  TDataEngine& engine = GetSession().Engine();
  auto fail = [&](const char* text) { RaiseError(DUVEZE_LOADSTREAMERROR, text); };
  TStreamReader in{stream, 0};

  if (!in.Has(S::kSignatureSize)) fail("Invalid signature in stream data");
  TMD5Digest signature{};
  std::memcpy(signature.data(), stream.data(), S::kSignatureSize);
  if (signature != engine.SignatureDigest() && signature != MD5String(kDefaultEngineSignature)) {
    fail("Invalid signature in stream data");
  }
  in.At += S::kSignatureSize;
  if (!in.Has(8)) fail("Invalid engine version number in stream data");
  const auto version = static_cast<int64_t>(platform::LoadLE64(stream.data() + in.At));
  in.At += 8;
  if (!in.Has(2)) fail("Invalid field count in stream data");
  const uint16_t count = platform::LoadLE16(stream.data() + in.At);
  in.At += 2;
  if (count > S::kMaxStreamFields) fail("Invalid field count in stream data");

  // The stream's fields, each matched by name to a table field of the same
  // type, size and decimals, and each table field at most once.
  const bool word_sizes = version >= S::kWordSizesVersion;
  std::vector<uint16_t> fields;
  fields.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t size_bytes = word_sizes ? 2 : 1;
    if (!in.Has(1 + size_bytes + 1 + 1)) fail("Invalid field definitions in stream data");
    const uint8_t type = stream[in.At];
    const uint16_t size = word_sizes ? platform::LoadLE16(stream.data() + in.At + 1) : stream[in.At + 1];
    const uint8_t decimals = stream[in.At + 1 + size_bytes];
    const uint8_t length = stream[in.At + 2 + size_bytes];
    in.At += 3 + size_bytes;
    if (!in.Has(length)) fail("Invalid field definitions in stream data");
    const std::string name(reinterpret_cast<const char*>(stream.data() + in.At), length);
    in.At += length;
    // The table field the named descriptor shows (a SQL result numbers
    // and names its descriptors otherwise).
    const uint16_t n = ShownTableField(FieldDescByName(name));
    if (n == 0 && result_descriptors_) fail("Invalid field definitions in stream data");
    const TFieldDefinition& field = GetTableFieldDef(n);
    const uint16_t table_size = word_sizes ? field.PhysicalSize() : static_cast<uint8_t>(field.PhysicalSize());
    if (field.DataType() != type || table_size != size ||
        field.Bytes[TFieldDefinition::kPhysicalDecimals] != decimals ||
        std::find(fields.begin(), fields.end(), n) != fields.end()) {
      fail("Invalid field definitions in stream data");
    }
    fields.push_back(n);
    progress.Report(in.At, stream.size());
  }

  const bool headers = mode == 1 || mode == 2;
  const bool stream_hashes = version >= S::kRecordHashVersion;
  const size_t header_size = 4 + 4 + (stream_hashes ? 16 : 0) + 1;
  auto read_header = [&](size_t& at, TStreamRecordHeader& header) {
    // A header cut short reads as a value cut short.
    if (stream.size() - at < header_size) fail("Invalid data value in stream data");
    header.Number = platform::LoadLE32(stream.data() + at);
    header.RecordID = platform::LoadLE32(stream.data() + at + 4);
    std::memset(header.Hash, 0, sizeof header.Hash);
    if (stream_hashes) std::memcpy(header.Hash, stream.data() + at + 8, 16);
    header.Status = stream[at + header_size - 1];
    at += header_size;
  };

  // A header from another party keeps its RecordID only when the table
  // could have handed it out: not 0, and below the top, so that the
  // table's counter, raised to it, never reaches the top.
  constexpr auto kTopRecordID = static_cast<uint32_t>(kMaxRecordID);
  auto keepable = [&](uint32_t id) { return id != 0 && id < kTopRecordID; };
  // The whole block checked before the first record is applied. Headers
  // from another party: the keepable RecordIDs of the stream's records
  // (sorted, each once), those it gives more than one record, and the
  // highest, after which new ones go.
  std::vector<uint32_t> stream_ids;
  std::vector<uint32_t> repeated_ids;
  uint32_t highest_stream_id = 0;
  {
    size_t at = in.At;
    TStreamRecordHeader header;
    while (at < stream.size()) {
      const size_t start = at;
      if (headers) read_header(at, header);
      ReadStreamRecord(stream, at, fields, nullptr, false);
      // Without fields and headers a record takes no bytes: what is left
      // cannot be records.
      if (at == start) fail("Invalid data value in stream data");
      if (headers && !trusted_headers && header.Status != kRecordDeleted && keepable(header.RecordID)) {
        stream_ids.push_back(header.RecordID);
      }
    }
    if (!stream_ids.empty()) {
      std::sort(stream_ids.begin(), stream_ids.end());
      highest_stream_id = stream_ids.back();
      for (size_t i = 1; i < stream_ids.size(); ++i) {
        if (stream_ids[i] == stream_ids[i - 1] && (repeated_ids.empty() || repeated_ids.back() != stream_ids[i])) {
          repeated_ids.push_back(stream_ids[i]);
        }
      }
      stream_ids.erase(std::unique(stream_ids.begin(), stream_ids.end()), stream_ids.end());
    }
  }

  std::vector<uint8_t> record(record_size_);
  std::vector<uint8_t> stored(record_size_);
  // The slots this load appended to. A header names a record of the table
  // as it was before the load: a slot filled by the load itself (a new slot
  // or a freed one taken again) is never replaced or deleted through a
  // later header, which would lose the record put there.
  std::vector<bool> appended;
  auto appended_here = [&](uint32_t number) { return number < appended.size() && appended[number]; };
  // Whether slot `number` holds the active record `id` (read into
  // `stored`, its number at offset 1 as Modify and Delete want it).
  auto holds = [&](uint32_t number, uint32_t id) {
    if (number == 0 || number > GetPhysicalRecordCount() || appended_here(number)) return false;
    bool active = false;
    try {
      RefreshUnderReadLock();
      active = ReadPhysicalRecord(number, stored.data());
    } catch (...) {
      EndRead();
      throw;
    }
    EndRead();
    platform::StoreLE32(stored.data() + 1, number);
    return active && GetRecordID(stored.data()) == id;
  };
  // The record a header names is the one of its RecordID: its slot in the
  // stream's table, or, when that slot of this table holds another record
  // or none (the tables' slots need not match; a pack moved the records),
  // wherever this table holds that RecordID, found through a list of the
  // table's (RecordID, slot) pairs made at the first such header. A header
  // whose record is nowhere appends its record (a deleted one: nothing).
  std::vector<std::pair<uint32_t, uint32_t>> slots_by_id;
  bool slots_listed = false;
  auto list_slots = [&] {
    if (!slots_listed) {
      slots_listed = true;
      const uint32_t total = GetPhysicalRecordCount();
      try {
        RefreshUnderReadLock();
        for (uint32_t number = 1; number <= total; ++number) {
          if (ReadPhysicalRecord(number, stored.data())) slots_by_id.emplace_back(GetRecordID(stored.data()), number);
        }
      } catch (...) {
        EndRead();
        throw;
      }
      EndRead();
      std::sort(slots_by_id.begin(), slots_by_id.end());
    }
  };
  // The slot of a record the load did not append that holds RecordID `id`
  // now, or 0.
  auto slot_holding = [&](uint32_t id) -> uint32_t {
    list_slots();
    auto at = std::lower_bound(slots_by_id.begin(), slots_by_id.end(), std::make_pair(id, 0u));
    for (; at != slots_by_id.end() && at->first == id; ++at) {
      // Checked again: the load may have deleted or taken it since.
      if (holds(at->second, id)) return at->second;
    }
    return 0;
  };
  auto slot_of = [&](const TStreamRecordHeader& header) -> uint32_t {
    if (holds(header.Number, header.RecordID)) return header.Number;
    return slot_holding(header.RecordID);
  };
  // The RecordID an appended record of a stream from another party gets:
  // the header's when it is keepable and nothing else carries it; else the
  // next after every RecordID of the stream and the table, and after the
  // last one given so. That count wraps before the top to 1, so each given
  // one is checked: none of the stream's RecordIDs (a later record keeps
  // it) and none a record of the table holds.
  uint32_t last_given = 0;
  bool given = false;
  auto checked_id = [&](uint32_t id) -> uint32_t {
    if (keepable(id) && !std::binary_search(repeated_ids.begin(), repeated_ids.end(), id) && slot_holding(id) == 0) {
      return id;
    }
    uint32_t next = given ? last_given : std::max(highest_stream_id, table_->GetLastRecordID());
    do {
      next = next >= kTopRecordID - 1 ? 1 : next + 1;
    } while (std::binary_search(stream_ids.begin(), stream_ids.end(), next) || slot_holding(next) != 0);
    last_given = next;
    given = true;
    return next;
  };
  // The RecordIDs checked_id hands out are judged from the table's records
  // and its last RecordID: another writer appending between the judgement
  // and the append could take the same one. A load that hands them out
  // keeps the write lock over all its changes (each change's own lock
  // taking is then a no-op).
  struct TLoadWriteLock {
    TDataCursor& Cursor;
    bool Held = false;
    ~TLoadWriteLock() {
      if (!Held) return;
      try {
        Cursor.EndWrite();
      } catch (...) {
        // The load's own outcome is the one reported.
      }
    }
  } load_lock{*this};
  if (headers && !trusted_headers && !table_->InTransaction()) {
    BeginWrite();
    load_lock.Held = WriteLocked();
  }
  const bool keep_ids = KeepRecordIDs;
  KeepRecordIDs = headers;
  try {
    size_t at = in.At;
    TStreamRecordHeader header;
    while (at < stream.size()) {
      if (headers) read_header(at, header);
      // Another record in the header's slot is neither deleted nor
      // overwritten.
      const bool slot_active = headers && header.Number != 0 && slot_of(header) != 0;
      if (headers && header.Status == kRecordDeleted) {
        ReadStreamRecord(stream, at, fields, nullptr, false);
        if (header.Number != 0 && slot_active) DeleteRecord(stored.data(), false);
      } else if (headers && header.Number != 0 && slot_active) {
        // Replaced by the stream's values: the stored record with the
        // stream's fields over it and the stream's RecordID.
        std::memcpy(record.data(), stored.data(), record_size_);
        try {
          ReadStreamRecord(stream, at, fields, record.data(), true);
          SetRecordID(record.data(), header.RecordID);
          ModifyRecord(record.data(), true, false, false);
        } catch (...) {
          FreeAllBlobs();
          throw;
        }
      } else {
        InitNewRecord(record.data());
        TAppendOptions options;
        if (headers && trusted_headers) {
          SetRecordID(record.data(), header.RecordID);
          std::memcpy(record.data() + 9, header.Hash, 16);
          options.ComputeHash = !stream_hashes;
        } else if (headers) {
          SetRecordID(record.data(), checked_id(header.RecordID));
        }
        try {
          ReadStreamRecord(stream, at, fields, record.data(), true);
          AppendRecord(record.data(), options);
        } catch (...) {
          FreeAllBlobs();
          throw;
        }
        if (headers) {
          const uint32_t slot = GetRecordLink(record.data());
          if (slot >= appended.size()) appended.resize(std::max<size_t>(size_t{slot} + 1, appended.size() * 2));
          appended[slot] = true;
        }
      }
      progress.Report(at, stream.size());
    }
  } catch (...) {
    KeepRecordIDs = keep_ids;
    throw;
  }
  KeepRecordIDs = keep_ids;
  if (load_lock.Held) {
    load_lock.Held = false;
    EndWrite();
  }
  progress.Finish();
}

void TDataCursor::CopyRecordsByStream() {
  if (!CopyCursor) Raise(DUVEZE_TABLEOPEN);
  TDataCursor& copy = *CopyCursor;
  copy.StoredHeaderMode = false;
  try {
    const std::vector<uint8_t> stream = SaveToStream(1);
    copy.EmptyTable();
    copy.LoadFromStream(stream, 1);
  } catch (...) {
    copy.StoredHeaderMode = true;
    throw;
  }
  copy.StoredHeaderMode = true;
  copy.RefreshPosition();
}

}  // namespace engine
