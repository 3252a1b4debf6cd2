/*
 * Checks the engine component against the core engine it wraps: settings, activation, events,
 * session names and numbers, and the sessions given to server procedures. One table of setting
 * cases drives two tests, first with the engine inactive, when changes are taken, then active,
 * when they are refused. The other tests hook events on the component and trigger them through the
 * core engine or by switching Active. ComponentsTest initializes the components before each test
 * and finalizes them after it, so tests fetch the component anew and settings are changed before
 * activation.
 */
#include <cstring>

#include "engine/components/tests/components_fixture.h"
#include "engine/foundation/crypto/compression.h"

namespace engine::components {
namespace {

using testing::ComponentsTest;
using testing::ErrorText;

// Expected for every refused change, be it a setting or a new function.
constexpr const char* kActiveError = "Cannot perform this operation when the engine is active";

// Each row: set a value, read the stored one (and the core's copy where it
// keeps one).
struct SettingCase {
  const char* name;
  std::function<void(TDUVEZEEngine&)> set;
  std::function<std::string(TDUVEZEEngine&)> stored;
  // Null for settings whose core value the table does not compare; callers must test it before the
  // call.
  std::function<std::string(TDataEngine&)> core;
  const char* default_value;
  // When this equals default_value, the set is one the engine ignores. The active-engine test
  // relies on that to tell which cases must raise no error.
  const char* after_set;
};

// Brings numbers, the engine type and the core's server flag to text, so all cases compare as
// strings.
std::string S(int64_t v) { return std::to_string(v); }

// Built once, on the first call, and shared by the tests. The lambdas take the engine as an
// argument and capture nothing, since the component must be fetched again in each test. Clamped
// rows give a value below the minimum and expect the minimum: an index buffer size of 1000 becomes
// 32768. Ignored rows expect the default to stay: a threshold of 101 leaves 1, while 100 is taken.
const std::vector<SettingCase>& SettingCases() {
  static const std::vector<SettingCase> cases = {
      {"index size clamp", [](auto& e) { e.SetMaxTableIndexBufferSize(1000); },
       [](auto& e) { return S(e.MaxTableIndexBufferSize()); }, [](auto& c) { return S(c.MaxTableIndexBufferSize); },
       "4194304", "32768"},
      {"blob count clamp", [](auto& e) { e.SetMaxTableBlobBufferCount(0); },
       [](auto& e) { return S(e.MaxTableBlobBufferCount()); }, [](auto& c) { return S(c.MaxTableBlobBufferCount); },
       "8192", "32"},
      {"data size clamp", [](auto& e) { e.SetMaxTableDataBufferSize(5); },
       [](auto& e) { return S(e.MaxTableDataBufferSize()); }, [](auto& c) { return S(c.MaxTableDataBufferSize); },
       "2097152", "8192"},
      {"data count kept", [](auto& e) { e.SetMaxTableDataBufferCount(100); },
       [](auto& e) { return S(e.MaxTableDataBufferCount()); }, [](auto& c) { return S(c.MaxTableDataBufferCount); },
       "65536", "100"},
      {"total buffer memory clamp", [](auto& e) { e.SetMaxTotalBufferMemory(5); },
       [](auto& e) { return S(e.MaxTotalBufferMemory()); }, [](auto& c) { return S(c.MaxTotalBufferMemory); },
       "268435456", "1048576"},
      {"transaction memory clamp", [](auto& e) { e.SetMaxTransactionMemory(5); },
       [](auto& e) { return S(e.MaxTransactionMemory()); }, [](auto& c) { return S(c.MaxTransactionMemory); },
       "67108864", "1048576"},
      {"threshold 101 ignored", [](auto& e) { e.SetTableFilterIndexThreshhold(101); },
       [](auto& e) { return S(e.TableFilterIndexThreshhold()); },
       [](auto& c) { return S(c.TableFilterIndexThreshhold); }, "1", "1"},
      {"threshold 100 kept", [](auto& e) { e.SetTableFilterIndexThreshhold(100); },
       [](auto& e) { return S(e.TableFilterIndexThreshhold()); },
       [](auto& c) { return S(c.TableFilterIndexThreshhold); }, "1", "100"},
      {"read locks 0 ignored", [](auto& e) { e.SetTableMaxReadLockCount(0); },
       [](auto& e) { return S(e.TableMaxReadLockCount()); }, [](auto& c) { return S(c.TableMaxReadLockCount); },
       "100", "100"},
      {"extension gets its dot", [](auto& e) { e.SetTableDataExtension("dat2"); },
       [](auto& e) { return e.TableDataExtension(); }, [](auto& c) { return c.TableDataExtension; }, ".dat",
       ".dat2"},
      {"dotted extension kept", [](auto& e) { e.SetExtension(TDUVEZEEngine::exBlobBackup, ".bk2"); },
       [](auto& e) { return e.Extension(TDUVEZEEngine::exBlobBackup); },
       [](auto& c) { return c.TableBlobBackupExtension; }, ".bbk", ".bk2"},
      {"empty extension ignored", [](auto& e) { e.SetExtension(TDUVEZEEngine::exIndex, ""); },
       [](auto& e) { return e.Extension(TDUVEZEEngine::exIndex); }, [](auto& c) { return c.TableIndexExtension; },
       ".idx", ".idx"},
      {"write wait", [](auto& e) { e.SetTableWriteLockWaitTime(7); },
       [](auto& e) { return S(e.TableWriteLockWaitTime()); }, [](auto& c) { return S(c.TableWriteLockWaitTime); },
       "3", "7"},
      {"trans retries", [](auto& e) { e.SetTableTransLockRetryCount(9); },
       [](auto& e) { return S(e.TableTransLockRetryCount()); },
       [](auto& c) { return S(c.TableTransLockRetryCount); }, "32768", "9"},
      {"server type", [](auto& e) { e.SetEngineType(etServer); }, [](auto& e) { return S(e.EngineType()); },
       [](auto& c) { return S(c.ServerEngine); }, "0", "1"},
      {"signature", [](auto& e) { e.SetEngineSignature("OTHER"); }, [](auto& e) { return e.EngineSignature(); },
       [](auto& c) { return c.EngineSignature(); }, "KORVAT_SEQ", "OTHER"},
      {"server name", [](auto& e) { e.SetServerName("X"); },
       [](auto& e) { return e.ServerSettings().ServerName; }, nullptr, "VAVOVI", "X"},
      {"config file", [](auto& e) { e.SetServerConfigFileName("y.scf"); },
       [](auto& e) { return e.ServerSettings().ServerConfigFileName; }, nullptr, "vavovi.scf", "y.scf"},
      {"lock file", [](auto& e) { e.SetLockFileName("other.lck"); }, [](auto& e) { return e.LockFileName(); },
       nullptr, "duveze.lck", "other.lck"},
  };
  return cases;
}

TEST_F(ComponentsTest, SettingsKeepTheirDefaultsClampsAndIgnoreRules) {
  TDUVEZEEngine& e = *EngineComponent();
  for (const SettingCase& c : SettingCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stored(e), c.default_value);
    c.set(e);
    EXPECT_EQ(c.stored(e), c.after_set);
    if (c.core) { EXPECT_EQ(c.core(e.DataEngine()), c.after_set); }
    // Returns each setting to its default, so no case starts from the value of another.
    e.ResetEngineDefaults();
    EXPECT_EQ(c.stored(e), c.default_value);
  }
  EXPECT_EQ(e.EngineVersion(), "4.25 Build 1");
  // Accepted without an error but without effect: the version stays as it was.
  e.SetEngineVersion("9");
  EXPECT_EQ(e.EngineVersion(), "4.25 Build 1");
}

// Refusal depends on the value that would result, not on the argument. Asking for 1000 would store
// 32768 in place of 4194304, so it is refused, while the ignored threshold of 101 would change
// nothing and passes.
TEST_F(ComponentsTest, AnActiveEngineRefusesChangesButNotTheSameValue) {
  TDUVEZEEngine& e = *EngineComponent();
  e.SetActive(true);
  for (const SettingCase& c : SettingCases()) {
    SCOPED_TRACE(c.name);
    const std::string before = c.stored(e);
    const std::string error = ErrorText([&] { c.set(e); });
    // A set that would change nothing (an ignored or equal value) raises
    // nothing; every real change is refused and leaves the value.
    if (std::string(c.after_set) == c.default_value) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, kActiveError);
    }
    EXPECT_EQ(c.stored(e), before);
  }
  // 4 << 20 is 4194304, the value already set, so there is nothing to refuse.
  EXPECT_EQ(ErrorText([&] { e.SetMaxTableIndexBufferSize(4 << 20); }), "");
  EXPECT_EQ(ErrorText([&] { e.Functions().AddFunction("F", platform::classlib::ftInteger); }), kActiveError);
  e.SetActive(false);
  // Taken again once the engine is inactive, and kept as given because 40000 lies above the
  // minimum of 32768.
  e.SetMaxTableIndexBufferSize(40000);
  EXPECT_EQ(e.MaxTableIndexBufferSize(), 40000);
}

