// The targets of the engine's fuzzer (engine_fuzz.cpp): one per decoder of
// bytes from a file or the network. A target makes a valid input from a
// random source; the driver mutates it and hands it to the target's
// decoder, which must end normally or with an engine error
// (EDUVEZEEngineError): any other exception, a crash, a sanitizer report or
// a single allocation above the target's bound is a failure.
//
// A new target is a source file in this folder defining its two functions
// and one line in the table of engine_fuzz.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace engine::fuzz {

using Bytes = std::vector<uint8_t>;

struct FuzzTarget {
  const char* name;
  // A valid input.
  Bytes (*make)(std::mt19937& random);
  // Decodes `input` (mutated) and reads everything it holds.
  void (*decode)(const Bytes& input);
  // The largest single allocation the decoder may make.
  size_t max_allocation;
  // Ends what the decoder started for the whole run (null: nothing); called
  // once the target's run ends, before the process exits, while the main
  // thread's thread-local state still lives.
  void (*finish)() = nullptr;
};

// The remote protocol's frame: receive checks, decoding (deciphering,
// inflation) and the parameter readers.
Bytes MakeFrame(std::mt19937& random);
void DecodeFrame(const Bytes& input);

// The server's configuration file (deciphered, inflated and read) and its
// uncompressed body.
Bytes MakeConfigFile(std::mt19937& random);
void DecodeConfigFile(const Bytes& input);
Bytes MakeConfigBody(std::mt19937& random);
void DecodeConfigBody(const Bytes& input);

// The database server's handling of a connection's requests: an input is
// a short run of requests (framed or raw) sent over one connection to a
// server started once per process.
Bytes MakeServerRequests(std::mt19937& random);
void DecodeServerRequests(const Bytes& input);
void StopServer();
// A logged-in client's cursor requests over one connection to the same
// server, on a cursor of a small table the server holds.
Bytes MakeCursorRequests(std::mt19937& random);
void DecodeCursorRequests(const Bytes& input);

// The administration port's requests: a connection, an administrator's
// login and a short run of the administrator's requests, to the server of
// the target above (started anew once per run).
Bytes MakeAdminRequests(std::mt19937& random);
void DecodeAdminRequests(const Bytes& input);
// The field values of a record block's add (the server's reader), read
// against a cursor of a table started once per process, and the add.
Bytes MakeRecordBlockValues(std::mt19937& random);
void DecodeRecordBlockValues(const Bytes& input);
void StopRecordBlockValues();
// A table definition of a create request (the server's reader), and the
// table's creation and deletion in a folder made once per process.
Bytes MakeTableDefinition(std::mt19937& random);
void DecodeTableDefinition(const Bytes& input);
void StopTableDefinition();
// Statement parameters of an execute request (the server's reader), and an
// INSERT run with them on a table in a folder made once per process.
Bytes MakeStatementParameters(std::mt19937& random);
void DecodeStatementParameters(const Bytes& input);
void StopStatementParameters();

}  // namespace engine::fuzz
