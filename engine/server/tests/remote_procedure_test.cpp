// Server procedures run from a remote session: the parameters reach the
// server's procedure hook as the client laid them out (BLOBs as bytes),
// the values the hook leaves come back, and a procedure the configuration
// does not let the user run is refused with 11300 before the hook runs.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursors/remote/remote_procedure.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/data_session.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/byte_order.h"

namespace engine::server_test {
namespace {

using Bytes = std::vector<uint8_t>;

// An integer, a string of 10 characters, a BLOB and an integer without a
// value, laid out as the components lay out procedure parameters.
TServerProcedureParams SampleParams(int32_t number, const std::string& text, const Bytes& blob) {
  TServerProcedureParams params;
  auto add = [&](TFieldDataType type, uint32_t size) -> uint8_t* {
    TCustomFunctionParamDesc desc;
    desc.Index = static_cast<uint16_t>(params.Params.size() + 1);
    desc.Name = "Param_" + std::to_string(desc.Index);
    desc.DataType = type;
    desc.Size = size;
    desc.Offset = static_cast<uint32_t>(params.Record.size());
    params.Params.push_back(desc);
    params.Record.resize(params.Record.size() + size + 1);
    return params.Record.data() + desc.Offset;
  };
  add(kTypeInteger, 4)[0] = 1;
  platform::StoreLE32(params.Record.data() + params.Params[0].Offset + 1, static_cast<uint32_t>(number));
  add(kTypeString, 11)[0] = 1;
  std::memcpy(params.Record.data() + params.Params[1].Offset + 1, text.data(), std::min<size_t>(text.size(), 10));
  add(kTypeBlob, 8)[0] = 1;
  platform::StoreLE32(params.Record.data() + params.Params[2].Offset + 1, static_cast<uint32_t>(blob.size()));
  platform::StoreLE32(params.Record.data() + params.Params[2].Offset + 5, 0);
  params.BlobData.push_back(blob);
  add(kTypeInteger, 4);
  params.Blobs.assign(params.BlobData.begin(), params.BlobData.end());
  return params;
}

int32_t Number(const TServerProcedureParams& params, size_t n) {
  return static_cast<int32_t>(platform::LoadLE32(params.Record.data() + params.Params[n].Offset + 1));
}

std::string Text(const TServerProcedureParams& params, size_t n) {
  const char* at = reinterpret_cast<const char*>(params.Record.data() + params.Params[n].Offset + 1);
  return std::string(at, strnlen(at, params.Params[n].Size));
}

Bytes Blob(const TServerProcedureParams& params, size_t n) {
  const uint8_t* slot = params.Record.data() + params.Params[n].Offset;
  const uint32_t length = platform::LoadLE32(slot + 1);
  const uint32_t index = platform::LoadLE32(slot + 5);
  EXPECT_LT(index, params.Blobs.size());
  if (index >= params.Blobs.size()) return {};
  EXPECT_EQ(params.Blobs[index].size(), length);
  return Bytes(params.Blobs[index].begin(), params.Blobs[index].end());
}

class RemoteProcedureTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    TConfiguration& config = server_->Configuration();
    // Double may be run by bob (Read right) and by anyone whose name
    // starts with "c"; Locked by nobody; carol is no administrator.
    ASSERT_TRUE(config.AddProcedure("Double", "doubles its first value"));
    ASSERT_TRUE(config.AddProcedureUser("Double", "bob", 1u << drRead));
    ASSERT_TRUE(config.AddProcedureUser("Double", "c*", 1u << drRead));
    ASSERT_TRUE(config.AddProcedure("Locked", ""));
    ASSERT_TRUE(config.AddProcedureUser("Locked", "bob", 1u << drInsert));
    ASSERT_TRUE(config.AddUser("dan", "dune", 5, false, ""));
    engine_.SetOnServerProcedure([this](TDataSession& session, const std::string& name,
                                        TServerProcedureParams& params) {
      ++calls_;
      seen_user_ = session.UserName;
      ASSERT_EQ(params.Params.size(), 4u);
      // The first value doubled, the text reversed, the BLOB given one more
      // byte, the fourth given a value.
      platform::StoreLE32(params.Record.data() + params.Params[0].Offset + 1,
                          static_cast<uint32_t>(Number(params, 0) * 2));
      std::string text = Text(params, 1);
      std::reverse(text.begin(), text.end());
      std::memcpy(params.Record.data() + params.Params[1].Offset + 1, text.data(), text.size());
      Bytes blob = Blob(params, 2);
      blob.push_back(0xEE);
      params.BlobData.assign(1, blob);
      params.Blobs.assign(params.BlobData.begin(), params.BlobData.end());
      uint8_t* slot = params.Record.data() + params.Params[2].Offset;
      platform::StoreLE32(slot + 1, static_cast<uint32_t>(blob.size()));
      platform::StoreLE32(slot + 5, 0);
      uint8_t* fourth = params.Record.data() + params.Params[3].Offset;
      fourth[0] = 1;
      platform::StoreLE32(fourth + 1, static_cast<uint32_t>(name.size()));
    });
  }

