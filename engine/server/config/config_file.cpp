/*
 * Turns a TConfigurationData into the bytes of a configuration file and back, and supplies the
 * starting settings. Encoding lays the fields out through BodyWriter, deflates and enciphers them
 * and puts the plain version in front; decoding checks version and size first, then undoes those
 * steps and parses through BodyReader. The body carries no tags or field names, so the write and
 * read functions must list the same fields in the same order, and the minimum entry sizes must
 * follow them. A fault met while parsing sticks in the BodyReader and comes out as kDamaged.
 */
#include "engine/server/config/config_file.h"

#include <exception>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "platform/byte_order.h"
#include "platform/system_info.h"

namespace engine {

bool TConfigNameLess::operator()(std::string_view a, std::string_view b) const {
  return CompareShortText(a, b) < 0;
}

TConfigurationData NewConfigurationData() {
  TConfigurationData data;
  // The user's private folder, where nobody else can put or swap files
  // beside the server's work files. Only named here: the folder is made
  // where it is used (TConfiguration::CheckTempDirectory), so a store
  // given another folder, or read from a file, makes none.
  data.TempDirectory = platform::UserTempDirectoryName();
  return data;
}

// Takes the numbers and the folder from a fresh NewConfigurationData, so those defaults are kept
// in one place. Address patterns and other users already in data stay, while an entry under
// kDefaultAdminUser is replaced.
void ApplyConfigurationDefaults(TConfigurationData& data) {
  const TConfigurationData fresh = NewConfigurationData();
  data.AllowedAddresses.push_back("*");
  CopyConfigNumbers(fresh, data);
  data.TempDirectory = fresh.TempDirectory;
  TConfigUser admin;
  admin.Name = kDefaultAdminName;
  admin.Password = kDefaultAdminPassword;
  admin.Description = kDefaultAdminDescription;
  admin.Administrator = true;
  admin.MaxConnections = 100;
  data.Users.insert_or_assign(std::string(kDefaultAdminUser), std::move(admin));
}

namespace {

// --- Writing ------------------------------------------------------------------

class BodyWriter {
 public:
  explicit BodyWriter(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void Bool(bool v) { out_.push_back(v ? 1 : 0); }
  void U16(uint16_t v) { Put<2>([&](uint8_t* at) { platform::StoreLE16(at, v); }); }
  void U32(uint32_t v) { Put<4>([&](uint8_t* at) { platform::StoreLE32(at, v); }); }
  void Double(double v) { Put<8>([&](uint8_t* at) { platform::StoreLEDouble(at, v); }); }
  void String(std::string_view s) {
    // The reader refuses a whole body over one string longer than kMaxConfigString, so a long one
    // is cut here: a 300-byte description is stored as length 255 and its first 255 bytes.
    if (s.size() > kMaxConfigString) s = s.substr(0, kMaxConfigString);
    U32(static_cast<uint32_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void Count(size_t n) { U32(static_cast<uint32_t>(n)); }

 private:
  template <size_t N, typename F>
  void Put(F store) {
    // The offset is noted before growing and the pointer taken afterwards, since resize may move
    // the vector's storage. With 10 bytes present, Put<4> grows it to 14 and stores at offset 10.
    const size_t at = out_.size();
    out_.resize(at + N);
    store(out_.data() + at);
  }
  std::vector<uint8_t>& out_;
};

void WriteRights(BodyWriter& w, const TConfigUserRights& users) {
  w.Count(users.size());
  for (const auto& [pattern, rights] : users) {
    w.String(pattern);
    w.U32(rights);
  }
}

// --- Reading ------------------------------------------------------------------

// Smallest stored size of each entry, so a count can be checked against the
// bytes left before any entry is read.
constexpr size_t kStringMin = 4;
constexpr size_t kUserMin = 4 * kStringMin + 1 + 2;
constexpr size_t kRightsMin = kStringMin + 4;
constexpr size_t kDatabaseMin = 3 * kStringMin + 4;
constexpr size_t kProcedureMin = 2 * kStringMin + 4;
// In stored order: key and description, kind, four doubles, interval slot, days, two day bytes,
// months, last run; 74 bytes in all. A field added to the stored event must be added here, and a
// sum set too high would refuse sound bodies.
constexpr size_t kEventMin = 2 * kStringMin + 1 + 4 * 8 + 4 + 7 + 1 + 1 + 12 + 8;

// Reads fields in order; the first fault makes it bad for good and every
// later read gives zeros, so callers check ok() once per entry.
class BodyReader {
 public:
  explicit BodyReader(std::span<const uint8_t> body) : body_(body) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return pos_ == body_.size(); }

  uint8_t U8() {
    const uint8_t* at = Take(1);
    return at ? *at : 0;
  }
  bool Bool() { return U8() != 0; }
  uint16_t U16() {
    const uint8_t* at = Take(2);
    return at ? platform::LoadLE16(at) : 0;
  }
  uint32_t U32() {
    const uint8_t* at = Take(4);
    return at ? platform::LoadLE32(at) : 0;
  }
  double Double() {
    const uint8_t* at = Take(8);
    return at ? platform::LoadLEDouble(at) : 0.0;
  }
  std::string String() {
    const uint32_t length = U32();
    // An empty string comes back both for a stored length of 0 and after a fault; only ok() tells
    // the two apart.
    if (length > kMaxConfigString) ok_ = false;
    const uint8_t* at = ok_ ? Take(length) : nullptr;
    return at ? std::string(reinterpret_cast<const char*>(at), length) : std::string();
  }
  // A count whose entries, each at least `entry_min` bytes, fit in what is left.
  uint32_t Count(size_t entry_min) {
    const uint32_t count = U32();
    // Dividing the bytes left avoids the overflow that count times entry_min could bring. With 40
    // bytes left and 19 per user, 40 / 19 = 2, so a count of 3 is refused before any entry is
    // built.
    if (!ok_ || count > (body_.size() - pos_) / entry_min) {
      ok_ = false;
      return 0;
    }
    return count;
  }

 private:
  const uint8_t* Take(size_t n) {
    // pos_ never passes the body's size, so this subtraction cannot wrap, whereas pos_ + n might
    // for a large n.
    if (!ok_ || n > body_.size() - pos_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* at = body_.data() + pos_;
    pos_ += n;
    return at;
  }
  std::span<const uint8_t> body_;
  size_t pos_ = 0;
  bool ok_ = true;
};

bool ReadStrings(BodyReader& r, std::vector<std::string>& list) {
  const uint32_t count = r.Count(kStringMin);
  for (uint32_t i = 0; i < count && r.ok(); ++i) list.push_back(r.String());
  return r.ok();
}

bool ReadRights(BodyReader& r, TConfigUserRights& users) {
  const uint32_t count = r.Count(kRightsMin);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    std::string pattern = r.String();
    const uint32_t rights = r.U32();
    // When a pattern comes twice, emplace keeps the first entry; the later rights are still read,
    // to keep the position right, and then dropped.
    users.emplace(std::move(pattern), rights);
  }
  return r.ok();
}

bool ReadUsers(BodyReader& r, TConfigurationData& data) {
  const uint32_t count = r.Count(kUserMin);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    std::string key = r.String();
    TConfigUser user;
    user.Name = r.String();
    user.Password = r.String();
    user.Description = r.String();
    user.Administrator = r.Bool();
    user.MaxConnections = r.U16();
    data.Users.emplace(std::move(key), std::move(user));
  }
  return r.ok();
}

bool ReadDatabases(BodyReader& r, TConfigurationData& data) {
  const uint32_t count = r.Count(kDatabaseMin);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    std::string key = r.String();
    TConfigDatabase database;
    database.Description = r.String();
    database.Directory = r.String();
    // ReadRights fails only once the reader has gone bad, so leaving the loop makes this function
    // return false, and the half-read database is not stored.
    if (!ReadRights(r, database.Users)) break;
    data.Databases.emplace(std::move(key), std::move(database));
  }
  return r.ok();
}

bool ReadProcedures(BodyReader& r, TConfigurationData& data) {
  const uint32_t count = r.Count(kProcedureMin);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    std::string key = r.String();
    TConfigProcedure procedure;
    procedure.Description = r.String();
    if (!ReadRights(r, procedure.Users)) break;
    data.Procedures.emplace(std::move(key), std::move(procedure));
  }
  return r.ok();
}

bool ReadEvents(BodyReader& r, TConfigurationData& data) {
  const uint32_t count = r.Count(kEventMin);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    std::string key = r.String();
    TConfigEvent event;
    event.Description = r.String();
    event.ScheduleKind = r.U8();
    event.StartDate = r.Double();
    event.EndDate = r.Double();
    event.StartTime = r.Double();
    event.EndTime = r.Double();
    event.Interval = r.U16();
    r.U16();  // the copy of the Sunday and Monday bytes
    for (bool& day : event.DaysOfWeek) day = r.Bool();
    event.DayOfMonth = r.U8();
    event.DayOfWeek = r.U8();
    for (bool& month : event.Months) month = r.Bool();
    event.LastRun = r.Double();
    data.Events.emplace(std::move(key), std::move(event));
  }
  return r.ok();
}

