// Differential testing of statements against SQLite: random small tables,
// random statements rendered in both dialects, and the comparison of their
// results.
//
// Only what both engines mean alike is generated: comparisons, IN, joins
// and NOT IN never see NULL (NULL = NULL is true here), so NULLs live only
// in columns read by aggregates and IS NULL, a CASE always has an ELSE of
// a value that is not NULL, and the WHERE clause of an
// outer join reads only the preserved table; no empty strings (they are
// NULL here); no division; AVG over floats only, and over no values 0
// here (COALESCE on SQLite's side); texts are ASCII and
// compared by bytes, LIKE case-sensitive on both sides; values stay far
// from integer overflow. Floats are compared at four decimals.
//
// Results compare as multisets of rows; with ORDER BY, the sequence of
// the ordering columns must match too. Row-changing statements compare by
// the rows they changed and the contents of every table after each. A
// failure names the seed, the statement in both dialects and the script
// that builds the tables.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace engine::testing::differential {

// A value as both engines answer it: canonical text, or nullopt for NULL.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

// A count or seed from the environment (a longer run by hand), or
// `otherwise`.
inline uint32_t FromEnvironment(const char* name, uint32_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : otherwise;
}

inline std::string CanonicalNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string result = text;
  if (result == "-0.0000") result = "0.0000";
  return result;
}

// An integer of `T`'s width stored at `data` (host order), as a double.
template <typename T>
double LoadInteger(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return static_cast<double>(value);
}

// Column types of the random tables.
enum class Kind { kInteger, kFloat, kText };

struct Column {
  std::string name;
  Kind kind;
  bool nullable;  // read only by aggregates and IS NULL
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;  // SQL literals; nullopt: NULL
};

// The shape every random table has: an identity, a join key, two integers
// (one nullable), a nullable float and a text.
inline std::vector<Column> StandardColumns() {
  return {{"id", Kind::kInteger, false}, {"k", Kind::kInteger, false}, {"a", Kind::kInteger, false},
          {"b", Kind::kInteger, true},   {"f", Kind::kFloat, true},    {"s", Kind::kText, false}};
}

inline const char* const kTexts[] = {"a", "b", "ab", "ba", "abc", "B", "ca"};

// `count` tables t1, t2, ... of up to `max_rows` random rows each.
inline std::vector<Table> RandomTables(std::mt19937& random, int count, int max_rows) {
  std::vector<Table> tables;
  for (int t = 1; t <= count; ++t) {
    Table table{"t" + std::to_string(t), StandardColumns(), {}};
    const int rows = std::uniform_int_distribution<int>(0, max_rows)(random);
    for (int r = 1; r <= rows; ++r) {
      auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
      std::vector<Cell> row;
      row.push_back(std::to_string(r));
      row.push_back(std::to_string(pick(0, 4)));
      row.push_back(std::to_string(pick(-3, 3)));
      row.push_back(pick(0, 3) == 0 ? Cell() : Cell(std::to_string(pick(-20, 20))));
      row.push_back(pick(0, 3) == 0 ? Cell() : Cell(std::to_string(pick(-8, 8) * 0.25)));
      row.push_back("'" + std::string(kTexts[pick(0, 6)]) + "'");
      table.rows.push_back(row);
    }
    tables.push_back(table);
  }
  return tables;
}

// The tables as SQL, in SQLite's dialect (the failure report).
inline std::string Script(const std::vector<Table>& tables) {
  std::ostringstream out;
  for (const Table& table : tables) {
    out << "CREATE TABLE " << table.name << "(";
    for (size_t i = 0; i < table.columns.size(); ++i) {
      const Column& c = table.columns[i];
      out << (i ? ", " : "") << c.name << ' '
          << (c.kind == Kind::kInteger ? "INTEGER" : c.kind == Kind::kFloat ? "REAL" : "TEXT");
    }
    out << ");\n";
    for (const auto& row : table.rows) {
      out << "INSERT INTO " << table.name << " VALUES(";
      for (size_t i = 0; i < row.size(); ++i) out << (i ? "," : "") << (row[i] ? *row[i] : "NULL");
      out << ");\n";
    }
  }
  return out.str();
}

// SQLite with the tables loaded.
class Oracle {
 public:
  explicit Oracle(const std::vector<Table>& tables) {
    sqlite3_open(":memory:", &db_);
    Exec("PRAGMA case_sensitive_like = ON");
    std::string script = Script(tables);
    Exec(script);
  }
  ~Oracle() { sqlite3_close(db_); }
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  // "" or SQLite's error.
  std::string Exec(const std::string& sql) {
    char* error = nullptr;
    std::string message;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) message = error ? error : "error";
    sqlite3_free(error);
    return message;
  }
  // The rows the last statement changed.
  int Changes() { return sqlite3_changes(db_); }
  // The rows of `sql`, canonical; `error` set when SQLite refuses it.
  Rows Query(const std::string& sql, std::string& error) {
    Rows rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      return rows;
    }
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_NULL: row.emplace_back(); break;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT: row.emplace_back(CanonicalNumber(sqlite3_column_double(statement, i))); break;
          default: row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
        }
      }
      rows.push_back(row);
    }
    if (code != SQLITE_DONE) error = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// One statement in both dialects, and which result columns (0-based) an
