// The statement grammar: the dispatcher, one rule per statement kind, set
// operations and the statement end.
#include <memory>
#include <string>

#include "engine/expressions/expression_limits.h"
#include "engine/expressions/keyword_compare.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/short_text.h"
#include "engine/sql/parse/sql_grammar.h"
#include "engine/sql/parse/sql_parser.h"

namespace engine {

namespace {

// Recognises a statement by its first one or two words and hands the block to the rule for its
// kind. The dispatcher looks the words up in a table, sets the kind and the statement name used in
// messages, runs the rule and then stores the statement's text. Set operation members and the
// SELECT of an INSERT come back through the same dispatcher: each is built, given to its parent
// block, made the parser's current query and only then parsed. The rules check the statement end
// themselves, SELECT only when it has no parent.
constexpr std::string_view kStatementWords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, "
    "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

// One row stands for one accepted opening of a statement. Several rows may lead to the same kind,
// as the three forms of CREATE INDEX do.
struct SecondWord {
  std::string_view First;
  std::string_view Second;  // empty: the first word alone
  TStatementKind Kind;
  std::string_view Error;   // phrase when no second word of the first word fits
};

// The lookup first takes the earliest row with a matching first word and uses its Second and
// Error. Rows that share a first word must therefore agree on whether a second word follows and on
// the error phrase.
constexpr SecondWord kKinds[] = {
    {"SELECT", "", kStatementSelect, ""},
    {"INSERT", "", kStatementInsert, ""},
    {"UPDATE", "", kStatementUpdate, ""},
    {"DELETE", "", kStatementDelete, ""},
    {"CREATE", "TABLE", kStatementCreateTable, "TABLE, INDEX, UNIQUE, or NOCASE"},
    {"CREATE", "INDEX", kStatementCreateIndex, "TABLE, INDEX, UNIQUE, or NOCASE"},
    {"CREATE", "UNIQUE", kStatementCreateIndex, "TABLE, INDEX, UNIQUE, or NOCASE"},
    {"CREATE", "NOCASE", kStatementCreateIndex, "TABLE, INDEX, UNIQUE, or NOCASE"},
    {"ALTER", "TABLE", kStatementAlterTable, "TABLE"},
    {"EMPTY", "TABLE", kStatementEmptyTable, "TABLE"},
    {"OPTIMIZE", "TABLE", kStatementOptimizeTable, "TABLE"},
    {"EXPORT", "TABLE", kStatementExportTable, "TABLE"},
    {"IMPORT", "TABLE", kStatementImportTable, "TABLE"},
    {"VERIFY", "TABLE", kStatementVerifyTable, "TABLE"},
    {"REPAIR", "TABLE", kStatementRepairTable, "TABLE"},
    {"UPGRADE", "TABLE", kStatementUpgradeTable, "TABLE"},
    {"DROP", "TABLE", kStatementDropTable, "TABLE or INDEX"},
    {"DROP", "INDEX", kStatementDropIndex, "TABLE or INDEX"},
    {"RENAME", "TABLE", kStatementRenameTable, "TABLE"},
    {"START", "TRANSACTION", kStatementStartTransaction, "TRANSACTION"},
    {"ROLLBACK", "", kStatementRollback, ""},
    {"COMMIT", "", kStatementCommit, ""},
};

std::string UpperAscii(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}

// The statement names of the parser and verifier, put back when a nested
// block has been parsed.
struct SavedNames {
  TExpressionParser& parser;
  TExpressionVerifier& verifier;
  // Both copies are initialised from the references above, which must stay declared first. Restore
  // is called by hand, not by a destructor, so when an error passes, the failing block's name
  // remains set.
  std::string parser_name = parser.StatementName;
  std::string verifier_name = verifier.StatementName;
  void Restore() {
    parser.StatementName = parser_name;
    verifier.StatementName = verifier_name;
  }
};

}  // namespace

void ParseStatement(TExpressionParser& parser, TDataQuery& block, TDataQuery* parent) {
  TSqlGrammar grammar(parser, block.Owner->Verifier());
  grammar.Statement(block, parent, false, parser.TokenOffset());
}

void ParseStatementEnd(TExpressionParser& parser, TDataQuery& block) {
  TSqlGrammar grammar(parser, block.Owner->Verifier());
  grammar.StatementEnd(block);
}

void TSqlGrammar::StatementEnd(TDataQuery& block) {
  // ";" ends the statement where it stands: the scan does not go on, so
  // the text behind it is left to the caller unread.
  if (p.TokenIs(';') || p.TokenIs(kTokenEnd)) return;
  Expected("end of statement");
}

void TSqlGrammar::Statement(TDataQuery& block, TDataQuery* parent, bool opened, size_t start) {
  // A block already executed is left as it is, and no token is read.
  if (block.ExecutedMark != 0) return;
  block.ParentBlock = parent;
  SavedNames names{p, v};
  TNestingScope nesting(p);
  // With opened set, the caller has already read the parenthesis, so it is counted but not read
  // again. The levels are given back when nesting goes out of scope, also on an error.
  // Parenthesised tells Select to read the closing one.
  if (opened || p.TokenIs('(')) {
    nesting.Enter(kSubQueryNestingCost);
    if (!opened) Next();
    block.Parenthesised = 1;
    if (!Is("SELECT")) Expected("SELECT");
  }
  // The text runs from the "(" of a parenthesised SELECT, so that it stays
  // balanced, else from the first keyword.
  block.TextStart = start;
  // Set after the parenthesis, so the statement name begins with the keyword while the block's
  // text begins at start.
  p.SetMark();

  const SecondWord* kind = nullptr;
  for (const SecondWord& k : kKinds) {
    if (Is(k.First)) {
      kind = &k;
      break;
    }
  }
  if (kind == nullptr) Expected(kStatementWords);
  bool index_word_read = false;
  if (!kind->Second.empty()) {
    Next();
    const SecondWord* second = nullptr;
    // CREATE NOCASE first stops at the CREATE TABLE row; this loop then looks for the second word
    // among the rows of CREATE and moves on to the right one.
    for (const SecondWord& k : kKinds) {
      if (k.First == kind->First && Is(k.Second)) {
        second = &k;
        break;
      }
    }
    if (second == nullptr) Expected(kind->Error);
    kind = second;
    if (kind->Kind == kStatementCreateIndex) {
      // Recorded now, because the Next below reads past the word and CreateIndex sees only what
      // follows. index_word_read tells that rule not to ask for INDEX again.
      if (kind->Second == "UNIQUE") block.UniqueIndex = 1;
      if (kind->Second == "NOCASE") block.CaseInsensitiveIndex = 1;
      index_word_read = kind->Second == "INDEX";
    }
  }
  block.StatementKind = kind->Kind;
  Next();
  // The current token is already behind the keywords, so the marked text covers just them. For
  // create unique index the name is CREATE UNIQUE SQL statement, as INDEX is still unread.
  const std::string name = ShortText(UpperAscii(p.MarkedText()) + " SQL statement");
  p.StatementName = name;
  v.StatementName = name;

  switch (block.StatementKind) {
    case kStatementSelect: Select(block, parent); break;
    case kStatementInsert: Insert(block); break;
    case kStatementUpdate: Update(block); break;
    case kStatementDelete: Delete(block); break;
    case kStatementCreateTable: CreateTable(block); break;
    case kStatementCreateIndex: CreateIndex(block, index_word_read); break;
    case kStatementAlterTable: AlterTable(block); break;
    case kStatementOptimizeTable: OptimizeTable(block); break;
    case kStatementExportTable:
    case kStatementImportTable: ExportImport(block); break;
    case kStatementRepairTable: RepairTable(block); break;
    case kStatementRenameTable: RenameTable(block); break;
    case kStatementDropIndex: DropIndex(block); break;
    case kStatementStartTransaction: StartTransaction(block); break;
    case kStatementRollback:
      if (Is("WORK")) Next();
      StatementEnd(block);
      break;
    case kStatementCommit:
      if (Is("WORK")) Next();
      if (Is("FLUSH")) {
        block.Flush = 1;
        Next();
      }
      StatementEnd(block);
      break;
    // These kinds need just a table name. A kind added to the table without a case of its own
    // would end up here too.
    default:  // EMPTY, VERIFY, UPGRADE, DROP TABLE
      IfExists(block.IfExists);
      block.TargetTableName = ShortText(TableName());
      StatementEnd(block);
  }
  // Taken after the rule has run, when the current token shows where the statement's text ends.
  block.Text = p.RawTextFrom(block.TextStart);
  // The enclosing statement goes on after a nested block and needs its own name in messages. A top
  // block leaves its name set.
  if (parent != nullptr) names.Restore();
}

// --- SELECT ---------------------------------------------------------------------------------

void TSqlGrammar::Select(TDataQuery& block, TDataQuery* parent) {
  // SELECT @@IDENTITY arrives as two separate @ tokens. This form has no FROM and returns early,
  // so it reads its closing parenthesis and checks the end by itself.
  if (p.TokenIs('@')) {
    Next();
    p.SkipToken('@');
    Skip("IDENTITY");
    block.IdentityQuery = 1;
    if (block.Parenthesised) p.SkipToken(')');
    if (parent == nullptr) StatementEnd(block);
    return;
  }
  // SetOperations marks a member before parsing it. A member leaves ORDER BY and further set
  // operators to the first block, so in a UNION b UNION c both b and c become direct members of a.
  const bool member = block.SetOperation != kSetNone;
  if (Is("ALL")) Next();
  if (Is("DISTINCT")) {
    block.Distinct = 1;
    Next();
  }
  SelectItem(block);
  while (p.AcceptToken(',')) SelectItem(block);
  // Set for SELECT * alone: t.* has a different item text, and *, a has two items.
  if (block.ResultFields.size() == 1 && block.ResultFields[0]->ItemText == "*") block.SingleStar = 1;
  if (Is("INTO")) Into(block, parent);
  Skip("FROM");
  TableReference(block, TTablePlace::kSelectFrom, nullptr);
  while (p.AcceptToken(',')) {
    block.JoinsPresent = 1;
    TableReference(block, TTablePlace::kSelectFrom, nullptr);
  }
  Where(block);
  GroupBy(block);
  Having(block);
  if (!member) OrderBy(block);
  // Runs after OrderBy, which may have found a written order, and before SetOperations, which has
  // to tell the two apart.
  if (block.BlockRole == kBlockRoleSubQuery && block.OrderByPresent == 0) AddSubQueryOrder(block);
  SelectOptions(block);
  // The parenthesis closes this SELECT alone, so it is read before a set operator is looked for,
  // as in (SELECT a FROM t) UNION SELECT b FROM u.
  if (block.Parenthesised) p.SkipToken(')');
  if (!member) SetOperations(block);
  if (parent == nullptr) StatementEnd(block);
}

void TSqlGrammar::SetOperations(TDataQuery& block) {
  bool any = false;
  for (;;) {
    uint8_t operation;
    if (Is("UNION")) {
      operation = kSetUnion;
    } else if (Is("INTERSECT")) {
      operation = kSetIntersect;
    } else if (Is("EXCEPT")) {
      operation = kSetExcept;
    } else {
      break;
    }
    // A written ORDER BY in front of a set operator is refused; the order belongs after the last
    // member, where it is read below.
    if (block.OrderByPresent != 0 && block.OrderByForSubQuery == 0) p.RaiseInvalidExpression(false);
    Next();
    if (Is("ALL")) {
      // Relies on each ALL constant being one above its plain form, so renumbering the kSet values
      // would break this step.
      ++operation;
      Next();
    } else if (Is("DISTINCT")) {
      Next();
    }
    // A member is a SELECT: nothing else can take part in a set operation.
    if (!p.TokenIs('(')) p.ExpectKeyword("SELECT");
    auto made = std::make_unique<TDataQuery>(block.Owner);
    TDataQuery& member = *made;
    // Must be set before Statement runs, because Select reads it to know that it is parsing a
    // member.
    member.SetOperation = operation;
    member.LiveRequest = 1;
    // The block owns the member before its text is read, so an error cannot leak it. The reference
    // stays usable, as only the pointer moves.
    block.AddSetMember(std::move(made));
    TCurrentQueryScope scope(p, &member);
    Statement(member, &block, false, p.TokenOffset());
    any = true;
  }
  // Without a set operator Select has already read both clauses. They are read here only when at
  // least one member was added.
  if (any) {
    OrderBy(block);
    SelectOptions(block);
  }
}

// --- INSERT, UPDATE, DELETE ---------------------------------------------------------------------

void TSqlGrammar::Insert(TDataQuery& block) {
  block.LiveRequest = 1;
  Skip("INTO");
  NamedTable(block, TTablePlace::kInsert, nullptr);
  bool columns = false;
  if (p.TokenIs('(')) {
    // The parenthesis may open a column list or a SELECT, and only the next token tells. Its
    // offset is saved first, because InsertSelect needs it as the start of the text. A SELECT here
    // means that no columns were named, hence the star.
    const size_t open = p.TokenOffset();
    Next();
    if (Is("SELECT")) {
      StarTarget(block);
      InsertSelect(block, true, open);
      ChangeOptions(block, false);
      StatementEnd(block);
      return;
    }
    TargetColumn(block);
    while (p.AcceptToken(',')) TargetColumn(block);
    p.SkipToken(')');
    columns = true;
  }
  if (Is("VALUES")) {
    if (!columns) StarTarget(block);
    Next();
    p.SkipToken('(');
    Value(block, kParsePredicates | kParseParameters);
    while (p.AcceptToken(',')) Value(block, kParsePredicates | kParseParameters);
    p.SkipToken(')');
  } else if (Is("SELECT") || p.TokenIs('(')) {
    // In INSERT INTO t (a) (SELECT b FROM u) the second parenthesis is still unread, so opened is
    // false and Statement reads it.
    if (!columns) StarTarget(block);
    InsertSelect(block, false, p.TokenOffset());
  } else {
    Expected("VALUES or SELECT");
  }
  ChangeOptions(block, false);
  StatementEnd(block);
}

void TSqlGrammar::InsertSelect(TDataQuery& block, bool opened, size_t start) {
  auto made = std::make_unique<TDataQuery>(block.Owner);
  TDataQuery& select = *made;
  select.BlockRole = kBlockRoleInsertSelect;
  block.AddSubQuery(std::move(made));
  TCurrentQueryScope scope(p, &select);
  Statement(select, &block, opened, start);
}

void TSqlGrammar::Update(TDataQuery& block) {
  block.LiveRequest = 1;
  TSourceTable& target = NamedTable(block, TTablePlace::kUpdateTarget, nullptr);
  Skip("SET");
  for (;;) {
    // Each turn adds one target and one value, so entry i of UpdateFields belongs to entry i of
    // UpdateValues: in SET a = 1, b = 2 the pair at index 1 is b and 2.
    TargetColumn(block);
    p.SkipToken('=');
    Value(block, kParsePredicates | kParseParameters | kParseQualified);
    if (!p.AcceptToken(',')) break;
  }
  if (Is("FROM")) {
    Next();
    // Only the first reference after FROM is checked against the update target; those after a
    // comma pass null and are added as further sources.
    TableReference(block, TTablePlace::kUpdateFrom, &target);
    while (p.AcceptToken(',')) {
      block.JoinsPresent = 1;
      TableReference(block, TTablePlace::kUpdateFrom, nullptr);
    }
  }
  Where(block);
  ChangeOptions(block, true);
  StatementEnd(block);
}

void TSqlGrammar::Delete(TDataQuery& block) {
  block.LiveRequest = 1;
  Skip("FROM");
  TableReference(block, TTablePlace::kDelete, nullptr);
  while (p.AcceptToken(',')) {
    block.JoinsPresent = 1;
    TableReference(block, TTablePlace::kDelete, nullptr);
  }
  Where(block);
  ChangeOptions(block, true);
  StatementEnd(block);
}

// --- Table definitions ------------------------------------------------------------------------------

namespace {

constexpr std::string_view kColumnListEnd[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE",    "TEXT", "DESCRIPTION",
                                               "BLOB",       "LOCALE",  "ENCRYPTED", "USER"};

}  // namespace

void TSqlGrammar::CreateTable(TDataQuery& block) {
  IfNotExists(block.IfNotExists);
  block.TargetTableName = ShortText(TableName());
  p.SkipToken('(');
  auto at_list_end = [&] {
    if (p.TokenIs(')')) return true;
    // Tested where a definition would start, so the word PRIMARY after a comma ends the list and
    // goes to the key rule. A column with one of these names cannot be defined here.
    for (std::string_view word : kColumnListEnd) {
      if (Is(word)) return true;
    }
    return false;
  };
  while (!at_list_end()) {
    ColumnDefinition(block, TColumnAction::kCreate);
    if (!p.AcceptToken(',')) break;
  }
  if (Is("CONSTRAINT") || Is("UNIQUE") || Is("NOCASE") || Is("PRIMARY")) {
    PrimaryKey(block, TColumnAction::kCreate);
    // The comma between the key and the table options is optional, so the result is ignored.
    p.AcceptToken(',');
  }
  TableOptions(block, false);
  p.SkipToken(')');
  StatementEnd(block);
}

void TSqlGrammar::CreateIndex(TDataQuery& block, bool index_word_read) {
  // After CREATE UNIQUE or CREATE NOCASE the word INDEX is still to come. The loop takes further
  // words in any order: in CREATE NOCASE UNIQUE INDEX, Statement has set the first mark and this
  // loop sets the second.
  if (!index_word_read) {
    for (;;) {
      if (Is("UNIQUE")) {
        block.UniqueIndex = 1;
      } else if (Is("NOCASE")) {
        block.CaseInsensitiveIndex = 1;
      } else {
        break;
      }
      Next();
    }
    Skip("INDEX");
  }
  IfNotExists(block.IfNotExists);
  if (!p.TokenIsName()) Expected("index name");
  auto index = std::make_unique<TCreateIndex>(&block);
  TCreateIndex& made = *index;
  made.IndexName = ShortText(p.TokenText());
  made.Unique = block.UniqueIndex;
  made.CaseInsensitive = block.CaseInsensitiveIndex;
  // Recorded while the index name is still the current token, so the position is that of the name.
  made.Line = p.LineNo();
  made.Column = p.TokenColumn();
  block.CreateIndexes.push_back(std::move(index));
  Next();
  Skip("ON");
  block.TargetTableName = ShortText(TableName());
  IndexColumns(made, false);
  Compression(made);
  StatementEnd(block);
}

void TSqlGrammar::AlterTable(TDataQuery& block) {
  IfExists(block.IfExists);
  block.TargetTableName = ShortText(TableName());
  if (Is("ADD") || Is("REDEFINE") || Is("DROP")) {
    do {
      TColumnAction action;
      if (Is("ADD")) {
        action = TColumnAction::kAdd;
      } else if (Is("REDEFINE")) {
        action = TColumnAction::kRedefine;
      } else if (Is("DROP")) {
        action = TColumnAction::kDrop;
      } else {
        // Expected does not return, so action has a value on every path that goes on.
        Expected("ADD, DROP, or REDEFINE");
      }
      Next();
      // DROP tests fewer words because PrimaryKey reads neither UNIQUE nor NOCASE for it. DROP
      // UNIQUE thus names a column called UNIQUE.
      const bool index = action == TColumnAction::kDrop ? Is("CONSTRAINT") || Is("PRIMARY")
                                                        : Is("CONSTRAINT") || Is("UNIQUE") || Is("NOCASE") || Is("PRIMARY");
      if (index) {
        PrimaryKey(block, action);
      } else {
        ColumnDefinition(block, action);
      }
    } while (p.AcceptToken(','));
  }
  TableOptions(block, true);
  StatementEnd(block);
}

// --- Other table statements -------------------------------------------------------------------------

void TSqlGrammar::OptimizeTable(TDataQuery& block) {
  IfExists(block.IfExists);
  block.TargetTableName = ShortText(TableName());
  if (Is("ON")) {
    Next();
    if (!p.TokenIsName()) Expected("index name");
    block.IndexName = ShortText(p.TokenText());
    Next();
  }
  if (Is("NOBACKUP")) {
    block.NoBackup = 1;
    Next();
  }
  StatementEnd(block);
}

void TSqlGrammar::ExportImport(TDataQuery& block) {
  IfExists(block.IfExists);
  block.TargetTableName = ShortText(TableName());
  if (Is("EXCLUSIVE")) {
    block.Exclusive = 1;
    Next();
  }
  Skip(block.StatementKind == kStatementExportTable ? "TO" : "FROM");
  if (!p.TokenIsName()) Expected("file name");
  block.FileName = ShortText(p.TokenText());
  Next();
  ExportImportOptions(block);
  StatementEnd(block);
}

void TSqlGrammar::RepairTable(TDataQuery& block) {
  IfExists(block.IfExists);
  block.TargetTableName = ShortText(TableName());
  if (Is("FORCEINDEXREBUILD")) {
    block.ForceIndexRebuild = 1;
    Next();
  }
  StatementEnd(block);
}

void TSqlGrammar::RenameTable(TDataQuery& block) {
  IfExists(block.IfExists);
  block.TargetTableName = ShortText(TableName());
  Skip("TO");
  block.NewTableName = ShortText(TableName());
  StatementEnd(block);
}

void TSqlGrammar::DropIndex(TDataQuery& block) {
  IfExists(block.IfExists);
  block.TargetTableName = ShortText(TableName());
  // TableName joins its parts with a backslash and stops at the dot: orders.by_date gives the
  // table orders and the index by_date. Without a dot, IndexName is not touched.
  if (p.AcceptToken('.')) {
    if (!p.TokenIsName()) Expected("index name");
    block.IndexName = ShortText(p.TokenText());
    Next();
  }
  StatementEnd(block);
}

void TSqlGrammar::StartTransaction(TDataQuery& block) {
  // Names left in the block from before are removed. WITH alone creates the list, so a null
  // pointer and an empty list both mean that no table was named.
  if (block.TransactionTables) block.TransactionTables->clear();
  if (Is("WITH")) {
    Next();
    if (!block.TransactionTables) block.TransactionTables = std::make_unique<std::vector<std::string>>();
    do {
      block.TransactionTables->push_back(ShortText(TableName()));
    } while (p.AcceptToken(','));
  }
  StatementEnd(block);
}

}  // namespace engine
