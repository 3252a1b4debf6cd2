// Clauses and options shared by the statement rules: table names and
// references with their JOIN chains, WHERE, GROUP BY, HAVING, ORDER BY,
// the statement options, the table options of CREATE and ALTER TABLE and
// the options of EXPORT and IMPORT.
#include <charconv>
#include <memory>
#include <string>

#include "engine/expressions/evaluator_support.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/expression_limits.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/short_text.h"
#include "engine/sql/parse/sql_grammar.h"
#include "engine/storage/database_files.h"

namespace engine {

namespace {

using TreePtr = std::unique_ptr<TExpToken, TExpressionDeleter>;

// Expression flags of the clauses.
constexpr TParseFlags kJoinConditionFlags = kParsePredicates | kParseParameters | kParseQualified;  // 44
// By the values noted here the sub-query bit is 16 (60 less 44). Join conditions and HAVING are
// parsed without it.
constexpr TParseFlags kWhereFlags = kJoinConditionFlags | kParseSubQueries;                          // 60
// HAVING takes the predicates too (IS [NOT] NULL, IN, BETWEEN, LIKE), as
// every other condition does.
constexpr TParseFlags kHavingFlags = kParseAggregates | kParsePredicates | kParseQualified;         // 37

// Words that end a table where a correlation name without AS could stand.
// FULL and JOINOPTIMIZECOSTS end a table wherever a JOIN chain or the
// statement's options may follow, so that FULL JOIN is refused as such and
// the option is read as an option, whether the table has a correlation
// name or not.
constexpr std::string_view kSelectFromWords[] = {
    "EXCLUSIVE", "LEFT",   "RIGHT",   "INNER",          "JOIN",  "WHERE",     "ORDER",  "GROUP", "HAVING",
    "TOP",       "RANGE",  "ENCRYPTED", "LOCALE",       "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT", "FULL",
    "JOINOPTIMIZECOSTS"};
// After JOIN the table must be followed by its condition, so only these two words are kept from
// being read as a correlation name.
constexpr std::string_view kJoinWords[] = {"EXCLUSIVE", "ON"};
constexpr std::string_view kInsertWords[] = {"EXCLUSIVE", "VALUES", "SELECT"};
constexpr std::string_view kUpdateTargetWords[] = {"EXCLUSIVE", "SET"};
// COMMIT stands here unconditionally, since UPDATE and DELETE take that option themselves; in a
// SELECT's FROM it counts only under SourceOfInsert.
constexpr std::string_view kChangeFromWords[] = {"EXCLUSIVE", "LEFT",           "RIGHT", "INNER",
                                                 "JOIN",      "WHERE",          "COMMIT", "NOJOINOPTIMIZE",
                                                 "FULL",      "JOINOPTIMIZECOSTS"};

template <size_t N>
bool AnyOf(const TSqlGrammar& g, const std::string_view (&words)[N]) {
  for (std::string_view word : words) {
    if (g.Is(word)) return true;
  }
  return false;
}

// The SELECT of INSERT ... SELECT, or a set member of it: the INSERT's
// COMMIT option may follow its last table.
bool SourceOfInsert(const TDataQuery& block) {
  // A set member does not carry the INSERT role itself, so the question goes to its parent block.
  // In INSERT ... SELECT ... UNION SELECT ... the second SELECT is judged by ParentBlock; without
  // a parent the answer is no.
  const TDataQuery* select = block.SetOperation != kSetNone ? block.ParentBlock : &block;
  return select != nullptr && select->BlockRole == kBlockRoleInsertSelect;
}

// Decides whether the current word closes the table or may be its correlation name. The answer
// depends on the place: SET ends the target of an UPDATE but could name a table in a SELECT's
// FROM. NamedTable asks only when no AS was written.
bool EndsTable(const TSqlGrammar& g, TTablePlace place, const TDataQuery& block) {
  switch (place) {
    case TTablePlace::kSelectFrom:
      return AnyOf(g, kSelectFromWords) || (g.Is("COMMIT") && SourceOfInsert(block));
    case TTablePlace::kJoin:
      return AnyOf(g, kJoinWords);
    case TTablePlace::kInsert:
      return AnyOf(g, kInsertWords);
    case TTablePlace::kUpdateTarget:
      return AnyOf(g, kUpdateTargetWords);
    case TTablePlace::kUpdateFrom:
    case TTablePlace::kDelete:
      return AnyOf(g, kChangeFromWords);
  }
  return false;
}

}  // namespace

// --- Tables -----------------------------------------------------------------------------------------

std::string TSqlGrammar::TableName() {
  if (!p.TokenIsName()) Expected("table name");
  // The position is taken before any token is consumed, so that an error found after the whole
  // name was read still points at its start and quotes all of it.
  const uint32_t line = p.LineNo();
  const uint32_t column = p.TokenColumn();
  const size_t start = p.TokenOffset();
  std::string name = p.TokenText();
  Next();
  if (p.TokenIs('\\')) {
    Next();
    if (!p.TokenIsName()) Expected("table name");
    name += '\\';
    name += p.TokenText();
    Next();
  }
  // The table's own name, after any database part, names its files: the
  // rule every table name a client gives follows.
  const size_t cut = name.find_last_of("\\/:");
  // Only the part after the last separator is tested: for sales\orders that is "orders". A single
  // name token may carry separators too, which is why the joined text is searched and not just the
  // second token.
  if (!IsPlainTableName(cut == std::string::npos ? std::string_view(name) : std::string_view(name).substr(cut + 1))) {
    v.RaiseError(line, column, "Expected table name but instead found " + p.RawTextFrom(start));
  }
  return name;
}

// Reads a table name, an optional correlation name and EXCLUSIVE. With `again` null a new source
// is appended to the block; otherwise the text must name that same table once more, as the UPDATE
// target repeated in FROM does, and the existing source is returned without a second entry.
TSourceTable& TSqlGrammar::NamedTable(TDataQuery& block, TTablePlace place, TSourceTable* again) {
  const uint32_t line = p.LineNo();
  const uint32_t column = p.TokenColumn();
  const size_t name_start = p.TokenOffset();
  const std::string name = TableName();
  if (again != nullptr) {
    // The name goes through a temporary source so that both sides of the comparison have passed
    // through the same SetTableName.
    TSourceTable probe(&block);
    probe.SetTableName(name);
    if (CompareShortText(probe.TableName(), again->TableName()) != 0) {
      v.RaiseError(line, column, "Expected UPDATE table name but instead found " + p.RawTextFrom(name_start));
    }
  }
  std::unique_ptr<TSourceTable> made;
  TSourceTable* table = again;
  if (table == nullptr) {
    made = std::make_unique<TSourceTable>(&block);
    table = made.get();
    // Positions count from 1 and are taken before the append: the first table of an empty block
    // gets 1. The block owns the source from the append on, while `table` stays valid because only
    // the pointer moves.
    table->Position = static_cast<uint32_t>(block.SourceTables.size() + 1);
    table->Line = line;
    table->Column = column;
    table->SetTableName(name);
    block.SourceTables.push_back(std::move(made));
  }
  bool as_given = false;
  bool correlation_given = false;
  std::string correlation;
  if (Is("AS")) {
    as_given = true;
    Next();
    if (!p.TokenIsName()) Expected("table correlation name");
  }
  // After AS a name token is taken as the correlation name even when it is one of the ending
  // words; without AS, "FROM a WHERE" must leave WHERE for the clause that follows.
  if (p.TokenIsName() && (as_given || !EndsTable(*this, place, block))) {
    correlation = p.TokenText();
    correlation_given = true;
    if (again != nullptr && CompareShortText(ShortText(correlation), again->CorrelationName()) != 0) {
      p.RaiseExpected("UPDATE table correlation name", false);
    }
    Next();
  }
  // In a SELECT, EXCLUSIVE follows only a table without AS.
  if (Is("EXCLUSIVE") && !(place == TTablePlace::kSelectFrom && as_given)) {
    table->Exclusive = 1;
    Next();
  }
  if (again == nullptr) {
    if (correlation_given) table->SetCorrelationName(correlation);
    // Checked for every new source, with or without a written correlation name, so each
    // CorrelationName stays unique in the block and a qualified column can mean one table only.
    // The position reported is that of the table already there.
    for (const auto& other : block.SourceTables) {
      if (other.get() != table && CompareShortText(other->CorrelationName(), table->CorrelationName()) == 0) {
        v.RaiseError(other->Line, other->Column,
                     "Duplicate table or table correlation name " + table->CorrelationName());
      }
    }
  }
  return *table;
}

// Only leading parentheses are accepted; a table after JOIN cannot open one. In ((a JOIN b ON x)
// JOIN c ON y) the count starts at 2, falls to 1 after x and to 0 after y, both inside JoinChain.
void TSqlGrammar::TableReference(TDataQuery& block, TTablePlace place, TSourceTable* again) {
  TNestingScope nesting(p);
  uint32_t open = 0;
  while (p.TokenIs('(')) {
    // Every "(" is charged to the nesting scope, which bounds how many may be opened; the loop
    // itself sets no limit.
    nesting.Enter(kSubQueryNestingCost);
    ++open;
    Next();
  }
  NamedTable(block, place, again);
  JoinChain(block, open);
}

// Reads joins until a word that starts none, adding each to the block's flat JoinExpressions list
// in written order. Since the list records only type, joined table and condition, parentheses
// leave no trace in it and serve just to be balanced.
void TSqlGrammar::JoinChain(TDataQuery& block, uint32_t open_parentheses) {
  for (;;) {
    uint8_t type;
    if (Is("JOIN")) {
      type = kJoinInner;
    } else if (Is("INNER")) {
      Next();
      // JOIN is checked but stays the current token, as in the branch for a bare JOIN, so that the
      // one Next() below the branches passes it for all of them.
      p.ExpectKeyword("JOIN");
      type = kJoinInner;
    } else if (Is("LEFT") || Is("RIGHT")) {
      type = Is("LEFT") ? kJoinLeftOuter : kJoinRightOuter;
      Next();
      if (Is("OUTER")) Next();
      p.ExpectKeyword("JOIN");
    } else if (Is("FULL")) {
      // The raise must not return: `type` has no value on this path.
      p.RaiseInvalidExpression(false);
    } else {
      break;
    }
    Next();
    TSourceTable& joined = NamedTable(block, TTablePlace::kJoin, nullptr);
    Skip("ON");
    TreePtr condition(p.ParseExpression(kJoinConditionFlags));
    block.JoinExpressions.push_back(std::make_unique<TJoinExpression>(&block, type, &joined, condition.get()));
    // Ownership is given up only once the entry exists, so a failed allocation of the entry still
    // frees the condition.
    condition.release();
    block.JoinsPresent = 1;
    // A ")" is taken only while one of our own is open. With the count at 0 it is left to the
    // caller, since it may close a sub-query around this reference.
    while (open_parentheses > 0 && p.TokenIs(')')) {
      Next();
      --open_parentheses;
    }
  }
  // Every "(" before the reference is closed by its ")": after the last
  // join, or right after a table without joins. An unclosed one is refused
  // either way.
  while (open_parentheses > 0 && p.TokenIs(')')) {
    Next();
    --open_parentheses;
  }
  if (open_parentheses > 0) p.RaiseCharExpected(')');
}

// --- Clauses ------------------------------------------------------------------------------------------

void TSqlGrammar::Into(TDataQuery& block, TDataQuery* parent) {
  // Refused before INTO is consumed, so the error falls on that word. Only a block without a
  // parent can name a target table, and as its result goes there the request for a live result is
  // dropped.
  if (parent != nullptr) p.RaiseInvalidExpression(false);
  Next();
  block.LiveRequest = 0;
  block.TargetTableName = ShortText(TableName());
}

void TSqlGrammar::Where(TDataQuery& block) {
  if (!Is("WHERE")) return;
  Next();
  block.WherePresent = 1;
  // The new condition is parsed completely before the old one is freed, so a syntax error leaves
  // the block with its former tree. The block then owns the raw pointer; Having follows the same
  // order.
  TreePtr condition(p.ParseExpression(kWhereFlags));
  FreeExpression(block.Where);
  block.Where = condition.release();
}

void TSqlGrammar::GroupBy(TDataQuery& block) {
  if (!Is("GROUP")) return;
  Next();
  Skip("BY");
  block.GroupByPresent = 1;
  GroupByItem(block);
  while (p.AcceptToken(',')) GroupByItem(block);
}

void TSqlGrammar::Having(TDataQuery& block) {
  if (!Is("HAVING")) return;
  Next();
  block.HavingPresent = 1;
  block.HavingPresent2 = 1;
  TreePtr condition(p.ParseExpression(kHavingFlags));
  FreeExpression(block.Having);
  block.Having = condition.release();
}

void TSqlGrammar::OrderBy(TDataQuery& block) {
  if (!Is("ORDER")) return;
  Next();
  Skip("BY");
  if (block.OrderByForSubQuery != 0) {  // a written ORDER BY replaces the one added
    block.OrderByFields.clear();
    block.OrderByForSubQuery = 0;
  }
  block.OrderByPresent = 1;
  OrderByItem(block);
  while (p.AcceptToken(',')) OrderByItem(block);
  // NOCASE stands once after the whole list and applies to the block's ordering, not to the last
  // item alone.
  if (Is("NOCASE")) {
    block.CaseInsensitiveOrder = 1;
    Next();
  }
}

// --- Options ------------------------------------------------------------------------------------------

int64_t TSqlGrammar::Integer(int64_t max, std::string_view phrase) {
  // Accepts 0 to `max`, both included. The conversion must use up the whole token, and a number
  // too large for 64 bits comes back as an error. With INT32_MAX, 2147483648 still converts but
  // fails the upper bound, so the callers' narrowing casts lose nothing. The token is consumed
  // only after it passed, which keeps errors on it.
  if (!p.TokenIs(kTokenInteger)) Expected(phrase);
  const std::string text = p.TokenText();
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > max) Expected(phrase);
  Next();
  return value;
}

