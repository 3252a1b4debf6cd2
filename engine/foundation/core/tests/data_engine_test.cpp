/*
 * Exercises a TDataEngine through its public interface, then the free functions that compute field
 * sizes. Each engine test builds its own engine, so settings, handlers and the function table
 * start fresh; the engine installed with SetDataEngine lives outside the instances, and the test
 * that uses it ends with none installed. Handlers are lambdas that count or encode what they
 * receive, so a test can tell whether the engine called them and with what. Buffers are filled
 * with stale values beforehand wherever the engine is expected to clear them.
 */
#include "engine/foundation/core/data_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace engine {
namespace {

// Emits the high nibble before the low one and keeps leading zeros, so the byte 0x0f gives "0f"
// and the text can be compared with MD5 digests in their usual notation.
std::string Hex(const TMD5Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

TEST(DataEngine, FreshEngineHoldsEveryDefault) {
  TDataEngine e;
  EXPECT_FALSE(e.Active());
  EXPECT_FALSE(e.ServerEngine);
  EXPECT_FALSE(e.Windows95);
  EXPECT_FALSE(e.LargeFileSupport);
  EXPECT_FALSE(e.CreateTempTablesInDatabase);
  EXPECT_EQ(e.EngineSignature(), "KORVAT_SEQ");
  EXPECT_EQ(Hex(e.SignatureDigest()), "dd2bfd96d28a6680df8b9d11432d11ba");
  EXPECT_EQ(e.LockFileName, "duveze.lck");

  // Pairs the address of each field with its expected text, so one loop checks them all. The
  // temporary extensions repeat the ordinary ones, while the backup and upgrade extensions differ
  // from them.
  const std::pair<const std::string*, const char*> extensions[] = {
      {&e.TableDataExtension, ".dat"},        {&e.TableIndexExtension, ".idx"},
      {&e.TableBlobExtension, ".blb"},        {&e.TableDataBackupExtension, ".dbk"},
      {&e.TableIndexBackupExtension, ".ibk"}, {&e.TableBlobBackupExtension, ".bbk"},
      {&e.TableDataUpgradeExtension, ".dup"}, {&e.TableIndexUpgradeExtension, ".iup"},
      {&e.TableBlobUpgradeExtension, ".bup"}, {&e.TableDataTempExtension, ".dat"},
      {&e.TableIndexTempExtension, ".idx"},   {&e.TableBlobTempExtension, ".blb"},
  };
  for (const auto& [field, expected] : extensions) EXPECT_EQ(*field, expected);

  EXPECT_EQ(e.MaxTableDataBufferSize, 2097152);
  EXPECT_EQ(e.MaxTableDataBufferCount, 65536);
  EXPECT_EQ(e.MaxTableIndexBufferSize, 4194304);
  EXPECT_EQ(e.MaxTableIndexBufferCount, 8192);
  EXPECT_EQ(e.MaxTableBlobBufferSize, 32768);
  EXPECT_EQ(e.MaxTableBlobBufferCount, 8192);
  // 256 << 20 is 268,435,456 and 64 << 20 on the next line is 67,108,864; both are computed in 64
  // bits.
  EXPECT_EQ(e.MaxTotalBufferMemory, int64_t{256} << 20);
  EXPECT_EQ(e.MaxTransactionMemory, int64_t{64} << 20);
  EXPECT_EQ(e.TableFilterIndexThreshhold, 1);
  EXPECT_EQ(e.TableReadLockWaitTime, 3);
  EXPECT_EQ(e.TableReadLockRetryCount, 32768);
  EXPECT_EQ(e.TableWriteLockWaitTime, 3);
  EXPECT_EQ(e.TableWriteLockRetryCount, 32768);
  EXPECT_EQ(e.TableTransLockWaitTime, 3);
  EXPECT_EQ(e.TableTransLockRetryCount, 32768);
  EXPECT_EQ(e.TableMaxReadLockCount, 100);
  EXPECT_EQ(e.CustomFunctionCount(), 0);
  EXPECT_EQ(e.ErrorContext().Code, 0);
}

TEST(DataEngine, SignatureAndDigestChangeTogether) {
  TDataEngine e;
  e.SetEngineSignature("");
  EXPECT_EQ(e.EngineSignature(), "");
  EXPECT_EQ(Hex(e.SignatureDigest()), "d41d8cd98f00b204e9800998ecf8427e");
  e.SetEngineSignature("abc");
  // The published MD5 test value for "abc": the digest covers the characters alone, without a
  // length byte or terminator, and is recomputed by the setter.
  EXPECT_EQ(Hex(e.SignatureDigest()), "900150983cd24fb0d6963f7d28e17f72");
  // A short string: cut at 255 characters, digest of what is kept.
  e.SetEngineSignature(std::string(300, 'x'));
  EXPECT_EQ(e.EngineSignature(), std::string(255, 'x'));
  EXPECT_EQ(e.SignatureDigest(), MD5String(std::string(255, 'x')));
}

TEST(DataEngine, AccessorNeverPointsAtADestroyedEngine) {
  // Allocated on the heap so that it can be destroyed while still installed. Nothing calls
  // SetDataEngine(nullptr) here, so the accessor returns null because destruction itself
  // uninstalls the engine.
  auto* e = new TDataEngine;
  SetDataEngine(e);
  EXPECT_EQ(DataEngine(), e);
  delete e;
  EXPECT_EQ(DataEngine(), nullptr);
}

TEST(DataEngine, CustomFunctionTable) {
  TDataEngine e;
  EXPECT_EQ(e.FindCustomFunction("Anything"), nullptr);
  e.LoadCustomFunctions();  // no source: stays empty
  EXPECT_EQ(e.CustomFunctionCount(), 0);

  e.SetCustomFunctionSource([](std::vector<TCustomFunctionDefinition>& table, size_t capacity) {
    EXPECT_EQ(capacity, 1023u);
    // The first and third names differ only in case. Loading keeps both, hence the count of 3, and
    // a lookup in any case stops at the first, so DataType is 6 and not 7.
    table.push_back({"DaysBetween", 6, 0, {{2, 0}, {2, 0}}});
    table.push_back({"\xC9t\xE9", 1, 0, {}});  // "Été" in Windows-1252
    table.push_back({"daysbetween", 7, 0, {}});
  });
  e.LoadCustomFunctions();
  ASSERT_EQ(e.CustomFunctionCount(), 3);
  const TCustomFunctionDefinition* f = e.FindCustomFunction("DAYSBETWEEN");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->DataType, 6);  // the first match wins
  EXPECT_EQ(f->Arguments.size(), 2u);
  EXPECT_NE(e.FindCustomFunction("\xE9T\xC9"), nullptr);  // accented letters fold too
  // Names are compared whole: one missing final letter is enough to miss.
  EXPECT_EQ(e.FindCustomFunction("DaysBetwee"), nullptr);

  e.FreeCustomFunctions();
  EXPECT_EQ(e.CustomFunctionCount(), 0);
  EXPECT_EQ(e.FindCustomFunction("DaysBetween"), nullptr);
}

TEST(DataEngine, CustomFunctionSourceIsBoundedAndAFailingSourceChangesNothing) {
  TDataEngine e;
  e.SetCustomFunctionSource([](std::vector<TCustomFunctionDefinition>& table, size_t) {
    // Oversized in each respect: 1,100 entries, 200-character names and 300 arguments, with the
    // capacity argument ignored. The engine cuts the result itself instead of relying on the
    // source, leaving 1,023 entries, 128 characters and 255 arguments.
    TCustomFunctionDefinition d{std::string(200, 'F'), 1, 0, std::vector<TCustomFunctionArgument>(300)};
    table.assign(1100, d);
  });
  e.LoadCustomFunctions();
  EXPECT_EQ(e.CustomFunctionCount(), 1023);
  // Finding the entry by 128 letters, in the other case, shows that the stored name was cut to
  // that length.
  const TCustomFunctionDefinition* f = e.FindCustomFunction(std::string(128, 'f'));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Arguments.size(), 255u);