// ORDER BY orders, in order.
struct Statement {
  std::string ours;
  std::string sqlite;
  std::vector<size_t> order_columns;
};

// Random SELECTs over tables of StandardColumns.
class SelectGenerator {
 public:
  SelectGenerator(std::mt19937& random, const std::vector<Table>& tables) : random_(random), tables_(tables) {}

  // SELECT * of one table, with a WHERE clause mostly: a statement that
  // can also be answered live.
  Statement WholeRows() {
    const std::string t = AnyTable();
    std::string text = "SELECT * FROM " + t;
    if (Pick(0, 4) != 0) text += " WHERE " + Condition(t);
    return Statement{text, text, {}};
  }

  Statement Next() {
    switch (Pick(0, 6)) {
      case 0: return Plain();
      case 1: return Joined();
      case 2: return Grouped();
      case 3: return OneGroup();
      case 4: return SetOperation();
      case 5: return WithSubQuery();
      default: return Correlated();
    }
  }

 protected:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <typename T, size_t N>
  const T& Choose(const T (&items)[N]) {
    return items[Pick(0, static_cast<int>(N) - 1)];
  }
  std::string AnyTable() { return tables_[Pick(0, static_cast<int>(tables_.size()) - 1)].name; }
  // A table other than `table` (itself when it is the only one).
  std::string OtherTable(const std::string& table) {
    std::vector<std::string> others;
    for (const Table& t : tables_) {
      if (t.name != table) others.push_back(t.name);
    }
    return others.empty() ? table : others[Pick(0, static_cast<int>(others.size()) - 1)];
  }

  // A condition over the non-null columns of `table` (qualified).
  std::string Condition(const std::string& table, int depth = 0) {
    const std::string q = table + ".";
    static const char* const kComparisons[] = {"=", "<>", "<", "<=", ">", ">="};
    static const char* const kIntegerColumns[] = {"k", "a", "id"};
    static const char* const kPatterns[] = {"'a%'", "'%b'", "'_b'", "'%a%'", "'b'"};
    if (depth < 2 && Pick(0, 3) == 0) {
      const int form = Pick(0, 2);
      if (form == 2) return "NOT (" + Condition(table, depth + 1) + ")";
      return "(" + Condition(table, depth + 1) + (form == 0 ? " AND " : " OR ") + Condition(table, depth + 1) + ")";
    }
    const std::string column = q + Choose(kIntegerColumns);
    switch (Pick(0, 8)) {
      case 0:
      case 1: return column + " " + Choose(kComparisons) + " " + std::to_string(Pick(-2, 4));
      case 2: {
        const int low = Pick(-3, 3);
        return column + " BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + Pick(0, 3));
      }
      case 3:
        return column + (Pick(0, 1) ? " NOT IN (" : " IN (") + std::to_string(Pick(-2, 2)) + ", " +
               std::to_string(Pick(0, 4)) + ")";
      case 4: return q + "s" + (Pick(0, 3) == 0 ? " NOT LIKE " : " LIKE ") + Choose(kPatterns);
      case 5: return q + "s " + Choose(kComparisons) + " '" + Choose(kTexts) + "'";
      case 6:
      case 7:
        if (depth < 2) return CaseCondition(table, depth);
        return column + " " + Choose(kComparisons) + " " + std::to_string(Pick(-2, 4));
      default: return q + (Pick(0, 1) ? "b IS NULL" : "f IS NOT NULL");
    }
  }

  // A comparison of a CASE value whose results are constants, columns or
  // both, with conditions (or a selector) over the row; never NULL: there
  // is always an ELSE, and b is only asked IS NULL.
  std::string CaseCondition(const std::string& table, int depth) {
    const std::string q = table + ".";
    static const char* const kComparisons[] = {"=", "<>", "<", "<=", ">", ">="};
    static const char* const kIntegerColumns[] = {"k", "a", "id"};
    static const char* const kLabels[] = {"'x'", "'y'", "'z'"};
    auto number = [&] { return std::to_string(Pick(-2, 4)); };
    const std::string column = q + Choose(kIntegerColumns);
    const std::string when = Condition(table, depth + 1);
    const std::string compared = " " + std::string(Choose(kComparisons)) + " " + number();
    switch (Pick(0, 4)) {
      case 0: return "CASE WHEN " + when + " THEN " + number() + " ELSE " + number() + " END" + compared;
      case 1:
        return "CASE " + column + " WHEN " + number() + " THEN 'x' WHEN " + number() + " THEN 'y' ELSE 'z' END = " +
               Choose(kLabels);
      case 2: return "CASE WHEN " + when + " THEN " + column + " ELSE " + number() + " END" + compared;
      case 3:
        return "CASE WHEN " + q + "b IS NULL THEN " + number() + " WHEN " + when + " THEN " + column + " ELSE " +
               q + Choose(kIntegerColumns) + " END" + compared;
      default:
        return "CASE WHEN " + when + " THEN CASE WHEN " + Condition(table, 2) + " THEN 1 ELSE 2 END ELSE 3 END" +
               compared;
    }
  }