// Each option may be absent, but the order is fixed: a TOP written after LOCALE is not consumed
// here and stays the current token for the caller.
void TSqlGrammar::SelectOptions(TDataQuery& block) {
  if (Is("TOP")) {
    Next();
    block.TopCount = static_cast<int32_t>(Integer(INT32_MAX));
  }
  if (Is("LOCALE")) Locale(block);
  if (Is("ENCRYPTED")) EncryptedWith(block);
  if (Is("NOJOINOPTIMIZE")) {
    block.NoJoinOptimize = 1;
    Next();
  }
  if (Is("JOINOPTIMIZECOSTS")) {
    block.JoinOptimizeCosts = 1;
    Next();
  }
}

void TSqlGrammar::Locale(TDataQuery& block) {
  Next();
  const TDataEngine* engine = DataEngine();
  if (Is("CODE")) {
    Next();
    if (!p.TokenIs(kTokenInteger)) Expected("locale code");
    const std::string text = p.TokenText();
    uint32_t id = 0;
    // The code must be a whole 32-bit number and known to the engine. LocaleID is set only after
    // these tests, and without an engine no locale is accepted in either form.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || engine == nullptr ||
        !engine->IsLocaleAvailable(id)) {
      Expected("locale code");
    }
    block.LocaleID = id;
  } else {
    if (!(p.TokenIsName() || p.TokenIsString()) || engine == nullptr || !engine->LocaleNameExists(p.TokenText())) {
      Expected("locale constant");
    }
    block.LocaleID = engine->GetLocaleIDByName(p.TokenText());
  }
  block.LocaleGiven = 1;
  Next();
}

