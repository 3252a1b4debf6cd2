// The dataset base: states, the record buffer, navigation, editing, fields,
// bookmarks, filters, locate and the data events that reach data sources
// and their links. A concrete dataset (a vector of records in tests, an
// engine cursor in the components) implements the virtual steps below; this
// class runs the templates around them.
//
// Record buffers: the dataset holds one active record buffer of
// GetRecordBufferSize() bytes (besides a scratch buffer for reads, a copy
// for Cancel, and the calculated buffer). The layout inside is the concrete
// dataset's, except that the calculated area (CalcFieldsSize() bytes at
// GetCalcFieldsOffset()) is this class's: per calculated field, a null flag
// byte (1 = value present) then the native value, at the field's Offset().
//
// Cursor position invariant: after every public operation the concrete
// dataset's cursor stands on the active record (or, with no record, before
// the first), so a following GetRecord(gmNext / gmPrior) reads its
// neighbour. Before any cursor step the base calls InternalSetToRecord on
// the active buffer.
//
// Data events: DataEvent sends each event to every data source of the
// dataset, which passes it to its links. While controls are disabled
// (DisableControls .. EnableControls, counted) events other than
// deUpdateRecord and deCheckBrowseMode are held back; the last
// EnableControls sends deUpdateState when the state changed meanwhile and
// deDataSetChange when anything was held back.
//
// Error texts: "Cannot perform this operation on a closed dataset",
// "Cannot perform this operation on an open dataset",
// "Dataset not in edit or insert mode", "Cannot modify a read-only dataset",
// "Cannot perform this operation on an empty dataset",
// "Field '%s' not found", "Field '%s' must have a value",
// "Field '%s' cannot be modified", "Record not found",
// "Blob field '%s' not allowed in locate or lookup",
// "No fields specified for locate".
//
// Not thread-safe: a dataset lives on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/db.h"
#include "platform/classlib/stream.h"
#include "platform/classlib/typed_variant.h"

namespace platform::classlib {

class TCollection;
class TField;
class TFieldDefs;
class TDataSource;

enum TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl, deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange,
};
enum TDataAction { daFail, daAbort, daRetry };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;
// What a provider's update handler reports for one record.
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TUpdateKind { ukModify, ukInsert, ukDelete };

// The bookmark: the concrete dataset's bookmark data; empty means none.
using TBookmark = std::vector<uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet* dataset)>;
using TDataSetErrorEvent = std::function<void(TDataSet* dataset, const Exception& e, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataset, bool& accept)>;

// The provider's coded update error: an update that failed in the engine,
// carrying the engine's error code.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(const std::string& message, int error_code)
      : EDatabaseError(message), error_code_(error_code) {}
  int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};

// What a provider needs of a dataset to apply changed records through SQL.
class IProviderSupport {
 public:
  virtual ~IProviderSupport() = default;
  // Applies one changed record of `kind`; false when no handler applied it
  // (the provider then generates its own SQL). Engine failures arrive as
  // EUpdateError.
  virtual bool PSUpdateRecord(TUpdateKind kind, TDataSet* delta) = 0;
  // Runs `sql` with `params` (values by position); returns rows affected.
  virtual int PSExecuteStatement(const std::string& sql, const std::vector<TypedVariant>& params) = 0;
  virtual std::string PSGetTableName() = 0;
  virtual bool PSInTransaction() = 0;
  virtual std::string PSGetQuoteChar() = 0;
  // The SQL text the dataset runs; a dataset without one returns "" and
  // ignores a new text.
  virtual std::string PSGetCommandText() { return {}; }
  virtual void PSSetCommandText(const std::string& /*text*/) {}
  // The dataset's parameters (a collection of its parameter items; nullptr
  // without any), and their values taken over from `params` by name.
  virtual TCollection* PSGetParams() { return nullptr; }
  virtual void PSSetParams(const TCollection& /*params*/) {}
};

class TDataSet : public TComponent {
  QVD_CLASS(TDataSet, TComponent)

 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // ---- connection (see db.h)
  // Closes the dataset because its connection goes; the default does nothing.
  virtual void DatabaseDisconnect() {}
  // Frees whatever the dataset holds of its connection after the connection
  // detached it because its close failed; the default does nothing.
  virtual void ReleaseCursor() {}
  TCustomConnection* Connection() const { return connection_; }

