// Evaluation of a filter condition per record, and the stream form.
//
// BM_EvaluateCondition evaluates "Qty > 10 AND Name LIKE 'Sm%' AND
// Price * 1.1 < 100.0" over 1,000,000 in-memory records, unfolded and
// folded (the LIKE becomes a prefix comparison), and reports "x_sqlite":
// our time over SQLite's for count(*) with the same WHERE on an in-memory
// table of the same rows (case-sensitive LIKE), both measured in this run;
// 2 or less is at least half SQLite's speed. BM_HandLoop is
// the floor: the same test written in C++. BM_StreamWrite and
// BM_StreamRead give the stream form's rates on a typical filter tree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/constant_folding.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_stream.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/expressions/value_buffer.h"

namespace {

// Verified turns a condition's text into a tree whose columns Resolve has bound to field numbers,
// and the evaluator calls ReadField to load those fields from the current record into the tree's
// own value buffers. SQLite and the hand loop work on the same rows from Records(), which are
// built once. The engine's match count must equal SQLite's, or the benchmark reports an error. The
// stream benchmarks use a verified tree but no records.
constexpr int kRecords = 1'000'000;
constexpr const char* kCondition = "Qty > 10 AND Name LIKE 'Sm%' AND Price * 1.1 < 100.0";

// The field sizes must agree with the column table in Resolve: 4 bytes, 21 bytes (20 characters
// and the terminator) and 8 bytes.
struct Record {
  int32_t qty;
  char name[21];
  double price;
};

const std::vector<Record>& Records() {
  static const std::vector<Record> records = [] {
    // The fixed seed gives the same rows in every run.
    std::mt19937 random(5);
    const char* const names[] = {"Smith", "Smythe", "Jones", "Brown", "smalls", "Smart", "Baker"};
    std::vector<Record> out(kRecords);
    for (Record& r : out) {
      // Gives 0 to 20, so 10 of the 21 values pass Qty > 10. With 3 of the 7 names starting with
      // Sm and prices passing up to 90.90 (90.90 * 1.1 = 99.99), about 9 % of the records match.
      r.qty = static_cast<int32_t>(random() % 21);
      std::memset(r.name, 0, sizeof r.name);
      std::strcpy(r.name, names[random() % std::size(names)]);
      r.price = static_cast<double>(random() % 20000) / 100;
    }
    return out;
  }();
  return records;
}

// Binds a column node to its 1-based position in kColumns, the number ReadField switches on: Price
// at index 2 becomes field 3. A new column needs a change in both places. A name not in the table
// returns false.
bool Resolve(engine::TQueryBlock*, engine::TExpToken& node) {
  struct Column {
    const char* name;
    engine::TFieldDataType type;
    uint32_t size;
  };
  static constexpr Column kColumns[] = {
      {"Qty", engine::kTypeInteger, 4}, {"Name", engine::kTypeString, 21}, {"Price", engine::kTypeFloat, 8}};
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    if (node.ColumnName != kColumns[i].name) continue;
    node.FieldNumber = static_cast<uint16_t>(i + 1);
    node.DataType = kColumns[i].type;
    node.SetValueSize(kColumns[i].size);
    node.TableName.clear();
    return true;
  }
  return false;
}

// The row number is really the address of a Record, cast by the caller, so that record must stay
// in place during the evaluation. No field is ever null, and a number other than 1 or 2 reads the
// price.
void ReadField(void*, uintptr_t row, engine::TExpToken& node) {
  const auto& r = *reinterpret_cast<const Record*>(row);
  node.IsNull = 0;
  switch (node.FieldNumber) {
    case 1: engine::StoreValue<int32_t>(node.Value(), r.qty); break;
    case 2: std::memcpy(node.Value(), r.name, sizeof r.name); break;
    default: engine::StoreValue<double>(node.Value(), r.price); break;
  }
}

// The first NextToken loads the token that ParseExpression starts from, so it must follow SetText.
// The tree outlives the local parser and verifier, and the caller frees it with FreeExpression.
engine::TExpToken* Verified(const char* text) {
  engine::TExpressionParser parser(nullptr);
  engine::TExpressionVerifier verifier(nullptr);
  parser.ErrorCode = verifier.ErrorCode = engine::DUVEZE_SQLPARSE;
  verifier.SetFieldResolver(nullptr, Resolve);
  parser.SetText(text, 1, 1);
  parser.NextToken();
  engine::TExpToken* tree = parser.ParseExpression(engine::kParsePredicates);
  verifier.Verify(tree, true, false);
  return tree;
}