void TSqlGrammar::EncryptedWith(TDataQuery& block) {
  Next();
  Skip("WITH");
  if (!p.TokenIsString()) Expected("String");
  block.Password = ShortText(p.TokenText());
  // An empty password switches encryption off, yet the clause still counts as given;
  // EncryptionGiven is what tells that case from a statement without the clause.
  block.Encrypted = block.Password.empty() ? 0 : 1;
  block.EncryptionGiven = 1;
  Next();
}

// COMMIT takes INTERVAL n, INTERVAL n FLUSH, or FLUSH alone; in the reverse order INTERVAL would
// remain unread. Without `join_options` the two join words are not looked at and stay current.
void TSqlGrammar::ChangeOptions(TDataQuery& block, bool join_options) {
  if (Is("COMMIT")) {
    Next();
    if (Is("INTERVAL")) {
      Next();
      block.CommitInterval = static_cast<int32_t>(Integer(INT32_MAX));
      block.CommitIntervalGiven = 1;
      if (Is("FLUSH")) {
        block.Flush = 1;
        Next();
      }
    } else if (Is("FLUSH")) {
      block.Flush = 1;
      Next();
    } else {
      Expected("INTERVAL and/or FLUSH");
    }
  }
  if (!join_options) return;
  if (Is("NOJOINOPTIMIZE")) {
    block.NoJoinOptimize = 1;
    Next();
  }
  if (Is("JOINOPTIMIZECOSTS")) {
    block.JoinOptimizeCosts = 1;
    Next();
  }
}