TEST_F(ComponentsTest, OneSharedEngineComponentAndNoThird) {
  // The first call hands out the component that already exists instead of making another. A second
  // call, before the release, is an error.
  TDUVEZEEngine* form = NewEngineComponent();
  EXPECT_EQ(form, EngineComponent());
  EXPECT_EQ(ErrorText([] { NewEngineComponent(); }), "An engine component already exists");
  ReleaseEngineComponent(form);
  EXPECT_EQ(EngineComponent(), form);  // the unit's reference keeps it
}

TEST_F(ComponentsTest, TheCompressionEventReplacesTheBuiltInUntilCleared) {
  TDUVEZEEngine& e = *EngineComponent();
  int calls = 0;
  // Reverses the bytes in place of compressing them, a result easily told from the built-in
  // compression.
  e.SetOnCompress([&](platform::classlib::TObject* sender, std::span<const uint8_t> in, uint8_t,
                      std::vector<uint8_t>& out) {
    EXPECT_EQ(sender, &e);
    ++calls;
    out.assign(in.rbegin(), in.rend());
  });
  const std::vector<uint8_t> input = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> out;
  e.DataEngine().CompressBuffer(input, 6, out);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out, std::vector<uint8_t>(input.rbegin(), input.rend()));

  e.SetOnCompress(nullptr);
  // Uses the same `out` again, so the call must replace the reversed bytes in it. The count
  // staying at 1 shows that the event was not called.
  e.DataEngine().CompressBuffer(input, 6, out);
  EXPECT_EQ(calls, 1);
  std::vector<uint8_t> zlib;
  // The built-in result must equal that of calling the compression function directly with the same
  // input and level.
  engine::CompressBuf(input, 6, zlib);
  EXPECT_EQ(out, zlib);
}