// SQLite's seconds for one count(*) over the same rows.
double SqliteSeconds(int64_t& count) {
  // Zero marks that nothing has been measured yet; later calls, such as the folded run, reuse the
  // stored time and count.
  static double seconds = 0;
  static int64_t matches = 0;
  if (seconds == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // SQLite's LIKE ignores ASCII case by default and would also match "smalls". The open BEGIN
    // puts all inserts into one transaction instead of one each.
    sqlite3_exec(db, "PRAGMA case_sensitive_like = ON; CREATE TABLE t(Qty INT, Name TEXT, Price REAL); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (const Record& r : Records()) {
      sqlite3_bind_int(insert, 1, r.qty);
      // SQLITE_STATIC makes SQLite use the name without copying it, which holds because the
      // records live in a static vector.
      sqlite3_bind_text(insert, 2, r.name, -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, r.price);
      sqlite3_step(insert);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM t WHERE ") + kCondition).c_str(), -1, &query,
                       nullptr);
    // The fastest of five runs is kept, while the engine's side is averaged over its iterations.
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      sqlite3_step(query);
      matches = sqlite3_column_int64(query, 0);
      sqlite3_reset(query);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    seconds = best;
  }
  count = matches;
  return seconds;
}

void BM_EvaluateCondition(benchmark::State& state) {
  const bool fold = state.range(0) != 0;
  engine::TExpToken* tree = Verified(kCondition);
  if (fold) {
    // Folding returns a tree of its own: the source is freed at once, and the folded one takes its
    // place until the final FreeExpression.
    engine::TExpToken* folded = engine::FoldConstants(tree, nullptr, ReadField, 1, 0, 0);
    engine::FreeExpression(tree);
    tree = folded;
  }
  int64_t sqlite_count = 0;
  const double sqlite_seconds = SqliteSeconds(sqlite_count);
  const std::vector<Record>& records = Records();
  int64_t count = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Restarts in each iteration, so the final value is the count of one pass and can be compared
    // with SQLite's.
    count = 0;
    for (const Record& r : records) {
      engine::EvaluateExpression(tree, reinterpret_cast<uintptr_t>(&r), nullptr, 0, ReadField);
      // The root node's value buffer holds the result as a 16-bit boolean, and the next record
      // overwrites it.
      count += engine::LoadValue<uint16_t>(tree->Value()) != 0;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (count != sqlite_count) state.SkipWithError("counts differ from SQLite's");
  state.SetItemsProcessed(state.iterations() * kRecords);
  // Mean seconds per pass over SQLite's: 3 passes in 0.3 s against 0.05 s give 2.
  state.counters["x_sqlite"] = seconds / static_cast<double>(state.iterations()) / sqlite_seconds;
  engine::FreeExpression(tree);
}
BENCHMARK(BM_EvaluateCondition)->Arg(0)->Arg(1)->ArgNames({"folded"})->Unit(benchmark::kMillisecond);

void BM_HandLoop(benchmark::State& state) {
  const std::vector<Record>& records = Records();
  for (auto _ : state) {
    int64_t count = 0;
    for (const Record& r : records) {
      // Comparing the first two bytes does the work of LIKE 'Sm%', case included.
      count += r.qty > 10 && std::strncmp(r.name, "Sm", 2) == 0 && r.price * 1.1 < 100.0;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_HandLoop)->Unit(benchmark::kMillisecond);

// Names only columns that Resolve knows, and adds an IN list and a function call to the condition
// above.
constexpr const char* kStreamTree =
    "Qty > 10 AND Name LIKE 'Sm%' AND Price * 1.1 < 100.0 AND Qty IN (1, 2, 3, 5, 8) AND UPPER(Name) <> 'X'";

void BM_StreamWrite(benchmark::State& state) {
  engine::TExpToken* tree = Verified(kStreamTree);
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine::WriteExpressionToBuffer(tree, buffer, false));
  }
  // The size left by the last write is counted as the bytes of each iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
  engine::FreeExpression(tree);
}
BENCHMARK(BM_StreamWrite);

void BM_StreamRead(benchmark::State& state) {
  engine::TExpToken* tree = Verified(kStreamTree);
  std::vector<uint8_t> buffer;
  engine::WriteExpressionToBuffer(tree, buffer, false);
  for (auto _ : state) {
    engine::TExpToken* back = nullptr;
    engine::ReadExpressionFromBuffer(buffer, back, false);
    // Each iteration frees the tree it has read, so the measured time covers building and freeing.
    engine::FreeExpression(back);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
  engine::FreeExpression(tree);
}
BENCHMARK(BM_StreamRead);

}  // namespace
