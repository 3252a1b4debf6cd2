// TDUVEZEDataSet: the dataset over one engine cursor. It plugs the
// cursor's navigation, editing, bookmarks, filters, ranges and locate into
// the dataset base.
//
// Record buffer (one per buffered record), in this order:
//   record data in the cursor's layout      RecordSize bytes
//   calculated area                         CalcFieldsSize bytes
//   bookmark information                    8 bytes: u32 sequence number
//                                           (0: not known), u8 bookmark
//                                           flag, 3 bytes padding
//   bookmark data                           the cursor's bookmark length
//                                           (4 in natural order)
// A new record has sequence number 0 and the inserted flag.
//
// Range key buffers (start and end, each current and last applied): the
// record size plus 8 bytes: u8 key-set flag, 3 bytes padding, u32 number of
// key fields used (0: all), then a record image from byte 8.
//
// Record codes of the cursor: 8705 beginning of table answers BOF, 8706
// end of table answers EOF.
//
// Subclasses make the cursor (CreateHandle); the dataset frees it at close
// unless the cursor is owned by a statement.
//
// Error texts: "Error creating table handle", "Table is not in edit or
// insert mode", "Field '%s' is not in the current index", "Field '%s'
// cannot be modified", "No fields specified for locate", "Too many fields
// for locate", "Blob field '%s' not allowed in locate or lookup", "Field
// '%s' not found", "Record not found or changed by another user".
//
// Not thread-safe: a dataset lives on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/base_dataset.h"
#include "engine/cursors/data_cursor.h"

namespace engine {
class TFilter;
}

namespace engine::components {

class TDUVEZEDataSetUpdateObject;
class TDUVEZEParams;

using TTableProgressEvent = std::function<void(platform::classlib::TObject*, uint16_t percent)>;
using TTableSteppedProgressEvent =
    std::function<void(platform::classlib::TObject*, const std::string& step, uint16_t percent)>;
using TTableLogEvent = std::function<void(platform::classlib::TObject*, const std::string& message)>;
using TDataLostEvent = std::function<void(platform::classlib::TObject*, engine::TDataLossCause cause,
                                          const std::string& context, bool& go_on, bool& stop_asking)>;
using TUpdateRecordEvent = std::function<void(platform::classlib::TDataSet*, platform::classlib::TUpdateKind,
                                              platform::classlib::TUpdateAction&)>;
using TUpdateErrorEvent =
    std::function<void(platform::classlib::TDataSet*, const platform::classlib::EDatabaseError&,
                       platform::classlib::TUpdateKind, platform::classlib::TUpdateAction&)>;

inline constexpr int kMaxLocateFields = 128;

class TDUVEZEDataSet : public TDUVEZEBaseDataSet, public platform::classlib::IProviderSupport {
  QVD_CLASS(TDUVEZEDataSet, TDUVEZEBaseDataSet)

 public:
  explicit TDUVEZEDataSet(platform::classlib::TComponent* owner);
  ~TDUVEZEDataSet() override;

  bool AutoDisplayLabels() const { return auto_display_labels_; }
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend = false;  // plain store

  // The fifteen table-operation events.
  TTableProgressEvent OnAlterProgress, OnOptimizeProgress, OnExportProgress, OnImportProgress, OnIndexProgress,
      OnCopyProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
  TTableSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TTableLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;

  TUpdateRecordEvent OnUpdateRecord;
  TUpdateErrorEvent OnCachedUpdateError;

  // The update object's link is kept on both sides.
  TDUVEZEDataSetUpdateObject* UpdateObject() const { return update_object_; }
  void SetUpdateObject(TDUVEZEDataSetUpdateObject* value);

  // Records per cursor read; 0 or below is ignored.
  int BlockReadSize() const { return block_read_size_; }
  void SetBlockReadSize(int value);

