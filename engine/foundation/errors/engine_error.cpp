/*
 * Turns engine error codes into message texts and into the exceptions that carry them.
 * TEngineErrorContext::Fill gathers the names and numbers of a failure; FormatErrorMessage finds
 * the row of the code in a sorted constant table and puts context fields in place of the row's
 * placeholders; EDUVEZEEngineError keeps the result together with the separate fields. The table
 * is checked while compiling, and the lookup and the formatter rely on that instead of testing at
 * run time. GetEngineErrorCode goes the other way, from a caught exception back to its code.
 */
#include "engine/foundation/errors/engine_error.h"

#include <algorithm>
#include <array>
#include <charconv>


namespace engine {

namespace {

// The context field a placeholder takes.
enum Arg : uint8_t {
  // Must stay the zero value: the places a row leaves out of its args are zero-initialized, and
  // the checks below read them as kNone.
  kNone,
  kRemote,
  kUser,
  kDatabase,
  kTable,
  kField,
  kIndex,
  kMessage,
  kProcedure,
  kEvent,
  // From here on the fields are numbers. A new one also has to be added to IsNumberArg and
  // NumberArg, a new name to NameArg.
  kLine,
  kColumn,
  kOSError,
};

// Decides which placeholder a field may stand under, "%u" for these three and "%s" for the others.
// PlaceholdersMatchArgs uses it at compile time, so a row that mixes them up does not build.
constexpr bool IsNumberArg(Arg arg) { return arg == kLine || arg == kColumn || arg == kOSError; }

// One message of the table. Name and text are views of string literals, so they stay valid for the
// whole run and can be handed out without a copy.
struct ErrorRow {
  TEngineErrorCode code;
  // Empty for codes that are written as plain numbers.
  std::string_view name;
  std::string_view text;
  // Four is what the longest row needs: DUVEZE_INVALIDFILTER takes the table, the message, the
  // line and the column. A row with a fifth field does not compile until the array grows.
  std::array<Arg, 4> args;  // one per placeholder, in order; kNone after them
};

// #name takes the name text from the constant's own spelling, so the code and its name cannot
// drift apart: ROW(DUVEZE_BOF, ..., kTable) gives the name "DUVEZE_BOF" and the args {kTable}. A
// row without further arguments gets an empty list, four times kNone.
#define ROW(name, text, ...) ErrorRow{name, #name, text, {__VA_ARGS__}}
// For codes without a constant: the number is given directly and the name stays empty, which
// ErrorCodeToName passes on.
#define UNNAMED(code, text, ...) ErrorRow{code, "", text, {__VA_ARGS__}}

// Every code with a message, ascending. Codes that are not listed, and the
// codes whose text is "An unknown error occurred", give that text.
constexpr ErrorRow kErrorRows[] = {
    ROW(DUVEZE_NONE, "An unknown error occurred"),
    ROW(DUVEZE_BOF, "Beginning of table '%s' unexpectedly encountered", kTable),
    ROW(DUVEZE_EOF, "End of table '%s' unexpectedly encountered", kTable),
    ROW(DUVEZE_KEYORRECDELETED, "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", kTable),
    ROW(DUVEZE_NOCURRREC, "No current record in the table '%s'", kTable),
    ROW(DUVEZE_RECNOTFOUND, "Record not found in the table '%s'", kTable),
    ROW(DUVEZE_ENDOFBLOB, "End of BLOB field in the table '%s' reached prematurely", kTable),
    ROW(DUVEZE_HEADERCORRUPT, "Header information corrupt in the table '%s'", kTable),
    ROW(DUVEZE_FILECORRUPT, "Data record buffers corrupt in the table '%s'", kTable),
    ROW(DUVEZE_MEMOCORRUPT, "BLOB block buffers corrupt in the table '%s'", kTable),
    ROW(DUVEZE_INDEXCORRUPT, "Index page buffers corrupt in the table '%s'", kTable),
    ROW(DUVEZE_READERR, "Error reading from the table or backup file '%s'", kTable),
    ROW(DUVEZE_WRITEERR, "Error writing to the table or backup file '%s'", kTable),
    ROW(DUVEZE_RECTOOBIG, "Maximum record size exceeded in the table '%s'", kTable),
    ROW(DUVEZE_TABLEFULL, "The table '%s' is full and cannot contain any more data", kTable),
    ROW(DUVEZE_DATABASEFULL, "The database '%s' is full and cannot contain any more tables", kDatabase),
    ROW(DUVEZE_INTERNALLIMIT, "Too many filters defined for the table '%s'", kTable),
    ROW(DUVEZE_INDEXLIMIT, "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", kTable),
    ROW(DUVEZE_FLDLIMIT, "Maximum or minimum limits on number of fields exceeded in the table '%s'", kTable),
    ROW(DUVEZE_OPENBLOBLIMIT, "Too many BLOBs opened in the table '%s'", kTable),
    ROW(DUVEZE_BLOBLIMIT, "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", kTable),
    ROW(DUVEZE_KEYVIOL, "Duplicate key found in the index '%s' of the table '%s'", kIndex, kTable),
    ROW(DUVEZE_MINVALERR, "The value for the field '%s' in the table '%s' is below the minimum allowable value", kField, kTable),
    ROW(DUVEZE_MAXVALERR, "The value for the field '%s' in the table '%s' is above the maximum allowable value", kField, kTable),
    ROW(DUVEZE_REQDERR, "A value must be provided for the field '%s' in the table '%s'", kField, kTable),
    ROW(DUVEZE_OUTOFRANGE, "Invalid field number or name '%s' specified for the table '%s'", kField, kTable),
    ROW(DUVEZE_PRIMARYKEYREDEFINE, "A primary index is already defined for the table '%s' and cannot be added again", kTable),
    ROW(DUVEZE_INVALIDBLOBOFFSET, "Invalid BLOB offset into the table '%s' specified", kTable),
    ROW(DUVEZE_INVALIDFLDTYPE, "Invalid field definition specified for the field '%s' in the table '%s'", kField, kTable),
    ROW(DUVEZE_INVALIDVCHKSTRUCT, "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", kField, kTable),
    ROW(DUVEZE_INDEXNAMEREQUIRED, "The secondary index name is missing or not specified for the table '%s'", kTable),
    ROW(DUVEZE_INVALIDPASSWORD, "Password provided for the table '%s' is invalid", kTable),
    ROW(DUVEZE_INVALIDINDEXNAME, "Invalid secondary index name '%s' specified for the table '%s'", kIndex, kTable),
    ROW(DUVEZE_INVALIDIDXDESC, "Invalid field number '%s' specified in the index '%s' for the table '%s'", kField, kIndex, kTable),
    ROW(DUVEZE_INVALIDKEY, "Invalid key size specified in the index '%s' for the table '%s'", kIndex, kTable),
    ROW(DUVEZE_INDEXEXISTS, "The secondary index '%s' already exists for the table '%s'", kIndex, kTable),
    ROW(DUVEZE_INVALIDBLOBLEN, "Invalid BLOB length in the table '%s'", kTable),
    ROW(DUVEZE_INVALIDBLOBHANDLE, "Invalid BLOB handle for the table '%s' specified", kTable),
    ROW(DUVEZE_TABLEOPEN, "The table '%s' is already in use", kTable),
    ROW(DUVEZE_INVALIDFIELDNAME, "Invalid or duplicate field name '%s' specified for the table '%s'", kField, kTable),
    ROW(DUVEZE_NOSUCHFILTER, "Invalid filter handle specified for the table '%s'", kTable),
    ROW(DUVEZE_INVALIDFILTER, "Filter error for the table '%s' - %s at line %u, column %u", kTable, kMessage, kLine, kColumn),
    ROW(DUVEZE_LOCKREADLOCK, "Cannot read lock the lock file for the database '%s'", kDatabase),
    ROW(DUVEZE_LOCKREADUNLOCK, "Cannot read unlock the lock file for the database '%s'", kDatabase),
    ROW(DUVEZE_LOCKWRITELOCK, "Cannot write lock the lock file for the database '%s'", kDatabase),
    ROW(DUVEZE_LOCKWRITEUNLOCK, "Cannot write unlock the lock file for the database '%s'", kDatabase),
    ROW(DUVEZE_READLOCK, "Cannot read lock the table '%s'", kTable),
    ROW(DUVEZE_READUNLOCK, "Cannot read unlock the table '%s'", kTable),
    ROW(DUVEZE_WRITELOCK, "Cannot write lock the table '%s'", kTable),
    ROW(DUVEZE_WRITEUNLOCK, "Cannot write unlock the table '%s'", kTable),
    ROW(DUVEZE_TRANSLOCK, "Transaction cannot lock the database '%s'", kDatabase),
    ROW(DUVEZE_TRANSUNLOCK, "Transaction cannot unlock the database '%s'", kDatabase),
    ROW(DUVEZE_LOCKED, "Cannot lock the table '%s'", kTable),
    ROW(DUVEZE_UNLOCKFAILED, "Cannot unlock the table or record in the table '%s'", kTable),
    ROW(DUVEZE_NEEDEXCLACCESS, "The table '%s' must be opened exclusively", kTable),
    ROW(DUVEZE_RECLOCKFAILED, "Cannot lock record in the table '%s'", kTable),
    ROW(DUVEZE_NOTSUFFTABLERIGHTS, "Insufficient rights to the table '%s', a password is required", kTable),
    ROW(DUVEZE_NOTABLOB, "Invalid BLOB field '%s' specified for the table '%s'", kField, kTable),
    ROW(DUVEZE_OSENOENT, "Table or backup file '%s' does not exist", kTable),
    ROW(DUVEZE_OSEMFILE, "Too many operating system files open while attempting to open the table '%s'", kTable),
    ROW(DUVEZE_OSEACCES, "Access denied to table or backup file '%s'", kTable),
    ROW(DUVEZE_OSEBADF, "Invalid operating system file handle for the table '%s'", kTable),
    ROW(DUVEZE_OSENOMEM, "There is insufficient operating system memory available for the current operation"),
    ROW(DUVEZE_OSENODEV, "Access denied to logical operating system device for the table '%s'", kTable),
    ROW(DUVEZE_OSENOTSAM, "The table or backup file '%s' has been moved", kTable),
    ROW(DUVEZE_OSUNKNOWN, "An unknown operating system error %u occurred with the table or backup file '%s'", kOSError, kTable),
    ROW(DUVEZE_REMOTECOMMLOST, "The connection to the database server at '%s' has been lost", kRemote),
    ROW(DUVEZE_REMOTEENCRYPTREQ, "The database server at '%s' requires an encrypted connection", kRemote),
    ROW(DUVEZE_REMOTEUNKNOWN, "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", kMessage, kRemote),
    ROW(DUVEZE_REMOTECONNECT, "A connection to the database server at '%s' cannot be established", kRemote),
    ROW(DUVEZE_REMOTENOLOGIN, "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", kRemote),
    ROW(DUVEZE_REMOTEMAXCONNECT, "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", kRemote),
    ROW(DUVEZE_REMOTEADDRESSBLOCK, "A connection to the database server at '%s' cannot be established, the client address is blocked", kRemote),
    ROW(DUVEZE_REMOTECALLBACK, "An unknown error occurred"),
    ROW(DUVEZE_REMOTECALLBACKERR, "A server callback error occurred for the database server at '%s'", kRemote),
    ROW(DUVEZE_REMOTEVERSION, "A call to the database server at '%s' failed, the client engine version does not match the server", kRemote),
    ROW(DUVEZE_REMOTEINVLOGIN, "A connection to the database server at '%s' cannot be established, the login information provided is invalid", kRemote),
    ROW(DUVEZE_REMOTENOTAUTH, "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", kUser, kDatabase, kRemote),
    ROW(DUVEZE_REMOTENOTADMIN, "The user '%s' is not authorized to perform administration functions on the database server at '%s'", kUser, kRemote),
    ROW(DUVEZE_REMOTEINVUSER, "The user name is either invalid or blank"),
    ROW(DUVEZE_REMOTENOUSER, "The user '%s' does not exist on the database server at '%s'", kUser, kRemote),
    ROW(DUVEZE_REMOTEDUPUSER, "The user '%s' already exists on the database server at '%s'", kUser, kRemote),
    ROW(DUVEZE_REMOTEINVDB, "The database name or directory is either invalid or blank"),
    ROW(DUVEZE_REMOTENODB, "The database '%s' does not exist on the database server at '%s'", kDatabase, kRemote),
    ROW(DUVEZE_REMOTEDUPDB, "The database '%s' already exists on the database server at '%s'", kDatabase, kRemote),
    ROW(DUVEZE_REMOTEINVDBUSER, "The database user name is either invalid or blank"),
    ROW(DUVEZE_REMOTENODBUSER, "The database user '%s' does not exist for the database '%s' on the database server at '%s'", kUser, kDatabase, kRemote),
    ROW(DUVEZE_REMOTEDUPDBUSER, "The database user '%s' already exists for the database '%s' on the database server at '%s'", kUser, kDatabase, kRemote),
    UNNAMED(11299, "The procedure name is either invalid or blank"),
    UNNAMED(11300, "The procedure '%s' does not exist on the database server at '%s'", kProcedure, kRemote),
    UNNAMED(11301, "The procedure '%s' already exists on the database server at '%s'", kProcedure, kRemote),
    UNNAMED(11302, "The procedure user name is either invalid or blank"),
    UNNAMED(11303, "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", kUser, kProcedure, kRemote),
    UNNAMED(11304, "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", kUser, kProcedure, kRemote),
    UNNAMED(11305, "The event name is either invalid or blank"),
    UNNAMED(11306, "The event '%s' does not exist on the database server at '%s'", kEvent, kRemote),
    UNNAMED(11307, "The event '%s' already exists on the database server at '%s'", kEvent, kRemote),
    ROW(DUVEZE_REMOTEINVREQUEST, "An invalid or unknown request was made to the database server at '%s'", kRemote),
    ROW(DUVEZE_IMPORTERROR, "An error occurred during the import into the table '%s' - %s", kTable, kMessage),
    ROW(DUVEZE_EXPORTERROR, "An error occurred during the export from the table '%s' - %s", kTable, kMessage),
    ROW(DUVEZE_LOADSTREAMERROR, "An error occurred during the loading of a stream into the table '%s' - %s", kTable, kMessage),
    ROW(DUVEZE_SAVESTREAMERROR, "An error occurred during the saving of the table '%s' to a stream - %s", kTable, kMessage),
    ROW(DUVEZE_TRIGGERERROR, "An error occurred during a trigger on the table '%s' - %s", kTable, kMessage),
    UNNAMED(11315, "The database server at '%s' refused the configuration change - %s", kRemote, kMessage),
    ROW(DUVEZE_SQLPARSE, "SQL parsing error - %s at line %u, column %u", kMessage, kLine, kColumn),
    ROW(DUVEZE_SQLEXEC, "SQL execution error - %s", kMessage),
    ROW(DUVEZE_OLDVERSION, "The table '%s' is not the correct version", kTable),
    ROW(DUVEZE_BADSIGNATURE, "The table or backup file '%s' is not valid", kTable),
    ROW(DUVEZE_SEARCHCOLREQD, "Invalid field '%s' specified for the index '%s' in the table '%s'", kField, kIndex, kTable),
    ROW(DUVEZE_TABLEEXISTS, "The table '%s' already exists", kTable),
    ROW(DUVEZE_COMPRESS, "Error compressing data"),
    ROW(DUVEZE_UNCOMPRESS, "Error uncompressing data"),
    ROW(DUVEZE_CANNOTLOADLDDRV, "The locale support for the table '%s' is not available or installed", kTable),
};

#undef ROW
#undef UNNAMED

// The same wording as the DUVEZE_NONE row, so a caller cannot tell from the text whether a code
// was listed.
constexpr std::string_view kUnknownErrorText = "An unknown error occurred";

// The table must stay sorted (lookup is a binary search) and every
// placeholder must take a field of its own kind: "%s" a name, "%u" a number.
constexpr bool RowsAreSorted() {
  for (size_t i = 1; i < std::size(kErrorRows); ++i) {
    // Equal codes are refused too, not only falling ones: the binary search would stop at the
    // first of them and the second row could never be reached.
    if (kErrorRows[i - 1].code >= kErrorRows[i].code) return false;
  }
  return true;
}

// Walks a text the same way FormatErrorMessage does and takes one field for each '%'. For "SQL
// parsing error - %s at line %u, column %u" it takes kMessage, kLine and kColumn, so used ends at
// 3 and the fourth place must be kNone. The two walks must be changed together, since the
// formatter repeats none of these tests.
constexpr bool PlaceholdersMatchArgs(const ErrorRow& row) {
  size_t used = 0;
  const std::string_view text = row.text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A '%' at the very end would make the formatter read past the text, and a fifth one would
    // make it read past the args.
    if (i + 1 >= text.size() || used >= row.args.size()) return false;
    const char kind = text[++i];
    const Arg arg = row.args[used++];
    if (arg == kNone) return false;
    if (kind == 's' && IsNumberArg(arg)) return false;
    if (kind == 'u' && !IsNumberArg(arg)) return false;
    // Only 's' and 'u' are known, so a text cannot hold a literal percent sign, not even as "%%".
    if (kind != 's' && kind != 'u') return false;
  }
  // A field listed without a placeholder would be dropped from the message unnoticed, so the
  // places left over must be unused.
  for (size_t i = used; i < row.args.size(); ++i) {
    if (row.args[i] != kNone) return false;
  }
  return true;
}

constexpr bool AllPlaceholdersMatch() {
  for (const ErrorRow& row : kErrorRows) {
    if (!PlaceholdersMatchArgs(row)) return false;
  }
  return true;
}

// Both run in the compiler, so a row put in the wrong place or given the wrong field stops the
// build before any message is formatted.
static_assert(RowsAreSorted(), "error rows must be sorted by code");
static_assert(AllPlaceholdersMatch(), "every placeholder needs a field of its kind");

// Returns the row of a code, or null when it has none. The row stays valid for the whole run, as
// the table is constant.
const ErrorRow* FindRow(TEngineErrorCode code) {
  const ErrorRow* end = std::end(kErrorRows);
  const ErrorRow* row = std::lower_bound(std::begin(kErrorRows), end, code,
                                         [](const ErrorRow& r, TEngineErrorCode c) { return r.code < c; });
  // lower_bound gives the first row whose code is not smaller. For a code in a gap that is the
  // next higher row, hence the comparison; for a code above the last row it is end, which must be
  // ruled out before the row is read.
  return row != end && row->code == code ? row : nullptr;
}

// Returns a view into the context, so the result has to be used before the context changes; the
// formatter appends it at once.
std::string_view NameArg(Arg arg, const TEngineErrorContext& context) {
  switch (arg) {
    case kRemote: return context.RemoteName;
    case kUser: return context.UserName;
    case kDatabase: return context.DatabaseName;
    case kTable: return context.TableName;
    case kField: return context.FieldName;
    case kIndex: return context.IndexName;
    case kMessage: return context.Message;
    case kProcedure: return context.ProcedureName;
    case kEvent: return context.EventName;
    // The compile-time check keeps kNone and the number fields away from "%s", so no row of the
    // table leads here.
    default: return {};
  }
}

// "%u" shows the 32-bit pattern unsigned, as a negative line would be shown.
uint32_t NumberArg(Arg arg, const TEngineErrorContext& context) {
  switch (arg) {
    // The cast works modulo 2^32: a line of -1 is shown as 4294967295.
    case kLine: return static_cast<uint32_t>(context.Line);
    case kColumn: return static_cast<uint32_t>(context.Column);
    case kOSError: return context.OSErrorCode;
    default: return 0;
  }
}

void AppendUnsigned(std::string& out, uint32_t value) {
  // The largest 32-bit value, 4294967295, has ten digits, so to_chars always finds room and its
  // error code need not be read. It writes no terminator; the end comes from result.ptr.
  char digits[16];
  auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, result.ptr);
}

