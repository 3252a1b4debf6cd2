// The configuration file's bytes: the body layout against a hex fixture, the
// file against an independent decipher and Python's zlib, the versions a
// reader takes, and the bodies and files it must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/crypto/blowfish.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/server/config/config_file.h"
#include "engine/server/tests/server_test_support.h"
#include "platform/byte_order.h"
#include "platform/testing/temp_dir.h"

namespace engine {
namespace {

using server_test::BodyOf;
using server_test::FromHex;
using server_test::FullData;

// One weekly event and nothing else; the interval slot repeats the Sunday
// and Monday bytes after the interval 0x0102.
constexpr std::string_view kOneEventBody =
    "00000000 00000000 00 0500 2c01 1e00 c0a8 4000 00000000"  // lists, settings, temp dir
    "00000000 00000000 00000000"                              // users, databases, procedures
    "01000000 01000000 45 02000000 6869 03"                   // one event "E", "hi", weekly
    "000000000000f03f 0000000000000040 000000000000d03f 000000000000e83f"  // dates, times
    "02010100"                                                // interval slot
    "01000000000001 24 07"                                    // days, day of month, weekday
    "010000000000000000000001"                                // months
    "0000000000000840";                                       // last run 3.0

// Fields not set here keep their TConfigurationData defaults, and the fixture spells those out
// too: 2c01 is 300 and c0a8 is 43200, low byte first. A changed default therefore breaks the
// comparison with the fixture just as a changed layout does.
TConfigurationData OneEventData() {
  TConfigurationData data;
  TConfigEvent& event = data.Events["E"];
  event.Description = "hi";
  event.ScheduleKind = 3;
  event.StartDate = 1;
  event.EndDate = 2;
  // A quarter and three quarters have exact doubles (d03f and e83f at the top of the eight bytes),
  // so the fixture needs no rounding allowance.
  event.StartTime = 0.25;
  event.EndTime = 0.75;
  event.Interval = 0x0102;
  event.DaysOfWeek = {true, false, false, false, false, false, true};
  // 36 is 0x24 in the fixture. It is no day of a month, and the round trip shows that the body
  // carries it unchanged instead of clamping it.
  event.DayOfMonth = 36;
  event.DayOfWeek = 7;
  event.Months = {true, false, false, false, false, false, false, false, false, false, false, true};
  event.LastRun = 3;
  return data;
}

TEST(ConfigBody, MatchesTheFixtureBothWays) {
  const std::vector<uint8_t> fixture = FromHex(kOneEventBody);
  EXPECT_EQ(BodyOf(OneEventData()), fixture);

  TConfigurationData read;
  ASSERT_TRUE(ReadConfigurationBody(fixture, true, read));
  EXPECT_EQ(BodyOf(read), fixture);
  // The event was stored as "E"; finding it under "e" shows that the map of a body just read
  // ignores case too.
  EXPECT_EQ(read.Events.at("e").Interval, 0x0102);

  // The slot's copy is not read back: other bytes there change nothing.
  std::vector<uint8_t> changed = fixture;
  // Counted back from the end: 8 bytes of last run, 12 of months, 9 for seven days plus day of
  // month and weekday, then the slot's own 4.
  const size_t slot = fixture.size() - 8 - 12 - 9 - 4;
  // Guards the offset arithmetic: the slot must start with 02, the low byte of 0x0102. If the
  // layout shifts, the test stops here instead of changing some other field.
  ASSERT_EQ(changed[slot], 0x02);
  changed[slot + 2] = 0xEE;
  changed[slot + 3] = 0xFF;
  TConfigurationData other;
  ASSERT_TRUE(ReadConfigurationBody(changed, true, other));
  // Writing the store again gives the untouched fixture, because the slot's last two bytes are
  // filled from DaysOfWeek and not from what was read.
  EXPECT_EQ(BodyOf(other), fixture);
}

TEST(ConfigBody, EveryRecordKindRoundTripsInCaseIgnoringOrder) {
  const TConfigurationData data = FullData();
  TConfigurationData read;
  ASSERT_TRUE(ReadConfigurationBody(BodyOf(data), true, read));
  // Stores are compared through their written bodies, so a difference in a written field shows up
  // without a comparison of each record type.
  EXPECT_EQ(BodyOf(read), BodyOf(data));
  std::vector<std::string> users;
  for (const auto& entry : read.Users) users.push_back(entry.first);
  // In plain byte order "Carol" would come before "bob", since capitals sort first; this order
  // holds only when case is ignored.
  EXPECT_EQ(users, (std::vector<std::string>{"Admin", "bob", "Carol"}));
  std::vector<std::string> patterns;
  for (const auto& entry : read.Databases.at("SALES").Users) patterns.push_back(entry.first);
  EXPECT_EQ(patterns, (std::vector<std::string>{"*", "b*"}));
  EXPECT_EQ(read.Events.at("backup").LastRun, 46100.125);
  // 255 is the longest string a reader takes; the refused case with length 256 in the next test is
  // the other side of that limit.
  EXPECT_EQ(read.Users.at("carol").Description.size(), 255u);
}

// Mends of values a reader cannot use, and bodies it must refuse.
TEST(ConfigBody, RefusesBrokenBodiesAndRaisesFloors) {
  TConfigurationData low;
  // Both values lie one below their floors, 60 and 1. The read must succeed and raise them, not
  // refuse the body.
  low.ConnectionTimeout = 59;
  low.DeadSessionInterval = 0;
  TConfigurationData read;
  ASSERT_TRUE(ReadConfigurationBody(BodyOf(low), true, read));
  EXPECT_EQ(read.ConnectionTimeout, 60);
  EXPECT_EQ(read.DeadSessionInterval, 1);

  const std::vector<uint8_t> good = BodyOf(FullData());
  // The allowed count, first pattern length, ... at their offsets.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    // Overwrites bytes in a copy of the good body and keeps its length, so a case fails for the
    // changed value and not for a changed size.
    std::vector<uint8_t> body = good;
    std::copy(bytes.begin(), bytes.end(), body.begin() + static_cast<ptrdiff_t>(at));
    return body;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  // Offset 0 holds the allowed count, set to 0x0FFFFFFF, far more entries than the remaining bytes
  // could hold. Offset 4 holds the first pattern's length, set to 0x0100, which is 256 and one
  // over the limit. The last case shows that leftover bytes are an error too.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"count past the bytes left", with(0, {0xFF, 0xFF, 0xFF, 0x0F})},
      {"string over 255", with(4, {0x00, 0x01, 0x00, 0x00})},
      {"ends inside a string", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
      {"ends one byte early", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"ends in the settings", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"a byte after the events", longer},
  };
  for (const Case& c : cases) {
    TConfigurationData data;
    EXPECT_FALSE(ReadConfigurationBody(c.body, true, data)) << c.what;
  }
}

// Gives each test an engine and a cipher keyed with the default password. FileOf builds files of
// versions and bodies that EncodeConfigurationFile would not write, and Decode reads them back
// with the same cipher.
class ConfigFileTest : public ::testing::Test {
 protected:
  ConfigFileTest() { engine.CryptoInit(MD5String(kDefaultConfigPassword), cipher); }

