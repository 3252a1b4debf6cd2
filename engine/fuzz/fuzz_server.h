// What the server targets share: one server engine listening on 127.0.0.1
// (both ports) for the whole run of a target, the record format of their
// inputs, and the player that sends an input over a fresh connection.
//
// An input is a run of records:
//   selector, piece count, then each piece as a length byte and its bytes
// The selector's low seven bits, modulo the size of the target's code table
// plus one, pick a request code of the table or, at the table's size, send
// the record's pieces unframed, as raw bytes; its high bit enciphers the
// frame with the server's key. Every framed record becomes a well-formed
// frame (its pieces are the parameters), so the requests reach their
// handlers rather than the frame checks. A piece of the four bytes FE FF FF
// FF is replaced by the last handle a reply carried (the first u32 of a
// successful reply), so that requests on objects reach past the handle
// checks. Four bytes FF FF FF n anywhere in a piece (n from 1) stand for
// the handle carried by the reply to the request n requests back (its
// first four-byte parameter among its first two: a BLOB's handle follows
// its record), so that a run can name several objects it made; they stay
// as they are when that reply carried none. What an input changed in the
// configuration (the fuzz user's own password) is put back after it.
//
// The server serves one database, Fuzz, whose table Items (Key, Name,
// Notes: a BLOB) holds a few records; generators name them by their stored
// bytes.
#pragma once

#include <array>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/fuzz/fuzz_target.h"
#include "platform/file.h"

namespace engine::fuzz {

inline constexpr std::string_view kFuzzUser = "fuzz";
inline constexpr std::string_view kFuzzUserPassword = "word";
inline constexpr std::string_view kFuzzAdmin = "fuzzadmin";
inline constexpr std::string_view kFuzzAdminPassword = "adminword";
inline constexpr uint8_t kEnciphered = 0x80;
// The piece that stands for the last handle a reply carried.
inline constexpr std::array<uint8_t, 4> kLastHandle = {0xFE, 0xFF, 0xFF, 0xFF};
// The first three of the four bytes that stand for the handle of an
// earlier reply (the fourth says how many requests back).
inline constexpr uint8_t kEarlierHandle = 0xFF;

class FuzzServer {
 public:
  // The server, started on first use.
  static FuzzServer& Get();
  static void End();

  FuzzServer();
  ~FuzzServer();

  TDataEngine& Engine() { return engine_; }
  uint16_t MainPort() const { return main_port_; }
  uint16_t AdminPort() const { return admin_port_; }
  // The server's own folder (its configuration and any directory made).
  const std::string& Dir() const { return dir_; }
  std::vector<uint8_t>& Key() { return key_; }
  // The stored records of Items, a filter tree of it (the stream of a
  // boolean constant) and the offset of its Notes field.
  const std::vector<Bytes>& Records() const { return records_; }
  const Bytes& Tree() const { return tree_; }
  uint16_t NotesOffset() const { return notes_offset_; }

 private:
  // Makes Items in the database folder `path`.
  void MakeItems(const std::string& path);

  TDataEngine engine_;
  uint16_t main_port_ = 0;
  uint16_t admin_port_ = 0;
  std::string dir_;
  std::vector<uint8_t> key_;
  // Keeps the directories a request creates inside the server's folder.
  std::unique_ptr<platform::FileSystem> fence_;
  platform::FileSystem* previous_file_system_ = nullptr;
  std::vector<Bytes> records_;
  Bytes tree_;
  uint16_t notes_offset_ = 0;
};

// Appends one record; each piece at most 255 bytes.
void AddRecord(Bytes& input, unsigned selector, std::span<const Bytes> pieces);
inline void AddRecord(Bytes& input, unsigned selector, std::initializer_list<Bytes> pieces) {
  AddRecord(input, selector, std::span<const Bytes>(pieces.begin(), pieces.size()));
}
// `value`'s low `size` bytes, little-endian.
Bytes LE(uint64_t value, size_t size);
Bytes Text(std::string_view text);
// The selector of `code` in `codes` (0 when missing).
uint8_t Selector(std::span<const uint16_t> codes, uint16_t code);
// The four bytes that stand for the handle of the reply to the request
// `back` requests before the one they are in (1 the previous one).
Bytes EarlierHandle(uint8_t back);
// An enciphered login block of the server's key.
Bytes LoginBlock(std::string_view user, std::string_view password);
// CONNECTPARAMS of this engine's version.
void AddConnectParams(Bytes& input, std::span<const uint16_t> codes, bool encrypted, uint32_t marker);
// Sends `input` over a fresh connection to `port` and takes the replies;
// every kAliveEvery inputs checks that a fresh connection is still answered
// (CONNECTPARAMS, enciphered or not).
void PlayRequests(const Bytes& input, uint16_t port, std::span<const uint16_t> codes, bool alive_encrypted);

}  // namespace engine::fuzz
