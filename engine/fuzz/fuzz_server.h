// What the server targets share: one server engine listening on 127.0.0.1
// (both ports) for the whole run of a target, the record format of their
// inputs, and the player that sends an input over a fresh connection.
//
// The player speaks the challenge login (wire/login_exchange.h): it takes
// the challenge from the connection replies, enciphers with the
// connection's key, and makes the login block and the reconnect proof at
// play time where the input holds their stand-in pieces (LoginPiece,
// ReconnectProofPiece).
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
// The server also holds database kFuzzDatabase, open to the fuzz user: a
// table Items of a few indexed fields and a Notes BLOB, eight rows (two of
// three with Notes), which the cursor targets work on; generators name its
// records by their stored bytes. A logged-out or lost session is not kept
// as a dead one.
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
#include "engine/foundation/wire/frame.h"
#include "engine/fuzz/fuzz_target.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace engine {
class TConfiguration;
}

namespace engine::fuzz {

inline constexpr std::string_view kFuzzUser = "fuzz";
inline constexpr std::string_view kFuzzProcedure = "Proc";
inline constexpr std::string_view kFuzzUserPassword = "word";
inline constexpr std::string_view kFuzzAdmin = "fuzzadmin";
inline constexpr std::string_view kFuzzAdminPassword = "adminword";
inline constexpr std::string_view kFuzzDatabase = "Fuzz";
inline constexpr uint8_t kEnciphered = 0x80;
inline constexpr int kSendTimeoutMs = 2000;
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
  // A record of the database's table Items and the length of its primary
  // key.
  const Bytes& ItemRecord() const { return item_record_; }
  uint16_t KeyLength() const { return key_length_; }
  // The stored records of Items, a filter tree of it (the stream of a
  // boolean constant) and the offset of its Notes field.
  const std::vector<Bytes>& Records() const { return records_; }
  const Bytes& Tree() const { return tree_; }
  uint16_t NotesOffset() const { return notes_offset_; }
  // Items as a table stream with record headers (mode 1).
  const Bytes& ItemsStream() const { return items_stream_; }

 private:
  void MakeDatabase(TConfiguration& config);

  TDataEngine engine_;
  uint16_t main_port_ = 0;
  uint16_t admin_port_ = 0;
  std::string dir_;
  std::vector<uint8_t> key_;
  // Keeps the directories a request creates inside the server's folder.
  std::unique_ptr<platform::FileSystem> fence_;
  platform::FileSystem* previous_file_system_ = nullptr;
  Bytes item_record_;
  Bytes items_stream_;
  uint16_t key_length_ = 0;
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
// The piece that stands for LOGIN's parameters: the player makes them at
// play time, in the connection's form (the challenge block with the
// connection's key when the server gave a challenge, else the older
// block), as the block alone or, `with_length`, its length (4 bytes) and
// the block. Its bytes: FD FF FF FF, the form (0 or 1), user and password
// as short strings.
Bytes LoginPiece(std::string_view user, std::string_view password, bool with_length = true);
// The piece that stands for the session id of the last accepted
// CONNECTPARAMS of the run (FA FF FF FF), and the one that stands for the
// reconnect proof over the connection's challenge with the secret of the
// last accepted login (FB FF FF FF).
Bytes LastSessionPiece();
Bytes ReconnectProofPiece();
// CONNECTPARAMS of this engine's version, offering the challenge login
// unless `older_form`.
void AddConnectParams(Bytes& input, std::span<const uint16_t> codes, bool encrypted, uint32_t marker,
                      bool older_form = false);
// Begins an unenciphered CONNECTPARAMS of this engine's version in `request`
// (offering the challenge login).
void BeginConnectParams(TFrame& request, bool encrypted, uint32_t marker);
// CONNECTPARAMS and LOGIN of `user` over `stream`, unencrypted, in the
// challenge form; false when either is refused or unanswered.
bool ConnectAndLogin(platform::SocketStream& stream, TFrame& request, TFrame& reply, std::string_view user,
                     std::string_view password);
// Sends `request` (begun; not enciphered) and takes its reply within the
// liveness check's time, past the one-way reports (callbacks of kinds 2, 4
// and 5) sent before it: false when none came whole.
bool ExchangeFrame(platform::SocketStream& stream, TFrame& request, TFrame& reply);
// Counts one input played on `port`; every kAliveEvery inputs checks that a
// fresh connection (CONNECTPARAMS, enciphered or not) is still answered.
void CountInput(uint16_t port, bool alive_encrypted);
// Sends `input` over a fresh connection to `port` and takes the replies;
// every kAliveEvery inputs checks that a fresh connection is still answered
// (CONNECTPARAMS, enciphered or not).
void PlayRequests(const Bytes& input, uint16_t port, std::span<const uint16_t> codes, bool alive_encrypted);

}  // namespace engine::fuzz
