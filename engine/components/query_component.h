// TDUVEZEQuery: the dataset through which SQL reaches the engine. Its SQL
// text holds one statement or a script of statements separated by ";";
// ExecSQL and Open run it statement by statement (query_script.h), and a
// last SELECT's result becomes the dataset's cursor.
//
// SQL: a change (through the list or SetSQL with a different text) closes
// and unprepares the query and splits off the first statement, rebuilding
// Params when ParamCheck is set (or at design time); while the component is
// read, only the first statement is split. Params keep the values of
// same-named parameters across a rebuild; they are stored in a form as the
// collection "ParamData", written when they differ from the ancestor's (no
// ancestor: when there is one).
//
// ExecSQL: the query must be inactive; the database is held (dbfOpened,
// which connects it) while the statements run. A last SELECT leaves the
// query open on its result; any other last statement leaves it closed and
// unprepared and gives the database back (with KeepConnection False the
// database disconnects). RowsAffected and ExecutionTime are summed over the
// statements.
//
// Master link: with DataSource set, unbound parameters take the master's
// field values of their names, and an active query is closed and opened
// again when the master opens or moves to another record. A DataSource
// whose chain of masters leads back to this query raises "Circular data
// links are not allowed".
//
// Error texts: "No SQL statement available", the inactive-dataset error for
// ReadOnly, Prepare and ExecSQL on an open query.
//
// Not thread-safe: components live on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/db_dataset.h"
#include "engine/components/query_script.h"
#include "platform/classlib/data_source.h"
#include "platform/classlib/string_list.h"

namespace engine::components {

class TDUVEZEQuery;

using TQueryProgressEvent = std::function<void(platform::classlib::TObject*, uint16_t percent, bool& abort)>;
using TQueryErrorEvent =
    std::function<void(platform::classlib::TObject*, const std::exception& error, TAbortAction& action)>;

// The link to the master data source: refreshes the query when the master
// opens or moves to another record.
class TDUVEZEQueryDataLink : public platform::classlib::TDataLink {
 public:
  explicit TDUVEZEQueryDataLink(TDUVEZEQuery& query) : query_(query) {}

 protected:
  void ActiveChanged() override;
  void RecordChanged(platform::classlib::TField* field) override;

 private:
  TDUVEZEQuery& query_;
};

class TDUVEZEQuery : public TDUVEZEDBDataSet, private IQueryScriptHost {
  QVD_CLASS(TDUVEZEQuery, TDUVEZEDBDataSet)

 public:
  explicit TDUVEZEQuery(platform::classlib::TComponent* owner);
  ~TDUVEZEQuery() override;

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}

  platform::classlib::TStringList& SQL() { return *sql_; }
  // Replaces the list's contents when the whole text differs.
  void SetSQL(const platform::classlib::TStringList& value);
  platform::classlib::TStringList& Plan() { return script_.Plan(); }
  TDUVEZEParams& Params() { return script_.Params(); }
  void SetParams(TDUVEZEParams& value);
  int ParamCount() { return Params().Count(); }
  TDUVEZEParam* ParamByName(const std::string& name) { return Params().ParamByName(name); }

  bool ParamCheck = true;  // plain field
  bool RequestLive() const { return script_.RequestLive; }
  void SetRequestLive(bool value) { script_.RequestLive = value; }
  int32_t MaxRowCount() const { return script_.MaxRowCount(); }
  void SetMaxRowCount(int32_t value) { script_.SetMaxRowCount(value); }
  bool ReadOnly() const { return query_read_only_; }
  // Requires an inactive query.
  void SetReadOnly(bool value);
  platform::classlib::TDataSource* DataSource() const { return link_->DataSource(); }
  void SetDataSource(platform::classlib::TDataSource* value);

  int32_t RowsAffected() const { return script_.RowsAffected(); }
  double ExecutionTime() const { return script_.ExecutionTime(); }
  // The current statement (parameters as "?").
  const std::string& Text() const { return script_.StatementText(); }

  bool Prepared() const { return script_.Prepared(); }
  void SetPrepared(bool value);
  void Prepare() { SetPrepared(true); }
  void Unprepare() { SetPrepared(false); }
  void ExecSQL();
  // Runs the statements; the result cursor of a last SELECT.
  engine::TDataCursor* ExecuteScript();
  // Called by the SQL list after every change.
  void SQLChanged();
  // The master opened or moved: close and open again when active.
  void RefreshParams();

  void DefineProperties(platform::classlib::TFiler* filer) override;

  // The detail link: for each parameter named like a field of the master
  // dataset (DataSource's), that master field in `master_fields` and this
  // query's field of the name, when it has one, in `detail_fields`. Both
  // lists are cleared first; without a master both stay empty.
  void GetDetailLinkFields(std::vector<platform::classlib::TField*>& master_fields,
                           std::vector<platform::classlib::TField*>& detail_fields) override;

  // Provider support: the table the current statement reads (the first
  // name after its FROM, quotes removed; empty when it has none), the SQL
  // text as the command text (an empty text leaves SQL as it is), and the
  // parameters (`Params`; values taken over by name from the
  // `TDUVEZEParam` items given, unknown names and other items ignored).
  std::string PSGetTableName() override;
  std::string PSGetCommandText() override { return sql_->Text(); }
  void PSSetCommandText(const std::string& text) override;
  platform::classlib::TCollection* PSGetParams() override;
  void PSSetParams(const platform::classlib::TCollection& params) override;

  TQueryProgressEvent OnQueryProgress;
  TTableProgressEvent OnSaveProgress;
  platform::classlib::TNotifyEvent OnGetParams, BeforeExecute, AfterExecute;
  TQueryErrorEvent OnQueryError;

 protected:
  engine::TDataCursor* CreateHandle(bool& local) override;
  // A query's result cursor is its statement's: a result table, or for a
  // live result the statement's own cursor on the table.
  bool OwnsHandle(const engine::TDataCursor&) const override { return false; }
  void SetDBFlag(TDBFlag flag, bool value) override;
  bool CanModify() override;
  void Disconnect() override;
  void Notification(platform::classlib::TComponent* component, platform::classlib::TOperation operation) override;

 private:
  // Whether a split rebuilds Params: ParamCheck, or at design time.
  bool Rebuilds() const;

  // IQueryScriptHost.
  TDUVEZEDatabase& ScriptDatabase() override;
  bool ScriptDesignMode() const override;
  bool HasEvent(TScriptEvent event) const override;
  void QueryProgress(uint16_t percent, bool& abort) override;
  void Progress(TScriptEvent event, uint16_t percent) override;
  void SteppedProgress(TScriptEvent event, const std::string& step, uint16_t percent) override;
  void Log(TScriptEvent event, const std::string& message) override;
  void DataLost(engine::TDataLossCause cause, const std::string& context, bool& go_on, bool& stop_asking) override;
  void ScriptGetParams() override;
  void MasterParams(TDUVEZEParams& params) override;
  void ScriptBeforeExecute() override;
  void ScriptAfterExecute() override;
  bool QueryError(const std::exception& error, TAbortAction& action) override;
  const TTableProgressEvent* ProgressEvent(TScriptEvent event) const;

  std::unique_ptr<platform::classlib::TStringList> sql_;
  TQueryScript script_;
  std::unique_ptr<TDUVEZEQueryDataLink> link_;
  bool query_read_only_ = false;
  bool executing_ = false;
  engine::TDataCursor* result_ = nullptr;
};

}  // namespace engine::components
