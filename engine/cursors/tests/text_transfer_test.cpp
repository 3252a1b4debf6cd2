// Delimited-text import and export: random rows of every field type go out
// and come back equal; the tokenizer's cases and messages with their line
// and column; a file written by another CSV writer; the export's file
// replacement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/expressions/value_conversion.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/tests/table_test_support.h"
#include "platform/bcd.h"
#include "platform/byte_order.h"
#include "platform/file.h"

namespace engine::testing {
namespace {

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened reads as an empty string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The stream closes when the function returns, so the bytes are in the file before the caller
  // starts an import.
  out << bytes;
}

// The declared decimals must be in the definition before the physical ones are set from it.
TFieldDefinition DecimalField(const std::string& name, uint8_t decimals) {
  TFieldDefinition field = Field(name, kTypeBcd);
  field.SetDeclaredDecimals(decimals);
  SetFieldPhysicalDecimals(field);
  return field;
}

// Every field type that text carries, a memo and a long string.
std::vector<TFieldDefinition> EveryTypeFields() {
  // FillRandomRow has a case for each type listed here. A type added without one there would stay
  // NULL in the random rows and so go untested.
  return LaidOut({Field("Str", kTypeString, 40), Field("Day", kTypeDate), Field("Memo", kTypeBlob, 0, kSubTypeMemo),
                  Field("Flag", kTypeBoolean), Field("Small", kTypeSmallInt), Field("Int", kTypeInteger),
                  Field("Real", kTypeFloat), DecimalField("Dec", 2), Field("Raw", kTypeBytes, 8),
                  Field("Clock", kTypeTime), Field("Stamp", kTypeTimestamp), Field("Word", kTypeWord),
                  Field("Large", kTypeLargeInt), Field("Money", kTypeFloat, 0, kSubTypeMoney),
                  Field("Long", kTypeString, 512)});
}

// `count` columns, strings of `size` and integers by turns.
std::vector<TFieldDefinition> ManyFields(size_t count, uint16_t size) {
  std::vector<TFieldDefinition> fields;
  for (size_t i = 0; i < count; ++i) {
    // Names carry the position (S0, I1, S2), which keeps them unique; the import finds its columns
    // by the names in the header.
    fields.push_back(i % 2 ? Field("I" + std::to_string(i), kTypeInteger)
                           : Field("S" + std::to_string(i), kTypeString, size));
  }
  return LaidOut(std::move(fields));
}

class TextTransferTest : public TableTest {
 protected:
  void SetUp() override { directory_ = &Open(engine_->AddSession()); }

  // Creates the table through the directory, closes that handle and returns a cursor opened on it.
  // Tests that make several tables number the names, since they share one directory.
  std::unique_ptr<TDataCursor> Make(const std::string& name, const std::vector<TFieldDefinition>& fields) {
    TDataTable& table = directory_->CreateTable(name, false, fields, DefaultIndexes(), {});
    directory_->CloseTable(&table, false, false, false, false);
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false);
    return cursor;
  }

