// What a query block needs of the statement that owns it. The statement
// object implements this; tests use a fake. The owner outlives its blocks.
#pragma once

#include <string>

#include "engine/expressions/expression_context.h"

namespace engine {

class TDataSession;
class TExpressionVerifier;

class TQueryOwner : public TExpressionOwner {
 public:
  // The statement's verifier: the parser reports name and kind errors
  // through it and sets its statement name.
  virtual TExpressionVerifier& Verifier() = 0;
  // The session of the statement's directory; null while none is open.
  virtual TDataSession* GetSession() const = 0;
  // Whether the caller asked for the plan text of the next execution.
  virtual bool PlanRequested() const = 0;
  // The database a table name without a path belongs to: the remote
  // database name when the session serves a remote client, the in-memory
  // name for an in-memory directory, else the directory's path.
  virtual std::string DefaultDatabaseName() const = 0;
};

}  // namespace engine
