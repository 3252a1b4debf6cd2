// Fuzz target: statement parameters as the server reads them from a
// client's execute request (ReadParamRecord), and the execution they feed.
// Inputs are REQUEST_EXECUTESTMT frames whose parameters the client's
// writer made from a few random values; decoding reads them back and, when
// they were read whole, runs a prepared INSERT with them on a table of a
// folder made once per process (the statement's own checks refuse values
// that do not fit their types), emptying the table now and then.
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/cursors/remote/remote_param_record.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/wire/frame.h"
#include "engine/fuzz/frame_input.h"
#include "engine/fuzz/fuzz_folder.h"
#include "engine/fuzz/fuzz_target.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"

namespace engine::fuzz {

namespace {

// A folder with the table T, and an INSERT into it prepared once.
class ParameterFolder {
 public:
  ParameterFolder() {
    Run("CREATE TABLE T (A INTEGER, B VARCHAR(20), C BLOB, D FLOAT)");
    insert_ = std::make_unique<TQueryStatement>(folder_.Directory());
    insert_->Prepare("INSERT INTO T VALUES (?, ?, ?, ?)");
  }

  static ParameterFolder& Get() {
    if (!running_) running_ = std::make_unique<ParameterFolder>();
    return *running_;
  }
  static void End() { running_.reset(); }

  TDataEngine& Engine() { return folder_.Engine(); }
  void Insert(const TCustomFunctionParams& params) {
    TDataCursor* result = nullptr;
    std::string plan;
    insert_->Execute(result, params.Params, params.Record, params.Blobs, false, plan);
    if (++inserts_ % 256 == 0) Run("EMPTY TABLE T");
  }

 private:
  void Run(const char* sql) {
    TQueryStatement statement(folder_.Directory());
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
  }

  static inline std::unique_ptr<ParameterFolder> running_;

  TFuzzFolder folder_{"qvd_fuzz_params_"};
  std::unique_ptr<TQueryStatement> insert_;
  unsigned inserts_ = 0;
};

}  // namespace

Bytes MakeStatementParameters(std::mt19937& random) {
  ParameterFolder& folder = ParameterFolder::Get();
  TCustomFunctionParams params;
  const unsigned count = random() % 6;
  for (unsigned i = 0; i < count; ++i) {
    TCustomFunctionParamDesc desc;
    desc.Index = static_cast<uint16_t>(i + 1);
    desc.Name = "Param_" + std::to_string(i + 1);
    constexpr TFieldDataType kTypes[] = {kTypeInteger, kTypeString, kTypeBlob, kTypeFloat};
    desc.DataType = kTypes[random() % std::size(kTypes)];
    desc.Size = desc.DataType == kTypeString ? 1 + random() % 30 : desc.DataType == kTypeInteger ? 4 : 8;
    desc.Offset = static_cast<uint32_t>(params.Record.size());
    params.Record.resize(params.Record.size() + desc.Size + 1);
    uint8_t* slot = params.Record.data() + desc.Offset;
    slot[0] = random() % 4 != 0 ? 1 : 0;
    if (desc.DataType == kTypeBlob) {
      Bytes& data = params.BlobData.emplace_back(random() % 300, static_cast<uint8_t>(random()));
      platform::StoreLE32(slot + 1, static_cast<uint32_t>(data.size()));
      platform::StoreLE32(slot + 5, static_cast<uint32_t>(params.BlobData.size() - 1));
    } else {
      for (uint32_t b = 0; b < desc.Size; ++b) slot[1 + b] = static_cast<uint8_t>('a' + random() % 26);
    }
    params.Params.push_back(desc);
  }
  params.Blobs.assign(params.BlobData.begin(), params.BlobData.end());
  TFrame frame(folder.Engine());
  frame.Begin(REQUEST_EXECUTESTMT);
  WriteParamRecord(frame, params);
  return FinishedFrameBytes(frame);
}

void DecodeStatementParameters(const Bytes& input) {
  ParameterFolder& folder = ParameterFolder::Get();
  TFrame frame(folder.Engine());
  if (!LoadDecodedFrame(frame, input)) return;
  TCustomFunctionParams params;
  ReadParamRecord(frame, params);
  frame.CheckEnd();
  folder.Insert(params);
}

void StopStatementParameters() { ParameterFolder::End(); }

}  // namespace engine::fuzz