std::string CutName(std::string_view name) {
  // Makes a copy of its own, at most kMaxContextNameLength bytes long. substr stops at the end of
  // a shorter name, and an empty name stays empty.
  return std::string(name.substr(0, kMaxContextNameLength));
}

}  // namespace

// Assigning a fresh object resets every field to its default, so a field added later is covered
// without a change here.
void TEngineErrorContext::Clear() { *this = TEngineErrorContext{}; }

// Replaces the whole context with the data of one error. The texts are cut to the length limit,
// the numbers are taken as they are. The names must not point into this same context, because
// Clear runs before they are read.
void TEngineErrorContext::Fill(TEngineErrorCode code, uint32_t os_error, uint32_t socket_error,
                               const TEngineErrorNames& names) {
  Clear();
  Code = code;
  OSErrorCode = os_error;
  SocketErrorCode = socket_error;
  RemoteName = CutName(names.RemoteName);
  UserName = CutName(names.UserName);
  DatabaseName = CutName(names.DatabaseName);
  TableName = CutName(names.TableName);
  FieldName = CutName(names.FieldName);
  IndexName = CutName(names.IndexName);
  Message = CutName(names.Message);
  ProcedureName = CutName(names.ProcedureName);
  EventName = CutName(names.EventName);
  Line = names.Line;
  Column = names.Column;
}