  static std::vector<TFieldDefinition> Columns(TDataCursor& cursor) {
    std::vector<TFieldDefinition> columns;
    // Field numbers start at 1. The list is a copy, in table order, and serves as the export's
    // column list.
    for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) columns.push_back(cursor.FieldDescriptor(n)->Definition);
    return columns;
  }

  // Records in natural order, each as (field -> comparable bytes), BLOBs
  // left out and decimals by their currency value.
  static std::vector<std::vector<std::string>> Rows(TDataCursor& cursor) {
    std::vector<std::vector<std::string>> rows;
    std::vector<uint8_t> record(cursor.RecordSize());
    // Natural order lines the rows up: the import appends in file order, so row n of the copy is
    // compared with row n of the source.
    cursor.SetIndexNumber(kNaturalOrder);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::vector<std::string> row;
      for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        const TFieldDefinition& field = cursor.FieldDescriptor(n)->Definition;
        if (field.DataType() == kTypeBlob) continue;
        const uint8_t* at = record.data() + field.Offset();
        // The byte at the field's offset is 0 for NULL; the value starts one byte later.
        if (at[0] == 0) {
          row.push_back("NULL");
        } else if (field.DataType() == kTypeBcd) {
          platform::Bcd bcd;
          std::memcpy(bcd.bytes, at + 1, platform::kBcdSize);
          int64_t value = 0;
          // Decimals are compared as numbers because the same value can be held in BCD bytes that
          // differ.
          platform::BcdToCurr(bcd, value);
          row.push_back("bcd " + std::to_string(value));
        } else {
          // The whole physical size is compared, so bytes after a string's end count too.
          row.emplace_back(reinterpret_cast<const char*>(at + 1), field.PhysicalSize());
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  TDataDirectory* directory_ = nullptr;
};

// Text with everything a delimited file must carry through quotes.
std::string RandomText(std::mt19937& random, size_t max_length) {
  // Holds the delimiters the round trip uses, both quote marks and a byte outside ASCII. CR and LF
  // appear twice, which makes them more frequent, and a value may well hold one without the other.
  static const std::string kAlphabet = "ab Z9,;|\t\"'\r\n\r\n.-xy\xE9";
  std::uniform_int_distribution<size_t> length(0, max_length);
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string text(length(random), ' ');
  for (char& c : text) c = kAlphabet[pick(random)];
  // Stored strings lose trailing blanks; keep the comparison about text.
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Gives each field of a fresh record a random value in the form SetFieldData takes, or leaves it
// as InitNewRecord set it. About one field in six is skipped.
void FillRandomRow(TDataCursor& cursor, std::mt19937& random, uint8_t* record) {
  cursor.InitNewRecord(record);
  std::uniform_int_distribution<int> coin(0, 5);
  for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
    const TFieldDefinition& field = cursor.FieldDescriptor(n)->Definition;
    if (coin(random) == 0) continue;  // NULL
    // At least nine zeroed bytes: enough for the eight-byte stores below, and zeros behind a
    // shorter string or byte value.
    std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize(), 8) + 1, 0);
    switch (field.DataType()) {
      case kTypeString: {
        // One byte of the physical size is left for the string's closing NUL.
        const size_t max = field.PhysicalSize() - 1u;
        std::string text = RandomText(random, coin(random) == 1 ? max : std::min<size_t>(max, 30));
        // Worst case for line length: a value of 512 quotes takes 1,026 bytes in the file, twice
        // 512 plus the enclosing pair. Four of six long strings are filled this way, which is what
        // makes the lines of the 230-column case so long.
        if (max > 100 && coin(random) >= 2) text.assign(max, '"');  // every byte doubled
        std::memcpy(value.data(), text.data(), text.size());
        break;
      }
      case kTypeDate:
        platform::StoreLE32(value.data(), std::uniform_int_distribution<uint32_t>(693596, 767010)(random));
        break;
      case kTypeBlob:
        // Memos stay NULL here; Rows leaves BLOB fields out of the comparison as well.
        continue;
      case kTypeBoolean:
        platform::StoreLE16(value.data(), static_cast<uint16_t>(coin(random) % 2));
        break;
      case kTypeSmallInt:
        platform::StoreLE16(value.data(), static_cast<uint16_t>(random()));
        break;
      case kTypeInteger:
        platform::StoreLE32(value.data(), static_cast<uint32_t>(random()));
        break;
      case kTypeFloat: {
        // The exponent spreads the sizes from tiny fractions up to nearly 2 to the 60th, so the
        // text must carry both small and large numbers without losing a bit.
        const double real = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random),
                                       std::uniform_int_distribution<int>(-40, 60)(random));
        // Plus 0.0: a negative zero reads back as zero.
        platform::StoreLEDouble(value.data(),
                                (field.SubType() == kSubTypeMoney ? std::round(real * 100) / 100 : real) + 0.0);
        break;
      }
      case kTypeBcd: {
        platform::Bcd bcd;
        // A currency value counts ten-thousandths, so the factor 100 leaves whole hundredths,
        // which the field's two decimals hold exactly: 12345 * 100 is 123.45.
        platform::CurrToBcd(std::uniform_int_distribution<int64_t>(-1'000'000'000, 1'000'000'000)(random) * 100,
                            bcd, 32, 2);
        std::memcpy(value.data(), bcd.bytes, platform::kBcdSize);
        break;
      }
      case kTypeBytes: {
        const size_t length = std::uniform_int_distribution<size_t>(1, field.PhysicalSize())(random);
        // Values run from 1 to 255, so zeros occur only as the filling behind the chosen length.
        for (size_t i = 0; i < length; ++i) value[i] = static_cast<uint8_t>(1 + random() % 255);
        break;
      }
      case kTypeTime:
        platform::StoreLE32(value.data(), std::uniform_int_distribution<uint32_t>(0, 86'399'999)(random));
        break;
      case kTypeTimestamp: {
        const double day = std::uniform_int_distribution<uint32_t>(693596, 767010)(random);
        const double ms = std::uniform_int_distribution<uint32_t>(0, 86'399'999)(random);
        // Day number times the milliseconds of a day, plus the time of day. The largest sum is
        // about 6.6e13, far below 2 to the 53rd, so the double holds it exactly.
        platform::StoreLEDouble(value.data(), day * 86'400'000.0 + ms);
        break;
      }
      case kTypeWord:
        platform::StoreLE16(value.data(), static_cast<uint16_t>(random()));
        break;
      case kTypeLargeInt:
        // Two 32-bit draws fill all 64 bits, so negative numbers occur as well.
        platform::StoreLE64(value.data(), (static_cast<uint64_t>(random()) << 32) | random());
        break;
      default:
        continue;
    }
    cursor.SetFieldData(n, record, value.data(), false);
  }
}