 private:
  // ORDER BY over the listed 1-based positions (all ascending or mixed),
  // TOP only when `order_all` covers every column.
  void Order(Statement& s, size_t columns, bool allow_top) {
    if (Pick(0, 2) == 0) return;
    std::string order = " ORDER BY ";
    std::vector<size_t> positions;
    const bool all = allow_top && Pick(0, 1) == 0;
    for (size_t i = 0; i < columns; ++i) {
      if (all || i == 0 || Pick(0, 1) == 0) positions.push_back(i);
    }
    for (size_t i = 0; i < positions.size(); ++i) {
      order += (i ? ", " : "") + std::to_string(positions[i] + 1) + (Pick(0, 3) == 0 ? " DESC" : "");
    }
    s.ours += order;
    s.sqlite += order;
    s.order_columns = positions;
    if (all) {
      const int top = Pick(0, 4);
      s.ours += " TOP " + std::to_string(top);
      s.sqlite += " LIMIT " + std::to_string(top);
    }
  }

  Statement Plain() {
    const std::string t = AnyTable();
    static const char* const kLists[] = {"id, a, s", "k, s", "a", "s, b, f", "*", "a + k, s", "k, a * 2"};
    const std::string list = Choose(kLists);
    Statement s;
    const std::string head = std::string("SELECT ") + (Pick(0, 2) == 0 ? "DISTINCT " : "") + list + " FROM " + t;
    s.ours = s.sqlite = head;
    if (Pick(0, 3) != 0) s.ours = s.sqlite = head + " WHERE " + Condition(t);
    const size_t columns = list == std::string("*") ? 6 : static_cast<size_t>(std::count(list.begin(), list.end(), ',') + 1);
    Order(s, columns, true);
    return s;
  }

  Statement Joined() {
    std::string t1 = AnyTable();
    std::string t2 = AnyTable();
    if (t1 == t2) return Plain();
    static const char* const kJoins[] = {"JOIN", "INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN"};
    const std::string join = Choose(kJoins);
    static const char* const kKeys[] = {"k", "a"};
    const std::string key = Choose(kKeys);
    Statement s;
    std::string text = "SELECT " + t1 + ".id, " + t1 + ".s, " + t2 + ".id, " + t2 + ".a, " + t2 + ".b FROM " + t1 +
                       " " + join + " " + t2 + " ON " + t1 + "." + key + " = " + t2 + "." + key;
    std::string third;
    if (tables_.size() > 2 && join.find("RIGHT") == std::string::npos && Pick(0, 2) == 0) {
      for (const auto& table : tables_) {
        if (table.name != t1 && table.name != t2) third = table.name;
      }
      const bool outer = join.find("LEFT") != std::string::npos;
      text += std::string(outer ? " LEFT OUTER JOIN " : " JOIN ") + third + " ON " + t2 + ".k = " + third + ".k";
      text.replace(text.find(" FROM "), 0, ", " + third + ".a");
    }
    const bool right = join.find("RIGHT") != std::string::npos;
    const bool outer = right || join.find("LEFT") != std::string::npos;
    if (Pick(0, 2) != 0) {
      text += " WHERE " + Condition(right ? t2 : t1);
      if (!outer && Pick(0, 1) == 0) text += " AND " + Condition(t2);
    }
    s.ours = s.sqlite = text;
    Order(s, third.empty() ? 5 : 6, true);
    return s;
  }

  Statement Grouped() {
    const std::string t = AnyTable();
    static const char* const kKeys[] = {"k", "s", "k, a", "a"};
    static const char* const kAggregates[] = {"COUNT(*)", "COUNT(b)", "SUM(a)", "SUM(b)", "MIN(a)", "MAX(s)",
                                              "MIN(f)",   "MAX(b)",   "AVG(f)", "SUM(f)", "MIN(s)", "MAX(f)"};
    const std::string keys = Choose(kKeys);
    const std::string first = Choose(kAggregates);
    const std::string second = Choose(kAggregates);
    std::string text = "SELECT " + keys + ", " + first + ", " + second + " FROM " + t;
    if (Pick(0, 2) == 0) text += " WHERE " + Condition(t);
    text += " GROUP BY " + keys;
    if (Pick(0, 2) == 0) {
      if (first == std::string("COUNT(*)") || first == std::string("COUNT(b)")) {
        text += " HAVING " + first + " > " + std::to_string(Pick(0, 2));
      } else if (first == std::string("SUM(a)") || first == std::string("MIN(a)")) {
        text += " HAVING " + first + " >= " + std::to_string(Pick(-2, 2));
      }
    }
    Statement s;
    s.ours = text;
    s.sqlite = SqliteAverages(text);
    const size_t columns = static_cast<size_t>(std::count(keys.begin(), keys.end(), ',') + 3);
    Order(s, columns, true);
    return s;
  }