void TSqlGrammar::IfExists(uint8_t& flag) {
  // Without IF the flag keeps the value the caller gave it; it is set only after the whole phrase
  // was read.
  if (!Is("IF")) return;
  Next();
  Skip("EXISTS");
  flag = 1;
}

void TSqlGrammar::IfNotExists(uint8_t& flag) {
  if (!Is("IF")) return;
  Next();
  Skip("NOT");
  Skip("EXISTS");
  flag = 1;
}

// Reads an additive expression, so a text may be put together from several constants, and returns
// its value. The tree lives only for this call. A NULL result becomes an empty text, which the
// callers cannot tell from one written as such.
std::string TSqlGrammar::ConstantText() {
  TreePtr node(p.ParseAdditive(0));
  // References are refused before verification and evaluation, because the evaluator is called
  // below without any record to read a column from.
  if (TExpToken* reference = FindReference(node.get())) v.RaiseExpectedKind(*reference, kKindMaskConstant);
  v.Verify(node.get(), false, false);
  v.CheckText(*node, false);
  EvaluateExpression(node.get(), 0, nullptr, 0, nullptr);
  return node->IsNull ? std::string() : ShortText(eval::TextOf(*node));
}

void TSqlGrammar::Compression(TCreateIndex& index) {
  if (!Is("COMPRESS")) return;
  Next();
  if (Is("FULL")) {
    index.Compression = kCompressFull;
  } else if (Is("DUPBYTE")) {
    index.Compression = kCompressDupByte;
  } else if (Is("TRAILBYTE")) {
    index.Compression = kCompressTrailByte;
  } else if (Is("NONE")) {
    index.Compression = kCompressNone;
  } else {
    Expected("FULL, DUPBYTE, TRAILBYTE, or NONE");
  }
  // Passes the kind word for all branches; the refusal above needs it still current. Without
  // COMPRESS the index keeps the compression it had.
  Next();
}

