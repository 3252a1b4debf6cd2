/*
 * Exercises the path of an SQL parameter: the scanner cuts a script into statements and turns
 * named markers into "?", collecting them in a parameter list. ParamsToEngine packs such a list
 * into descriptors, one flat record and a BLOB list, and EngineToParams unpacks those buffers
 * again. The same buffers carry the arguments of custom functions, whose event gets them as a
 * parameter list and whose result is encoded for the declared type. Parameter lists are also read
 * from a stored binary form, both intact and damaged. Expected bytes are mostly written as hex
 * text, so a change in layout shows up as a changed string.
 */
#include <cstring>
#include <random>

#include "engine/components/functions.h"
#include "engine/components/params.h"
#include "engine/components/statement_scan.h"
#include "engine/components/tests/components_fixture.h"
#include "platform/byte_order.h"
#include "platform/classlib/filer.h"

namespace engine::components {
namespace {

namespace cl = platform::classlib;
using testing::ComponentsTest;
using testing::ErrorText;

// --- Statement scan ---------------------------------------------------------------------

struct ScanCase {
  const char* script;
  std::vector<std::string> statements;
  // One entry for each marker, not for each name: a script using :a twice expects "a" twice.
  std::vector<std::string> params;  // of the first statement
  // Line and column where each statement begins, both counted from 1. In "SELECT :p1;SELECT :p2"
  // the first statement and its semicolon fill columns 1 to 11, so the second starts at 1, 12.
  std::vector<std::pair<int, int>> starts;
};

TEST(StatementScan, SplitsAndMarksParametersOutsideQuotesAndComments) {
  // A doubled quote stays inside its quoted text, so :no in 'it''s :no' is no marker, while
  // :"x""y" yields the name x"y. A colon followed by a blank is plain text, and in "::c" only the
  // second colon opens a marker. The semicolon is dropped, but blanks, line breaks and a comment
  // behind it stay with the statement it ended, which is why the next one starts at its first
  // word.
  const std::vector<ScanCase> cases = {
      {"SELECT * FROM t WHERE a = :a AND b = :a", {"SELECT * FROM t WHERE a = ? AND b = ?"}, {"a", "a"}, {{1, 1}}},
      {"SELECT ':x', \":y\", [:z] FROM t", {"SELECT ':x', \":y\", [:z] FROM t"}, {}, {{1, 1}}},
      {"-- :c\nSELECT /* :d\n */ 1", {"-- :c\nSELECT /* :d\n */ 1"}, {}, {{1, 1}}},
      {"UPDATE t SET a = 'it''s :no' WHERE b = :\"x\"\"y\" AND c = :[p q]",
       {"UPDATE t SET a = 'it''s :no' WHERE b = ? AND c = ?"}, {"x\"y", "p q"}, {{1, 1}}},
      {"DELETE FROM a;\r\n  DELETE FROM b;\rDELETE FROM c; -- done\n",
       {"DELETE FROM a\r\n  ", "DELETE FROM b\r", "DELETE FROM c -- done\n"}, {}, {{1, 1}, {2, 3}, {3, 1}}},
      {"SELECT 'a'':b', \"x\"\":y\" FROM t", {"SELECT 'a'':b', \"x\"\":y\" FROM t"}, {}, {{1, 1}}},
      {"SELECT a: b, ::c FROM t", {"SELECT a: b, :? FROM t"}, {"c"}, {{1, 1}}},
      {"SELECT :p1;SELECT :p2", {"SELECT ?", "SELECT ?"}, {"p1"}, {{1, 1}, {1, 12}}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.script);
    TStatementScanner scanner(c.script);
    TDUVEZEParams params;
    std::vector<std::string> texts;
    std::vector<std::pair<int, int>> starts;
    std::vector<std::string> first_params;
    TScannedStatement st;
    while (scanner.Next(st, &params)) {
      texts.push_back(st.Text);
      starts.emplace_back(st.StartLine, st.StartColumn);
      // The names are copied right after the first call, because later calls receive the same
      // list.
      if (texts.size() == 1) {
        for (int i = 0; i < params.Count(); ++i) first_params.push_back(params.Items(i)->Name());
      }
    }
    EXPECT_EQ(texts, c.statements);
    EXPECT_EQ(first_params, c.params);
    EXPECT_EQ(starts, c.starts);
  }
}

TEST(StatementScan, CountsLinesAcrossQuotesAndComments) {
  TStatementScanner scanner("A 'x\ny'\r\n/* a\rb */ :n;\nB");
  TScannedStatement st;
  // Without a parameter list the marker is still replaced by "?"; only the collecting falls away.
  ASSERT_TRUE(scanner.Next(st, nullptr));
  EXPECT_EQ(st.Text, "A 'x\ny'\r\n/* a\rb */ ?\n");
  EXPECT_EQ(scanner.Line(), 5);
  // The scanner already stands at the start of B, since the break after the semicolon was taken
  // into the first statement.
  EXPECT_EQ(scanner.Column(), 1);
  ASSERT_TRUE(scanner.Next(st, nullptr));
  EXPECT_EQ(st.StartLine, 5);
  EXPECT_FALSE(scanner.Next(st, nullptr));
}

// --- Parameters -------------------------------------------------------------------------

TEST(Params, NamesakesShareOneValue) {
  TDUVEZEParams params;
  TDUVEZEParam* first = params.AddParam("a");
  TDUVEZEParam* second = params.AddParam("A");
  second->SetAsInteger(7);
  EXPECT_EQ(first->AsInteger(), 7);
  EXPECT_EQ(first->DataType(), cl::ftInteger);
  EXPECT_TRUE(first->Bound());
  // Deleting the first item takes the shared 7 with it, because the write through the second never
  // reached the second's own slot.
  params.Delete(0);
  EXPECT_TRUE(second->IsNull());  // its own slot, now the first of its name
  EXPECT_EQ(params.ParamByName("a"), second);
  EXPECT_EQ(ErrorText([&] { params.ParamByName("b"); }), "Parameter 'b' not found");
}

// Each row uses a new parameter without a declared type, so the type found can only come from the
// value. Small types are widened where needed: a byte becomes ftSmallint and a long word
// ftInteger. Null derives nothing and leaves ftUnknown and the parameter unbound.
TEST(Params, ValueDerivesTheTypeAndClearingLeavesIt) {
  const std::vector<std::pair<TypedVariant, cl::TFieldType>> cases = {
      {TypedVariant::Byte(1), cl::ftSmallint},      {TypedVariant::Integer(1), cl::ftInteger},
      {TypedVariant::LongWord(1), cl::ftInteger},   {TypedVariant::Single(1), cl::ftFloat},
      {TypedVariant::Currency(10000), cl::ftBCD},   {TypedVariant::Date(1), cl::ftDateTime},
      {TypedVariant::String("x"), cl::ftString},    {TypedVariant::Boolean(true), cl::ftBoolean},
      {TypedVariant::Word(1), cl::ftWord},          {TypedVariant::Int64(1), cl::ftLargeint},
      {TypedVariant::Null(), cl::ftUnknown},
  };
  for (const auto& [value, type] : cases) {
    TDUVEZEParams params;
    TDUVEZEParam* p = params.AddParam("p");
    p->SetValue(value);
    EXPECT_EQ(p->DataType(), type) << cl::VarTypeName(value.VType());
    EXPECT_EQ(p->Bound(), !value.IsNull());
  }
}

// Two upper-case digits per byte, high half first and without separators, so the bytes 01 61 give
// "0161".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

struct GoldenCase {
  cl::TFieldType type;
  TypedVariant value;
  uint8_t data_type, sub_type;
  // Length of the value alone. The record holds one more byte, the leading flag: 01 for a value,
  // 00 for null.
  uint32_t size;
  // Flag byte first, then the value in little-endian order. The integer 0x01020304 is therefore 01
  // 04030201.
  const char* record_hex;
};

// Date 2000-01-02 is date-time day 36527, engine day 730121 (0x000B2409);
// 12:00 is 43,200,000 ms (0x0293 2E00).
TEST(ParamsToEngine, WritesEachTypeInTheEnginesForm) {
  // A date drops its time of day, so 36527.5 gives the day number alone. A date-time is a double
  // counting milliseconds: date 0 is engine day 730121 - 36527 = 693594, times 86,400,000 is
  // 59,926,521,600,000. BLOB types put only a length and a list index in the record. A null keeps
  // its room: two blanks in an ftString give size 3, a zero flag and three zero bytes.
  const std::vector<GoldenCase> cases = {
      {cl::ftString, TypedVariant::String("ab"), 1, 0, 3, "01616200"},
      {cl::ftFixedChar, TypedVariant::String("a "), 1, 31, 3, "01612000"},
      {cl::ftWideString, TypedVariant::String("w"), 1, 32, 2, "017700"},
      {cl::ftGuid, TypedVariant::String("g"), 1, 50, 2, "016700"},
      {cl::ftSmallint, TypedVariant::Integer(-2), 5, 0, 2, "01FEFF"},
      {cl::ftWord, TypedVariant::Integer(65535), 12, 0, 2, "01FFFF"},
      {cl::ftBoolean, TypedVariant::Boolean(true), 4, 0, 2, "010100"},
      {cl::ftInteger, TypedVariant::Integer(0x01020304), 6, 0, 4, "0104030201"},
      {cl::ftAutoInc, TypedVariant::Integer(1), 6, 29, 4, "0101000000"},
      {cl::ftDate, TypedVariant::Date(36527.5), 2, 0, 4, "0109240B00"},
      {cl::ftTime, TypedVariant::Date(0.5), 10, 0, 4, "01002E9302"},
      {cl::ftFloat, TypedVariant::Double(1.5), 7, 0, 8, "01000000000000F83F"},
      {cl::ftCurrency, TypedVariant::Double(2), 7, 21, 8, "010000000000000040"},
      {cl::ftDateTime, TypedVariant::Date(0), 11, 0, 8, "0100002C845D40CB42"},
      {cl::ftLargeint, TypedVariant::Int64(-1), 18, 0, 8, "01FFFFFFFFFFFFFFFF"},
      {cl::ftBytes, TypedVariant::Array({TypedVariant::Byte(9), TypedVariant::Byte(8)}), 9, 0, 3, "01090800"},
      {cl::ftVarBytes, TypedVariant::Integer(1), 15, 0, 0, "01"},
      {cl::ftBlob, TypedVariant::String("xyz"), 3, 0, 8, "010300000000000000"},
      {cl::ftMemo, TypedVariant::String("m"), 3, 22, 8, "010100000000000000"},
      {cl::ftGraphic, TypedVariant::String(""), 3, 26, 8, "010000000000000000"},
      {cl::ftString, TypedVariant::String("  "), 1, 0, 3, "00000000"},  // blanks only: null
      {cl::ftString, TypedVariant::String(""), 1, 0, 1, "0000"},
      {cl::ftFixedChar, TypedVariant::String(" "), 1, 31, 2, "012000"},  // fixed: blanks kept
      {cl::ftFixedChar, TypedVariant::String(""), 1, 31, 1, "0000"},     // but empty is null
      {cl::ftInteger, TypedVariant::Null(), 6, 0, 4, "0000000000"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(Hex({c.data_type, c.sub_type}) + " " + c.record_hex);
    TDUVEZEParams params;
    TDUVEZEParam* p = params.AddParam("p", c.type);
    // The type declared in AddParam has to outlast the value: an Integer put into an ftWord
    // parameter must still go out as type 12, not as 6.
    p->SetValue(c.value);
    TCustomFunctionParams buffers;
    ASSERT_EQ(ParamsToEngine(params, buffers), 1);
    ASSERT_EQ(buffers.Params.size(), 1u);
    EXPECT_EQ(buffers.Params[0].DataType, c.data_type);
    EXPECT_EQ(buffers.Params[0].SubType, c.sub_type);
    EXPECT_EQ(buffers.Params[0].Size, c.size);
    EXPECT_EQ(buffers.Params[0].Offset, 0u);
    EXPECT_EQ(Hex(buffers.Record), c.record_hex);
  }
}

// A string of 600 characters is sent as a memo BLOB, while one of 512 still fits the record as a
// plain string.
TEST(ParamsToEngine, LongStringsBecomeMemoBlobsAndOffsetsRunOn) {
  TDUVEZEParams params;
  params.AddParam("long", cl::ftString)->SetAsString(std::string(600, 'x'));
  params.AddParam("n", cl::ftInteger)->SetAsInteger(5);
  params.AddParam("short", cl::ftString)->SetAsString(std::string(512, 'y'));
  TCustomFunctionParams buffers;
  ASSERT_EQ(ParamsToEngine(params, buffers), 3);
  EXPECT_EQ(buffers.Params[0].DataType, 3);
  EXPECT_EQ(buffers.Params[0].SubType, 22);
  // Each offset adds the flag byte and the size of the item before: 1 + 8 = 9 for the BLOB
  // reference, then 9 + 1 + 4 = 14 after the integer.
  EXPECT_EQ(buffers.Params[1].Offset, 9u);
  EXPECT_EQ(buffers.Params[2].Offset, 14u);
  EXPECT_EQ(buffers.Params[2].DataType, 1);
  // Byte 0 is the flag, bytes 1 to 4 the BLOB's length and bytes 5 to 8 its index.
  EXPECT_EQ(platform::LoadLE32(&buffers.Record[1]), 600u);
  EXPECT_EQ(platform::LoadLE32(&buffers.Record[5]), 0u);  // index into the BLOB list
  ASSERT_EQ(buffers.Blobs.size(), 1u);
  // The BLOB holds the bare text; no closing zero is added as in a string field.
  EXPECT_EQ(buffers.Blobs[0].size(), 600u);
}

TEST(ParamsToEngine, RefusesWhatItCannotCarry) {
  TDUVEZEParams params;
  // With neither type nor value the parameter stays ftUnknown, which has no engine form. That is
  // reported apart from a known type the engine cannot take, such as ftCursor below.
  params.AddParam("u");
  TCustomFunctionParams buffers;
  EXPECT_EQ(ErrorText([&] { ParamsToEngine(params, buffers); }), "No parameter type for parameter 'u'");
  params.Items(0)->SetDataType(cl::ftCursor);
  EXPECT_EQ(ErrorText([&] { ParamsToEngine(params, buffers); }), "Field 'u' is of an unsupported type");
  params.Clear();
  for (int i = 0; i < kMaxEngineParams; ++i) params.AddParam("p" + std::to_string(i), cl::ftInteger);
  // The limit itself is still accepted, and null values count towards it; one more item raises.
  EXPECT_EQ(ParamsToEngine(params, buffers), kMaxEngineParams);
  params.AddParam("one more", cl::ftInteger);
  EXPECT_EQ(ErrorText([&] { ParamsToEngine(params, buffers); }), "Too many parameters");
}

// The values are picked to expose a wrong width or sign: 60000 exceeds a signed 16-bit number, 1
// << 40 exceeds 32 bits, and -1.25 lies before day 0.
TEST(ParamsToEngine, RoundTripsEveryType) {
  TDUVEZEParams params;
  params.AddParam("s")->SetAsString("text");
  params.AddParam("i")->SetAsInteger(-5);
  params.AddParam("w")->SetAsWord(60000);
  params.AddParam("sm")->SetAsSmallInt(-300);
  params.AddParam("l")->SetAsLargeInt(int64_t{1} << 40);
  params.AddParam("f")->SetAsFloat(0.25);
  params.AddParam("b")->SetAsBoolean(true);
  params.AddParam("d")->SetAsDate(36527);
  params.AddParam("t")->SetAsTime(0.75);
  params.AddParam("dt")->SetAsDateTime(-1.25);
  params.AddParam("bcd")->SetAsBCD(123456);
  params.AddParam("memo")->SetAsMemo("note");
  // The explicit length keeps the zero byte and the b behind it; built from the bare literal, the
  // string would end after a.
  params.AddParam("blob")->SetAsBlob(std::string("a\0b", 3));
  params.AddParam("null", cl::ftInteger);
  TCustomFunctionParams buffers;
  ParamsToEngine(params, buffers);
  TDUVEZEParams back;
  EngineToParams(buffers, back);
  ASSERT_EQ(back.Count(), params.Count());
  for (int i = 0; i < params.Count(); ++i) {
    TDUVEZEParam* a = params.Items(i);
    TDUVEZEParam* b = back.Items(i);
    SCOPED_TRACE(a->Name());
    EXPECT_EQ(b->Name(), a->Name());
    // Memo and BLOB share data type 3, so the way back must look at the subtype (22 or 0) to tell
    // them apart.
    EXPECT_EQ(b->DataType(), a->DataType());
    EXPECT_EQ(b->IsNull(), a->IsNull());
    if (!a->IsNull()) { EXPECT_EQ(b->AsString(), a->AsString()); }
  }
}

TEST(EngineToParams, BadOffsetsAndBlobIndexesComeBackNull) {
  TCustomFunctionParams buffers;
  buffers.Record = {1, 0, 0, 0, 0, 0, 0, 0, 9};
  buffers.Params.push_back({1, "blob", 3, 0, 8, 0, 0});         // index 0, no BLOB list
  buffers.Params.push_back({2, "int", 6, 0, 4, 0, 7});          // runs past the record
  buffers.Params.push_back({3, "far", 6, 0, 4, 0, 0xFFFFFFF0});  // offset far outside
  TDUVEZEParams params;
  // Unreadable values raise nothing here: every descriptor still yields its item, so positions
  // agree with the buffers, and the value is null.
  EngineToParams(buffers, params);
  ASSERT_EQ(params.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(params.Items(i)->IsNull());
}

// --- The "Data" form ---------------------------------------------------------------------

std::vector<uint8_t> DataForm() {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    uint8_t b[4];
    platform::StoreLE32(b, v);
    out.insert(out.end(), b, b + 4);
  };
  auto bytes = [&](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
  u32(3);
  // The comma operator runs its parts from left to right, so the bytes are appended in the order
  // written. The length given for the value is needed because it contains zero bytes.
  u32(1), bytes("a"), out.push_back(cl::ftInteger), u32(4), bytes(std::string("\x07\0\0\0", 4)), out.push_back(0),
      out.push_back(1);
  u32(1), bytes("b"), out.push_back(cl::ftMemo), u32(2), bytes("hi"), out.push_back(0), out.push_back(1);
  u32(1), bytes("c"), out.push_back(cl::ftUnknown), out.push_back(1), out.push_back(0);
  return out;
}

void ReadForm(const std::vector<uint8_t>& bytes, TDUVEZEParams& params) {
  cl::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end, so without the rewind the reader would find nothing.
  stream.SetPosition(0);
  params.ReadBinaryData(stream);
}

TEST(DataForm, ReadsItemsAndRefusesWhatIsNotThere) {
  TDUVEZEParams params;
  ReadForm(DataForm(), params);
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(params.Items(0)->AsInteger(), 7);
  EXPECT_EQ(params.Items(1)->AsString(), "hi");
  EXPECT_EQ(params.Items(1)->DataType(), cl::ftMemo);
  EXPECT_TRUE(params.Items(2)->IsNull());
  EXPECT_FALSE(params.Items(2)->Bound());

  std::vector<uint8_t> bad = DataForm();
  // Low byte of the count: 200 items are claimed in a form of 42 bytes.
  bad[0] = 200;  // more items than bytes
  EXPECT_THROW(ReadForm(bad, params), cl::Exception);
  // The list still held the three items of the good form, so a count of 0 shows that a failed read
  // empties it instead of leaving old or half-read items.
  EXPECT_EQ(params.Count(), 0);
  bad = DataForm();
  // Bytes 0 to 3 are the count, 4 to 7 the name's length and 8 the name a, which puts the type at
  // 9 and the data's length at 10.
  bad[9] = 99;  // unknown type byte
  EXPECT_THROW(ReadForm(bad, params), cl::Exception);
  bad = DataForm();
  bad[10] = 3;  // an integer of three bytes
  EXPECT_THROW(ReadForm(bad, params), cl::Exception);
}

TEST(DataForm, MutatedFormsRaiseOrReadButNeverOverrun) {
  const std::vector<uint8_t> good = DataForm();
  // The fixed seed makes a failing round come up again when the same build is rerun.
  std::mt19937 random(27);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < edits; ++k) {
      // Overwrites a byte, cuts the form at a random length, or inserts a byte, up to four times
      // per form. Later edits work on the result of earlier ones.
      switch (random() % 3) {
        case 0: bytes[random() % bytes.size()] = static_cast<uint8_t>(random()); break;
        case 1: bytes.resize(random() % (bytes.size() + 1)); break;
        default: bytes.insert(bytes.begin() + random() % (bytes.size() + 1), static_cast<uint8_t>(random()));
      }
      // A cut may leave nothing, and the next overwrite would then take a remainder by zero.
      if (bytes.empty()) bytes.push_back(0);
    }
    TDUVEZEParams params;
    try {
      // Either outcome is accepted, a normal read or cl::Exception with an empty list. An
      // exception of another type is not caught here and fails the test.
      ReadForm(bytes, params);
    } catch (const cl::Exception&) {
      EXPECT_EQ(params.Count(), 0);
    }
  }
}

// --- Custom functions ------------------------------------------------------------------

class Functions : public ComponentsTest {};

TEST_F(Functions, DeclarationsReachTheCoreTable) {
  TDUVEZEFunctions& f = EngineComponent()->Functions();
  TDUVEZEFunction* add = f.AddFunction("AddOne", cl::ftInteger);
  add->Params().AddParam(cl::ftInteger);
  add->Params().AddParam(cl::ftMemo);
  // A cursor has no engine type as a result, and one such declaration fails the whole call
  // although AddOne is valid. Once it is deleted, the same call succeeds.
  f.AddFunction("Missing", cl::ftCursor);
  std::vector<TCustomFunctionDefinition> table;
  EXPECT_EQ(ErrorText([&] { f.GetCustomFunctions(table, 10); }),
            "No function result type for function 'Missing'");
  f.Delete(1);
  f.GetCustomFunctions(table, 10);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].Name, "AddOne");
  EXPECT_EQ(table[0].DataType, 6);
  ASSERT_EQ(table[0].Arguments.size(), 2u);
  EXPECT_EQ(table[0].Arguments[1].DataType, 3);
  // A declared memo argument carries subtype 0, whereas ParamsToEngine gives a memo value subtype
  // 22.
  EXPECT_EQ(table[0].Arguments[1].SubType, 0);
  EXPECT_EQ(f.FindFunction("addone"), add);
  EXPECT_EQ(ErrorText([&] { f.FunctionByName("x"); }), "Function 'x' not found");
  // Together with the two arguments above this makes 65.
  for (int i = 0; i < 63; ++i) add->Params().AddParam(cl::ftInteger);
  EXPECT_EQ(ErrorText([&] { f.GetCustomFunctions(table, 10); }), "Too many arguments for function 'AddOne'");
  // The core loads the declarations at start: the failure keeps it inactive.
  EXPECT_EQ(ErrorText([&] { EngineComponent()->SetActive(true); }), "Too many arguments for function 'AddOne'");
  EXPECT_FALSE(EngineComponent()->Active());
}