  // ---- opening and state
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool IsEmpty() const { return Active() && record_count_ == 0; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  void CheckActive() const;
  void CheckInactive() const;
  void CheckBrowseMode();

  // ---- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to `distance` records; returns how many it moved (signed).
  int MoveBy(int distance);
  void Refresh();
  void Resync();
  // 1-based number of the active record, -1 when unknown; setting moves there.
  virtual int RecNo() { return -1; }
  virtual void SetRecNo(int /*value*/) {}
  virtual int RecordCount() { return -1; }

  // ---- editing
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Writes link-held values into the record (deUpdateRecord).
  void UpdateRecord();
  virtual bool CanModify() { return !read_only_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }

  // ---- fields
  TFieldDefs& FieldDefs() { return *field_defs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* Fields(int index) const;
  TField* FindField(const std::string& name) const;
  TField* FieldByName(const std::string& name) const;
  TypedVariant FieldValue(const std::string& name) const;
  // The fields linking this dataset as a detail to its master: the master's
  // fields in `master_fields`, this dataset's matching ones in
  // `detail_fields`. Both lists are cleared first; the default links none.
  virtual void GetDetailLinkFields(std::vector<TField*>& master_fields, std::vector<TField*>& detail_fields) {
    master_fields.clear();
    detail_fields.clear();
  }
  // Native value of `field` in the buffer the state shows; false when null
  // (`buffer` may be nullptr to test only).
  virtual bool GetFieldData(const TField* field, void* buffer);
  // Writes `buffer` (nullptr: null) as `field`'s value: state check,
  // read-only check, Validate, write, field change event.
  virtual void SetFieldData(TField* field, const void* buffer);
  int CalcFieldsSize() const { return calc_fields_size_; }
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool value) { auto_calc_fields_ = value; }
  // The BLOB contents of `field` as a stream the caller owns; the default
  // raises (a dataset without BLOBs).
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

  // ---- bookmarks
  TBookmark Bookmark();
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& /*bookmark*/) { return false; }
  // <0, 0, >0; an empty bookmark sorts first.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // ---- filters
  const std::string& Filter() const { return filter_text_; }
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filter_options_; }
  void SetFilterOptions(TFilterOptions value);
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  void SetOnFilterRecord(TFilterRecordEvent event);

  // ---- locate and lookup ("A;B" names; `values` one value or an array)
  virtual bool Locate(const std::string& key_fields, const TypedVariant& values, TLocateOptions options);
  virtual TypedVariant Lookup(const std::string& key_fields, const TypedVariant& values,
                              const std::string& result_fields);

  // ---- data events and controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ != 0; }
  void DataEvent(TDataEvent event, intptr_t info = 0);
  // Fields named in "A;B" order; raises "Field '%s' not found".
  std::vector<TField*> GetFieldList(const std::string& names) const;

  // ---- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  // ---- virtual steps of a concrete dataset
  virtual void InternalOpen() {}
  virtual void InternalClose() {}
  virtual void InternalInitFieldDefs() {}
  virtual bool IsCursorOpen() { return false; }
  virtual void InternalHandleException() {}
  // Bytes of one record buffer (including the calculated area) and where
  // the calculated area starts.
  virtual size_t GetRecordBufferSize() { return static_cast<size_t>(calc_fields_size_); }
  virtual size_t GetCalcFieldsOffset() { return 0; }
  // Reads the current, next or prior record of the cursor into `buffer`,
  // moving the cursor there on grOK. grError only when !do_check; with
  // do_check an error raises.
  virtual TGetResult GetRecord(uint8_t* /*buffer*/, TGetMode /*mode*/, bool /*do_check*/) { return grEOF; }
  virtual void InternalFirst() {}
  virtual void InternalLast() {}
  // Moves the cursor onto the record `buffer` holds.
  virtual void InternalSetToRecord(uint8_t* /*buffer*/) {}
  virtual void InternalInitRecord(uint8_t* buffer);
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() {}
  virtual void InternalCancel() {}
  virtual void InternalDelete() {}
  virtual void InternalRefresh() {}
  // Data field values in the concrete layout (calculated fields are this
  // class's): false when null; `out` may be nullptr.
  virtual bool GetDataFieldData(const TField* /*field*/, const uint8_t* /*record*/, void* /*out*/) { return false; }
  virtual void SetDataFieldData(TField* /*field*/, uint8_t* /*record*/, const void* /*in*/) {}
  // Bookmark information stored in each record buffer.
  virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* /*buffer*/) { return bfCurrent; }
  virtual void SetBookmarkFlag(uint8_t* /*buffer*/, TBookmarkFlag /*flag*/) {}
  virtual TBookmark GetBookmarkData(const uint8_t* /*buffer*/) { return {}; }
  virtual void InternalGotoBookmark(const TBookmark& /*bookmark*/) {}
  // Filter changes while active; the default re-reads from the first record.
  virtual void FilterChanged();
  // The buffer the current state shows (nullptr when none). Datasets that
  // keep old or current values override it for those states.
  virtual uint8_t* GetActiveRecordBuffer();

  // ---- helpers for concrete datasets
  uint8_t* ActiveBuffer() { return active_.data(); }
  // The filter callback over `buffer`: filter state, OnFilterRecord with
  // Accept starting true, state restored; true when no event is set.
  bool FilterRecord(uint8_t* buffer);
  // Temporary states: SetTempState returns the state to give back.
  TDataSetState SetTempState(TDataSetState state, uint8_t* buffer = nullptr);
  void RestoreState(TDataSetState state);
  void SetState(TDataSetState state);
  // Creates the fields of the field definitions (when none exist) and lays
  // out the calculated area.
  void CreateFields();
  void BindFields();
  void DestroyFields();
  // Runs `op`, asking `on_error` what to do with an EDatabaseError.
  void CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& on_error);
  void SetModified(bool value) { modified_ = value; }
  void ClearBuffers();
  void CalculateFields(uint8_t* buffer);
  // The field data of the calculated area of `record`.
  bool GetCalcFieldData(const TField* field, const uint8_t* record, void* out);
  void SetCalcFieldData(const TField* field, uint8_t* record, const void* in);
  // Raises unless `field`'s slot lies inside the laid-out calculated area.
  void CheckCalcSlot(const TField* field) const;
  // The dataset's sources tell it they came or went.
  friend class TDataSource;
  friend class TField;
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void AddField(TField* field);
  void RemoveField(TField* field);

 private:
  friend class TCustomConnection;
  void OpenCursor();
  void CloseCursor();
  void DoInternalOpen();
  void AllocateBuffers();
  void UpdateCursorPos();
  // Reads the first record (after InternalFirst) into the active buffer.
  void ReadFirst();
  void ReadLast();
  bool ReadRecord(TGetMode mode);
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckRequiredFields();
  static void Fire(const TDataSetNotifyEvent& event, TDataSet* self) { if (event) event(self); }
  // Scans from the first record for the one matching; on success the
  // matching buffer is left in `found`. The position is restored.
  bool ScanFor(const std::vector<TField*>& fields, const TypedVariant& values, TLocateOptions options,
               std::vector<uint8_t>& found);
  void RestorePosition(const std::vector<uint8_t>& buffer, int count, bool bof, bool eof);
  bool MatchRecord(const std::vector<TField*>& fields, const TypedVariant& values, TLocateOptions options);

  TCustomConnection* connection_ = nullptr;
  TDataSetState state_ = dsInactive;
  std::unique_ptr<TFieldDefs> field_defs_;
  std::vector<TField*> fields_;
  std::vector<TField*> owned_fields_;  // created by CreateFields
  std::vector<TDataSource*> sources_;
  std::vector<uint8_t> active_, scratch_, saved_, calc_;
  // saved_ holds the edited record's old values (Edit), or the record to
  // give back when an insert is cancelled (Insert, Append).
  bool saved_holds_old_ = false;
  uint8_t* temp_buffer_ = nullptr;  // the buffer of a temporary state
  std::vector<uint8_t*> temp_stack_;
  int saved_count_ = 0;
  bool saved_bof_ = true, saved_eof_ = true;
  int record_count_ = 0;            // records in the buffer: 0 or 1
  bool bof_ = true, eof_ = true, modified_ = false, read_only_ = false;
  bool auto_calc_fields_ = true;
  int calc_fields_size_ = 0;
  std::string filter_text_;
  bool filtered_ = false;
  TFilterOptions filter_options_ = 0;
  TFilterRecordEvent on_filter_record_;
  int disable_count_ = 0;
  TDataSetState disable_state_ = dsInactive;
  bool pending_event_ = false;
};

}  // namespace platform::classlib