// Builds the message by copying the row's text and replacing each placeholder with the next field
// in args. DUVEZE_KEYVIOL with the index ByName and the table orders gives "Duplicate key found in
// the index 'ByName' of the table 'orders'". A missing name is shown as ''. The row is chosen by
// the code argument alone; context.Code is not looked at.
std::string FormatErrorMessage(TEngineErrorCode code, const TEngineErrorContext& context) {
  const ErrorRow* row = FindRow(code);
  if (!row) return std::string(kUnknownErrorText);
  std::string out;
  // The 64 extra bytes are room for the inserted names, to save regrowth; longer names only make
  // the string grow.
  out.reserve(row->text.size() + 64);
  size_t next_arg = 0;
  const std::string_view text = row->text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // The table check above guarantees a known kind and an argument for it.
    const char kind = text[++i];
    // Fields are used up in the order of the placeholders, not by kind: DUVEZE_OSUNKNOWN shows the
    // number first, so its row lists kOSError before kTable.
    const Arg arg = row->args[next_arg++];
    if (kind == 's') {
      // Inserted text is not scanned again, so a '%' inside a table name or message comes out
      // unchanged.
      out.append(NameArg(arg, context));
    } else {
      AppendUnsigned(out, NumberArg(arg, context));
    }
  }
  // The limit applies to the finished text, so long names push the end of the sentence out.
  if (out.size() > kMaxErrorMessageLength) out.resize(kMaxErrorMessageLength);
  return out;
}