namespace {

TCharSet CharactersOf(std::string_view text) {
  TCharSet set;
  // The cast keeps bytes above 127 in range where char is signed: -28 becomes 228. The set works
  // on bytes, so a character of several bytes adds each of them.
  for (char c : text) set.Add(static_cast<uint8_t>(c));
  return set;
}

}  // namespace

// Reads the options in one fixed order, each optional. Most set a companion Given flag, so that a
// value of 0 or an empty text differs from an absent clause. STOP WORDS, SPACE CHARS and INCLUDE
// CHARS are recognised only after TEXT INDEX.
void TSqlGrammar::TableOptions(TDataQuery& block, bool alter) {
  if (Is("TEXT")) {
    block.TextIndex = std::make_unique<TCreateIndex>(&block);
    block.TextIndex->Line = p.LineNo();
    block.TextIndex->Column = p.TokenColumn();
    Next();
    Skip("INDEX");
    IndexColumns(*block.TextIndex, true);
    if (Is("STOP")) {
      Next();
      Skip("WORDS");
      const std::string words = ConstantText();
      // The new list replaces the old one. Runs of spaces separate words and yield no empty ones:
      // "a  the " gives "a" and "the". A text of spaces alone gives an empty list that still
      // counts as given.
      block.StopWords.clear();
      size_t i = 0;
      while (i < words.size()) {
        while (i < words.size() && words[i] == ' ') ++i;
        const size_t start = i;
        while (i < words.size() && words[i] != ' ') ++i;
        if (i > start) block.StopWords.push_back(words.substr(start, i - start));
      }
      block.StopWordsGiven = 1;
    }
    if (Is("SPACE")) {
      Next();
      Skip("CHARS");
      block.SpaceChars = CharactersOf(ConstantText());
      block.SpaceCharsGiven = 1;
    }
    if (Is("INCLUDE")) {
      Next();
      Skip("CHARS");
      block.IncludeChars = CharactersOf(ConstantText());
      block.IncludeCharsGiven = 1;
    }
  }
  if (Is("DESCRIPTION")) {
    Next();
    if (p.TokenIs(kTokenEnd)) Expected("String");
    block.Description = ShortText(p.TokenText());
    block.DescriptionGiven = 1;
    Next();
  }
  if (Is("INDEX")) {
    Next();
    Skip("PAGE");
    Skip("SIZE");
    block.IndexPageSize = static_cast<uint32_t>(Integer(INT32_MAX));
    block.IndexPageSizeGiven = 1;
  }
  if (Is("BLOB")) {
    Next();
    Skip("BLOCK");
    Skip("SIZE");
    block.BlobBlockSize = static_cast<uint32_t>(Integer(INT32_MAX));
    block.BlobBlockSizeGiven = 1;
  }
  if (Is("LOCALE")) Locale(block);
  if (Is("ENCRYPTED")) EncryptedWith(block);
  // Two rounds let MAJOR and MINOR come in either order, or one of them alone; a third USER is
  // left unread. The bound of 65535 makes the casts to 16 bits lossless.
  for (int i = 0; i < 2 && Is("USER"); ++i) {
    Next();
    if (Is("MAJOR")) {
      Next();
      Skip("VERSION");
      block.UserMajorVersion = static_cast<uint16_t>(Integer(UINT16_MAX));
      block.UserMajorVersionGiven = 1;
    } else if (Is("MINOR")) {
      Next();
      Skip("VERSION");
      block.UserMinorVersion = static_cast<uint16_t>(Integer(UINT16_MAX));
      block.UserMinorVersionGiven = 1;
    } else {
      Expected("MAJOR or MINOR");
    }
  }
  if (Is("LAST")) {
    Next();
    Skip("AUTOINC");
    block.LastAutoIncValue = static_cast<int32_t>(Integer(INT32_MAX));
    // This option has no Given flag of its own; TableChange records that it was written.
    block.TableChange = 1;
  }
  // Looked at only for ALTER; in CREATE the word stays unread for the caller.
  if (alter && Is("NOBACKUP")) {
    block.NoBackup = 1;
    Next();
  }
}