// One export and import. With many_columns at 0 the table has the fields of EveryTypeFields and
// string_size is not read; otherwise ManyFields builds it from both numbers.
struct RoundTripCase {
  const char* label;
  char delimiter;
  char decimal_separator;
  const char* date_format;
  const char* time_format;
  size_t many_columns;  // 0: every type
  uint16_t string_size;
};

TEST_F(TextTransferTest, RandomRowsOfEveryTypeComeBackEqual) {
  // Two cases let the delimiter occur inside values that are not strings: "dd;mm;yyyy" with a
  // semicolon, and a comma that is also the decimal separator, where 1.5 is written with the
  // delimiter in its middle. Such values must still come back as one field.
  const RoundTripCase cases[] = {
      {"comma", ',', '.', "yyyy-mm-dd", "hh:nn:ss.zzz", 0, 0},
      {"semicolon, date format holding it", ';', '.', "dd;mm;yyyy", "hh:nn:ss.zzz", 0, 0},
      {"tab, engine forms", '\t', '.', "", "", 0, 0},
      {"bar", '|', '.', "yyyy-mm-dd", "hh:nn:ss.zzz", 0, 0},
      {"decimal separator is the delimiter", ',', ',', "yyyy-mm-dd", "hh:nn:ss.zzz", 0, 0},
      {"three hundred columns", ',', '.', "", "", 300, 12},
      {"lines longer than a piece", ';', '.', "", "", 230, 512},
  };
  int round = 0;
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "Src" + std::to_string(round);
    const std::vector<TFieldDefinition> fields =
        c.many_columns ? ManyFields(c.many_columns, c.string_size) : EveryTypeFields();
    auto source = Make(name, fields);
    auto copy = Make("Dst" + std::to_string(round), fields);
    // Raised only here, after both table names have used it, so that each case gets its own tables
    // and its own seed.
    std::mt19937 random(1234 + round++);
    std::vector<uint8_t> record(source->RecordSize());
    for (int i = 0; i < 60; ++i) {
      FillRandomRow(*source, random, record.data());
      source->AppendRecord(record.data());
    }
    const std::string path = PathOf(name + ".txt");
    const std::vector<TFieldDefinition> columns = Columns(*source);
    source->ExportTable(path, c.delimiter, columns, true, c.date_format, c.time_format, c.decimal_separator);
    // No columns are given, so the import takes them from the header line the export wrote.
    copy->ImportTable(path, c.delimiter, {}, true, c.date_format, c.time_format, c.decimal_separator);
    const auto expected = Rows(*source);
    const auto got = Rows(*copy);
    // The sizes must match before the loop below may index both lists.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r) ASSERT_EQ(got[r], expected[r]) << "row " << r;
  }
}