  int calls_ = 0;
  std::string seen_user_;
};

TEST_F(RemoteProcedureTest, ValuesGoInAndComeBackChanged) {
  ClientEngine client;
  for (const char* user : {"bob", "carol"}) {
    SCOPED_TRACE(user);
    TDataSession& session = client.LoggedIn(port_, user, std::string(user) == "bob" ? "pass" : "word");
    Bytes blob(70000);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
    TServerProcedureParams params = SampleParams(21, "abcdef", blob);
    const int before = calls_;
    CallServerProcedure(session, "double", params);  // any case
    EXPECT_EQ(calls_, before + 1);
    EXPECT_EQ(seen_user_, user);
    ASSERT_EQ(params.Params.size(), 4u);
    EXPECT_EQ(Number(params, 0), 42);
    EXPECT_EQ(Text(params, 1), "fedcba");
    blob.push_back(0xEE);
    EXPECT_EQ(Blob(params, 2), blob);
    EXPECT_EQ(params.Record[params.Params[3].Offset], 1);
    EXPECT_EQ(Number(params, 3), 6);
    EXPECT_EQ(params.Params[1].Name, "Param_2");
    session.Logout();
  }
}

TEST_F(RemoteProcedureTest, NoParametersTravelAsNone) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  engine_.SetOnServerProcedure([this](TDataSession&, const std::string&, TServerProcedureParams& params) {
    ++calls_;
    EXPECT_TRUE(params.Params.empty());
    EXPECT_TRUE(params.Record.empty());
  });
  TServerProcedureParams params;
  CallServerProcedure(session, "Double", params);
  EXPECT_EQ(calls_, 1);
  EXPECT_TRUE(params.Params.empty());
}

// Procedures the configuration does not let the user run: 11300 naming
// the procedure, the hook never called, the session still serving.
TEST_F(RemoteProcedureTest, ProceduresTheUserMayNotRunAreRefused) {
  struct Case {
    const char* user;
    const char* password;
    const char* procedure;
  };
  const Case cases[] = {
      {"bob", "pass", "Missing"},  // no such procedure
      {"bob", "pass", "Locked"},   // a right, but not the one to run it
      {"dan", "dune", "Double"},   // no entry matches
  };
  ClientEngine client;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.procedure);
    TDataSession& session = client.LoggedIn(port_, c.user, c.password);
    TServerProcedureParams params = SampleParams(1, "x", {1, 2, 3});
    std::string message;
    const uint16_t code = testing::RaisedCode([&] {
      try {
        CallServerProcedure(session, c.procedure, params);
      } catch (const EDUVEZEEngineError& error) {
        message = error.what();
        throw;
      }
    });
    EXPECT_EQ(code, DUVEZE_REMOTENOPROC);
    EXPECT_NE(message.find(std::string("'") + c.procedure + "'"), std::string::npos) << message;
    EXPECT_EQ(session.GetServerName(), "TESTSRV");
    session.Logout();
  }
  EXPECT_EQ(calls_, 0);
}

}  // namespace
}  // namespace engine::server_test