  // Adds an entry and then throws. The exception reaches the caller, the 1,023 earlier functions
  // stay and "Half" is not among them, so a load must not touch the current table before the
  // source has returned.
  e.SetCustomFunctionSource([](std::vector<TCustomFunctionDefinition>& table, size_t) {
    table.push_back({"Half", 1, 0, {}});
    throw std::runtime_error("source failed");
  });
  EXPECT_THROW(e.LoadCustomFunctions(), std::runtime_error);
  EXPECT_EQ(e.CustomFunctionCount(), 1023);
  EXPECT_EQ(e.FindCustomFunction("Half"), nullptr);
}

TEST(DataEngine, DoCustomFunctionClearsTheResultFirst) {
  TDataEngine e;
  // Starts with a value so that clearing shows. With no handler installed the call still empties
  // it, and a caller cannot mistake an earlier result for a new one.
  std::optional<std::vector<uint8_t>> result = std::vector<uint8_t>{1, 2, 3};
  const TCustomFunctionParams* params = nullptr;  // opaque to the engine
  e.DoCustomFunction("F", 6, {}, params, result);
  EXPECT_FALSE(result.has_value());

  e.SetOnCustomFunction([](const std::string& name, TFieldDataType type, std::span<const uint8_t> record,
                           const TCustomFunctionParams*, std::optional<std::vector<uint8_t>>& out) {
    // Checked inside the handler, which proves that the clearing comes before the call and not
    // after it.
    EXPECT_FALSE(out.has_value());
    // Encodes the arguments in the result: the name "Fn" has 2 characters, the type is 6 and the
    // record has 4 bytes, which gives {2, 6, 4}.
    out = std::vector<uint8_t>{static_cast<uint8_t>(name.size()), type, static_cast<uint8_t>(record.size())};
  });
  const uint8_t record[4] = {};
  e.DoCustomFunction("Fn", 6, record, params, result);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (std::vector<uint8_t>{2, 6, 4}));
}