// Both events run while the core is inactive: startup before the core is activated, shutdown after
// it has stopped. A handler therefore can't count on an active core.
TEST_F(ComponentsTest, StartupAndShutdownEventsSurroundTheCore) {
  TDUVEZEEngine& e = *EngineComponent();
  std::vector<std::string> log;
  e.OnStartup = [&](platform::classlib::TObject*) {
    log.push_back(e.DataEngine().Active() ? "startup after" : "startup before");
  };
  e.OnShutdown = [&](platform::classlib::TObject*) {
    log.push_back(e.DataEngine().Active() ? "shutdown active" : "shutdown inactive");
  };
  e.SetLockFileName("custom.lck");
  e.SetActive(true);
  // The lock file name is read from the core after activation; the settings table compares only
  // the component's own copy.
  EXPECT_EQ(e.DataEngine().LockFileName, "custom.lck");
  e.SetActive(true);  // same value: nothing
  e.SetActive(false);
  EXPECT_EQ(log, (std::vector<std::string>{"startup before", "shutdown inactive"}));
}

TEST_F(ComponentsTest, SessionsAreFoundByNameAndAutoNumbersReused) {
  TDUVEZEEngine& e = *EngineComponent();
  EXPECT_EQ(e.FindSession(""), DefaultSession());
  EXPECT_EQ(e.FindSession("default"), DefaultSession());
  // FindSession answers an unknown name with null, while GetSession raises an error that names it.
  EXPECT_EQ(e.FindSession("Nope"), nullptr);
  EXPECT_EQ(ErrorText([&] { e.GetSession("Nope"); }), "Session name 'Nope' is not valid");
  EXPECT_EQ(e.AllocAutoSessionNumber(), 0);
  EXPECT_EQ(e.AllocAutoSessionNumber(), 1);
  // Makes 0 free again; the -1 on the next line has no effect. The next number is therefore 0, the
  // lowest free one, and then 2, because 1 is still in use.
  e.FreeAutoSessionNumber(0);
  e.FreeAutoSessionNumber(-1);
  EXPECT_EQ(e.AllocAutoSessionNumber(), 0);
  EXPECT_EQ(e.AllocAutoSessionNumber(), 2);
}

}  // namespace
}  // namespace engine::components

