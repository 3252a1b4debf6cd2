// The trace record a remote session hands to its trace hook for each
// network event: 1,567 bytes, little-endian, fields at fixed offsets.
//
//   offset size field
//        0    8 date and time (local) at the end of the event
//        8    1 kind: 0 connect, 1 reconnect, 2 disconnect, 3 request sent,
//               4 reply received
//        9    4 duration in milliseconds (u32)
//       13    1 encrypted connection (0/1)
//       14    1 compression level
//       15  256 remote host        (short string: length byte, characters,
//      271  256 remote address      zeros after them)
//      527    4 remote port (i32)
//      531  256 remote service
//      787  256 remote user
//     1043    2 request code (u16)           kind 3 only, else 0
//     1045  256 request name ("REQUEST_...")  kind 3 only, else empty
//     1301    4 request size: the frame as sent   kind 3 only, else 0
//     1305    2 reply code (u16)             kind 4 only, else 0
//     1307  256 reply name (engine error name)  kind 4 only, else empty
//     1563    4 reply size: 27 + the inflated body   kind 4 only, else 0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace engine {

inline constexpr size_t kTraceRecordSize = 1567;
using TTraceRecord = std::array<uint8_t, kTraceRecordSize>;

enum TTraceKind : uint8_t {
  tkConnect = 0,
  tkReconnect = 1,
  tkDisconnect = 2,
  tkRequest = 3,
  tkReply = 4,
};

struct TTraceOffsets {
  static constexpr size_t kDateTime = 0;
  static constexpr size_t kKind = 8;
  static constexpr size_t kDuration = 9;
  static constexpr size_t kEncrypted = 13;
  static constexpr size_t kCompression = 14;
  static constexpr size_t kRemoteHost = 15;
  static constexpr size_t kRemoteAddress = 271;
  static constexpr size_t kRemotePort = 527;
  static constexpr size_t kRemoteService = 531;
  static constexpr size_t kRemoteUser = 787;
  static constexpr size_t kRequestCode = 1043;
  static constexpr size_t kRequestName = 1045;
  static constexpr size_t kRequestSize = 1301;
  static constexpr size_t kReplyCode = 1305;
  static constexpr size_t kReplyName = 1307;
  static constexpr size_t kReplySize = 1563;
};

// What one record says; the names of the codes are looked up when the
// record is made.
struct TTraceEvent {
  TTraceKind Kind = tkConnect;
  uint32_t Duration = 0;
  bool Encrypted = false;
  uint8_t Compression = 0;
  std::string_view RemoteHost;
  std::string_view RemoteAddress;
  int32_t RemotePort = 0;
  std::string_view RemoteService;
  std::string_view RemoteUser;
  uint16_t RequestCode = 0;   // kind 3
  uint32_t RequestSize = 0;   // kind 3
  uint16_t ReplyCode = 0;     // kind 4
  uint32_t ReplySize = 0;     // kind 4
};

// The record of `event` at `date_time`; the request and reply entries are
// filled only for their kinds, strings cut at 255 characters.
TTraceRecord MakeTraceRecord(const TTraceEvent& event, double date_time);

}  // namespace engine