// The import of `text` into a table of Str (string 40) and Int (integer).
struct ImportCase {
  const char* label;
  std::string text;
  std::vector<std::string> columns;  // empty: none given
  bool with_headers;
  char delimiter;
  uint16_t code;  // 0: no error
  // Left empty with a nonzero code, the message is not compared.
  std::string message;
  // -1 leaves both line and column unchecked, for errors that are not tied to a place in the text.
  int32_t line;
  int32_t column;
  std::vector<std::string> rows;  // "Str|Int" of every record appended
};

TEST_F(TextTransferTest, TokenizerCasesAndMessagesWithLineAndColumn) {
  // Built by length, because a NUL inside a literal would end the text there; it has to reach both
  // the file and the expected message.
  const std::string kNul(1, '\0');
  const ImportCase cases[] = {
      {"doubled single quotes", "'O''Brien',1\r\n", {"Str", "Int"}, false, ',', 0, "", 0, 0, {"O'Brien|1"}},
      {"plain value with doubled quotes", "a\"\"b,2\r\n", {"Str", "Int"}, false, ',', 0, "", 0, 0, {"a\"b|2"}},
      {"more values than columns", "\"x\",1,2\r\n", {"Str", "Int"}, false, ',', 11309,
       "Invalid number of fields in import data", 1, 7, {}},
      {"empty line skipped, last line without CR LF", "\"a\",1\r\n\r\n\"b\",2", {"Str", "Int"}, false, ',', 0, "",
       0, 0, {"a|1", "b|2"}},
      {"CR without LF", "\"a\",1\r\"b\",2\r\n", {"Str", "Int"}, false, ',', 11309,
       "Expected \n but instead found b in import data", 1, 7, {}},
      {"CR at the end of the text", "\"a\",1\r", {"Str", "Int"}, false, ',', 11309, "Missing \n in import data", 1, 7,
       {}},
      {"unterminated quote", "\"a\",1\r\n\"bc,2\r\n", {"Str", "Int"}, false, ',', 11309,
       "Missing \" in import data", 2, 1, {"a|1"}},
      {"lone LF ends a line", "\"a\",1\n\"b\",2\n", {"Str", "Int"}, false, ',', 0, "", 0, 0, {"a|1", "b|2"}},
      {"NUL is an invalid token", "\"a\",1\r\n\"b\"," + kNul + "2\r\n", {"Str", "Int"}, false, ',', 11309,
       "Invalid expression " + kNul + " found  in import data", 2, 5, {"a|1"}},
      {"value that does not convert", "\"a\",x1\r\n", {"Str", "Int"}, false, ',', 11309,
       "Invalid expression x1 found  in import data", 1, 5, {}},
      {"line ends inside quotes count", "\"a\r\nb\",1\r\n\"c\",zz\r\n", {"Str", "Int"}, false, ',', 11309,
       "Invalid expression zz found  in import data", 3, 5, {"a\r\nb|1"}},
      {"no fields at all", "\"a\",1\r\n", {}, false, ',', 11309, "No fields specified in import data", 1, 1, {}},
      {"header names the columns", "Int;Str\r\n5;\"q\"\r\n", {}, true, ';', 0, "", 0, 0, {"q|5"}},
      {"header read past when columns are given", "Int;Str\r\n\"q\";5\r\n", {"Str", "Int"}, true, ';', 0, "", 0, 0,
       {"q|5"}},
      {"empty file with headers", "", {}, true, ',', 11309, "No fields specified in import data", 1, 1, {}},
      {"unknown header name", "Int,Nope\r\n", {}, true, ',', 9985, "", -1, -1, {}},
      {"quote as delimiter", "\"a\"\r\n", {"Str"}, false, '"', 11309, "Invalid delimiter in import data", -1, -1, {}},
  };
  int round = 0;
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "Imp" + std::to_string(round++);
    auto cursor = Make(name, LaidOut({Field("Str", kTypeString, 40), Field("Int", kTypeInteger)}));
    const std::string path = PathOf(name + ".txt");
    WriteWholeFile(path, c.text);
    std::vector<TFieldDefinition> columns;
    // The import needs just the names of the given columns: Int is passed as a one-character
    // string too, and still ends up as an integer in the table.
    for (const std::string& column : c.columns) columns.push_back(Field(column, kTypeString, 1));
    // Stays 0 when the import raises nothing, which is what the cases without an error expect.
    uint16_t code = 0;
    try {
      cursor->ImportTable(path, c.delimiter, columns, c.with_headers, "", "", '.');
    } catch (const EDUVEZEEngineError& error) {
      code = error.ErrorCode;
      if (!c.message.empty()) {
        EXPECT_EQ(error.ContextMessage, c.message);
      }
      if (c.line >= 0) {
        EXPECT_EQ(error.Line, c.line);
        EXPECT_EQ(error.Column, c.column);
      }
    }
    EXPECT_EQ(code, c.code);
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor->RecordSize());
    // Read back after a failed import as well, to see which rows were kept.
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      // Cleared for each record, so a NULL shows as an empty string or 0 and not as the previous
      // record's value. The size is the 40 characters of Str plus a NUL.
      char text[41] = {};
      int32_t number = 0;
      bool null = true;
      cursor->GetFieldData(1, record.data(), null, text);
      cursor->GetFieldData(2, record.data(), null, &number);
      rows.push_back(std::string(text) + "|" + std::to_string(number));
    }
    EXPECT_EQ(rows, c.rows);
  }
}