TEST(DataEngine, ServerEventsReachTheirHandlersOnlyInAServerEngine) {
  TDataEngine e;
  int calls = 0;
  e.SetOnServerStart([&] { ++calls; });
  e.SetOnServerStop([&] { ++calls; });
  e.SetOnServerLogEvent([&](const TServerLogRecord&) { ++calls; });
  e.SetOnServerLogCount([&] { ++calls; return 42; });
  e.SetOnServerLogRecord([&](int32_t n, TServerLogRecord& r) { ++calls; r[0] = static_cast<uint8_t>(n); });
  // Only its address matters: it stands for the per-connection object that a connect handler
  // returns.
  static int user_object;
  e.SetOnServerConnect([&](bool, const std::string&) -> void* { ++calls; return &user_object; });
  e.SetOnServerReconnect([&](bool, const std::string&, void*) { ++calls; });
  e.SetOnServerLogin([&](const std::string&, void*) { ++calls; });
  e.SetOnServerLogout([&](void*& data) { ++calls; data = nullptr; });
  e.SetOnServerDisconnect([&](void*, const std::string&) { ++calls; });
  e.SetOnServerScheduledEvent([&](const std::string&, bool& completed) { ++calls; completed = true; });

  // Takes the record and the user pointer by reference because the calls change them:
  // DoServerLogRecord overwrites the record, and the logout handler may replace the pointer, which
  // DoServerDisconnect then receives in its new state.
  auto run_all = [&](TServerLogRecord& record, void*& user) {
    e.DoServerStart();
    e.DoServerStop();
    e.DoServerLogEvent(record);
    const int32_t count = e.DoServerLogCount();
    e.DoServerLogRecord(7, record);
    void* connected = e.DoServerConnect(true, "10.0.0.1");
    e.DoServerReconnect(true, "10.0.0.1", user);
    e.DoServerLogin("Admin", user);
    e.DoServerLogout(user);
    e.DoServerDisconnect(user, "10.0.0.1");
    const bool completed = e.DoServerScheduledEvent("Nightly");
    return std::make_tuple(count, connected, completed);
  };

  TServerLogRecord record;
  record.fill(0xAB);
  // Any non-null address serves here. It must come back unchanged from the first run, where the
  // logout handler that would null it is not called.
  void* user = &record;
  auto [count, connected, completed] = run_all(record, user);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(connected, nullptr);
  EXPECT_FALSE(completed);
  EXPECT_EQ(user, &record);
  // The record asked for is cleared even when nobody fills it.
  EXPECT_EQ(record, TServerLogRecord{});

  // The handlers installed above are not set again: the flag is consulted when an event is raised,
  // so changing it takes effect at once.
  e.ServerEngine = true;
  record.fill(0xAB);
  std::tie(count, connected, completed) = run_all(record, user);
  // One count for each of the eleven events in run_all; a handler skipped or called twice would
  // change the total.
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(connected, &user_object);
  EXPECT_TRUE(completed);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(record[0], 7);
  // The handler writes byte 0 only. A zero here instead of 0xAB shows that the record was cleared
  // before the handler ran.
  EXPECT_EQ(record[1], 0);
}

