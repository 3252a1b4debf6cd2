/*
 * Lets tests run the SQL parser without a real query object and compare the result as text.
 * FakeStatement owns the parser, the verifier and the block being filled; Parse replaces that
 * block on each call and makes sure that the shared test engine is installed beforehand through
 * the constructor. Dumper then walks the finished block, including its sub-queries and set
 * members, and writes one indented line per item, leaving out values that equal their defaults.
 * ParseToDump joins these steps and turns an engine error into a line starting with an exclamation
 * mark. Tests compare these texts, so a changed label, order or default alters their expected
 * results.
 */
#include "engine/sql/tests/sql_test_support.h"

#include <sstream>

#include "engine/expressions/expression_text.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/text/char_set.h"
#include "engine/sql/parse/sql_parser.h"

namespace engine::testing {

TDataEngine& SqlTestEngine() {
  // The lambda runs once, on the first call. The locales are loaded before the engine is
  // installed, so other code does not reach it through DataEngine() without them.
  static TDataEngine* engine = [] {
    auto* e = new TDataEngine();  // lives as long as the test process
    e->LoadLocales();
    SetDataEngine(e);
    return e;
  }();
  // A test may have installed another engine since the last call. Putting the shared one back here
  // keeps later tests independent of the order in which they run.
  if (DataEngine() != engine) SetDataEngine(engine);
  return *engine;
}

FakeStatement::FakeStatement() : parser(this), verifier(this) {
  SqlTestEngine();
  // Errors raised under this code are what ParseToDump marks with a bare exclamation mark and what
  // the robustness tests count as a proper refusal.
  parser.ErrorCode = DUVEZE_SQLPARSE;
  verifier.ErrorCode = DUVEZE_SQLPARSE;
  parser.StatementName = "SQL statement";
  verifier.StatementName = "SQL statement";
}

// The destructor body runs before any member is destroyed, so the block, which was built with a
// pointer to this statement, goes while the parser, verifier and parameters still exist.
FakeStatement::~FakeStatement() { block.reset(); }

// The returned reference belongs to this statement and ends with the next Parse or with the
// statement itself. If parsing throws, the partly filled block stays in place until one of these
// two releases it.
TDataQuery& FakeStatement::Parse(std::string_view text, uint32_t line, uint32_t column) {
  // Releases the old block before the new one is built, so two blocks never hang on this statement
  // at once. From here until CurrentQuery is set again, the parser must not be used, as its
  // pointer still names the released block.
  block.reset();
  parameters.clear();
  block = std::make_unique<TDataQuery>(this);
  // The names are set again for each text because parsing can change them: a refused SELECT
  // reports "SELECT SQL statement". Without this, one text's name could turn up in the message for
  // the next.
  parser.StatementName = "SQL statement";
  verifier.StatementName = "SQL statement";
  parser.CurrentQuery = block.get();
  parser.SetText(text, line, column);
  // Reads the first token, so that ParseStatement starts with a current token to decide on. This
  // has to follow SetText.
  parser.NextToken();
  ParseStatement(parser, *block, nullptr);
  return *block;
}

namespace {

// Holds only a reference to the stream, which must outlive it. The methods write straight to that
// stream, so the order of the calls is the order of the output.
class Dumper {
 public:
  explicit Dumper(std::ostringstream& out) : out_(out) {}