TEST_F(TextTransferTest, LinesLongerThanAPieceUpToTheLimit) {
  auto cursor = Make("Wide", LaidOut({Field("Str", kTypeString, 40), Field("Int", kTypeInteger)}));
  const std::string path = PathOf("wide.txt");
  // A quoted value over 200 KiB (cut to the field on storing), then a line
  // past the limit.
  WriteWholeFile(path, "\"" + std::string(200'000, 'w') + "\",7\r\n" + std::string(3u << 20, 'x') + ",1\r\n");
  try {
    cursor->ImportTable(path, ',', std::vector<TFieldDefinition>{Field("Str", 1, 1), Field("Int", 6)}, false, "", "",
                        '.');
    ADD_FAILURE() << "a line past the limit was read";
  } catch (const EDUVEZEEngineError& error) {
    EXPECT_EQ(error.ErrorCode, DUVEZE_IMPORTERROR);
    EXPECT_EQ(error.Line, 2);
    EXPECT_EQ(error.Column, 1);
  }
  // The first line was stored before the second one failed, and it stays.
  EXPECT_EQ(cursor->GetTableRecordCount(), 1u);
}

TEST_F(TextTransferTest, FlippedFilesGiveAnErrorOrRows) {
  // An exported file of a few pieces, bytes flipped and cut at random:
  // every import ends in rows or a coded error, never in a fault.
  auto source = Make("FlipSrc", EveryTypeFields());
  std::mt19937 random(4242);
  std::vector<uint8_t> record(source->RecordSize());
  for (int i = 0; i < 400; ++i) {
    FillRandomRow(*source, random, record.data());
    source->AppendRecord(record.data());
  }
  const std::string path = PathOf("flip.txt");
  source->ExportTable(path, ';', Columns(*source), true, "", "", '.');
  const std::string exported = ReadWholeFile(path);
  // Over 131,056 bytes, so that the file spans more than two pieces and damage can fall near their
  // borders.
  ASSERT_GT(exported.size(), 2 * 65528u);
  // Mostly bytes the tokenizer acts on: quotes, this file's delimiter, line ends and NUL. The
  // array is no string, so sizeof counts exactly its nine entries.
  static const char kBytes[] = {'"', '\'', ';', '\r', '\n', '\0', ' ', 'x', '1'};
  for (int round = 0; round < 40; ++round) {
    std::string bytes = exported;
    const int flips = 1 + static_cast<int>(random() % 8);
    // Overwrites and never inserts, so the length stays the same; two flips may hit the same
    // place.
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = kBytes[random() % sizeof kBytes];
    // Every fourth round also cuts the file at a random length, which may be in the middle of a
    // quoted value or even 0.
    if (round % 4 == 0) bytes.resize(random() % bytes.size());
    WriteWholeFile(path, bytes);
    // A fresh table for each round, so the count at the end covers this import alone.
    auto copy = Make("FlipDst" + std::to_string(round), EveryTypeFields());
    try {
      copy->ImportTable(path, ';', {}, true, "", "", '.');
    } catch (const EDUVEZEEngineError& error) {
      // The parser's error, or a header name made unknown.
      EXPECT_TRUE(error.ErrorCode == DUVEZE_IMPORTERROR || error.ErrorCode == DUVEZE_OUTOFRANGE)
          << "round " << round << ": " << error.what();
    }
    // Allows one extra row for each flipped byte, as when a digit turned into LF splits a line:
    // three flips may give at most 403 rows.
    EXPECT_LE(copy->GetTableRecordCount(), 400u + static_cast<uint32_t>(flips)) << "round " << round;
  }
}

// quoted_all.csv was written once by Python's csv module:
//   csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
// over a header row and seven rows (encoding cp1252).
TEST_F(TextTransferTest, FileOfAnotherCsvWriterImportsToItsRows) {
  // Found from the path of this source file, so the working directory does not matter, but the
  // source tree must be present when the test runs.
  const std::string fixture =
      (std::filesystem::path(__FILE__).parent_path() / "data" / "quoted_all.csv").string();
  auto cursor = Make("Csv", LaidOut({Field("Name", kTypeString, 40), Field("Count", kTypeInteger),
                                     Field("Price", kTypeFloat), Field("When", kTypeDate)}));
  // The header names the columns. Numbers and dates stand in quotes in this file as well, and must
  // still convert to the types of their fields.
  cursor->ImportTable(fixture, ',', {}, true, "yyyy-mm-dd", "hh:nn", '.');
  // Line breaks inside a quoted value stay as written, be it CR LF or a lone LF. NULL is spelled
  // out here so that it cannot be confused with 0 or an empty string.
  const std::vector<std::string> expected = {
      "plain|1|2.5|2024-03-07",         "say \"hi\"|-20|0.125|1999-12-31", "comma, inside|300|-7|2000-02-29",
      "two\r\nlines|4000|1E15|1900-01-01", "lone\nfeed|0|NULL|NULL",          "NULL|55|3|2038-01-19",
      "O'Brien|2147483647|0.0001|0001-01-01"};
  std::vector<std::string> rows;
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    std::string row;
    for (uint16_t n = 1; n <= 4; ++n) {
      const TFieldDefinition& field = cursor->FieldDescriptor(n)->Definition;
      char text[64] = {};
      bool null = true;
      cursor->GetFieldData(n, record.data(), null, text);
      if (!null && field.DataType() != kTypeString) {
        // GetFieldData has left the value in its own binary form in text; the conversion replaces
        // it with characters in the same buffer. Strings need no conversion.
        ASSERT_TRUE(ConvertDataValue(field.DataType(), field.PhysicalSize(), 0, kTypeString, sizeof text, 0, text,
                                     sizeof text));
      }
      row += (n > 1 ? "|" : "") + (null ? std::string("NULL") : std::string(text));
    }
    rows.push_back(row);
  }
  EXPECT_EQ(rows, expected);
}

struct ExportFailure {
  const char* label;
  char delimiter;
  bool columns;
  std::string message;
};

TEST_F(TextTransferTest, RefusedExportLeavesTheOldFile) {
  auto cursor = Make("Out", LaidOut({Field("Str", kTypeString, 40), Field("Int", kTypeInteger)}));
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->InitNewRecord(record.data());
  cursor->SetFieldData(1, record.data(), "say \"x\"", false);
  int32_t number = 42;
  cursor->SetFieldData(2, record.data(), &number, false);
  cursor->AppendRecord(record.data());
  const std::string path = PathOf("out.txt");
  const ExportFailure failures[] = {
      {"no columns", ',', false, "No fields specified for export data"},
      {"CR as delimiter", '\r', true, "Invalid delimiter for export data"},
      {"blank as delimiter", ' ', true, "Invalid delimiter for export data"},
  };
  // Known contents, compared again after each refused export: a refusal must not touch the file
  // that is already there.
  WriteWholeFile(path, "old");
  for (const ExportFailure& f : failures) {
    SCOPED_TRACE(f.label);
    try {
      cursor->ExportTable(path, f.delimiter,
                          f.columns ? Columns(*cursor) : std::vector<TFieldDefinition>{}, false, "", "", '.');
      ADD_FAILURE() << "exported";
    } catch (const EDUVEZEEngineError& error) {
      EXPECT_EQ(error.ErrorCode, DUVEZE_EXPORTERROR);
      EXPECT_EQ(error.ContextMessage, f.message);
    }
    EXPECT_EQ(ReadWholeFile(path), "old");
  }
  // A file that cannot be replaced (held open) stays, and no new file is
  // left beside it.
  {
    // The handle must stay open during the export and be released at the end of the block, since
    // the last export of this test replaces the same file.
    auto held = platform::FileSystem::Default()->Open(path, {});
    ASSERT_NE(held, nullptr);
    EXPECT_NE(RaisedCode([&] { cursor->ExportTable(path, ',', Columns(*cursor), false, "", "", '.'); }), 0);
  }
  EXPECT_EQ(ReadWholeFile(path), "old");
  size_t files = 0;
  // The export writes to a work file ending in ".tmp" before it replaces the target; the
  // comparison adds 1 for each one left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) files += entry.path().extension() == ".tmp";
  EXPECT_EQ(files, 0u);
  // The string quoted with its quote doubled; the integer plain.
  cursor->ExportTable(path, ',', Columns(*cursor), false, "", "", '.');
  EXPECT_EQ(ReadWholeFile(path), "\"say \"\"x\"\"\",42\r\n");
}

// Another process creates the work file's name between the export's
// choice of the name and its creation. The export must pass over that name:
// the other process's file keeps its bytes and stays where it is.
class PlantsAtCreation : public platform::FileSystemWrapper {
 public:
  explicit PlantsAtCreation(std::string extension)
      : FileSystemWrapper(platform::FileSystem::Posix()), extension_(std::move(extension)) {}
  // Acts once, on the first request that may create a file with the given extension: the other
  // file is put at that path first, then the request goes on and meets it. With planted_ set, the
  // next name the export tries is created normally.
  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    const bool creates = options.creation != platform::FileCreation::kOpenExisting;
    if (creates && planted_.empty() && path.ends_with(extension_)) {
      planted_ = std::string(path);
      platform::FileOpenOptions other;
      other.creation = platform::FileCreation::kCreateNew;
      // The qualified call goes past this override, so it does not come back here. The handle
      // closes at the end of the block, before the export's own request is passed on.
      auto file = FileSystemWrapper::Open(path, other);
      if (file) file->WriteAt(0, kOthers.data(), static_cast<int64_t>(kOthers.size()));
    }
    return FileSystemWrapper::Open(path, options);
  }
  static constexpr std::string_view kOthers = "another process's work";
  // Empty until a file has been planted; the test reads the path from it.
  std::string planted_;

 private:
  std::string extension_;
};