struct CallCase {
  const char* name;
  TypedVariant result;
  // Engine type code as in the descriptors above, for example 6 for an integer, 7 for a float and
  // 1 for a string.
  uint8_t declared;
  std::string expected_hex;  // "" = NULL
};

// Unlike a record, a result has no flag byte: null is an empty optional. A value that cannot be
// converted, such as "x" to an integer, also gives null and raises nothing. Text ends in a zero
// byte, even when it is returned as a BLOB.
TEST_F(Functions, ResultsAreEncodedAndConvertedToTheDeclaredType) {
  const std::vector<CallCase> cases = {
      {"int to int", TypedVariant::Integer(7), 6, "07000000"},
      {"int to float", TypedVariant::Integer(2), 7, "0000000000000040"},
      {"bool to smallint", TypedVariant::Boolean(true), 5, "0100"},
      {"string to int", TypedVariant::String("12"), 6, "0C000000"},
      {"bad string to int", TypedVariant::String("x"), 6, ""},
      {"empty", TypedVariant(), 6, ""},
      {"null", TypedVariant::Null(), 1, ""},
      {"int64 has no encoding", TypedVariant::Int64(1), 18, ""},
      {"string", TypedVariant::String("ab"), 1, "616200"},
      {"date", TypedVariant::Date(0), 11, "00002C845D40CB42"},
      {"blob from string", TypedVariant::String("hi"), 3, "686900"},
      {"blob from int", TypedVariant::Integer(1), 3, ""},
  };
  TDUVEZEParams args;
  args.AddParam("x", cl::ftInteger)->SetAsInteger(41);
  TCustomFunctionParams buffers;
  ParamsToEngine(args, buffers);
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so the 41 checked below proves that the event ran this time and got its
    // argument unpacked from the buffers.
    int seen = 0;
    TCustomFunctionEvent event = [&](cl::TObject*, const std::string& name, TDUVEZEParams& params,
                                     TypedVariant& result) {
      EXPECT_EQ(name, "F");
      seen = params.ParamByName("x")->AsInteger();
      result = c.result;
    };
    std::optional<std::vector<uint8_t>> out;
    DoCustomFunction(nullptr, event, "F", c.declared, &buffers, out);
    EXPECT_EQ(seen, 41);
    EXPECT_EQ(out.has_value() ? Hex(*out) : "", c.expected_hex);
  }
}

