/*
 * Tests the record checks on records built by MakeRecord, comparing fault texts, log lines and
 * free-slot lists exactly. CheckRecord returns a single reason, while CheckRecordHead takes a
 * record index, a logging switch, the free slots and a sink, so the tests look at its side effects
 * as well as its result.
 */
#include "app/agent_record.h"

#include <gtest/gtest.h>

#include "app/agent_record_file.h"
#include "app/shared_tolm.h"
#include "test_support.h"

namespace app {
namespace {

using testing::Bytes;
using testing::MakeRecord;

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Each text limit is tried on both sides: 21 and 22 characters for the computer, 26 and 27 for the
// user, 19 and 20 for the IP address. Versions 3.0(0) and 4.255(65535) pass, while 2.1(1) and
// 5.0(0) fail. A text of blanks and control characters trims to nothing, so its reason ends after
// the colon.
TEST(AgentRecordChecks, EachLimitAndVersionRuleAtItsBoundary) {
  struct Case {
    std::string computer, user, ip;
    uint32_t version;
    std::string reason;  // "" when valid
  };
  const Case cases[] = {
      {Repeat('C', 21), Repeat('U', 26), Repeat('9', 19), 0x03000000, ""},
      {Repeat('C', 22), "u", "1.2.3.4", 0x04000000, " Wrong Record Computer: " + Repeat('C', 22)},
      {"pc", Repeat('U', 27), "1.2.3.4", 0x04000000, " Wrong Record User: " + Repeat('U', 27)},
      {"pc", "u", Repeat('9', 20), 0x04000000, " Wrong Record IP: " + Repeat('9', 20)},
      {"   ", "u", "1.2.3.4", 0x04000000, " Wrong Record Computer: "},
      {"pc", "\t\x01 ", "1.2.3.4", 0x04000000, " Wrong Record User: "},
      {"pc", "u", "", 0x04000000, " Wrong Record IP: "},
      {" pc ", " u ", " 1.2.3.4 ", 0x04000000, ""},   // blanks around a text are fine
      {"\xC9t\xE9", "J\xFCrgen", "1.2.3.4", 0x04000000, ""},  // Windows-1252 letters are text
      {"pc", "u", "1.2.3.4", 0x04FFFFFF, ""},           // 4.255(65535)
      {"pc", "u", "1.2.3.4", 0x05000000, " Wrong Record Version: 5.0(0)"},
      {"pc", "u", "1.2.3.4", 0x02010001, " Wrong Record Version: 2.1(1)"},
      {"pc", "u", "1.2.3.4", 0x1E000000, " Wrong Record Version: 30.0(0)"},
      {"pc", "u", "1.2.3.4", 0, " Wrong Record Version: 0.0(0)"},
  };
  for (const Case& c : cases) {
    const Bytes record = MakeRecord(c.computer, c.user, c.ip, c.version);
    EXPECT_EQ(CheckRecord(record), c.reason) << c.computer << "/" << c.user << "/" << c.ip << "/" << c.version;
    // The fault mask and the reason text must agree on whether a record is valid.
    EXPECT_EQ(RecordFaults(record) != 0, !c.reason.empty());
  }
}

TEST(AgentRecordChecks, QuickCheckLogsEveryFaultQuietCheckOnlyTheFirst) {
  // Two faults at once, a user name of 30 characters and version 5.0, show which check stops at
  // the first.
  const Bytes record = MakeRecord("pc", Repeat('U', 30), "1.2.3.4", 0x05000000);
  EXPECT_EQ(CheckRecord(record), " Wrong Record User: " + Repeat('U', 30));

  testing::MemorySink sink;
  FreeSlots slots;
  EXPECT_TRUE(CheckRecordHead(RecordBytes(record.data(), kHeadSize), 7, true, slots, sink));
  EXPECT_EQ(sink.log, (std::vector<std::string>{"7 Wrong Record User: " + Repeat('U', 30),
                                                "7 Wrong Record Version: 5.0(0)"}));
  // A faulty record is still in use, so its index must not be offered as a free slot.
  EXPECT_TRUE(slots.empty());

  sink.log.clear();
  // With the switch off the result is the same but nothing is logged.
  EXPECT_TRUE(CheckRecordHead(RecordBytes(record.data(), kHeadSize), 7, false, slots, sink));
  EXPECT_TRUE(sink.log.empty());
}

TEST(AgentRecordChecks, EmptySlotIsFreeForTheQuickCheckAndInvalidForTheQuietOne) {
  const Bytes zero(kRecordSize, 0);
  testing::MemorySink sink;
  FreeSlots slots{2};
  EXPECT_FALSE(CheckRecordHead(RecordBytes(zero.data(), kHeadSize), 5, true, slots, sink));
  // The index is appended behind the slot already there, so earlier entries survive.
  EXPECT_EQ(slots, (FreeSlots{2, 5}));
  EXPECT_TRUE(sink.log.empty());
  EXPECT_EQ(sink.pumps, 0);
  EXPECT_EQ(CheckRecord(zero), "Empty computer name");
}

TEST(AgentRecordChecks, OverlongLengthByteReadsOnlyTheBytesOfTheBufferGiven) {
  // An IP address whose length byte claims 255 bytes: within a head only the
  // bytes up to 256 belong to it, and what the log shows is their trimmed text.
  Bytes record = MakeRecord("pc", "u", "", 0x04000000);
  record[kIPAddressOffset] = 255;
  std::memset(record.data() + kIPAddressOffset + 1, 'x', 10);
  // Blanks fill the rest of the head, so trimming leaves just the ten x characters in the reason
  // below.
  std::memset(record.data() + kIPAddressOffset + 11, ' ', kHeadSize - kIPAddressOffset - 11);
  const RecordBytes head(record.data(), kHeadSize);
  EXPECT_EQ(IPAddress(head).size(), static_cast<size_t>(kHeadSize - kIPAddressOffset - 1));
  EXPECT_EQ(CheckRecord(head), " Wrong Record IP: xxxxxxxxxx");
  EXPECT_EQ(IPAddress(record).size(), 255u);  // the whole record reaches further
  // A buffer of only 100 bytes gives an empty address.
  EXPECT_TRUE(IPAddress(RecordBytes(record.data(), 100)).empty());
}

TEST(AgentRecordChecks, VersionTexts) {
  EXPECT_EQ(VersionToText(0x04020064), "4.2(100)");
  EXPECT_EQ(VersionToText(0x040204D2), "4.2(1234)");
  EXPECT_EQ(VersionToText(0), "0.0(0)");
  // The column text is the version followed directly by the packed value in decimal: 0x04020064 is
  // 67240036.
  EXPECT_EQ(AgentVersionColumnText(0x04020064), "4.2(100)67240036");
  EXPECT_EQ(AgentVersionColumnText(0), "0.0(0)0");
  EXPECT_EQ(AgentVersionColumnText(0xFF00FFFF), "255.0(65535)-16711681");  // signed 32-bit
  EXPECT_EQ(AgentVersion(MakeRecord("a", "b", "c", 0x01020304)), 0x01020304u);
}

}  // namespace
}  // namespace app