  // ---- dataset operations
  int RecNo() override;
  void SetRecNo(int value) override;
  int RecordCount() override;
  bool BookmarkValid(const platform::classlib::TBookmark& bookmark) override;
  int CompareBookmarks(const platform::classlib::TBookmark& a, const platform::classlib::TBookmark& b) override;
  void SetFieldData(platform::classlib::TField* field, const void* buffer) override;
  std::unique_ptr<platform::classlib::TStream> CreateBlobStream(platform::classlib::TField* field,
                                                                platform::classlib::TBlobStreamMode mode) override;
  bool Locate(const std::string& key_fields, const platform::classlib::TypedVariant& values,
              platform::classlib::TLocateOptions options) override;
  platform::classlib::TypedVariant Lookup(const std::string& key_fields,
                                          const platform::classlib::TypedVariant& values,
                                          const std::string& result_fields) override;

  // ---- ranges (over the cursor's current index)
  // Set-key state over the start (end) range buffer, cleared first by the
  // Set forms, kept by the Edit forms.
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  // Key fields the range buffer being edited uses (0: all).
  int KeyFieldCount();
  void SetKeyFieldCount(int value);
  void ApplyRange();
  void CancelRange();
  // Start and end values of the current index's leading key fields.
  void SetRange(const std::vector<platform::classlib::TypedVariant>& start,
                const std::vector<platform::classlib::TypedVariant>& end);

  // ---- table operations
  // The cursor's delimited-text import and export and its table streams
  // (the visible records), with the matching progress event as the
  // cursor's progress hook. A closed dataset is opened for the operation
  // and closed again; an open one is opened again afterwards. Import
  // columns: the listed names the table has, in list order; without a
  // list all fields, or none with a header row (the file names them).
  // Export columns: the listed fields, or all without a list.
  void ImportTable(const std::string& file_name, char delimiter, const std::vector<std::string>& fields = {},
                   bool with_headers = false, const std::string& date_format = "",
                   const std::string& time_format = "", char decimal_separator = '.');
  void ExportTable(const std::string& file_name, char delimiter, const std::vector<std::string>& fields = {},
                   bool with_headers = false, const std::string& date_format = "",
                   const std::string& time_format = "", char decimal_separator = '.');
  void SaveToStream(platform::classlib::TStream& stream);
  void LoadFromStream(platform::classlib::TStream& stream);

  // ---- the engine side
  // Whether the cursor's database is in a transaction.
  virtual bool InTransaction();

  // ---- provider support
  bool PSUpdateRecord(platform::classlib::TUpdateKind kind, platform::classlib::TDataSet* delta) override;
  int PSExecuteStatement(const std::string& sql,
                         const std::vector<platform::classlib::TypedVariant>& params) override;
  std::string PSGetTableName() override;
  bool PSInTransaction() override;
  std::string PSGetQuoteChar() override { return "\""; }