  // Writes the kind and its flags on one line and the contents one level deeper. Sub-queries and
  // set members come last and recurse at depth + 2, under their "sub:" or "member:" heading, so
  // the indentation shows which block owns which.
  void Block(const TDataQuery& b, int depth) {
    Line(depth) << StatementKindName(b.StatementKind);
    Flags(b);
    out_ << '\n';
    Line(depth + 1) << "text: " << b.Text << '\n';
    if (!b.TargetTableName.empty()) Line(depth + 1) << "target: " << b.TargetTableName << '\n';
    if (!b.NewTableName.empty()) Line(depth + 1) << "new name: " << b.NewTableName << '\n';
    if (!b.IndexName.empty()) Line(depth + 1) << "index name: " << b.IndexName << '\n';
    if (!b.FileName.empty()) Line(depth + 1) << "file: " << b.FileName << '\n';
    for (const auto& s : b.SourceTables) {
      Line(depth + 1) << "source " << s->Position << ' ' << s->TableName();
      // The database is named only if it differs from "DB", and the correlation name only if it
      // differs from the table name, which keeps the common source line short.
      if (s->DatabaseName() != "DB") out_ << " db=" << s->DatabaseName();
      if (s->CorrelationName() != s->TableName()) out_ << " as " << s->CorrelationName();
      if (s->Exclusive) out_ << " EXCLUSIVE";
      out_ << " @" << s->Line << ':' << s->Column << '\n';
    }
    for (const auto& j : b.JoinExpressions) {
      // The cast prints the join type as a number, whatever its underlying type is.
      Line(depth + 1) << "join " << int(j->JoinType) << ' ' << j->JoinedTable->CorrelationName() << ": "
                      << ExpressionToSQL(j->Condition) << '\n';
    }
    for (const auto& f : b.ResultFields) Result(*f, "item", depth + 1);
    for (const auto& f : b.HiddenAggregates) Result(*f, "hidden", depth + 1);
    for (const auto& f : b.UpdateFields) {
      Line(depth + 1) << "target \"" << f->ItemText << "\" " << Qualified(f->TableName, f->ColumnName) << '\n';
    }
    for (const auto& v : b.UpdateValues) {
      Line(depth + 1) << "value \"" << v->ItemText << "\": " << ExpressionToSQL(v->Value) << '\n';
    }
    for (const auto& c : b.CreateFields) Column(*c, depth + 1);
    for (const auto& i : b.CreateIndexes) Index(*i, "index", depth + 1);
    if (b.TextIndex) Index(*b.TextIndex, "text index", depth + 1);
    if (b.Where) Line(depth + 1) << "where: " << ExpressionToSQL(b.Where) << '\n';
    for (const auto& g : b.GroupByFields) {
      Line(depth + 1) << "group \"" << g->ItemText << '"';
      // Position 0 means that the item was not given by number, so nothing is printed for it. The
      // same holds for the ORDER BY items below.
      if (g->Position) out_ << " pos=" << g->Position;
      if (!g->ColumnName.empty()) out_ << ' ' << Qualified(g->TableName, g->ColumnName);
      out_ << '\n';
    }
    if (b.Having) Line(depth + 1) << "having: " << ExpressionToSQL(b.Having) << '\n';
    for (const auto& o : b.OrderByFields) {
      Line(depth + 1) << "order \"" << o->ItemText << '"';
      if (o->Position) out_ << " pos=" << o->Position;
      if (!o->ColumnName.empty()) out_ << ' ' << Qualified(o->TableName, o->ColumnName);
      if (o->Descending) out_ << " DESC";
      out_ << '\n';
    }
    // Tests for the presence of the list, not for its content: an empty list still prints
    // "columns:", while a missing one prints nothing.
    if (b.ColumnNames) {
      Line(depth + 1) << "columns:";
      for (const std::string& n : *b.ColumnNames) out_ << ' ' << n;
      out_ << '\n';
    }
    if (b.TransactionTables) {
      Line(depth + 1) << "tables:";
      for (const std::string& n : *b.TransactionTables) out_ << ' ' << n;
      out_ << '\n';
    }
    if (b.StopWordsGiven) {
      Line(depth + 1) << "stop words:";
      // The brackets make blanks inside a word, and empty words, visible in the dump.
      for (const std::string& w : b.StopWords) out_ << " [" << w << ']';
      out_ << '\n';
    }
    if (b.SpaceCharsGiven) Line(depth + 1) << "space chars: " << Chars(b.SpaceChars) << '\n';
    if (b.IncludeCharsGiven) Line(depth + 1) << "include chars: " << Chars(b.IncludeChars) << '\n';
    for (const auto& q : b.SubQueries) {
      Line(depth + 1) << "sub:\n";
      Block(*q, depth + 2);
    }
    for (const auto& m : b.SetMembers) {
      Line(depth + 1) << "member:\n";
      Block(*m, depth + 2);
    }
  }

 private:
  std::ostream& Line(int depth) {
    for (int i = 0; i < depth; ++i) out_ << "  ";
    return out_;
  }

  static std::string Qualified(const std::string& table, const std::string& column) {
    return table.empty() ? column : table + "." + column;
  }

  static std::string Chars(const TCharSet& set) {
    std::string text;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    // Characters come out in code order, not in the order written, so a set of '-' and blank gives
    // "[ -]".
    for (int c = 0; c < 256; ++c) {
      if (set.Contains(static_cast<uint8_t>(c))) text += static_cast<char>(c);
    }
    return "[" + text + "]";
  }

