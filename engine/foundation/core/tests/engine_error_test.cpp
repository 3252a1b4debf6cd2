/*
 * Follows an engine error from the raise to the caller: RaiseError stores the code and names in a
 * context, builds the message from them and throws an exception holding its own copies. Operating
 * system and socket codes are recorded before the raise and handed over to the next one, so the
 * order of recording, raising and reading matters in these tests. Later tests cover raising from
 * several threads, raising by code alone through the installed engine, and the mapping of
 * arbitrary exceptions to codes and of codes to names.
 */
#include "engine/foundation/errors/engine_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/foundation/core/data_engine.h"
#include "platform/last_error.h"

namespace engine {
namespace {

// Raises through the engine and hands back what was thrown.
EDUVEZEEngineError Raised(TDataEngine& e, TEngineErrorCode code, const TEngineErrorNames& names = {}) {
  // Only the engine's own exception type is caught, so anything else that escapes RaiseError fails
  // the calling test.
  try {
    e.RaiseError(code, names);
  } catch (const EDUVEZEEngineError& error) {
    return error;
  }
  // ADD_FAILURE records the failure and carries on; the fatal FAIL and ASSERT macros return
  // without a value and do not compile in a function that returns one.
  ADD_FAILURE() << "RaiseError returned";
  return EDUVEZEEngineError(0, {});
}

TEST(EngineError, MessagesTakeTheirFieldsInOrder) {
  TDataEngine e;
  struct Case {
    TEngineErrorCode code;
    TEngineErrorNames names;
    const char* message;
  };
  // Each text picks the fields it needs in its own order: the duplicate key message puts the index
  // before the table, although TableName is declared first. The filter and SQL texts show line and
  // column, whereas the import text has no place for them, so its 4 and 2 do not appear.
  const Case cases[] = {
      {DUVEZE_KEYVIOL,
       {.TableName = "customer", .IndexName = "ByName"},
       "Duplicate key found in the index 'ByName' of the table 'customer'"},
      {DUVEZE_INVALIDFILTER,
       {.TableName = "orders", .Message = "Expected expression", .Line = 1, .Column = 7},
       "Filter error for the table 'orders' - Expected expression at line 1, column 7"},
      {DUVEZE_INVALIDIDXDESC,
       {.TableName = "t", .FieldName = "3", .IndexName = "i"},
       "Invalid field number '3' specified in the index 'i' for the table 't'"},
      {DUVEZE_REMOTENOTAUTH,
       {.RemoteName = "srv", .UserName = "bob", .DatabaseName = "db"},
       "The user 'bob' is not authorized to perform this operation with the database 'db' on the database "
       "server at 'srv'"},
      {11303,
       {.RemoteName = "srv", .UserName = "ann", .ProcedureName = "Proc"},
       "The procedure user 'ann' does not exist for the database 'Proc' on the database server at 'srv'"},
      {11306, {.RemoteName = "srv", .EventName = "Nightly"},
       "The event 'Nightly' does not exist on the database server at 'srv'"},
      {DUVEZE_SQLPARSE,
       {.Message = "Expected FROM", .Line = 3, .Column = 12},
       "SQL parsing error - Expected FROM at line 3, column 12"},
      {DUVEZE_IMPORTERROR,
       {.TableName = "t", .Message = "bad date", .Line = 4, .Column = 2},
       "An error occurred during the import into the table 't' - bad date"},
      // Surplus fields are ignored; texts without a placeholder stay as they are.
      {DUVEZE_REMOTEINVUSER, {.RemoteName = "srv"}, "The user name is either invalid or blank"},
      {DUVEZE_OSENOMEM, {.TableName = "t"},
       "There is insufficient operating system memory available for the current operation"},
      {DUVEZE_COMPRESS, {}, "Error compressing data"},
      {DUVEZE_UNCOMPRESS, {}, "Error uncompressing data"},
      // Codes without a row, and 11284, have the unknown text.
      {DUVEZE_REMOTECALLBACK, {.RemoteName = "srv"}, "An unknown error occurred"},
      {DUVEZE_NONE, {}, "An unknown error occurred"},
      {1234, {.TableName = "t"}, "An unknown error occurred"},
      // A "%" inside a name is text, not a placeholder.
      {DUVEZE_TABLEEXISTS, {.TableName = "100%s%u"}, "The table '100%s%u' already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const EDUVEZEEngineError error = Raised(e, c.code, c.names);
    EXPECT_EQ(error.ErrorCode, c.code);
    EXPECT_EQ(error.ErrorMessage, c.message);
    // what() puts a fixed prefix and the decimal code before the message, while ErrorMessage holds
    // the message alone.
    EXPECT_EQ(std::string(error.what()), "DUVEZE Engine Error # " + std::to_string(c.code) + " " + c.message);
    // GetErrorMessage receives no names: it fills the text from the context that the raise above
    // left in the engine, so it has to follow that raise.
    EXPECT_EQ(e.GetErrorMessage(c.code), c.message);
  }
}

TEST(EngineError, ExceptionCopiesTheContext) {
  TDataEngine e;
  const EDUVEZEEngineError error = Raised(e, DUVEZE_OSENOENT, {.TableName = "C:\\Data\\t.dat"});
  EXPECT_EQ(std::string(error.what()),
            "DUVEZE Engine Error # 11010 Table or backup file 'C:\\Data\\t.dat' does not exist");
  EXPECT_EQ(error.TableName, "C:\\Data\\t.dat");
  // Fields the raise did not name must be empty, not left over or undefined.
  for (const std::string* other : {&error.RemoteName, &error.UserName, &error.DatabaseName, &error.FieldName,
                                   &error.IndexName, &error.ContextMessage, &error.ProcedureName, &error.EventName}) {
    EXPECT_EQ(*other, "");
  }
  EXPECT_EQ(error.Line, 0);
  EXPECT_EQ(error.Column, 0);
  // Zero even though 11010 is itself an operating system error code: the field reports a code
  // recorded beforehand, not the one being raised.
  EXPECT_EQ(error.OSErrorCode, 0u);
  EXPECT_EQ(error.SocketErrorCode, 0u);

  // Every field lands where it belongs, and the context keeps the last error.
  const EDUVEZEEngineError full = Raised(e, DUVEZE_SQLEXEC,
                                         {"r", "u", "d", "t", "f", "i", "m", "p", "v", -1, 9});
  // Each field was given a different letter, so two fields swapped on the way from the names
  // through the context to the exception would show. Message is the one that changes its name, to
  // ContextMessage.
  EXPECT_EQ(full.RemoteName, "r");
  EXPECT_EQ(full.UserName, "u");
  EXPECT_EQ(full.DatabaseName, "d");
  EXPECT_EQ(full.TableName, "t");
  EXPECT_EQ(full.FieldName, "f");
  EXPECT_EQ(full.IndexName, "i");
  EXPECT_EQ(full.ContextMessage, "m");
  EXPECT_EQ(full.ProcedureName, "p");
  EXPECT_EQ(full.EventName, "v");
  // A negative line passes through unchanged.
  EXPECT_EQ(full.Line, -1);
  EXPECT_EQ(full.Column, 9);
  const TEngineErrorContext context = e.ErrorContext();
  EXPECT_EQ(context.Code, DUVEZE_SQLEXEC);
  EXPECT_EQ(context.EventName, "v");
  // Raising again clears what the new error does not name.
  Raised(e, DUVEZE_BOF, {.TableName = "x"});
  EXPECT_EQ(e.ErrorContext().Message, "");
  EXPECT_EQ(e.ErrorContext().Column, 0);
}

TEST(EngineError, NamesAreCutAt255AndMessagesAt254) {
  TDataEngine e;
  const std::string long_name(300, 'n');
  const EDUVEZEEngineError error = Raised(e, DUVEZE_TABLEEXISTS, {.TableName = long_name});
  EXPECT_EQ(error.TableName, std::string(255, 'n'));
  // Two cuts apply in turn. The name goes from 300 to 255 characters, the 11-character prefix
  // makes 266, and the message is then cut to 254, which leaves 243 letters and nothing of the
  // closing words.
  ASSERT_EQ(error.ErrorMessage.size(), 254u);
  EXPECT_EQ(error.ErrorMessage, ("The table '" + std::string(255, 'n')).substr(0, 254));

  // Exactly 254 stays whole; 255 loses its last character.
  const std::string prefix = "The table '";
  const std::string suffix = "' already exists";
  // 254 - 11 - 16 = 227 letters, the longest name whose message stays whole. With 228 the message
  // would have 255 characters and loses the final "s".
  const size_t fits = 254 - prefix.size() - suffix.size();
  EXPECT_EQ(Raised(e, DUVEZE_TABLEEXISTS, {.TableName = std::string(fits, 'a')}).ErrorMessage,
            prefix + std::string(fits, 'a') + suffix);
  EXPECT_EQ(Raised(e, DUVEZE_TABLEEXISTS, {.TableName = std::string(fits + 1, 'a')}).ErrorMessage,
            prefix + std::string(fits + 1, 'a') + suffix.substr(0, suffix.size() - 1));
}

TEST(EngineError, OSErrorIsMappedTakenOnceAndShownIn11047) {
  TDataEngine e;
  platform::SetLastError(EAGAIN);  // the platform's sharing violation
  // SetOSError reads the platform's last error, stores the engine code it maps to and returns that
  // same code, here 11013.
  EXPECT_EQ(e.SetOSError(), DUVEZE_OSEACCES);
  EXPECT_EQ(e.LastOSErrorCode(), 11013u);
  EDUVEZEEngineError first = Raised(e, DUVEZE_OSEACCES, {.TableName = "t.dat"});
  EXPECT_EQ(first.OSErrorCode, 11013u);
  EXPECT_EQ(first.ErrorMessage, "Access denied to table or backup file 't.dat'");
  // The raise moved the code into the exception and cleared it, so the second raise below reports
  // 0 and an old failure is not attached to a later error.
  EXPECT_EQ(e.LastOSErrorCode(), 0u);
  EXPECT_EQ(Raised(e, DUVEZE_OSEACCES, {.TableName = "t.dat"}).OSErrorCode, 0u);

  // The "%u" of 11047 shows the mapped engine code, not errno.
  platform::SetLastError(EIO);
  // The returned code is not needed here; the call matters because it stores the 11047 that the
  // next message prints.
  e.SetOSError();
  EXPECT_EQ(Raised(e, DUVEZE_OSUNKNOWN, {.TableName = "t.dat"}).ErrorMessage,
            "An unknown operating system error 11047 occurred with the table or backup file 't.dat'");

  // A socket code is stored as given, without mapping, and is taken by the next raise in the same
  // way.
  e.SetLastSocketErrorCode(10054);
  EDUVEZEEngineError socket = Raised(e, DUVEZE_REMOTECOMMLOST, {.RemoteName = "srv"});
  EXPECT_EQ(socket.SocketErrorCode, 10054u);
  EXPECT_EQ(e.LastSocketErrorCode(), 0u);
}

TEST(EngineError, OneThreadsRaiseNeverTakesAnotherThreadsOSError) {
  TDataEngine e;
  e.SetLastOSErrorCode(DUVEZE_OSENOENT);
  // Raises through the same engine while the main thread's code is still waiting. It must see 0,
  // and it must not clear that code either.
  std::thread other([&] { EXPECT_EQ(Raised(e, DUVEZE_BOF, {.TableName = "x"}).OSErrorCode, 0u); });
  // Joining before the next raise fixes the order, so finding 11010 afterwards proves that the
  // other thread's raise left it alone.
  other.join();
  EXPECT_EQ(Raised(e, DUVEZE_OSENOENT, {.TableName = "x"}).OSErrorCode, 11010u);

  // A code left for one engine is not taken by the next one.
  auto old_engine = std::make_unique<TDataEngine>();
  old_engine->SetLastOSErrorCode(DUVEZE_OSEMFILE);
  // Destroys the engine with its code still untaken. Were the code kept for the thread alone, the
  // fresh engine below would pick it up.
  old_engine.reset();
  TDataEngine fresh;
  EXPECT_EQ(fresh.LastOSErrorCode(), 0u);
}

TEST(EngineError, RaisersOnManyThreadsGetTheirOwnContext) {
  TDataEngine e;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; e is
    // shared by reference and outlives them thanks to the joins below.
    threads.emplace_back([&e, t] {
      const std::string table = "table" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        // Eight threads make 1,600 raises on one engine. The table name identifies the thread and
        // the line the round, so an exception built from another raiser's context would fail one
        // of the two checks.
        EDUVEZEEngineError error = Raised(e, DUVEZE_RECNOTFOUND, {.TableName = table, .Line = i});
        EXPECT_EQ(error.TableName, table);
        EXPECT_EQ(error.Line, i);
      }
    });
  }
  // Must run before the vector is destroyed: destroying a std::thread that is still joinable ends
  // the process.
  for (auto& thread : threads) thread.join();
}

TEST(EngineError, RaiseFromCodeUsesTheInstalledEngine) {
  // Works with no engine installed: the text is still found and the table name is simply empty. An
  // engine left installed by an earlier test could put its own context here.
  EXPECT_EQ(EDUVEZEEngineError::CreateFromCode(DUVEZE_BOF).ErrorMessage,
            "Beginning of table '' unexpectedly encountered");
  TDataEngine e;
  SetDataEngine(&e);
  // This raise only leaves the table name "t" in the engine's context; the exception itself is of
  // no interest.
  try {
    e.RaiseError(DUVEZE_EOF, {.TableName = "t"});
  } catch (const EDUVEZEEngineError&) {
  }
  try {
    // Gets nothing but a code, so the 't' in the message can only come from the installed engine's
    // context of the raise before.
    RaiseDUVEZEEngineError(DUVEZE_EOF);
    FAIL();
  } catch (const EDUVEZEEngineError& error) {
    EXPECT_EQ(error.ErrorMessage, "End of table 't' unexpectedly encountered");
  }
  // Uninstalls the engine while the local object still exists, so later tests start without one.
  SetDataEngine(nullptr);
}

TEST(EngineError, CodeOfAnyException) {
  TDataEngine e;
  std::exception_ptr engine_error;
  try {
    e.RaiseError(DUVEZE_KEYVIOL);
  } catch (...) {
    engine_error = std::current_exception();
  }
  EXPECT_EQ(GetEngineErrorCode(engine_error), DUVEZE_KEYVIOL);
  // Even an allocation failure gives the unknown code, although DUVEZE_OSENOMEM exists: codes are
  // read from engine errors and not guessed from other exception types.
  EXPECT_EQ(GetEngineErrorCode(std::make_exception_ptr(std::bad_alloc())), DUVEZE_OSUNKNOWN);
  EXPECT_EQ(GetEngineErrorCode(std::make_exception_ptr(std::invalid_argument("x"))), DUVEZE_OSUNKNOWN);
  EXPECT_EQ(GetEngineErrorCode(std::make_exception_ptr(42)), DUVEZE_OSUNKNOWN);
  // A null exception_ptr means that no exception was caught, which is different from an unknown
  // one.
  EXPECT_EQ(GetEngineErrorCode(std::exception_ptr()), DUVEZE_NONE);
  // Passing the exception object itself follows the same rule: an engine error keeps its code and
  // another exception gives 11047.
  EXPECT_EQ(GetEngineErrorCode(std::runtime_error("x")), DUVEZE_OSUNKNOWN);
  EXPECT_EQ(GetEngineErrorCode(EDUVEZEEngineError(DUVEZE_TABLEFULL, {})), DUVEZE_TABLEFULL);
}

TEST(EngineError, CodeNames) {
  // Having a name and having a message are separate matters: 11284 is named here but has the
  // unknown text above. Codes in the gaps, such as 11300 and 11307 between named neighbours, give
  // an empty name.
  const std::pair<TEngineErrorCode, const char*> cases[] = {
      {0, "DUVEZE_NONE"},
      {8705, "DUVEZE_BOF"},
      {8961, "DUVEZE_HEADERCORRUPT"},
      {9729, "DUVEZE_KEYVIOL"},
      {11013, "DUVEZE_OSEACCES"},
      {11047, "DUVEZE_OSUNKNOWN"},
      {11284, "DUVEZE_REMOTECALLBACK"},
      {11298, "DUVEZE_REMOTEDUPDBUSER"},
      {11300, ""},
      {11307, ""},
      {11308, "DUVEZE_REMOTEINVREQUEST"},
      {12036, "DUVEZE_BADSIGNATURE"},
      {15878, "DUVEZE_CANNOTLOADLDDRV"},
      {1, ""},
      {65535, ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(ErrorCodeToName(code), name) << code;

  std::set<std::string_view> names;
  // The counter is wider than a code on purpose: a 16-bit one would go from 65535 back to 0 and
  // the loop would not end.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    std::string_view name = ErrorCodeToName(static_cast<TEngineErrorCode>(code));
    if (name.empty()) continue;
    EXPECT_EQ(name.substr(0, 7), "DUVEZE_");
    // The set holds views, not copies, so the names must outlive the call that returned them.
    names.insert(name);
  }
  // Duplicates collapse in the set, so 103 counts distinct names; two codes sharing one by mistake
  // would lower it, and a new code has to raise it.
  EXPECT_EQ(names.size(), 103u);
}

}  // namespace
}  // namespace engine
