// What a cursor of a remote session asks of its server: one call per
// request, each sending it with the cursor's server handle and reading the
// reply into the cursor. The client is remote_cursor_client.h, installed by
// the components' initialization (tests install fakes); until one is
// installed a remote session's cursor cannot be created.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/errors/error_codes.h"
#include "engine/storage/data_file_header.h"

namespace engine {

class TDataCursor;

// A BLOB value a reply carries: the field's number and the bytes.
struct TRemoteBlobValue {
  uint16_t Field = 0;
  std::vector<uint8_t> Bytes;
};

class TRemoteCursorCalls {
 public:
  virtual ~TRemoteCursorCalls() = default;
  // REQUEST_CREATECURSOR with the directory's server handle: the cursor's
  // server handle.
  virtual uint32_t CreateCursor(TDataCursor& cursor, uint32_t directory_handle) = 0;
  // REQUEST_OPENCURSOR (or, with `from_reply`, the reply in hand): the
  // table's headers, the read-only flags and the cursor state.
  virtual void OpenCursor(TDataCursor& cursor, bool from_reply) = 0;
  virtual void CloseCursor(TDataCursor& cursor) = 0;  // REQUEST_CLOSECURSOR
  virtual void FreeCursor(TDataCursor& cursor) = 0;   // REQUEST_FREECURSOR

  // The operations below answer as their TDataCursor namesakes do (the
  // cursor is open; keys are the current order's, built by the caller).
  // Unless overridden each raises 11279.
  virtual void SetIndexName(TDataCursor& cursor, std::string_view name);  // 180
  virtual void SetToEdge(TDataCursor& cursor, bool first);                // 190, 200
  virtual void SetToRecNo(TDataCursor& cursor, uint32_t n);               // 210
  virtual void SetToCursor(TDataCursor& cursor, TDataCursor& other);      // 220
  virtual TEngineErrorCode GetCurrentRecord(TDataCursor& cursor, uint8_t* buffer, bool lock);  // 230
  // 240: the record, and into `blob_values` in field order the BLOB fields
  // whose stored value is not empty (the cursor opens their copies).
  virtual TEngineErrorCode CloneCurrentRecord(TDataCursor& cursor, uint8_t* buffer,
                                              std::vector<TRemoteBlobValue>& blob_values);
  // 250 forward, 260 backward, RemoteReadSize records a request.
  virtual TEngineErrorCode ReadRecord(TDataCursor& cursor, uint8_t* buffer, bool forward);
  virtual void Refresh(TDataCursor& cursor);                                             // 330
  virtual bool SetToBookmark(TDataCursor& cursor, const std::vector<uint8_t>& bookmark);  // 340
  virtual bool FindKey(TDataCursor& cursor, const uint8_t* key, uint32_t fields, uint16_t partial_length,
                       bool nearest, uint8_t* out);  // 350
  virtual bool Locate(TDataCursor& cursor, uint16_t count, const uint16_t* field_numbers, const uint8_t* record,
                      uint8_t* out, uint16_t partial_length, bool case_insensitive);  // 360
  virtual void SetRange(TDataCursor& cursor, const uint8_t* low_key, const uint8_t* high_key, uint32_t low_fields,
                        uint32_t high_fields, uint16_t low_partial, uint16_t high_partial);  // 370
  virtual void ResetRange(TDataCursor& cursor);                                                    // 380
  virtual void AppendRecord(TDataCursor& cursor, uint8_t* record, bool refind);                    // 270
  virtual void ModifyRecord(TDataCursor& cursor, uint8_t* record, bool unlock, bool refind);       // 280
  virtual void DeleteRecord(TDataCursor& cursor, uint8_t* record, bool refind);                    // 290
  virtual void CancelRecord(TDataCursor& cursor);                                                  // 300
  virtual void FlushBuffers(TDataCursor& cursor, bool force, bool data, bool index, bool blob);    // 310
  virtual void FlushOSBuffers(TDataCursor& cursor);                                                // 320
  virtual void LockTable(TDataCursor& cursor);                                                     // 390
  virtual void UnlockTable(TDataCursor& cursor);                                                   // 400
  virtual void UnlockRecord(TDataCursor& cursor, uint32_t number);                                 // 410
  virtual bool Semaphore(TDataCursor& cursor, uint32_t number, bool lock);                         // 420, 430
  // A closed cursor's table: its data header and password.
  virtual std::string GetDataHeader(TDataCursor& cursor, std::span<uint8_t, kDataHeaderSize> header);  // 440
  virtual uint64_t GetTableSize(TDataCursor& cursor);                                                 // 451
  virtual void LoadTextIndexParameters(TDataCursor& cursor);                                          // 710
};

// The installed calls, or null. Returns the previous ones.
TRemoteCursorCalls* SetRemoteCursorCalls(TRemoteCursorCalls* calls);
TRemoteCursorCalls* RemoteCursorCalls();
// The installed calls for a remote cursor's operation; 11279 without any.
TRemoteCursorCalls& RemoteCalls(const TDataCursor& cursor);

}  // namespace engine