  template <typename T>
  void Flag(const char* name, T value, T default_value) {
    // Both values must have the same type for T to be deduced, which is why the calls in Flags
    // spell out defaults such as int32_t{-1}.
    if (value != default_value) out_ << ' ' << name << '=' << value;
  }
  void Flag(const char* name, uint8_t value, uint8_t default_value) {
    // A stream prints a uint8_t as a character, so without this overload a flag of 1 would come
    // out as an unreadable control byte.
    if (value != default_value) out_ << ' ' << name << '=' << int(value);
  }
  void Flag(const char* name, const std::string& value, const char* default_value) {
    if (value != default_value) out_ << ' ' << name << "='" << value << '\'';
  }
  void Flag(const char* name, char value, char default_value) {
    if (value != default_value) out_ << ' ' << name << "='" << value << '\'';
  }

  // Prints a value only when it differs from the default named here, so these defaults have to
  // agree with those of a fresh TDataQuery, or each dump fills with noise. The separate "given"
  // flags show that a clause was written even if it repeats the default: a page size of 4096 with
  // its flag set prints just " pagegiven=1".
  void Flags(const TDataQuery& b) {
    Flag("live", b.LiveRequest, uint8_t{0});
    Flag("role", b.BlockRole, uint8_t{0});
    Flag("setop", b.SetOperation, uint8_t{0});
    Flag("paren", b.Parenthesised, uint8_t{0});
    Flag("unique", b.UniqueIndex, uint8_t{0});
    Flag("nocase", b.CaseInsensitiveIndex, uint8_t{0});
    Flag("distinct", b.Distinct, uint8_t{0});
    Flag("star", b.SingleStar, uint8_t{0});
    Flag("identity", b.IdentityQuery, uint8_t{0});
    Flag("aggexpr", b.AggregateExpression, uint8_t{0});
    Flag("avg", b.AvgUsed, uint8_t{0});
    Flag("stddev", b.StdDevUsed, uint8_t{0});
    Flag("runsum", b.RunSumUsed, uint8_t{0});
    Flag("computed", b.ComputedColumns, uint8_t{0});
    Flag("joins", b.JoinsPresent, uint8_t{0});
    Flag("nojoinopt", b.NoJoinOptimize, uint8_t{0});
    Flag("joincosts", b.JoinOptimizeCosts, uint8_t{0});
    Flag("where", b.WherePresent, uint8_t{0});
    Flag("groupby", b.GroupByPresent, uint8_t{0});
    Flag("having", b.HavingPresent, uint8_t{0});
    Flag("orderby", b.OrderByPresent, uint8_t{0});
    Flag("suborder", b.OrderByForSubQuery, uint8_t{0});
    Flag("ordernocase", b.CaseInsensitiveOrder, uint8_t{0});
    Flag("top", b.TopCount, int32_t{-1});
    Flag("locale", b.LocaleID, uint32_t{0});
    Flag("localegiven", b.LocaleGiven, uint8_t{0});
    Flag("encrypted", b.Encrypted, uint8_t{0});
    Flag("password", b.Password, "");
    Flag("encgiven", b.EncryptionGiven, uint8_t{0});
    Flag("commit", b.CommitInterval, int32_t{0});
    Flag("commitgiven", b.CommitIntervalGiven, uint8_t{0});
    Flag("flush", b.Flush, uint8_t{0});
    Flag("ifexists", b.IfExists, uint8_t{0});
    Flag("ifnotexists", b.IfNotExists, uint8_t{0});
    Flag("exclusive", b.Exclusive, uint8_t{0});
    Flag("delimiter", b.Delimiter, ',');
    Flag("headers", b.WithHeaders, uint8_t{0});
    Flag("date", b.DateFormat, "yyyy-mm-dd");
    Flag("time", b.TimeFormat, "hh:mm:ss.zzz ampm");
    Flag("decimal", b.DecimalSeparator, '.');
    Flag("forcerebuild", b.ForceIndexRebuild, uint8_t{0});
    Flag("nobackup", b.NoBackup, uint8_t{0});
    Flag("description", b.Description, "");
    Flag("descgiven", b.DescriptionGiven, uint8_t{0});
    Flag("pagesize", b.IndexPageSize, uint32_t{4096});
    Flag("pagegiven", b.IndexPageSizeGiven, uint8_t{0});
    Flag("blobsize", b.BlobBlockSize, uint32_t{512});
    Flag("blobgiven", b.BlobBlockSizeGiven, uint8_t{0});
    Flag("major", b.UserMajorVersion, uint16_t{1});
    Flag("majorgiven", b.UserMajorVersionGiven, uint8_t{0});
    Flag("minor", b.UserMinorVersion, uint16_t{0});
    Flag("minorgiven", b.UserMinorVersionGiven, uint8_t{0});
    Flag("lastautoinc", b.LastAutoIncValue, int32_t{-1});
    Flag("tablechange", b.TableChange, uint8_t{0});
  }