TEST_F(TextTransferTest, ExportPassesOverAWorkFileNameAnotherProcessCreated) {
  auto cursor = Make("Race", LaidOut({Field("Int", kTypeInteger)}));
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->InitNewRecord(record.data());
  int32_t number = 7;
  cursor->SetFieldData(1, record.data(), &number, false);
  cursor->AppendRecord(record.data());
  const std::string path = PathOf("race.txt");
  PlantsAtCreation disk(".tmp");
  // Installed after the table and its record are written, so the file creations it watches are
  // those of the export.
  platform::FileSystem* previous = platform::FileSystem::SetDefault(&disk);
  std::string failure;
  try {
    cursor->ExportTable(path, ',', Columns(*cursor), false, "", "", '.');
  } catch (const std::exception& error) {
    // Kept as text and not let through, because the default file system must be put back before
    // the test can end: it points to a local object, and a failed ASSERT returns at once.
    failure = error.what();
  }
  platform::FileSystem::SetDefault(previous);
  EXPECT_EQ(failure, "");
  // If nothing was planted, the export created no file ending in ".tmp" and the checks below would
  // prove nothing.
  ASSERT_FALSE(disk.planted_.empty());
  EXPECT_EQ(ReadWholeFile(disk.planted_), PlantsAtCreation::kOthers);
  EXPECT_EQ(ReadWholeFile(path), "7\r\n");
}

}  // namespace
}  // namespace engine::testing