  Statement OneGroup() {
    const std::string t = AnyTable();
    static const char* const kLists[] = {"COUNT(*)", "COUNT(*), SUM(a), MIN(s), AVG(f)", "MIN(a), MAX(a)",
                                         "COUNT(b), SUM(b), MAX(f)", "MAX(s), COUNT(f)", "MIN(id)", "MAX(k)"};
    std::string text = std::string("SELECT ") + Choose(kLists) + " FROM " + t;
    if (Pick(0, 1) == 0) text += " WHERE " + Condition(t);
    return Statement{text, SqliteAverages(text), {}};
  }

  // AVG over no values is 0 here, NULL on SQLite.
  static std::string SqliteAverages(std::string text) {
    const std::string avg = "AVG(f)";
    for (size_t at = text.find(avg); at != std::string::npos; at = text.find(avg, at + 20)) {
      text.replace(at, avg.size(), "COALESCE(AVG(f), 0)");
    }
    return text;
  }

  Statement SetOperation() {
    static const char* const kOperations[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    static const char* const kLists[] = {"a, s", "k, a", "s"};
    const std::string list = Choose(kLists);
    auto member = [&] {
      const std::string t = AnyTable();
      std::string text = "SELECT " + list + " FROM " + t;
      if (Pick(0, 1) == 0) text += " WHERE " + Condition(t);
      return text;
    };
    std::string text = member();
    const int members = Pick(1, 2);
    for (int i = 0; i < members; ++i) text += std::string(" ") + Choose(kOperations) + " " + member();
    Statement s{text, text, {}};
    Order(s, static_cast<size_t>(std::count(list.begin(), list.end(), ',') + 1), true);
    return s;
  }

  Statement WithSubQuery() {
    const std::string t = AnyTable();
    std::string inner = AnyTable();
    if (inner == t) inner = t == tables_.front().name ? tables_.back().name : tables_.front().name;
    static const char* const kColumns[] = {"k", "a"};
    const std::string column = Choose(kColumns);
    const std::string value = inner + "." + Choose(kColumns);
    std::string sub;
    const bool negated = Pick(0, 1) == 1;
    if (Pick(0, 3) == 0) {
      // Values of other types than integers: texts against texts, and
      // integers against floats (NOT NULL ones, which NOT IN must not see).
      const bool text = Pick(0, 1) == 0;
      const std::string tested = t + "." + (text ? "s" : column);
      std::string typed = "SELECT " + inner + (text ? ".s" : ".f") + " FROM " + inner;
      if (!text) typed += " WHERE " + inner + ".f IS NOT NULL";
      const std::string query =
          "SELECT id, " + column + ", s FROM " + t + " WHERE " + tested + (negated ? " NOT IN " : " IN ") + "(" + typed + ")";
      Statement typed_statement{query, query, {}};
      Order(typed_statement, 3, true);
      return typed_statement;
    }
    switch (Pick(0, 3)) {
      case 0:
        // A grouped column must be selected here, and an IN sub-query
        // selects one column.
        // MAX over no rows is NULL, which NOT IN must not see.
        sub = !negated && Pick(0, 1) ? "SELECT MAX(" + value + ") FROM " + inner + " WHERE " + Condition(inner)
                         : "SELECT " + value + " FROM " + inner + " GROUP BY " + value;
        break;
      case 1: sub = "SELECT DISTINCT " + value + " FROM " + inner; break;
      case 2: {
        const std::string other = AnyTable();
        sub = "SELECT " + value + " FROM " + inner + " UNION SELECT " + other + ".k FROM " + other;
        break;
      }
      default:
        sub = "SELECT " + value + " FROM " + inner;
        if (Pick(0, 1) == 0) sub += " WHERE " + Condition(inner);
    }
    std::string text = "SELECT id, " + column + ", s FROM " + t + " WHERE " + t + "." + column +
                       (negated ? " NOT IN " : " IN ") + "(" + sub + ")";
    if (Pick(0, 2) == 0) text += " AND " + Condition(t);
    Statement s{text, text, {}};
    Order(s, 3, true);
    return s;
  }

  // An IN / NOT IN sub-query whose WHERE compares with a column of the
  // outer row (itself, or through a sub-query nested in it), in a plain or
  // joined SELECT.
  Statement Correlated() {
    const std::string t = AnyTable();
    std::string inner = AnyTable();
    if (inner == t) inner = t == tables_.front().name ? tables_.back().name : tables_.front().name;
    static const char* const kColumns[] = {"k", "a", "id"};
    static const char* const kComparisons[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string column = Choose(kColumns);
    const std::string value = inner + "." + Choose(kColumns);
    const std::string link =
        inner + "." + Choose(kColumns) + " " + Choose(kComparisons) + " " + t + "." + Choose(kColumns);
    const bool negated = Pick(0, 1) == 1;
    std::string sub;
    switch (Pick(0, 4)) {
      case 0:
        // MAX over no rows is NULL, which NOT IN must not see.
        sub = !negated ? "SELECT MAX(" + value + ") FROM " + inner + " WHERE " + link
                       : "SELECT " + value + " FROM " + inner + " WHERE " + link + " GROUP BY " + value;
        break;
      case 1: sub = "SELECT DISTINCT " + value + " FROM " + inner + " WHERE " + link; break;
      case 2: {
        // The nested sub-query reads the outermost row.
        std::string third = t;
        for (const auto& table : tables_) {
          if (table.name != t && table.name != inner) third = table.name;
        }
        if (third == t) third = inner;
        const std::string alias = third == inner ? "n" : third;
        const std::string from = third == inner ? third + " n" : third;
        sub = "SELECT " + value + " FROM " + inner + " WHERE " + inner + ".k IN (SELECT " + alias + ".k FROM " +
              from + " WHERE " + alias + ".a " + Choose(kComparisons) + " " + t + ".a)";
        break;
      }
      default:
        sub = "SELECT " + value + " FROM " + inner + " WHERE " + link;
        if (Pick(0, 1) == 0) sub += " AND " + Condition(inner);
    }
    const std::string test = t + "." + column + (negated ? " NOT IN " : " IN ") + "(" + sub + ")";
    std::string text;
    if (Pick(0, 3) == 0) {
      std::string other;
      for (const auto& table : tables_) {
        if (table.name != t && table.name != inner) other = table.name;
      }
      if (other.empty()) return Plain();
      text = "SELECT " + t + ".id, " + t + ".s, " + other + ".id FROM " + t + " JOIN " + other + " ON " + t +
             ".k = " + other + ".k WHERE " + test;
    } else {
      text = "SELECT " + t + ".id, " + t + "." + column + ", " + t + ".s FROM " + t + " WHERE " + test;
      if (Pick(0, 2) == 0) text += " AND " + Condition(t);
    }
    Statement s{text, text, {}};
    Order(s, 3, true);
    return s;
  }

  std::mt19937& random_;
  const std::vector<Table>& tables_;
};

// One row-changing statement, and what it needs to mean the same on both:
// `precondition` (SQLite) must answer 0 rows, else the statement is not
// run (a joined UPDATE needs at most one joined row per target row).
struct Change {
  Statement statement;
  std::string precondition;
};

// Random INSERT ... SELECT, UPDATE and DELETE over tables of
// StandardColumns. Every statement keeps the non-null columns (id, k, a,
// s) non-null, so that later conditions never see NULL; a SET value reads
// no column set before it in the list (values here see the columns set
// before them); sub-queries read another table than the one changed; a
// joined DELETE is `rowid IN (SELECT ...)` on SQLite.
class ChangeGenerator : public SelectGenerator {
 public:
  ChangeGenerator(std::mt19937& random, const std::vector<Table>& tables) : SelectGenerator(random, tables) {}

  Change Next() {
    switch (Pick(0, 2)) {
      case 0: return Insert();
      case 1: return Update();
      default: return Delete();
    }
  }

  // An UPDATE (three in four) or DELETE whose WHERE compares a CASE value,
  // alone or beside another condition.
  Change CaseChange() {
    const std::string x = AnyTable();
    std::string where = " WHERE " + CaseCondition(x, Pick(0, 1));
    if (Pick(0, 2) == 0) where += std::string(Pick(0, 1) ? " AND " : " OR ") + Condition(x, 1);
    switch (Pick(0, 3)) {
      case 0: return Same("UPDATE " + x + " SET a = a + 1, k = 2" + where);
      case 1: return Same("UPDATE " + x + " SET a = a - 1, s = 'ca'" + where);
      case 2:
        return Same("UPDATE " + x + " SET a = CASE WHEN " + Condition(x, 1) + " THEN a + 1 ELSE k END" + where);
      default: return Same("DELETE FROM " + x + where);
    }
  }

 private:
  static Change Same(const std::string& text) { return Change{Statement{text, text, {}}, ""}; }
  std::string Where(const std::string& table) { return Pick(0, 4) != 0 ? " WHERE " + Condition(table) : ""; }
  // At most one row of `table` per id.
  static std::string UniqueIds(const std::string& table) {
    return "SELECT id FROM " + table + " GROUP BY id HAVING COUNT(*) > 1";
  }

  Change Insert() {
    const std::string x = AnyTable();
    const std::string y = AnyTable();
    const std::string z = OtherTable(y);
    switch (Pick(0, 6)) {
      case 0: return Same("INSERT INTO " + x + " SELECT * FROM " + y + Where(y));
      case 1:
        return Same("INSERT INTO " + x + " (id, k, a, b, s) SELECT id + 50, a, k, b, s FROM " + y + Where(y));
      case 2: {
        std::string text = "INSERT INTO " + x + " (id, k, a, b, s) SELECT k, COUNT(*), MIN(a), SUM(b), MAX(s) FROM " +
                           y + Where(y) + " GROUP BY k";
        if (Pick(0, 1) == 0) text += " HAVING COUNT(*) > 1";
        return Same(text);
      }
      case 3: return Same("INSERT INTO " + x + " (id, k, a, s) SELECT DISTINCT k, a, a, s FROM " + y + Where(y));
      case 4: {
        static const char* const kOperations[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
        return Same("INSERT INTO " + x + " (id, k, a, s) SELECT k, a, a, s FROM " + y + Where(y) + " " +
                    Choose(kOperations) + " SELECT a, k, k, s FROM " + z + Where(z));
      }
      case 5:
        return Same("INSERT INTO " + x + " (id, k, a, s) SELECT " + y + ".id, " + y + ".k, " + z + ".a, " + z +
                    ".s FROM " + y + " JOIN " + z + " ON " + y + ".k = " + z + ".k" + Where(y));
      default: {
        const std::string top = std::to_string(Pick(0, 4));
        const std::string head = "INSERT INTO " + x + " SELECT * FROM " + y + Where(y) +
                                 " ORDER BY id DESC, k, a, s, b, f";
        return Change{Statement{head + " TOP " + top, head + " LIMIT " + top, {}}, ""};
      }
    }
  }

  Change Update() {
    const std::string x = AnyTable();
    const std::string y = OtherTable(x);
    switch (Pick(0, 5)) {
      case 0: return Same("UPDATE " + x + " SET a = a + 1, s = 'ab'" + Where(x));
      case 1: return Same("UPDATE " + x + " SET k = k + 1, b = NULL" + Where(x));
      case 2: return Same("UPDATE " + x + " SET a = k - a, k = 3, f = 0.5" + Where(x));
      case 3:
        return Same("UPDATE " + x + " SET b = a * 2 WHERE " + x + ".k " + (Pick(0, 1) ? "NOT IN" : "IN") +
                    " (SELECT k FROM " + y + Where(y) + ")");
      case 4:
        return Same("UPDATE " + x + " SET a = CASE WHEN " + Condition(x, 1) + " THEN a + 1 ELSE k END, s = CASE " +
                    "WHEN b IS NULL THEN 'b' ELSE s END" + Where(x));
      default: {
        if (x == y) return Same("UPDATE " + x + " SET s = 'b'" + Where(x));
        const std::string where = Pick(0, 1) == 0 ? " AND " + Condition(x) : "";
        const std::string set = " SET a = " + y + ".a + " + x + ".a, s = " + y + ".s";
        return Change{Statement{"UPDATE " + x + set + " FROM " + x + " JOIN " + y + " ON " + y + ".id = " + x + ".k" +
                                    (where.empty() ? "" : " WHERE" + where.substr(4)),
                                "UPDATE " + x + set + " FROM " + y + " WHERE " + y + ".id = " + x + ".k" + where,
                                {}},
                      UniqueIds(y)};
      }
    }
  }

  Change Delete() {
    const std::string x = AnyTable();
    const std::string y = OtherTable(x);
    switch (Pick(0, 2)) {
      case 0: return Same("DELETE FROM " + x + Where(x));
      case 1:
        return Same("DELETE FROM " + x + " WHERE " + x + ".a " + (Pick(0, 1) ? "NOT IN" : "IN") + " (SELECT a FROM " +
                    y + Where(y) + ")");
      default: {
        if (x == y) return Same("DELETE FROM " + x + " WHERE " + x + ".k = 1");
        const std::string on = " JOIN " + y + " ON " + y + ".k = " + x + ".k";
        const std::string where = Pick(0, 1) == 0 ? " WHERE " + Condition(y) : "";
        return Change{Statement{"DELETE FROM " + x + on + where,
                                "DELETE FROM " + x + " WHERE rowid IN (SELECT " + x + ".rowid FROM " + x + on + where +
                                    ")",
                                {}},
                      ""};
      }
    }
  }
};

// Statements whose answers depend on a table's history and on the NULLs
// a LEFT JOIN makes: SELECTs and DELETEs whose WHERE (or select list)
// compares the NULL-extended side with ordering operators, BETWEEN and
// CASE. A NULL text reads as the empty text in this dialect's
// comparisons, so SQLite reads it through COALESCE(x, ''); an integer
// NULL compares false both ways, so it is written alike, and never under
// NOT or <>.
class OuterJoinGenerator : public SelectGenerator {
 public:
  OuterJoinGenerator(std::mt19937& random, const std::vector<Table>& tables) : SelectGenerator(random, tables) {}

  // A SELECT over x1 LEFT JOIN x2 (a self-join now and then).
  Statement Select() {
    const std::string t1 = AnyTable();
    const std::string t2 = Pick(0, 2) == 0 ? t1 : AnyTable();
    const Pair on = On("x1", "x2");
    const Pair where = Compared("x2");
    Pair list{"x1.id, x2.id, x2.s", "x1.id, x2.id, x2.s"};
    if (Pick(0, 2) == 0) {
      const Pair shown = TextComparison("x2");
      list.ours += ", CASE WHEN " + shown.ours + " THEN 'y' ELSE 'n' END";
      list.sqlite += ", CASE WHEN " + shown.sqlite + " THEN 'y' ELSE 'n' END";
    }
    const std::string from = " FROM " + t1 + " AS x1 LEFT JOIN " + t2 + " AS x2 ON ";
    Statement s{"SELECT " + list.ours + from + on.ours + " WHERE " + where.ours,
                "SELECT " + list.sqlite + from + on.sqlite + " WHERE " + where.sqlite, {}};
    if (Pick(0, 2) == 0) {
      const std::string other = " " + std::string(Pick(0, 1) ? "AND" : "OR") + " " + Condition("x1", 1);
      s.ours += other;
      s.sqlite += other;
    }
    return s;
  }

  // A DELETE of t1's rows over t1 LEFT JOIN t2 (two tables) with such a
  // WHERE: rowid IN (SELECT ...) on SQLite.
  Change Delete() {
    const std::string t1 = AnyTable();
    const std::string t2 = OtherTable(t1);
    const Pair on = On(t1, t2);
    const Pair where = Compared(t2);
    const std::string join = " LEFT JOIN " + t2 + " ON ";
    return Change{Statement{"DELETE FROM " + t1 + join + on.ours + " WHERE " + where.ours,
                            "DELETE FROM " + t1 + " WHERE rowid IN (SELECT " + t1 + ".rowid FROM " + t1 + join +
                                on.sqlite + " WHERE " + where.sqlite + ")",
                            {}},
                  ""};
  }

 private:
  struct Pair {
    std::string ours;
    std::string sqlite;
  };

  // The join's condition: the keys, and now and then a test of the outer
  // row alone, which leaves most of its rows unmatched.
  Pair On(const std::string& outer, const std::string& inner) {
    std::string text = outer + ".k = " + inner + ".k";
    if (Pick(0, 1) == 0) text += " AND " + outer + ".id " + (Pick(0, 1) ? "= " : "<= ") + std::to_string(Pick(1, 4));
    return {text, text};
  }

  Pair TextComparison(const std::string& inner) {
    static const char* const kOrdering[] = {"<", "<=", ">", ">="};
    const std::string literal = std::string("'") + Choose(kTexts) + "'";
    const std::string op = std::string(" ") + Choose(kOrdering) + " ";
    return {inner + ".s" + op + literal, "COALESCE(" + inner + ".s, '')" + op + literal};
  }

  // A test of the inner table's columns, which are NULL in an unmatched
  // row.
  Pair Compared(const std::string& inner) {
    static const char* const kOrdering[] = {"<", "<=", ">", ">="};
    static const char* const kIntegerColumns[] = {"k", "a", "id", "b"};
    const std::string column = inner + "." + Choose(kIntegerColumns);
    const std::string number = std::to_string(Pick(-2, 4));
    const std::string low = std::string("'") + Choose(kTexts) + "'";
    const std::string high = std::string("'") + Choose(kTexts) + "'";
    const std::string text = "COALESCE(" + inner + ".s, '')";
    switch (Pick(0, 6)) {
      case 0:
      case 1: return TextComparison(inner);
      case 2: {
        const std::string between = Pick(0, 2) == 0 ? " NOT BETWEEN " : " BETWEEN ";
        return {inner + ".s" + between + low + " AND " + high, text + between + low + " AND " + high};
      }
      case 3: {
        const Pair test = TextComparison(inner);
        const std::string then = Pick(0, 1) ? "1" : "2";
        return {"CASE WHEN " + test.ours + " THEN 1 ELSE 2 END = " + then,
                "CASE WHEN " + test.sqlite + " THEN 1 ELSE 2 END = " + then};
      }
      case 4: {
        const std::string comparison = column + " " + Choose(kOrdering) + " " + number;
        return {comparison, comparison};
      }
      case 5: {
        const std::string between = column + " BETWEEN " + number + " AND " + std::to_string(Pick(-2, 4) + 2);
        return {between, between};
      }
      default: {
        const std::string then = Pick(0, 1) ? "1" : "2";
        const std::string test =
            "CASE WHEN " + column + " " + Choose(kOrdering) + " " + number + " THEN 1 ELSE 2 END = " + then;
        return {test, test};
      }
    }
  }
};

// The integer widths of the dialect, each column of the widths table.
struct IntegerWidth {
  const char* column;
  const char* type;  // this dialect's
  double lowest;
  double highest;
};

inline const std::vector<IntegerWidth>& IntegerWidths() {
  static const std::vector<IntegerWidth> widths = {
      {"sm", "SMALLINT", -32768.0, 32767.0},
      {"wd", "WORD", 0.0, 65535.0},
      {"i", "INTEGER", -2147483648.0, 2147483647.0},
      {"l", "LARGEINT", -9223372036854775807.0, 9223372036854775807.0},
  };
  return widths;
}

// Statements storing values at and past each integer width into a table
// w(id, sm SMALLINT, wd WORD, i INTEGER, l LARGEINT, f FLOAT): literals,
// columns of other widths and floats, by INSERT, INSERT ... SELECT and
// UPDATE. A float stored into an integer column is cut toward zero here,
// CAST(... AS INTEGER) on SQLite. The rule compared (SQLite stores any of
// them): a statement that would store a value outside its column's range
// is refused here and stores nothing; any other stores what SQLite does.
class WidthGenerator {
 public:
  explicit WidthGenerator(std::mt19937& random) : random_(random) {}

  static std::string CreateOurs() {
    return "CREATE TABLE w(id INTEGER, sm SMALLINT, wd WORD, i INTEGER, l LARGEINT, f FLOAT)";
  }
  static std::string CreateSqlite() {
    return "CREATE TABLE w(id INTEGER, sm INTEGER, wd INTEGER, i INTEGER, l INTEGER, f REAL)";
  }
  // The rows SQLite holds outside a column's range (0 after a statement
  // this dialect may store).
  static std::string OutOfRange() {
    std::string text = "SELECT COUNT(*) FROM w WHERE 0";
    for (const IntegerWidth& width : IntegerWidths()) {
      char range[160];
      std::snprintf(range, sizeof range, " OR %s NOT BETWEEN %.0f AND %.0f", width.column, width.lowest,
                    width.highest);
      text += range;
    }
    return text;
  }

  Statement Next() {
    switch (Pick(0, 5)) {
      case 0:
      case 1: return Insert();
      case 2: return InsertSelect();
      case 3:
      case 4: return Update();
      default: return UpdateFromFloat();
    }
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // A value for integer column `c`: at, next to or past one of the
  // widths' limits, or small; now and then NULL.
  std::string Integer() {
    if (Pick(0, 9) == 0) return "NULL";
    if (Pick(0, 3) == 0) return std::to_string(Pick(-5, 5));
    const IntegerWidth& width = IntegerWidths()[static_cast<size_t>(Pick(0, 3))];
    const double limit = Pick(0, 1) ? width.highest : width.lowest;
    // The LARGEINT limits have no neighbour beyond them in SQLite's
    // integers: only those inside are taken.
    const bool large = width.highest > 1e18;
    const int step = large ? (limit > 0 ? Pick(-1, 0) : Pick(0, 1)) : Pick(-1, 1);
    char text[40];
    if (large) {
      const long long base = limit > 0 ? 9223372036854775807LL : -9223372036854775807LL;
      std::snprintf(text, sizeof text, "%lld", base + step);
    } else {
      std::snprintf(text, sizeof text, "%.0f", limit + step);
    }
    return text;
  }

  std::string Float() {
    static const char* const kFloats[] = {"2.5", "-2.5", "32767.5", "-32768.75", "65535.5", "2147483647.5",
                                          "-2147483648.5", "2147483648.25", "1000000000000.5", "-0.5", "NULL"};
    return kFloats[Pick(0, 10)];
  }

  const char* Column() { return IntegerWidths()[static_cast<size_t>(Pick(0, 3))].column; }

  Statement Insert() {
    std::string ours = "INSERT INTO w VALUES(" + std::to_string(++ids_);
    std::string sqlite = ours;
    for (int c = 0; c < 4; ++c) {
      if (Pick(0, 5) == 0) {
        const std::string value = Float();
        ours += ", " + value;
        sqlite += ", CAST(" + value + " AS INTEGER)";
      } else {
        const std::string value = Integer();
        ours += ", " + value;
        sqlite += ", " + value;
      }
    }
    const std::string f = Float();
    return Statement{ours + ", " + f + ")", sqlite + ", " + f + ")", {}};
  }

  std::string Where() {
    switch (Pick(0, 3)) {
      case 0: return "";
      case 1: return " WHERE id = " + std::to_string(Pick(1, ids_ > 0 ? ids_ : 1));
      case 2: return std::string(" WHERE ") + Column() + " IS NOT NULL";
      default: return " WHERE id > " + std::to_string(Pick(0, ids_ > 0 ? ids_ : 1));
    }
  }

  Statement InsertSelect() {
    std::string list = "id + " + std::to_string(1000 * Pick(1, 9));
    for (int c = 0; c < 4; ++c) list += std::string(", ") + Column();
    const std::string text = "INSERT INTO w (id, sm, wd, i, l) SELECT " + list + " FROM w" + Where();
    return Statement{text, text, {}};
  }

  Statement Update() {
    const std::string target = Column();
    const std::string value = Pick(0, 1) ? std::string(Column()) : Integer();
    const std::string text = "UPDATE w SET " + target + " = " + value + Where();
    return Statement{text, text, {}};
  }

  Statement UpdateFromFloat() {
    const std::string target = Column();
    const std::string where = Where();
    return Statement{"UPDATE w SET " + target + " = f" + where,
                     "UPDATE w SET " + target + " = CAST(f AS INTEGER)" + where, {}};
  }

  std::mt19937& random_;
  int ids_ = 0;
};

// "" when `ours` and `theirs` agree for `statement`, else what differs.
inline std::string Compare(Rows ours, Rows theirs, const Statement& statement) {
  auto show = [](const Rows& rows) {
    std::ostringstream out;
    for (const Row& row : rows) {
      out << "  (";
      for (size_t i = 0; i < row.size(); ++i) out << (i ? ", " : "") << (row[i] ? *row[i] : "NULL");
      out << ")\n";
    }
    return out.str();
  };
  auto keys = [&](const Rows& rows) {
    Rows result;
    for (const Row& row : rows) {
      Row key;
      for (size_t column : statement.order_columns) key.push_back(column < row.size() ? row[column] : Cell());
      result.push_back(key);
    }
    return result;
  };
  if (!statement.order_columns.empty() && keys(ours) != keys(theirs)) {
    return "order differs\nours:\n" + show(ours) + "sqlite:\n" + show(theirs);
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  if (ours != theirs) return "rows differ\nours:\n" + show(ours) + "sqlite:\n" + show(theirs);
  return "";
}

}  // namespace engine::testing::differential