void SetMessage(std::string* message, std::string text) {
  if (message) *message = std::move(text);
}

// Works in whole numbers and drops anything below a hundredth: 40400 gives 40400 / 10000 = 4 and
// 400 / 100 = 4, padded to "04", hence "4.04".
std::string VersionText(int64_t version) {
  const bool negative = version < 0;
  // Negating as unsigned is defined even for the lowest int64_t, whose positive counterpart does
  // not fit in an int64_t.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(version) : static_cast<uint64_t>(version);
  std::string fraction = std::to_string(magnitude % 10000 / 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

}  // namespace

// The procedures section is written even when empty, because the version stored by
// EncodeConfigurationFile calls for it. With no records and an empty TempDirectory the body is 39
// bytes: six counts, one string length and 11 bytes of plain fields.
void WriteConfigurationBody(const TConfigurationData& data, std::vector<uint8_t>& body) {
  body.clear();
  BodyWriter w(body);
  w.Count(data.AllowedAddresses.size());
  for (const std::string& pattern : data.AllowedAddresses) w.String(pattern);
  w.Count(data.BlockedAddresses.size());
  for (const std::string& pattern : data.BlockedAddresses) w.String(pattern);
  w.Bool(data.DenyLogins);
  w.U16(data.MaxConnections);
  w.U16(data.ConnectionTimeout);
  w.U16(data.DeadSessionInterval);
  w.U16(data.DeadSessionExpiry);
  w.U16(data.MaxDeadSessions);
  w.String(data.TempDirectory);
  w.Count(data.Users.size());
  for (const auto& [key, user] : data.Users) {
    w.String(key);
    w.String(user.Name);
    w.String(user.Password);
    w.String(user.Description);
    w.Bool(user.Administrator);
    w.U16(user.MaxConnections);
  }
  w.Count(data.Databases.size());
  for (const auto& [key, database] : data.Databases) {
    w.String(key);
    w.String(database.Description);
    w.String(database.Directory);
    WriteRights(w, database.Users);
  }
  w.Count(data.Procedures.size());
  for (const auto& [key, procedure] : data.Procedures) {
    w.String(key);
    w.String(procedure.Description);
    WriteRights(w, procedure.Users);
  }
  w.Count(data.Events.size());
  for (const auto& [key, event] : data.Events) {
    w.String(key);
    w.String(event.Description);
    w.U8(event.ScheduleKind);
    w.Double(event.StartDate);
    w.Double(event.EndDate);
    w.Double(event.StartTime);
    w.Double(event.EndTime);
    w.U16(event.Interval);
    // These two bytes fill the upper half of the interval slot and come again among the seven that
    // follow. With Interval 2 and only DaysOfWeek[1] set, the slot holds 02 00 00 01.
    w.Bool(event.DaysOfWeek[0]);
    w.Bool(event.DaysOfWeek[1]);
    for (bool day : event.DaysOfWeek) w.Bool(day);
    w.U8(event.DayOfMonth);
    w.U8(event.DayOfWeek);
    for (bool month : event.Months) w.Bool(month);
    w.Double(event.LastRun);
  }
}

bool ReadConfigurationBody(std::span<const uint8_t> body, bool with_procedures, TConfigurationData& data) {
  BodyReader r(body);
  if (!ReadStrings(r, data.AllowedAddresses) || !ReadStrings(r, data.BlockedAddresses)) return false;
  data.DenyLogins = r.Bool();
  data.MaxConnections = r.U16();
  data.ConnectionTimeout = r.U16();
  data.DeadSessionInterval = r.U16();
  data.DeadSessionExpiry = r.U16();
  data.MaxDeadSessions = r.U16();
  data.TempDirectory = r.String();
  if (!r.ok() || !ReadUsers(r, data) || !ReadDatabases(r, data)) return false;
  // Without this section the next 4 bytes are the count of events, so a wrong with_procedures
  // makes the parser take one list for the other.
  if (with_procedures && !ReadProcedures(r, data)) return false;
  if (!ReadEvents(r, data) || !r.AtEnd()) return false;
  // The floors are applied only once the whole body is accepted. They change the data, so writing
  // it again stores 60 and 1 where the file had 0 and 0.
  if (data.ConnectionTimeout < 60) data.ConnectionTimeout = 60;
  if (data.DeadSessionInterval == 0) data.DeadSessionInterval = 1;
  return true;
}

void EncodeConfigurationFile(TDataEngine& engine, std::span<uint8_t> cipher, const TConfigurationData& data,
                             std::vector<uint8_t>& file) {
  std::vector<uint8_t> body;
  WriteConfigurationBody(data, body);
  std::vector<uint8_t> compressed;
  engine.CompressBuffer(body, 9, compressed);
  // The first 8 bytes stay plain so that DecodeConfigurationFile can judge the version before it
  // uses the cipher.
  file.resize(8 + compressed.size());
  platform::StoreLE64(file.data(), static_cast<uint64_t>(kConfigVersionCurrent));
  std::copy(compressed.begin(), compressed.end(), file.begin() + 8);
  engine.EncryptBuffer(cipher, std::span<uint8_t>(file).subspan(8));
}

TConfigFileStatus DecodeConfigurationFile(TDataEngine& engine, std::span<uint8_t> cipher,
                                          std::span<const uint8_t> file, TConfigurationData& data,
                                          std::string* message) {
  if (file.size() < 8) {
    SetMessage(message, "the file is shorter than its version");
    return TConfigFileStatus::kDamaged;
  }
  // Read as signed, a version with its top bit set is negative and is refused as too old, not too
  // new.
  const auto version = static_cast<int64_t>(platform::LoadLE64(file.data()));
  if (version < kConfigVersionOldest) {
    SetMessage(message, "the file is of version " + VersionText(version) +
                            "; versions older than 4.00 cannot be read");
    return TConfigFileStatus::kTooOld;
  }
  if (version > kConfigVersionCurrent) {
    SetMessage(message, "the file is of version " + VersionText(version) + ", newer than 4.25");
    return TConfigFileStatus::kTooNew;
  }
  if (file.size() > kMaxConfigFileBytes) {
    SetMessage(message, "the file is larger than any configuration");
    return TConfigFileStatus::kDamaged;
  }
  std::vector<uint8_t> compressed(file.begin() + 8, file.end());
  std::vector<uint8_t> body;
  // An exception from either call becomes kDamaged. A wrong password ends up here as well, since
  // it yields bytes that do not inflate.
  try {
    engine.DecryptBuffer(cipher, compressed);
    // The limit is on the inflated size, because a small deflate stream can expand to many times
    // its length.
    engine.DecompressBuffer(compressed, body, kMaxConfigFileBytes);
  } catch (const std::exception&) {
    SetMessage(message, "the body does not decipher and inflate (damaged, or another password)");
    return TConfigFileStatus::kDamaged;
  }
  if (!ReadConfigurationBody(body, version > kConfigVersionProcedures, data)) {
    SetMessage(message, "the body is damaged");
    return TConfigFileStatus::kDamaged;
  }
  return TConfigFileStatus::kRead;
}

}  // namespace engine
