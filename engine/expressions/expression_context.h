// What the expression engine needs of the layers above it. Cursors and SQL
// implement these small interfaces; the expression engine never names their
// classes. Nodes and parsers hold non-owning pointers to them: each object
// must outlive the trees and the parser that refer to it.
#pragma once

#include <cstdint>
#include <string_view>

namespace engine {

class TColumnSource;
class TExpressionParser;
class TExpToken;

// The object that creates a parser: an SQL statement or a filter's cursor.
class TExpressionOwner {
 public:
  virtual ~TExpressionOwner() = default;
  // Called for each parameter marker "?" in the order the markers appear in
  // the text. A statement appends the node to its parameter list; the node
  // stays owned by its tree. When a parse fails, the nodes registered during
  // it are freed with the failed tree, so the owner drops its parameter list
  // with the failed statement. A filter's cursor ignores the call (filters
  // never allow "?").
  virtual void AddParameter(TExpToken* node) = 0;
};

// What a node records as its `Query`: an SQL query block (the parser's
// `CurrentQuery` when the node was made, or the block of a sub-query), or a
// filter's cursor. Only SQL blocks make sub-queries.
class TQueryBlock {
 public:
  virtual ~TQueryBlock() = default;
  // Makes a new query block for `owner`, adds it to this block's sub-queries
  // (which own it from then on) and marks it as a sub-query. Null when this
  // object takes no sub-queries; the parser then refuses the sub-query.
  virtual TQueryBlock* AddSubQuery(TExpressionOwner* owner) { return nullptr; }
  // Parses the statement that starts at the parser's current token into this
  // block, `parent` being the enclosing block. The parser's `CurrentQuery` is
  // this block meanwhile. Leaves the first token after the statement current
  // (for a sub-query its closing ")"), keeps the statement's text and raises
  // the parser's syntax errors.
  virtual void ParseStatement(TExpressionParser& parser, TQueryBlock* parent) {}
  // The statement text that ParseStatement kept.
  virtual std::string_view StatementText() const { return {}; }
  // Makes a source table named `table_name` for LASTAUTOINC or
  // IDENT_CURRENT, adds it to this block's tables (which own it from then
  // on) and returns it. Null when this object takes no tables (a filter's
  // cursor).
  virtual TColumnSource* AddSourceTable(std::string_view table_name) { return nullptr; }
  // Runs this sub-query for the current outer row (`node` is the IN
  // predicate being evaluated) and returns the number of records of its
  // result cursor. Raises what the query raises.
  virtual int64_t EvaluateSubQuery(TExpToken& node) { return 0; }
};

// The source of a resolved column: an SQL source table, or the table made
// for LASTAUTOINC and IDENT_CURRENT.
class TColumnSource {
 public:
  virtual ~TColumnSource() = default;
  virtual std::string_view TableName() const = 0;
  // The cursor calls of TEXTSEARCH, TEXTOCCURS, LASTAUTOINC and
  // IDENT_CURRENT, made on the source's cursor: does the column
  // (`field_number`, 1-based, and `column_name`) whose current text is
  // `column_text` hold all of `words`; how often do they occur; the last
  // autoincrement value the table handed out.
  virtual bool TextSearch(uint16_t field_number, std::string_view column_name, std::string_view column_text,
                          std::string_view words) {
    return false;
  }
  virtual int32_t TextOccurs(uint16_t field_number, std::string_view column_name, std::string_view column_text,
                             std::string_view words) {
    return 0;
  }
  virtual int32_t GetLastAutoIncValue() { return 0; }
};

}  // namespace engine