// Returns an empty view both for an unlisted code and for a listed one without a name, such as
// 11299. To tell them apart, the row itself is needed.
std::string_view ErrorCodeToName(TEngineErrorCode code) {
  const ErrorRow* row = FindRow(code);
  return row ? row->name : std::string_view();
}

namespace {

// Puts the code in front of the message: 11299 gives "DUVEZE Engine Error # 11299 The procedure
// name is either invalid or blank". The prefix comes on top of kMaxErrorMessageLength, so the
// exception's text can be longer than ErrorMessage.
std::string ExceptionText(TEngineErrorCode code, const std::string& message) {
  std::string text = "DUVEZE Engine Error # ";
  AppendUnsigned(text, code);
  text.push_back(' ');
  text.append(message);
  return text;
}

}  // namespace

// Formats the message from the same code and context that the exception then stores, so text and
// fields agree.
EDUVEZEEngineError::EDUVEZEEngineError(TEngineErrorCode code, const TEngineErrorContext& context)
    : EDUVEZEEngineError(code, context, FormatErrorMessage(code, context)) {}

// Builds the exception with extra text behind the standard message. Nothing is put between the
// two, so the explanation has to bring its own space or punctuation.
EDUVEZEEngineError EDUVEZEEngineError::WithExplanation(TEngineErrorCode code, const TEngineErrorContext& context,
                                                       std::string_view explanation) {
  std::string message = FormatErrorMessage(code, context);
  message.append(explanation);
  // FormatErrorMessage has limited only its own part, so the joined text is cut again; the end of
  // the explanation is what goes first.
  if (message.size() > kMaxErrorMessageLength) message.resize(kMaxErrorMessageLength);
  return EDUVEZEEngineError(code, context, std::move(message));
}