  // A file of `version` around `body`, compressed and enciphered as a
  // writer does.
  std::vector<uint8_t> FileOf(int64_t version, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> compressed;
    engine.CompressBuffer(body, 9, compressed);
    std::vector<uint8_t> file(8);
    platform::StoreLE64(file.data(), static_cast<uint64_t>(version));
    file.insert(file.end(), compressed.begin(), compressed.end());
    // The first 8 bytes, the version, stay plain, so a reader can judge the version before it
    // deciphers anything. Enciphering them as well would make the version unreadable.
    engine.EncryptBuffer(cipher, std::span<uint8_t>(file).subspan(8));
    return file;
  }

  TConfigFileStatus Decode(const std::vector<uint8_t>& file, TConfigurationData& data) {
    return DecodeConfigurationFile(engine, cipher, file, data);
  }

  TDataEngine engine;
  std::vector<uint8_t> cipher;
};

TEST_F(ConfigFileTest, ADecipheredBodyInflatesWithPythonZlib) {
  if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 with zlib";
  std::vector<uint8_t> file;
  EncodeConfigurationFile(engine, cipher, FullData(), file);
  // The version is stored times 10000: 42500 is 4.25 and 40000 is 4.00.
  ASSERT_EQ(platform::LoadLE64(file.data()), 42500u);

  // Deciphered here with the bare cipher: key = MD5 of the password, CBC from
  // a zero IV over whole blocks, the short tail plain.
  TBlowfishContext blowfish;
  // The password is written out here instead of using kDefaultConfigPassword, so a change to that
  // constant makes this test fail: files already written under the default could no longer be
  // read.
  const TMD5Digest key = MD5String("quintarbolm");
  BlowfishInit(blowfish, key.data(), key.size());
  std::vector<uint8_t> body(file.begin() + 8, file.end());
  // One context serves the whole loop because it carries the chaining block from call to call.
  // With a body of 21 bytes the loop deciphers offsets 0 and 8 and leaves the last 5 bytes alone.
  for (size_t at = 0; at + 8 <= body.size(); at += 8) BlowfishDecryptCBC(blowfish, &body[at], &body[at]);

  platform::testing::TempDir dir;
  const std::string in = dir / "body.z";
  const std::string out = dir / "body.raw";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Python opens the file.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(body.data()),
                                            static_cast<std::streamsize>(body.size()));
  // d.eof demands a complete stream and unused_data an exact end. A failed assert gives a nonzero
  // exit code, which the check on std::system catches.
  const std::string command = "python3 -c \"import sys, zlib; d = zlib.decompressobj(); "
                              "r = d.decompress(open(sys.argv[1], 'rb').read()); "
                              "assert d.eof and not d.unused_data; "
                              "open(sys.argv[2], 'wb').write(r)\" '" + in + "' '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream result(out, std::ios::binary);
  const std::vector<uint8_t> inflated{std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>()};
  EXPECT_EQ(inflated, BodyOf(FullData()));
}

TEST_F(ConfigFileTest, ReadsFrom400AndWithoutProceduresUpTo404) {
  TConfigurationData data = FullData();
  // With no procedures their list shrinks to its 4-byte count, which can then be cut out to form
  // an older body.
  data.Procedures.clear();
  // The 4.04 body lacks the procedures count that stands before the events.
  TConfigurationData no_events = data;
  no_events.Events.clear();
  std::vector<uint8_t> old_body = BodyOf(data);
  // Without events and procedures the body ends in two 4-byte counts, procedures then events, so
  // the procedures count starts 8 bytes before the end. Everything ahead of it is the same in the
  // body with events, so the offset holds there too.
  const size_t procedures_at = BodyOf(no_events).size() - 8;
  old_body.erase(old_body.begin() + static_cast<ptrdiff_t>(procedures_at),
                 old_body.begin() + static_cast<ptrdiff_t>(procedures_at + 4));

  for (int64_t version : {40000, 40200, 40400}) {
    TConfigurationData read;
    ASSERT_EQ(Decode(FileOf(version, old_body), read), TConfigFileStatus::kRead) << version;
    EXPECT_EQ(BodyOf(read), BodyOf(data)) << version;
  }
  // 40401 is the first version whose body must have the procedures count. In a body without it the
  // events count is taken for that of the procedures, and the bytes after it no longer fit.
  for (int64_t version : {40401, 42500}) {
    TConfigurationData read;
    EXPECT_EQ(Decode(FileOf(version, BodyOf(FullData())), read), TConfigFileStatus::kRead) << version;
    EXPECT_EQ(Decode(FileOf(version, old_body), read), TConfigFileStatus::kDamaged) << version;
  }
}

TEST_F(ConfigFileTest, RefusesWhatItCannotRead) {
  std::vector<uint8_t> good;
  EncodeConfigurationFile(engine, cipher, FullData(), good);
  // Whole 8-byte blocks are enciphered and the rest stays plain. Without a rest, the "plain tail
  // byte" case would flip an enciphered byte instead.
  ASSERT_NE((good.size() - 8) % 8, 0u) << "the fixture should have a plain tail";
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(n)); };
  auto flip = [&](size_t at) {
    std::vector<uint8_t> file = good;
    file[at] ^= 0x40;
    return file;
  };
  std::vector<uint8_t> other_password;
  {
    std::vector<uint8_t> other_cipher;
    engine.CryptoInit(MD5String("another"), other_cipher);
    EncodeConfigurationFile(engine, other_cipher, FullData(), other_password);
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    TConfigFileStatus status;
  };
  // The versions lie just outside the accepted range of 40000 to 42500, around bodies that are
  // themselves valid, so only the version can cause the refusal. The -1 must count as too old: the
  // eight bytes are read as a signed number, not as a huge newer version.
  const std::vector<Case> cases = {
      {"empty", {}, TConfigFileStatus::kDamaged},
      {"half a version", cut(4), TConfigFileStatus::kDamaged},
      {"version only", cut(8), TConfigFileStatus::kDamaged},
      {"half the body", cut(8 + (good.size() - 8) / 2), TConfigFileStatus::kDamaged},
      {"last byte gone", cut(good.size() - 1), TConfigFileStatus::kDamaged},
      {"first body byte", flip(8), TConfigFileStatus::kDamaged},
      {"middle byte", flip(good.size() / 2), TConfigFileStatus::kDamaged},
      {"plain tail byte", flip(good.size() - 1), TConfigFileStatus::kDamaged},
      {"another password", other_password, TConfigFileStatus::kDamaged},
      {"newer", FileOf(42501, BodyOf(FullData())), TConfigFileStatus::kTooNew},
      {"legacy", FileOf(39999, BodyOf(FullData())), TConfigFileStatus::kTooOld},
      {"negative version", FileOf(-1, BodyOf(FullData())), TConfigFileStatus::kTooOld},
  };
  for (const Case& c : cases) {
    TConfigurationData read;
    std::string message;
    EXPECT_EQ(DecodeConfigurationFile(engine, cipher, c.file, read, &message), c.status) << c.what;
    EXPECT_FALSE(message.empty()) << c.what;
  }
  TConfigurationData read;
  std::string message;
  // The empty body does not matter here: the message must name the version, with 30000 shown as
  // 3.00.
  DecodeConfigurationFile(engine, cipher, FileOf(30000, {}), read, &message);
  EXPECT_NE(message.find("3.00"), std::string::npos) << message;
  EXPECT_NE(message.find("older than 4.00"), std::string::npos) << message;
}

}  // namespace
}  // namespace engine