 protected:
  // Makes the engine cursor, opened. Null raises "Error creating table
  // handle". `local` tells whether the cursor was made by this process.
  virtual engine::TDataCursor* CreateHandle(bool& local) = 0;
  // Frees a cursor this dataset owns.
  virtual void DestroyHandle(engine::TDataCursor* handle);
  // Whether the dataset owns the cursor CreateHandle made: not when a
  // statement does (and frees it with itself).
  virtual bool OwnsHandle(const engine::TDataCursor& handle) const;
  bool HandleOwned() const { return owns_handle_; }
  // The statement behind a query (its update SQL); the default has none.
  virtual int ExecuteUpdateSQL(const std::string& sql, TDUVEZEParams& params);

  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return Handle() != nullptr; }
  size_t GetRecordBufferSize() override;
  size_t GetCalcFieldsOffset() override { return record_size_; }
  bool CanModify() override;
  platform::classlib::TGetResult GetRecord(uint8_t* buffer, platform::classlib::TGetMode mode,
                                           bool do_check) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(uint8_t* buffer) override;
  void InternalInitRecord(uint8_t* buffer) override;
  void InternalEdit() override;
  void InternalInsert() override {}
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  bool GetDataFieldData(const platform::classlib::TField* field, const uint8_t* record, void* out) override;
  void SetDataFieldData(platform::classlib::TField* field, uint8_t* record, const void* in) override;
  platform::classlib::TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) override;
  void SetBookmarkFlag(uint8_t* buffer, platform::classlib::TBookmarkFlag flag) override;
  platform::classlib::TBookmark GetBookmarkData(const uint8_t* buffer) override;
  void InternalGotoBookmark(const platform::classlib::TBookmark& bookmark) override;
  void FilterChanged() override;
  uint8_t* GetActiveRecordBuffer() override;
  void Notification(platform::classlib::TComponent* component, platform::classlib::TOperation operation) override;

  uint16_t RecordSize() const { return record_size_; }
  // A field's value before the edit (its current value without one).
  platform::classlib::TypedVariant OldFieldValue(platform::classlib::TField* field);
  // Where the bookmark information of a buffer starts.
  size_t BookmarkInfoOffset();

 private:
  friend class TDUVEZEDataSetUpdateObject;
  struct RangeBuffer {
    std::vector<uint8_t> bytes;  // record size + 8
    bool IsSet() const { return !bytes.empty() && bytes[0] != 0; }
    uint32_t Fields() const;
    void SetFields(uint32_t n);
    uint8_t* Record() { return bytes.data() + 8; }
  };
  // Runs `operation` on the open cursor with `event` as its progress hook,
  // then reopens (or closes) the dataset as the operation requires.
  void RunTableOperation(const TTableProgressEvent& event, bool reopen,
                         const std::function<void(engine::TDataCursor&)>& operation);
  std::vector<engine::TFieldDefinition> TableColumns(const std::vector<std::string>& names, bool only_known);
  static bool FilterThunk(uintptr_t user_data, uint32_t record_size, const uint8_t* record, uint32_t number);
  void ApplyFilters();
  void DropFilters();
  void ApplyDisplayLabels();
  void BeginSetKey(RangeBuffer& buffer, bool clear);
  // The sequence number of the record the cursor stands on, counted.
  uint32_t CountSequence();
  void ForgetCursorPosition() { cursor_at_valid_ = false; }
  void NoteCursorPosition(const uint8_t* buffer);
  [[noreturn]] void RaiseCode(engine::TEngineErrorCode code);
  std::vector<platform::classlib::TField*> LocateFields(const std::string& key_fields);
  // Fills `record` with `values` through the fields, in a temporary state.
  void FillLocateRecord(const std::vector<platform::classlib::TField*>& fields,
                        const platform::classlib::TypedVariant& values, uint8_t* record);
  bool CursorLocate(const std::string& key_fields, const platform::classlib::TypedVariant& values,
                    platform::classlib::TLocateOptions options, uint8_t* out);

  bool auto_display_labels_ = false;
  uint16_t record_size_ = 0;
  size_t bookmark_size_ = 4;
  bool cursor_read_only_ = false;
  engine::TFilter* expression_filter_ = nullptr;
  engine::TFilter* callback_filter_ = nullptr;
  RangeBuffer range_start_, range_end_, applied_start_, applied_end_;
  RangeBuffer* key_buffer_ = nullptr;  // the range buffer of set-key state
  platform::classlib::TDataSetState key_saved_state_ = platform::classlib::dsBrowse;
  std::vector<uint8_t> old_record_;
  std::vector<uint8_t> filter_buffer_;
  std::vector<uint8_t> field_scratch_;
  int block_read_size_ = 0;
  TDUVEZEDataSetUpdateObject* update_object_ = nullptr;
  // Sequence number of the record the cursor stands on: -1 not known, 0
  // before the first, count + 1 after the last.
  int64_t cursor_seq_ = -1;
  // The bookmark of the record the cursor stands on, when known, so that
  // moving on from the active record needs no search.
  std::vector<uint8_t> cursor_at_;
  bool cursor_at_valid_ = false;
  bool owns_handle_ = false;
};

}  // namespace engine::components