  void Result(const TResultField& f, const char* what, int depth) {
    Line(depth) << what << " \"" << f.ItemText << '"';
    if (!f.DisplayName.empty()) out_ << " name=" << f.DisplayName;
    // Marks a name that did not come from the default, so a test can tell an alias from a derived
    // name even when the two read alike.
    if (!f.DisplayNameIsDefault) out_ << " (alias)";
    if (!f.ColumnName.empty()) out_ << " col=" << Qualified(f.TableName, f.ColumnName);
    if (f.AggregateKind) out_ << " agg=" << int(f.AggregateKind);
    if (f.Computed) out_ << " computed";
    if (f.ExpressionOverAggregates) out_ << " overagg";
    // The expression is written out only for computed items and those over aggregates; a plain
    // column is already covered by "col=".
    if (f.Computed || f.ExpressionOverAggregates) out_ << ": " << ExpressionToSQL(f.Expression);
    out_ << '\n';
  }

  void Column(const TCreateField& c, int depth) {
    Line(depth) << "column " << c.ColumnName;
    if (c.Add) out_ << " ADD";
    if (c.Redefine) out_ << " REDEFINE";
    if (c.Drop) out_ << " DROP";
    if (!c.NewName.empty()) out_ << " -> " << c.NewName;
    // A type of 0 means that none was set, as for a dropped column, and then the size is left out
    // as well.
    if (c.DataType) out_ << " type=" << int(c.DataType) << '/' << int(c.SubType) << " size=" << c.Size;
    if (c.Scale) out_ << " scale=" << c.Scale;
    if (c.AtPosition) out_ << " at=" << c.AtPosition;
    // From here on most attributes are chosen by their "given" flag, not by their value, so an
    // empty description or a required flag of 0 still shows when it was stated.
    if (c.DescriptionGiven) out_ << " desc='" << c.Description << '\'';
    if (c.RequiredGiven) out_ << " required=" << int(c.Required);
    if (c.DefaultGiven) out_ << " default=" << c.Default;
    if (c.MinimumGiven) out_ << " min=" << c.Minimum;
    if (c.MaximumGiven) out_ << " max=" << c.Maximum;
    if (c.CharCaseGiven) out_ << " charcase=" << int(c.CharCase);
    if (c.CompressionGiven) out_ << " compress=" << int(c.Compression);
    if (c.IfExists) out_ << " ifexists";
    if (c.IfNotExists) out_ << " ifnotexists";
    out_ << '\n';
  }

  // Serves both ordinary indexes and the text index, told apart by the label. An index ix on a and
  // descending b prints "index ix (a, b DESC)" followed by its line and column.
  void Index(const TCreateIndex& i, const char* what, int depth) {
    Line(depth) << what;
    if (!i.IndexName.empty()) out_ << ' ' << i.IndexName;
    if (i.Unique) out_ << " UNIQUE";
    if (i.CaseInsensitive) out_ << " NOCASE";
    if (i.Compression) out_ << " compress=" << int(i.Compression);
    if (i.Add) out_ << " ADD";
    if (i.Redefine) out_ << " REDEFINE";
    if (i.Drop) out_ << " DROP";
    out_ << " (";
    for (size_t k = 0; k < i.Columns.size(); ++k) {
      if (k) out_ << ", ";
      out_ << i.Columns[k]->ColumnName;
      if (i.Columns[k]->Descending) out_ << " DESC";
    }
    out_ << ") @" << i.Line << ':' << i.Column << '\n';
  }

  std::ostringstream& out_;
};

}  // namespace

std::string DumpBlock(const TDataQuery& block) {
  std::ostringstream out;
  Dumper(out).Block(block, 0);
  return out.str();
}

// Each call uses a fresh statement, so nothing carries over between texts. The dump is built while
// that statement is alive and returned as a string of its own.
std::string ParseToDump(std::string_view text, uint32_t line, uint32_t column) {
  FakeStatement statement;
  try {
    return DumpBlock(statement.Parse(text, line, column));
  } catch (const EDUVEZEEngineError& e) {
    // The expected parse error gives "! " and the message, while any other engine error carries
    // its number, as in "!123 ", so a wrong code cannot pass for a normal refusal. Exceptions of
    // other types are not caught and reach the test.
    std::string prefix = e.ErrorCode == DUVEZE_SQLPARSE ? "! " : "!" + std::to_string(e.ErrorCode) + " ";
    return prefix + e.ContextMessage + " @" + std::to_string(e.Line) + ":" + std::to_string(e.Column);
  }
}

}  // namespace engine::testing