TEST(DataEngine, TableVersions) {
  const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // The version byte is an index into the texts, so 2 stands for "1.04" and 6, the last known one,
  // for "4.00".
  for (uint8_t v = 0; v < 7; ++v) {
    EXPECT_TRUE(TDataEngine::IsKnownTableVersion(v));
    EXPECT_EQ(TDataEngine::GetTableVersionText(v), texts[v]);
  }
  // 7 is the first value past the known range and 255 the largest a byte holds; an unknown version
  // yields an empty text, not an error.
  for (int v : {7, 8, 255}) {
    EXPECT_FALSE(TDataEngine::IsKnownTableVersion(static_cast<uint8_t>(v)));
    EXPECT_EQ(TDataEngine::GetTableVersionText(static_cast<uint8_t>(v)), "");
  }
}

TEST(FieldSizes, PhysicalValueAndKeySizes) {
  struct Case {
    TFieldDataType type;
    TFieldSubType sub;
    uint16_t declared;
    uint32_t physical;
    int32_t value;
    uint16_t key;
  };
  // Type 1 stores one byte more than its characters need: 40 declared gives 41, and with subtype
  // 32, at two bytes a character, 40 * 2 + 1 = 81. Type 8 is the one row whose key differs from
  // its physical size, 8 against 34. Types without a value size, the unknown 200 included, return
  // 0 and keep the declared size as the physical one.
  const Case cases[] = {
      {1, 0, 40, 41, 513, 41},       {1, 31, 10, 11, 513, 11},   {1, 32, 40, 81, 256, 81},
      {1, 50, 38, 39, 39, 39},       {2, 0, 0, 4, 4, 4},         {6, 29, 0, 4, 4, 4},
      {10, 0, 0, 4, 4, 4},           {3, 22, 0, 8, 513, 8},      {4, 0, 0, 2, 2, 2},
      {5, 0, 0, 2, 2, 2},            {12, 0, 0, 2, 2, 2},        {7, 21, 0, 8, 8, 8},
      {11, 0, 0, 8, 8, 8},           {18, 0, 0, 8, 8, 8},        {8, 0, 20, 34, 34, 8},
      {9, 0, 100, 100, 513, 100},    {15, 0, 300, 300, 513, 300}, {0, 0, 5, 5, 0, 5},
      {13, 0, 6, 6, 0, 6},           {14, 0, 7, 7, 0, 7},        {16, 0, 8, 8, 0, 8},
      {17, 0, 9, 9, 0, 9},           {200, 0, 3, 3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " sub " << int(c.sub));
    const uint32_t physical = FieldPhysicalSize(c.type, c.sub, c.declared);
    EXPECT_EQ(physical, c.physical);
    EXPECT_EQ(DataTypeValueSize(c.type, c.sub), c.value);
    // The key size is derived from the physical size just computed, not from the declared one. The
    // narrowing to 16 bits loses nothing, since the largest physical size in the table is 300.
    EXPECT_EQ(FieldKeySize(c.type, static_cast<uint16_t>(physical)), c.key);
  }
  // A wide string's size never wraps at 16 bits.
  EXPECT_EQ(FieldPhysicalSize(1, 32, 65535), 131071u);
  // 65535 + 1 would become 0 in 16 bits, so the plain string needs the wider result as well.
  EXPECT_EQ(FieldPhysicalSize(1, 0, 65535), 65536u);
}

}  // namespace
}  // namespace engine