void TSqlGrammar::ExportImportOptions(TDataQuery& block) {
  if (Is("DELIMITER")) {
    Next();
    const std::string text = ConstantText();
    // Only the first byte of the constant counts, and an empty or NULL one leaves the present
    // delimiter in place. DECIMAL below treats its separator the same way.
    if (!text.empty()) block.Delimiter = text[0];
  }
  if (Is("WITH")) {
    Next();
    Skip("HEADERS");
    block.WithHeaders = 1;
  }
  if (Is("COLUMNS")) {
    Next();
    // The list is created only when COLUMNS is written, so a null pointer means no columns were
    // named. Names are appended in written order, at least one, without a check for duplicates.
    if (!block.ColumnNames) block.ColumnNames = std::make_unique<std::vector<std::string>>();
    p.SkipToken('(');
    do {
      if (!p.TokenIsName()) Expected("column name");
      block.ColumnNames->push_back(ShortText(p.TokenText()));
      Next();
    } while (p.AcceptToken(','));
    p.SkipToken(')');
  }
  if (Is("DATE")) {
    Next();
    if (!p.TokenIsString()) Expected("date format string");
    block.DateFormat = ShortText(p.TokenText());
    Next();
  }
  if (Is("TIME")) {
    Next();
    if (!p.TokenIsString()) Expected("time format string");
    block.TimeFormat = ShortText(p.TokenText());
    Next();
  }
  if (Is("DECIMAL")) {
    Next();
    const std::string text = ConstantText();
    if (!text.empty()) block.DecimalSeparator = text[0];
  }
}

}  // namespace engine