// The constructor the other two ways of building the exception lead to. The base class is
// initialized before the members, so it reads the message while that is still whole, and only
// ErrorMessage moves from it. ErrorCode comes from the argument and not from context.Code. The
// base holds the text with the prefix, ErrorMessage the text without it.
EDUVEZEEngineError::EDUVEZEEngineError(TEngineErrorCode code, const TEngineErrorContext& context,
                                       std::string message)
    : platform::classlib::EDatabaseError(ExceptionText(code, message)),
      ErrorCode(code),
      OSErrorCode(context.OSErrorCode),
      SocketErrorCode(context.SocketErrorCode),
      RemoteName(context.RemoteName),
      UserName(context.UserName),
      DatabaseName(context.DatabaseName),
      TableName(context.TableName),
      FieldName(context.FieldName),
      IndexName(context.IndexName),
      ContextMessage(context.Message),
      ProcedureName(context.ProcedureName),
      EventName(context.EventName),
      Line(context.Line),
      Column(context.Column),
      ErrorMessage(std::move(message)) {}

TEngineErrorCode GetEngineErrorCode(std::exception_ptr error) {
  // A null pointer means that nothing was thrown, and rethrow_exception must not be called with
  // one.
  if (!error) return DUVEZE_NONE;
  try {
    // An exception_ptr does not show what it holds; throwing it again and catching it is the way
    // to learn its type. The exception goes no further than this function.
    std::rethrow_exception(error);
  } catch (const EDUVEZEEngineError& e) {
    return e.ErrorCode;
  } catch (...) {
    // Also catches thrown values that do not derive from std::exception.
    return DUVEZE_OSUNKNOWN;
  }
}

TEngineErrorCode GetEngineErrorCode(const std::exception& error) {
  // For an exception already at hand, without throwing again. The pointer form of dynamic_cast
  // gives null for any other type instead of throwing, and classes derived from EDUVEZEEngineError
  // are recognized too. There is no DUVEZE_NONE here, because a reference always names an
  // exception.
  const auto* engine_error = dynamic_cast<const EDUVEZEEngineError*>(&error);
  return engine_error ? engine_error->ErrorCode : DUVEZE_OSUNKNOWN;
}

}  // namespace engine
