// The rules of the SQL parser (sql_parser.h), shared by its three source
// files: statements (statement_parser.cpp), clauses and options
// (clause_parser.cpp) and items (item_parser.cpp). Internal to the SQL
// library.
//
// Every rule starts at the current token and leaves the first token it
// does not take current. What a rule makes is handed to the block (or to
// its node) before the next token is read, so an error never strands it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/sql/data_query.h"

namespace engine {

// Where a table reference stands; each place has its own words that end a
// table without a correlation name.
enum class TTablePlace : uint8_t { kSelectFrom, kJoin, kInsert, kUpdateTarget, kUpdateFrom, kDelete };

// The column definition rules of CREATE TABLE and ALTER TABLE.
enum class TColumnAction : uint8_t { kCreate, kAdd, kRedefine, kDrop };

class TSqlGrammar {
 public:
  TSqlGrammar(TExpressionParser& parser, TExpressionVerifier& verifier) : p(parser), v(verifier) {}

  // --- Statements (statement_parser.cpp) --------------------------------------------
  // `opened`: the caller consumed the statement's "(" at `start`.
  void Statement(TDataQuery& block, TDataQuery* parent, bool opened, size_t start);
  void StatementEnd(TDataQuery& block);
  void Select(TDataQuery& block, TDataQuery* parent);
  void SetOperations(TDataQuery& block);
  void Insert(TDataQuery& block);
  void InsertSelect(TDataQuery& block, bool opened, size_t start);
  void Update(TDataQuery& block);
  void Delete(TDataQuery& block);
  void CreateTable(TDataQuery& block);
  void CreateIndex(TDataQuery& block, bool index_word_read);
  void AlterTable(TDataQuery& block);
  void OptimizeTable(TDataQuery& block);
  void ExportImport(TDataQuery& block);
  void RepairTable(TDataQuery& block);
  void RenameTable(TDataQuery& block);
  void DropIndex(TDataQuery& block);
  void StartTransaction(TDataQuery& block);

  // --- Clauses and options (clause_parser.cpp) -------------------------------------------
  // name ["\" name]: the text, database and table joined by "\".
  std::string TableName();
  // A table with its correlation name and EXCLUSIVE, added to the block's
  // sources; or, with `again`, checked against that table (UPDATE ... FROM).
  TSourceTable& NamedTable(TDataQuery& block, TTablePlace place, TSourceTable* again);
  // {"("} NamedTable JOIN chain.
  void TableReference(TDataQuery& block, TTablePlace place, TSourceTable* again);
  void JoinChain(TDataQuery& block, uint32_t open_parentheses);
  void Into(TDataQuery& block, TDataQuery* parent);
  void Where(TDataQuery& block);
  void GroupBy(TDataQuery& block);
  void Having(TDataQuery& block);
  void OrderBy(TDataQuery& block);
  // TOP, LOCALE, ENCRYPTED WITH, NOJOINOPTIMIZE, JOINOPTIMIZECOSTS.
  void SelectOptions(TDataQuery& block);
  void Locale(TDataQuery& block);
  void EncryptedWith(TDataQuery& block);
  // COMMIT, and with `join_options` NOJOINOPTIMIZE and JOINOPTIMIZECOSTS.
  void ChangeOptions(TDataQuery& block, bool join_options);
  void TableOptions(TDataQuery& block, bool alter);
  void ExportImportOptions(TDataQuery& block);
  void Compression(TCreateIndex& index);
  // IF EXISTS / IF NOT EXISTS when the current token is IF.
  void IfExists(uint8_t& flag);
  void IfNotExists(uint8_t& flag);
  // An integer token within 0..max, else the error expecting `phrase`.
  int64_t Integer(int64_t max, std::string_view phrase = "Integer");
  // An additive expression of constants, evaluated now, as text (at most
  // 255 characters).
  std::string ConstantText();

  // --- Items (item_parser.cpp) ----------------------------------------------------------
  void SelectItem(TDataQuery& block);
  void TargetColumn(TDataQuery& block);
  void StarTarget(TDataQuery& block);
  void Value(TDataQuery& block, TParseFlags flags);
  void ColumnDefinition(TDataQuery& block, TColumnAction action);
  // [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY "(" columns ")" [COMPRESS].
  void PrimaryKey(TDataQuery& block, TColumnAction action);
  void IndexColumns(TCreateIndex& index, bool allow_empty);
  void OrderByItem(TDataQuery& block);
  void GroupByItem(TDataQuery& block);
  void AddSubQueryOrder(TDataQuery& block);
  // A name token as a column reference node; else "column name".
  TExpToken* ColumnNameNode();

  // --- Token helpers --------------------------------------------------------------------
  bool Is(std::string_view word) const { return p.TokenIsKeyword(word); }
  void Next() { p.NextToken(); }
  // Requires the keyword and reads past it.
  void Skip(std::string_view word) {
    p.ExpectKeyword(word);
    p.NextToken();
  }
  [[noreturn]] void Expected(std::string_view phrase) const { p.RaiseExpected(phrase, false); }

  TExpressionParser& p;
  TExpressionVerifier& v;
};

// Restores the parser's CurrentQuery when it goes out of scope.
class TCurrentQueryScope {
 public:
  TCurrentQueryScope(TExpressionParser& parser, TQueryBlock* block) : parser_(parser), saved_(parser.CurrentQuery) {
    parser.CurrentQuery = block;
  }
  ~TCurrentQueryScope() { parser_.CurrentQuery = saved_; }
  TCurrentQueryScope(const TCurrentQueryScope&) = delete;
  TCurrentQueryScope& operator=(const TCurrentQueryScope&) = delete;

 private:
  TExpressionParser& parser_;
  TQueryBlock* saved_;
};

// Levels counted against the parser's nesting limit while it lives.
class TNestingScope {
 public:
  explicit TNestingScope(TExpressionParser& parser) : parser_(parser) {}
  ~TNestingScope() { parser_.LeaveNesting(levels_); }
  void Enter(uint32_t levels) {
    parser_.EnterNesting(levels);
    levels_ += levels;
  }
  TNestingScope(const TNestingScope&) = delete;
  TNestingScope& operator=(const TNestingScope&) = delete;

 private:
  TExpressionParser& parser_;
  uint32_t levels_ = 0;
};

}  // namespace engine