namespace engine::components {
namespace {

// Calls the core's server hooks directly, as no server runs here, and checks that answers travel
// back from the component's events through return values and parameter buffers.
TEST_F(ComponentsTest, ServerEventsReachTheirEventsAndProceduresTheirParameters) {
  TDUVEZEEngine& e = *EngineComponent();
  e.SetEngineType(etServer);
  e.OnServerLogCount = [](platform::classlib::TObject*, int32_t& count) { count = 17; };
  bool completed_seen = false;
  e.OnServerScheduledEvent = [&](platform::classlib::TObject*, const std::string& name, bool& completed) {
    completed_seen = name == "Nightly";
    // The handler reports through this reference, and the core's call returns it as its result.
    completed = true;
  };
  EXPECT_EQ(e.DataEngine().DoServerLogCount(), 17);
  EXPECT_TRUE(e.DataEngine().DoServerScheduledEvent("Nightly"));
  EXPECT_TRUE(completed_seen);

  TDUVEZESession* seen = nullptr;
  e.OnServerProcedure = [&](platform::classlib::TObject*, TDUVEZESession* session, const std::string& name) {
    seen = session;
    EXPECT_EQ(name, "Bump");
    // The procedure finds its parameters on the session it is given. Changes made there are
    // written back to the caller's buffers, so 41 returns as 42.
    TDUVEZEParam* p = session->RemoteParams().ParamByName("n");
    p->SetAsInteger(p->AsInteger() + 1);
  };
  TDataSession& engine_session = e.DataEngine().AddSession();
  engine_session.SessionName = "remote client";
  TDUVEZEParams in;
  in.AddParam("n", platform::classlib::ftInteger)->SetAsInteger(41);
  TServerProcedureParams buffers;
  // The core carries parameters in its own buffers: this packs the component's parameters into
  // them, and EngineToParams unpacks them after the call.
  ParamsToEngine(in, buffers);
  e.DataEngine().DoServerProcedure(engine_session, "Bump", buffers);
  ASSERT_NE(seen, nullptr);
  EXPECT_TRUE(seen->Attached());
  // The session component made for the call takes its name from the engine session.
  EXPECT_EQ(seen->SessionName(), "remote client");
  TDUVEZEParams out;
  EngineToParams(buffers, out);
  EXPECT_EQ(out.ParamByName("n")->AsInteger(), 42);
  // The wrapper is the engine session's and goes with it; a second engine
  // session's wrapper is left to the finalization, which frees the session
  // components before the engine sessions.
  const int sessions = e.SessionCount();
  // Removing the engine session takes its wrapper out of the component's session list, hence one
  // fewer. The call for `kept` makes a new wrapper and restores the count.
  e.DataEngine().RemoveSession(&engine_session);
  EXPECT_EQ(e.SessionCount(), sessions - 1);
  TDataSession& kept = e.DataEngine().AddSession();
  e.DataEngine().DoServerProcedure(kept, "Bump", buffers);
  EXPECT_EQ(e.SessionCount(), sessions);
}

// Deactivating the engine lets a procedure's wrapper go from its engine
// session; finalization then frees the wrapper once, with the other
// session components, and the engine session after it.
TEST_F(ComponentsTest, AProcedureWrapperOfAnActiveEngineIsFreedOnce) {
  TDUVEZEEngine& e = *EngineComponent();
  TDUVEZESession* seen = nullptr;
  e.OnServerProcedure = [&](platform::classlib::TObject*, TDUVEZESession* session, const std::string&) {
    seen = session;
  };
  // Has to come before SetActive, because an active engine refuses a change of type.
  e.SetEngineType(etServer);
  e.SetActive(true);
  TDataSession& engine_session = e.DataEngine().AddSession();
  TServerProcedureParams buffers;
  e.DataEngine().DoServerProcedure(engine_session, "P", buffers);
  ASSERT_NE(seen, nullptr);
  EXPECT_TRUE(seen->Attached());
  e.SetActive(false);
  // The wrapper outlives the deactivation and is only detached, so it can still be asked here.
  // TearDown then runs the finalization that frees it.
  EXPECT_FALSE(seen->Attached());
}

}  // namespace
}  // namespace engine::components