TEST_F(Functions, AStringResultIsCutTo512Characters) {
  TCustomFunctionEvent event = [](cl::TObject*, const std::string&, TDUVEZEParams&, TypedVariant& result) {
    result = TypedVariant::String(std::string(2000, 'z'));
  };
  std::optional<std::vector<uint8_t>> out;
  // No argument buffers are passed; the event is still called and its result encoded.
  DoCustomFunction(nullptr, event, "F", 1, nullptr, out);
  ASSERT_TRUE(out.has_value());
  // 512 characters are kept of the 2000, and the closing zero comes on top of them.
  EXPECT_EQ(out->size(), 513u);
  EXPECT_EQ(out->back(), 0);
}

TEST_F(Functions, TheEngineCallsTheEventThroughTheCore) {
  TDUVEZEEngine& e = *EngineComponent();
  e.SetOnCustomFunction([](cl::TObject*, const std::string&, TDUVEZEParams& params, TypedVariant& result) {
    result = TypedVariant::Integer(params.Items(0)->AsInteger() + 1);
  });
  TDUVEZEParams args;
  args.AddParam("x", cl::ftInteger)->SetAsInteger(1);
  TCustomFunctionParams buffers;
  ParamsToEngine(args, buffers);
  std::optional<std::vector<uint8_t>> out;
  // Takes the way through the core rather than calling the free function: the core has to reach
  // the event set on the component, which adds 1 to the argument 1.
  e.DataEngine().DoCustomFunction("F", 6, buffers.Record, &buffers, out);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(Hex(*out), "02000000");
  e.SetOnCustomFunction(nullptr);
  // The optional still holds the previous result, so the check below also shows that a call
  // without an event clears it.
  e.DataEngine().DoCustomFunction("F", 6, buffers.Record, &buffers, out);
  EXPECT_FALSE(out.has_value());
}

}  // namespace
}  // namespace engine::components
