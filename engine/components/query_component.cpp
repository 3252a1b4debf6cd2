/*
 * Joins a SQL text, a script runner and a dataset, so that running the text can leave a cursor to
 * browse. A change to the SQL list reaches SQLChanged, which hands the text to the script object
 * and has the first statement cut off. Open and ExecSQL both run it through ExecuteScript: Open
 * gets there from CreateHandle, while ExecSQL runs it first and passes a SELECT's cursor to Open
 * in result_. During the run the script calls back through the host methods for the database,
 * parameter values and events. The database is held by a flag while a statement needs its
 * directory.
 */
#include "engine/components/query_component.h"

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "platform/classlib/field.h"
#include "platform/classlib/filer.h"

namespace engine::components {

namespace cl = platform::classlib;

void TDUVEZEQueryDataLink::ActiveChanged() {
  // The master can become active while this query is closed; refreshing then would open a query
  // that nobody had opened.
  if (Active() && query_.Active()) query_.RefreshParams();
}

void TDUVEZEQueryDataLink::RecordChanged(cl::TField* field) {
  // A null field stands for a change of the whole record, such as a move to another row. An edit
  // of a single master field arrives with that field and causes no rerun.
  if (field == nullptr && query_.Active()) query_.RefreshParams();
}

TDUVEZEQuery::TDUVEZEQuery(cl::TComponent* owner)
    : TDUVEZEDBDataSet(owner),
      sql_(std::make_unique<cl::TStringList>()),
      script_(*this, this),
      link_(std::make_unique<TDUVEZEQueryDataLink>(*this)) {
  // Wired last, once the script object that SQLChanged works on has been built.
  sql_->OnChange = [this](cl::TObject*) { SQLChanged(); };
}

TDUVEZEQuery::~TDUVEZEQuery() {
  // An exception that leaves a destructor ends the program, so a failing Close is swallowed and
  // the rest of the teardown still runs.
  try {
    Close();
  } catch (...) {
  }
  Unprepare();
  // The list and the master are cut off before the members go, so a late change or master event
  // cannot reach a half-destroyed query.
  sql_->OnChange = nullptr;
  link_->SetDataSource(nullptr);
}

std::string TDUVEZEQuery::EngineVersion() const { return kEngineVersion; }

void TDUVEZEQuery::SetSQL(const cl::TStringList& value) {
  if (value.Text() == sql_->Text()) return;
  Close();
  Unprepare();
  // The list's OnChange runs SQLChanged from here, and that does the splitting.
  sql_->SetText(value.Text());
}

void TDUVEZEQuery::SetParams(TDUVEZEParams& value) { Params().Assign(&value); }

void TDUVEZEQuery::SetReadOnly(bool value) {
  CheckInactive();
  query_read_only_ = value;
}

void TDUVEZEQuery::SetDataSource(cl::TDataSource* value) {
  // A master whose own masters lead back here would refresh without end.
  for (cl::TDataSource* source = value; source != nullptr;) {
    // The walk goes up from the new source. If query A already has B as its master and B is now
    // given a source on A, the first step finds A, the second follows A's source to B, which is
    // this query, and the error is raised. It ends at a dataset that is not a TDUVEZEQuery or at a
    // source without a dataset. The old link is still untouched at this point, so a refused source
    // changes nothing.
    cl::TDataSet* dataset = source->DataSet();
    if (dataset == this) cl::DatabaseError("Circular data links are not allowed", this);
    auto* query = dynamic_cast<TDUVEZEQuery*>(dataset);
    source = query != nullptr ? query->DataSource() : nullptr;
  }
  // The free notification moves with the link: Notification relies on it to drop a source that is
  // destroyed before this query.
  if (cl::TDataSource* old = link_->DataSource()) old->RemoveFreeNotification(this);
  link_->SetDataSource(value);
  if (value != nullptr) value->FreeNotification(this);
}

void TDUVEZEQuery::Notification(cl::TComponent* component, cl::TOperation operation) {
  TDUVEZEDBDataSet::Notification(component, operation);
  if (operation == cl::TOperation::opRemove && link_ != nullptr && component == link_->DataSource()) {
    link_->SetDataSource(nullptr);
  }
}

bool TDUVEZEQuery::Rebuilds() const { return ParamCheck || InState(cl::csDesigning); }

void TDUVEZEQuery::SQLChanged() {
  script_.SetText(sql_->Text());
  script_.ResetScan();
  if (InState(cl::csReading) || InState(cl::csLoading)) {
    // While the component is read, the split gets false and so leaves Params alone, which keeps
    // parameter values from the stream from being replaced. Closing and the change event are
    // skipped as well.
    script_.SplitNextStatement(false);
    return;
  }
  Close();
  Unprepare();
  script_.SplitNextStatement(Rebuilds());
  DataEvent(cl::dePropertyChange);
}

void TDUVEZEQuery::SetPrepared(bool value) {
  if (value) {
    CheckInactive();
    // Returns before the flag is touched: a statement that is already prepared needs no second
    // hold on the database.
    if (script_.Prepared()) return;
    // The flag comes before the handle is asked for, because holding the database is what connects
    // it. If preparing fails, the flag is taken back so that the database is not kept open for
    // nothing.
    SetDBFlag(dbfPrepared, true);
    try {
      engine::TDataDirectory* directory = ScriptDatabase().Handle();
      if (directory == nullptr) cl::DatabaseError("Cannot perform this operation on a closed database", this);
      script_.Prepare(*directory);
    } catch (...) {
      SetDBFlag(dbfPrepared, false);
      throw;
    }
  } else {
    // Runs whether or not the flag is set, since ExecuteScript prepares statements without setting
    // dbfPrepared.
    script_.Unprepare();
    if (DBFlag(dbfPrepared)) SetDBFlag(dbfPrepared, false);
  }
}

void TDUVEZEQuery::SetDBFlag(TDBFlag flag, bool value) {
  // The last reason to hold the database going: the statement goes first,
  // while its directory is still open.
  if (!value && DBFlags() == static_cast<TDBFlags>(1u << flag)) script_.Unprepare();
  TDUVEZEDBDataSet::SetDBFlag(flag, value);
}

bool TDUVEZEQuery::CanModify() { return TDUVEZEDBDataSet::CanModify() && !query_read_only_; }

void TDUVEZEQuery::Disconnect() {
  // The cursor goes before the statement, because a result cursor belongs to its statement (see
  // OwnsHandle).
  Close();
  Unprepare();
}

engine::TDataCursor* TDUVEZEQuery::ExecuteScript() {
  if (sql_->Count() == 0) cl::DatabaseError("No SQL statement available", this);
  engine::TDataCursor* result = script_.ExecuteScript(Rebuilds());
  // A cursor that the engine made read-only turns on the query's own ReadOnly, which CanModify
  // tests.
  if (result != nullptr && result->ReadOnly) query_read_only_ = true;
  return result;
}

void TDUVEZEQuery::ExecSQL() {
  CheckInactive();
  // Connects the database before the script asks for its handle, and keeps it connected between
  // the statements.
  SetDBFlag(dbfOpened, true);
  engine::TDataCursor* result = nullptr;
  try {
    result = ExecuteScript();
  } catch (...) {
    // Nothing is open: the database goes back as after a statement that
    // returns no rows.
    Unprepare();
    SetDBFlag(dbfOpened, false);
    throw;
  }
  // Kind can still be asked here because ExecuteScript leaves the last statement prepared.
  if (result != nullptr && script_.Kind() == engine::kStatementSelect) {
    // Open calls CreateHandle, which sees executing_ and hands over result_. Without this the
    // whole script would run a second time. Both fields are cleared on success and on failure, so
    // a later Open runs the script again. The dbfOpened hold stays, as the dataset is now open.
    executing_ = true;
    result_ = result;
    try {
      Open();
    } catch (...) {
      executing_ = false;
      result_ = nullptr;
      throw;
    }
    executing_ = false;
    result_ = nullptr;
    return;
  }
  // The statement is released while the database is still held; giving up dbfOpened may disconnect
  // it.
  Unprepare();
  SetDBFlag(dbfOpened, false);
}

engine::TDataCursor* TDUVEZEQuery::CreateHandle(bool& local) {
  local = true;
  if (executing_) return result_;
  return ExecuteScript();
}

void TDUVEZEQuery::RefreshParams() {
  // Controls stay disabled over the close and reopen, so they do not show the closed state in
  // between. Both ways out enable them again, as the calls have to balance.
  DisableControls();
  try {
    cl::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    // In dsSetKey the master's fields hold a search key being entered, not a record, so the query
    // is left as it is.
    if (master != nullptr && master->Active() && master->State() != cl::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TDUVEZEQuery::DefineProperties(cl::TFiler* filer) {
  TDUVEZEDBDataSet::DefineProperties(filer);
  bool stored = Params().Count() > 0;
  // With an ancestor this test replaces the count: a query without parameters is still written
  // when its ancestor has some, or the inherited ones would come back on loading.
  if (auto* ancestor = dynamic_cast<TDUVEZEQuery*>(filer->Ancestor())) stored = !Params().IsEqual(ancestor->Params());
  filer->DefineCollection("ParamData", &Params(), stored);
}

// ---- the script's host

TDUVEZEDatabase& TDUVEZEQuery::ScriptDatabase() {
  // Returning a reference spares callers a test for a missing database, but its Handle can still
  // be null and is tested by them.
  if (Database() == nullptr) cl::DatabaseError("Cannot perform this operation on a closed database", this);
  return *Database();
}

bool TDUVEZEQuery::ScriptDesignMode() const { return InState(cl::csDesigning); }

// The one place that pairs plain percent events with their handlers; HasEvent and Progress both go
// through it. Null means that the event has another signature or none here.
const TTableProgressEvent* TDUVEZEQuery::ProgressEvent(TScriptEvent event) const {
  switch (event) {
    case seAlterProgress: return &OnAlterProgress;
    case seOptimizeProgress: return &OnOptimizeProgress;
    case seExportProgress: return &OnExportProgress;
    case seImportProgress: return &OnImportProgress;
    case seIndexProgress: return &OnIndexProgress;
    default: return nullptr;
  }
}

bool TDUVEZEQuery::HasEvent(TScriptEvent event) const {
  if (const TTableProgressEvent* progress = ProgressEvent(event)) return static_cast<bool>(*progress);
  switch (event) {
    case seQueryProgress: return static_cast<bool>(OnQueryProgress);
    case seVerifyProgress: return static_cast<bool>(OnVerifyProgress);
    case seRepairProgress: return static_cast<bool>(OnRepairProgress);
    case seUpgradeProgress: return static_cast<bool>(OnUpgradeProgress);
    case seVerifyLog: return static_cast<bool>(OnVerifyLog);
    case seRepairLog: return static_cast<bool>(OnRepairLog);
    case seUpgradeLog: return static_cast<bool>(OnUpgradeLog);
    case seDataLost: return static_cast<bool>(OnDataLost);
    default: return false;
  }
}

void TDUVEZEQuery::QueryProgress(uint16_t percent, bool& abort) {
  // Without a handler, abort keeps the value it came with.
  if (OnQueryProgress) OnQueryProgress(this, percent, abort);
}

void TDUVEZEQuery::Progress(TScriptEvent event, uint16_t percent) {
  if (const TTableProgressEvent* progress = ProgressEvent(event); progress != nullptr && *progress) {
    (*progress)(this, percent);
  }
}

void TDUVEZEQuery::SteppedProgress(TScriptEvent event, const std::string& step, uint16_t percent) {
  const TTableSteppedProgressEvent* handler = event == seVerifyProgress   ? &OnVerifyProgress
                                              : event == seRepairProgress ? &OnRepairProgress
                                              : event == seUpgradeProgress ? &OnUpgradeProgress
                                                                           : nullptr;
  if (handler != nullptr && *handler) (*handler)(this, step, percent);
}

void TDUVEZEQuery::Log(TScriptEvent event, const std::string& message) {
  const TTableLogEvent* handler = event == seVerifyLog   ? &OnVerifyLog
                                  : event == seRepairLog ? &OnRepairLog
                                  : event == seUpgradeLog ? &OnUpgradeLog
                                                          : nullptr;
  if (handler != nullptr && *handler) (*handler)(this, message);
}

void TDUVEZEQuery::DataLost(engine::TDataLossCause cause, const std::string& context, bool& go_on,
                            bool& stop_asking) {
  // Without a handler both answers go back as they came, so the caller's defaults decide.
  if (OnDataLost) OnDataLost(this, cause, context, go_on, stop_asking);
}

void TDUVEZEQuery::ScriptGetParams() {
  if (OnGetParams) OnGetParams(this);
}

void TDUVEZEQuery::MasterParams(TDUVEZEParams& params) {
  cl::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < params.Count(); ++i) {
    TDUVEZEParam* param = params.Items(i);
    // A parameter that already counts as bound keeps its value, which lets OnGetParams, called
    // earlier by the script, take precedence over the master.
    if (param->Bound()) continue;
    cl::TField* field = master->FindField(param->Name());
    if (field == nullptr) continue;
    // Set ahead of the null test, so that a null field passes on its type too.
    param->SetDataType(field->DataType());
    if (field->IsNull()) {
      param->Clear();
    } else {
      param->SetValue(field->AsVariant());
    }
    param->SetBound(true);
  }
}

void TDUVEZEQuery::ScriptBeforeExecute() {
  if (BeforeExecute) BeforeExecute(this);
}

void TDUVEZEQuery::ScriptAfterExecute() {
  if (AfterExecute) AfterExecute(this);
}

bool TDUVEZEQuery::QueryError(const std::exception& error, TAbortAction& action) {
  // False tells the script that nobody dealt with the error, and it is thrown on; action counts
  // only after true.
  if (!OnQueryError) return false;
  OnQueryError(this, error, action);
  return true;
}

// ---- detail link and provider support

void TDUVEZEQuery::GetDetailLinkFields(std::vector<cl::TField*>& master_fields,
                                       std::vector<cl::TField*>& detail_fields) {
  master_fields.clear();
  detail_fields.clear();
  cl::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < Params().Count(); ++i) {
    const std::string& name = Params().Items(i)->Name();
    cl::TField* field = master->FindField(name);
    if (field == nullptr) continue;
    master_fields.push_back(field);
    if (cl::TField* own = FindField(name)) detail_fields.push_back(own);
  }
}

namespace {

// The dot counts as part of a name, so "FROM a.b WHERE" yields "a.b" in one piece. Bytes from 0x80
// up are accepted to keep non-ASCII letters whole; the cast is needed because plain char may be
// signed.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// The position of the first character at or after `i` that is neither a
// blank (below 33) nor inside a comment ("--" to the end of the line, "/*"
// through "*/"), as the statement scan reads them; npos inside an open
// comment.
size_t SkipBlanksAndComments(const std::string& text, size_t i) {
  const size_t n = text.size();
  while (i < n) {
    if (static_cast<unsigned char>(text[i]) < 33) {
      ++i;
    } else if (text[i] == '-' && i + 1 < n && text[i + 1] == '-') {
      // Stops at the line break, which the next turn skips as a blank. Without a break this gives
      // npos, which ends the loop and is returned, so callers test for i >= n.
      i = text.find_first_of("\r\n", i);
    } else if (text[i] == '/' && i + 1 < n && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) return i;
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

// The first name after the keyword FROM outside quotes and comments; a
// quoted name loses its quotes (a doubled double quote inside stands for
// one).
std::string TableAfterFrom(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '[') {  // a quoted text or name: skipped whole
      const char close = c == '[' ? ']' : c;
      // A doubled quote needs no special case: 'it''s' is skipped as two quoted pieces, 'it' and
      // 's', and the scan ends up at the same place.
      i = text.find(close, i + 1);
      if (i == std::string::npos) return {};
      ++i;
    } else if ((c == '-' || c == '/') && i + 1 < n && text[i + 1] == (c == '-' ? '-' : '*')) {
      i = SkipBlanksAndComments(text, i);
    } else if (IsNameChar(c)) {
      const size_t start = i;
      while (i < n && IsNameChar(text[i])) ++i;
      // The whole word is read before it is compared, so neither "FROMAGE" nor "t.from" is taken
      // for the keyword; the scan goes on behind the word.
      if (i - start != 4 || !cl::SameFieldName(text.substr(start, 4), "FROM")) continue;
      i = SkipBlanksAndComments(text, i);
      if (i >= n) return {};
      if (text[i] == '[') {
        const size_t end = text.find(']', i + 1);
        return end == std::string::npos ? std::string() : text.substr(i + 1, end - i - 1);
      }
      if (text[i] == '"') {
        std::string name;
        // For "a""b" in double quotes, the pair in the middle adds one quote and the last quote
        // ends the name, giving a"b.
        for (++i; i < n; ++i) {
          if (text[i] != '"') {
            name.push_back(text[i]);
          } else if (i + 1 < n && text[i + 1] == '"') {
            name.push_back('"');
            ++i;
          } else {
            return name;
          }
        }
        return {};  // no closing quote
      }
      const size_t name = i;
      while (i < n && IsNameChar(text[i])) ++i;
      // Empty when something other than a name follows, as in "FROM (SELECT ...", where the loop
      // stops at once on the parenthesis.
      return text.substr(name, i - name);
    } else {
      ++i;
    }
  }
  return {};
}

}  // namespace

std::string TDUVEZEQuery::PSGetTableName() {
  if (Text().empty() && !sql_->Text().empty()) {
    // Nothing split yet (SQL set while the component was read).
    return TableAfterFrom(sql_->Text());
  }
  return TableAfterFrom(Text());
}

void TDUVEZEQuery::PSSetCommandText(const std::string& text) {
  // Goes through the list, so SQLChanged closes, unprepares and splits as for an edit by the
  // application.
  if (!text.empty()) sql_->SetText(text);
}

cl::TCollection* TDUVEZEQuery::PSGetParams() { return &Params(); }

void TDUVEZEQuery::PSSetParams(const cl::TCollection& params) {
  for (int i = 0; i < params.Count(); ++i) {
    auto* from = dynamic_cast<TDUVEZEParam*>(params.Items(i));
    if (from == nullptr) continue;
    TDUVEZEParam* to = Params().FindParam(from->Name());
    if (to == nullptr) continue;
    // A type already known here wins over the incoming one; the type is set before the value.
    if (to->DataType() == cl::ftUnknown) to->SetDataType(from->DataType());
    if (from->IsNull()) {
      to->Clear();
    } else {
      to->SetValue(from->Value());
    }
  }
}

}  // namespace engine::components
