/*
 * Carries an event's schedule and the server's settings into a frame and back. Each value has a
 * writer and a reader that walk the same fields in the same order, and only that order tells one
 * parameter from the next. A field added, dropped or moved in one must therefore change in its
 * partner, and at both ends of the connection. Flag arrays go through one shared pair of helpers.
 */
#include "engine/server/admin/admin_wire.h"

#include <array>
#include <cstdint>

#include "engine/foundation/wire/frame.h"

namespace engine {

namespace {

// The whole array becomes one parameter of N bytes: seven flags with the first and third set go
// out as 1 0 1 0 0 0 0.
template <size_t N>
void WriteFlags(TFrame& frame, const std::array<bool, N>& flags) {
  uint8_t bytes[N];
  for (size_t i = 0; i < N; ++i) bytes[i] = flags[i] ? 1 : 0;
  frame.WriteParam(bytes, N);
}

template <size_t N>
void ReadFlags(TFrame& frame, std::array<bool, N>& flags) {
  // Read into a local first, so a parameter ReadFixed rejects leaves `flags` as it was; N comes
  // from the array's type, not from the sender.
  uint8_t bytes[N];
  frame.ReadFixed(bytes, N);
  for (size_t i = 0; i < N; ++i) flags[i] = bytes[i] != 0;
}

}  // namespace

void WriteSchedule(TFrame& frame, const TConfigEvent& event) {
  frame.WriteString(event.Description);
  frame.WriteU8(event.ScheduleKind);
  frame.WriteDouble(event.StartDate);
  frame.WriteDouble(event.EndDate);
  frame.WriteDouble(event.StartTime);
  frame.WriteDouble(event.EndTime);
  frame.WriteU16(event.Interval);
  WriteFlags(frame, event.DaysOfWeek);
  frame.WriteU8(event.DayOfMonth);
  frame.WriteU8(event.DayOfWeek);
  WriteFlags(frame, event.Months);
}

// Fills `event` field by field, so a read that raises midway leaves the earlier fields already
// replaced.
void ReadSchedule(TFrame& frame, TConfigEvent& event) {
  event.Description = frame.ReadString();
  event.ScheduleKind = frame.ReadU8();
  event.StartDate = frame.ReadDouble();
  event.EndDate = frame.ReadDouble();
  event.StartTime = frame.ReadDouble();
  event.EndTime = frame.ReadDouble();
  event.Interval = frame.ReadU16();
  ReadFlags(frame, event.DaysOfWeek);
  event.DayOfMonth = frame.ReadU8();
  event.DayOfWeek = frame.ReadU8();
  ReadFlags(frame, event.Months);
}

void WriteConfigSettings(TFrame& frame, const TConfigSettings& settings) {
  frame.WriteBool(settings.DenyLogins);
  frame.WriteU16(settings.MaxConnections);
  frame.WriteU16(settings.ConnectionTimeout);
  frame.WriteU16(settings.DeadSessionInterval);
  frame.WriteU16(settings.DeadSessionExpiry);
  frame.WriteU16(settings.MaxDeadSessions);
  frame.WriteString(settings.TempDirectory);
  WriteNameList(frame, settings.AllowedAddresses);
  WriteNameList(frame, settings.BlockedAddresses);
}

TConfigSettings ReadConfigSettings(TFrame& frame) {
  TConfigSettings settings;
  settings.DenyLogins = frame.ReadBool();
  settings.MaxConnections = frame.ReadU16();
  settings.ConnectionTimeout = frame.ReadU16();
  settings.DeadSessionInterval = frame.ReadU16();
  settings.DeadSessionExpiry = frame.ReadU16();
  settings.MaxDeadSessions = frame.ReadU16();
  settings.TempDirectory = frame.ReadString();
  settings.AllowedAddresses = ReadNameList(frame);
  settings.BlockedAddresses = ReadNameList(frame);
  return settings;
}

}  // namespace engine
