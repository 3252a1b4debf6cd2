// The engine error: its context, its message and name tables, and the one
// exception type that carries it.
//
// Every engine failure is raised through `TDataEngine::RaiseError`, which
// fills the engine's error context and throws `EDUVEZEEngineError`. The
// exception's text is "DUVEZE Engine Error # <code> <message>", where the
// message is the code's text with the context's names put into its
// placeholders and cut at 254 characters.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/foundation/errors/error_codes.h"
#include "platform/classlib/db.h"

namespace engine {

// Longest name a context holds; longer names are cut.
inline constexpr size_t kMaxContextNameLength = 255;
// Longest message text; longer texts are cut.
inline constexpr size_t kMaxErrorMessageLength = 254;

// The names that describe where a failure happened, as a raiser passes them:
// empty for each name that does not apply, Line and Column 0 unless a parse
// position is reported. Written with designated initialisers:
//   RaiseError(DUVEZE_KEYVIOL, {.TableName = table, .IndexName = index});
struct TEngineErrorNames {
  std::string_view RemoteName{};
  std::string_view UserName{};
  std::string_view DatabaseName{};
  std::string_view TableName{};
  std::string_view FieldName{};
  std::string_view IndexName{};
  std::string_view Message{};
  std::string_view ProcedureName{};
  std::string_view EventName{};
  int32_t Line = 0;
  int32_t Column = 0;
};

// The context of the last raised error. Each name holds at most 255
// characters. OSErrorCode is an engine code (the mapped OS error), never the
// platform's own number.
struct TEngineErrorContext {
  TEngineErrorCode Code = 0;
  uint32_t OSErrorCode = 0;
  uint32_t SocketErrorCode = 0;
  std::string RemoteName;
  std::string UserName;
  std::string DatabaseName;
  std::string TableName;
  std::string FieldName;
  std::string IndexName;
  std::string Message;
  std::string ProcedureName;
  std::string EventName;
  int32_t Line = 0;
  int32_t Column = 0;

  // Code, both error numbers and the position 0, every name empty.
  void Clear();
  // Clear, then the code, the two error numbers and the names (each cut at
  // 255 characters).
  void Fill(TEngineErrorCode code, uint32_t os_error, uint32_t socket_error,
            const TEngineErrorNames& names);
};

// The message of `code` with the context's fields in its placeholders ("%s"
// a name, "%u" the line, the column or the OS error code), cut at 254
// characters. A code without a message gives "An unknown error occurred".
// Names are inserted as they are: a "%" inside a name is not a placeholder.
std::string FormatErrorMessage(TEngineErrorCode code, const TEngineErrorContext& context);

// The name of a code ("DUVEZE_..."); empty for a code without a name.
std::string_view ErrorCodeToName(TEngineErrorCode code);

// The engine exception. Its fields are copies of the error context at the
// moment of raising, so it stays meaningful after the context changes. It is
// a dataset error of the class library, so a handler of component misuse
// catches engine failures as well.
class EDUVEZEEngineError : public platform::classlib::EDatabaseError {
 public:
  // Builds the exception of `code` from `context` (the caller holds whatever
  // lock guards the context).
  EDUVEZEEngineError(TEngineErrorCode code, const TEngineErrorContext& context);

  // The exception of `code` built from the error context of the process's
  // engine object (`DataEngine`), or from an empty context when there is none.
  // Defined with the engine object (core/data_engine.cpp): link the core
  // library to use it.
  static EDUVEZEEngineError CreateFromCode(TEngineErrorCode code);
  // The exception of `code` from `context` whose message has `explanation`
  // after the code's own text (cut, as any message, at 254 characters).
  static EDUVEZEEngineError WithExplanation(TEngineErrorCode code, const TEngineErrorContext& context,
                                            std::string_view explanation);

  TEngineErrorCode ErrorCode;
  uint32_t OSErrorCode;
  uint32_t SocketErrorCode;
  std::string RemoteName;
  std::string UserName;
  std::string DatabaseName;
  std::string TableName;
  std::string FieldName;
  std::string IndexName;
  std::string ContextMessage;
  std::string ProcedureName;
  std::string EventName;
  int32_t Line;
  int32_t Column;
  // The message text of the code (at most 254 characters), without the
  // "DUVEZE Engine Error # <code> " prefix that what() carries.
  std::string ErrorMessage;

 private:
  EDUVEZEEngineError(TEngineErrorCode code, const TEngineErrorContext& context, std::string message);
};

// Throws `EDUVEZEEngineError::CreateFromCode(code)`.
[[noreturn]] void RaiseDUVEZEEngineError(TEngineErrorCode code);

// The code an exception stands for: the ErrorCode of an EDUVEZEEngineError,
// DUVEZE_OSUNKNOWN (11047) for any other exception. A null pointer gives
// DUVEZE_NONE.
TEngineErrorCode GetEngineErrorCode(std::exception_ptr error);
TEngineErrorCode GetEngineErrorCode(const std::exception& error);

}  // namespace engine
