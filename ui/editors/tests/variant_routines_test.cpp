/*
 * Pins down the variant routines from both sides: the exact bytes written, and what reading does
 * with good, damaged and oversized input. In the stream a tag byte says how to read what follows,
 * and the reader picks the type from the tag, so a value may come back narrower than it went in.
 * Hex and StreamOf convert between streams and readable bytes, while ClaimingStream overstates its
 * size to get past the reader's first bound. The later tests check the order that CompareVariants
 * gives, the predicates, the ten-byte extended format and the casts.
 */
#include "ui/editors/variant_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace ui::editors {
namespace {

namespace pc = platform::classlib;
using V = TypedVariant;

std::string Hex(const pc::TMemoryStream& s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (int64_t i = 0; i < const_cast<pc::TMemoryStream&>(s).Size(); ++i) {
    const uint8_t b = s.Memory()[i];
    h += d[b >> 4];
    h += d[b & 15];
  }
  return h;
}

pc::TMemoryStream StreamOf(const std::string& bytes) {
  pc::TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  return s;
}

TEST(VariantStream, GoldenBytesAndReadBackTypes) {
  struct Case {
    const char* name;
    V value;
    const char* hex;  // the whole stream
    uint16_t read_type;
  };
  const std::string s255(255, 'x'), s256(256, 'y');
  // Integers take the narrowest signed form that holds them, low byte first: 127 is 02 7F, 128
  // needs 03 80 00, and 32768 no longer fits in 16 signed bits, so it gets four bytes under tag
  // 04. The list is tag 01, its count written as an integer item (02 02), then the items 02 01 and
  // 06 01 61.
  const Case cases[] = {
      {"127", V::Integer(127), "027F", pc::varShortInt},
      {"-128", V::Integer(-128), "0280", pc::varShortInt},
      {"128", V::Integer(128), "038000", pc::varSmallint},
      {"32768", V::Integer(32768), "0400800000", pc::varInteger},
      {"2147483648", V::Int64(2147483648LL), "130000008000000000", pc::varInt64},
      {"-2147483649", V::Int64(-2147483649LL), "13FFFFFF7FFFFFFFFF", pc::varInt64},
      {"word 200", V::Word(200), "03C800", pc::varSmallint},
      {"empty", V(), "0D", pc::varEmpty},
      {"null", V::Null(), "00", pc::varNull},
      {"true", V::Boolean(true), "09", pc::varBoolean},
      {"false", V::Boolean(false), "08", pc::varBoolean},
      {"double 1", V::Double(1.0), "050000000000000080FF3F", pc::varDouble},
      {"double -2.5", V::Double(-2.5), "0500000000000000A000C0", pc::varDouble},
      {"single 1", V::Single(1.0f), "0F0000803F", pc::varSingle},
      {"currency 1.5", V::Currency(15000), "10983A000000000000", pc::varCurrency},
      {"date", V::Date(1.0), "11000000000000F03F", pc::varDate},
      {"wide", V::WideString(u"ab"), "120200000061006200", pc::varOleStr},
      {"empty string", V::String(""), "0600", pc::varString},
      {"string", V::String("ab"), "06026162", pc::varString},
      {"list", V::Array({V::Integer(1), V::String("a")}), "0102020201060161", pc::varArray | pc::varVariant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hex = c.hex;
    pc::TMemoryStream s;
    WriteVariantToStream(s, c.value);
    EXPECT_EQ(Hex(s), hex);
    s.SetPosition(0);
    const V back = ReadVariantFromStream(s);
    EXPECT_EQ(back.VType(), c.read_type);
    EXPECT_EQ(s.Position(), s.Size());
    // The type may have changed on the way, as for the word 200 that returns as varSmallint, but
    // the value must still compare equal.
    EXPECT_EQ(CompareVariants(back, c.value), 0);
  }
  // Strings at the short/long boundary.
  pc::TMemoryStream a, b;
  WriteVariantToStream(a, V::String(s255));
  WriteVariantToStream(b, V::String(s256));
  // Tag 06 keeps the length in one byte, so 255 is its longest string. One character more moves to
  // tag 0C, whose length has four bytes: 00 01 00 00 is 256.
  EXPECT_EQ(Hex(a).substr(0, 4), "06FF");
  EXPECT_EQ(a.Size(), 2 + 255);
  EXPECT_EQ(Hex(b).substr(0, 10), "0C00010000");
  EXPECT_EQ(b.Size(), 5 + 256);
  b.SetPosition(0);
  EXPECT_EQ(ReadVariantFromStream(b).RawString(), s256);
}

TEST(VariantStream, OtherTypesGoAsTextAndTimeStampsAsDates) {
  platform::Bcd bcd;
  ASSERT_TRUE(pc::TextToBcd("-12.5", bcd));
  pc::TMemoryStream s;
  WriteVariantToStream(s, V::FMTBcd(bcd));
  EXPECT_EQ(Hex(s), "06052D31322E35");  // "-12.5"
  pc::TMemoryStream t;
  // Noon on 31 December 1899 is one and a half days after day 0, 30 December 1899, so it reads
  // back as the date 1.5.
  pc::TSQLTimeStamp ts;
  ts.Year = 1899;
  ts.Month = 12;
  ts.Day = 31;
  ts.Hour = 12;
  WriteVariantToStream(t, V::SQLTimeStamp(ts));
  t.SetPosition(0);
  const V back = ReadVariantFromStream(t);
  EXPECT_EQ(back.VType(), pc::varDate);
  EXPECT_DOUBLE_EQ(back.RawReal(), 1.5);
}

TEST(VariantStream, RefusesWhatItCannotWrite) {
  pc::TMemoryStream s;
  EXPECT_THROW(WriteVariantToStream(s, V::MultiDimArray(2)), pc::EWriteError);
}

TEST(VariantStream, BadTagsCountsAndLengthsAreReadErrors) {
  // The lengths are passed explicitly because some cases contain zero bytes, where a plain C
  // string would end.
  const std::string cases[] = {
      std::string("\x07", 1),                          // unused tag
      std::string("\x0A", 1),  std::string("\x0B", 1), std::string("\x0E", 1), std::string("\x14", 1),
      std::string("\x01\x04\xFF\xFF\xFF\x7F", 6),      // list of 2^31-1 items in no bytes
      std::string("\x01\x02\xFF", 3),                  // negative count
      std::string("\x01\x06\x01\x61", 4),              // count not an integer item
      std::string("\x0C\xFF\xFF\xFF\xFF", 5),          // 4 GB string
      std::string("\x12\x00\x00\x00\x40", 5),          // wide string beyond the stream
      std::string("\x06\x05\x61", 3),                  // short string beyond the stream
  };
  for (const std::string& bytes : cases) {
    pc::TMemoryStream s = StreamOf(bytes);
    EXPECT_THROW(ReadVariantFromStream(s), pc::EStreamError) << Hex(s);
  }
  // Lists nested beyond the limit.
  std::string deep;
  // A level is three bytes, the list tag and a count of 1 written as 02 01, so this opens one list
  // more than the limit allows. The null added after the loop is the item of the innermost list.
  for (int i = 0; i < kMaxVariantNesting + 1; ++i) deep += std::string("\x01\x02\x01", 3);
  deep += std::string("\x00", 1);
  pc::TMemoryStream s = StreamOf(deep);
  EXPECT_THROW(ReadVariantFromStream(s), pc::EReadError);
}

// A stream whose size is far beyond what it holds (a sparse file, a
// device): counts pass the bytes-left bound, and a read past the content
// comes back short.
class ClaimingStream : public pc::TStream {
 public:
  ClaimingStream(std::string content, int64_t claimed) : content_(std::move(content)), claimed_(claimed) {}
  // Running out is reported by a smaller count, down to 0, and not by an exception. A position
  // past the content makes left negative, which also gives 0.
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t left = static_cast<int64_t>(content_.size()) - position_;
    const int64_t n = left <= 0 ? 0 : std::min(left, count);
    if (n > 0) std::memcpy(buffer, content_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // The end is the claimed size, not the content's, so a caller that works out the bytes left gets
  // the inflated figure. A position below 0 becomes 0; one past the content is kept, and Read then
  // returns nothing.
  int64_t Seek(int64_t offset, pc::TSeekOrigin origin) override {
    if (origin == pc::TSeekOrigin::soCurrent) offset += position_;
    if (origin == pc::TSeekOrigin::soEnd) offset += claimed_;
    position_ = offset < 0 ? 0 : offset;
    return position_;
  }
  int64_t Size() override { return claimed_; }
  void SetSize(int64_t) override {}

 private:
  std::string content_;
  int64_t claimed_;
  int64_t position_ = 0;
};

TEST(VariantStream, ListCountsDoNotReserveBeyondWhatIsRead) {
  // A list of 2^40 items on a stream that claims 4 TB: memory follows the
  // items actually read, so the short read is the stream error.
  ClaimingStream s(std::string("\x01\x13\x00\x00\x00\x00\x00\x01\x00\x00\x02\x05", 12), int64_t{1} << 42);
  // The count item is tag 13 with eight bytes worth 2^40, below the claimed 2^42, so it passes a
  // bound on the bytes left. One item, 02 05, is really there and the next read comes up short.
  // Reserving by the count would instead raise an allocation error, which this catch does not
  // take, and the test would fail.
  try {
    ReadVariantFromStream(s);
    ADD_FAILURE() << "read a list of 2^40 items";
  } catch (const pc::EReadError&) {
  }
}

TEST(VariantStream, TextLengthsBeyondWhatTheStreamHoldsAreReadErrors) {
  // Lengths the claimed size allows, on a stream holding two bytes of
  // text: a wide text of 2^31 + 1 characters (4 GB + 2 bytes) and byte
  // strings of 4 GB - 1. Memory follows the bytes actually read.
  const std::string cases[] = {
      std::string("\x12\x01\x00\x00\x80zz", 7),
      std::string("\x0C\xFF\xFF\xFF\xFFzz", 7),
  };
  for (const std::string& bytes : cases) {
    ClaimingStream s(bytes, int64_t{1} << 42);
    EXPECT_THROW(ReadVariantFromStream(s), pc::EReadError) << bytes.size();
  }
  ClaimingStream w(std::string("\x01\x00\x00\x80zz", 6), int64_t{1} << 42);
  EXPECT_THROW(ReadWideText(w), pc::EReadError);
  ClaimingStream b(std::string("\xFF\xFF\xFF\xFFzz", 6), int64_t{1} << 42);
  EXPECT_THROW(ReadByteString(b), pc::EReadError);
}

TEST(VariantStream, MutatedStreamsRaiseOnlyStreamErrors) {
  pc::TMemoryStream seed;
  WriteVariantToStream(seed, V::Array({V::Integer(1), V::String(std::string(300, 'q')), V::WideString(u"wide"),
                                       V::Array({V::Double(2.5), V::Null(), V()}), V::Currency(7),
                                       V::Int64(1LL << 40), V::Boolean(true), V::Date(3.25)}));
  const std::string original(reinterpret_cast<const char*>(seed.Memory()), static_cast<size_t>(seed.Size()));
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = original;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0: bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes.erase(at, 1 + rng() % 8); break;
        default: bytes.resize(at); break;
      }
      // Truncating at 0 or erasing the rest can leave no bytes, and the next edit would take rng()
      // modulo 0.
      if (bytes.empty()) bytes = "\x01";
    }
    pc::TMemoryStream s = StreamOf(bytes);
    try {
      // A damaged stream may still be readable, so success is accepted too. An exception outside
      // EStreamError escapes and fails the test.
      ReadVariantFromStream(s);
    } catch (const pc::EStreamError&) {
    }
  }
}

TEST(VariantStream, TypedPairsAndTexts) {
  pc::TMemoryStream s;
  WriteWordToStream(s, 0x1234);
  WriteIntegerToStream(s, -2);
  WriteCurrencyToStream(s, 12345);
  WriteExtendedToStream(s, 0.1);
  WriteByteString(s, "abc");
  WriteWideText(s, u"\u20AC");
  // Fixed-size values are stored low byte first: 12345 is 0x3039, hence 39 30 and six zero bytes.
  // The two texts begin with a four-byte count, which for wide text counts characters: one euro
  // sign gives 01 00 00 00 and then AC 20.
  EXPECT_EQ(Hex(s), "3412FEFFFFFF" "3930000000000000" "00D0CCCCCCCCCCCCFB3F" "03000000616263" "01000000AC20");
  s.SetPosition(0);
  EXPECT_EQ(ReadWideCharFromStream(s), u'\x1234');
  EXPECT_EQ(ReadIntegerFromStream(s), -2);
  EXPECT_EQ(ReadCurrencyFromStream(s), 12345);
  EXPECT_EQ(ReadExtendedFromStream(s), 0.1);
  EXPECT_EQ(ReadByteString(s), "abc");
  EXPECT_EQ(ReadWideText(s), u"\u20AC");
  EXPECT_THROW(ReadInt64FromStream(s), pc::EReadError);
}

// The corpus mixes every kind: CompareVariants must be a strict weak order.
TEST(CompareVariants, IsAStrictWeakOrderOverMixedValues) {
  platform::Bcd bcd;
  ASSERT_TRUE(pc::TextToBcd("2.5", bcd));
  // Some entries stand for the same number in different types, such as the integer 5, the double
  // 5.0 and the currency 50000, which is also 5. The NaN must equal itself here, although the
  // floating-point == says it does not.
  const std::vector<V> corpus = {
      V(), V::Null(), V::Integer(5), V::Double(5.0), V::Integer(-3), V::Double(2.5), V::FMTBcd(bcd),
      V::Boolean(true), V::Boolean(false), V::Currency(50000), V::Date(4.0), V::String("5"), V::String("abc"),
      V::String(""), V::WideString(u"abc"), V::WideString(u"b"), V::Int64(1LL << 60), V::Word(65535),
      V::Double(std::nan("")), V::Array({}), V::Array({V::Integer(1)}), V::Array({V::String("x")}),
      V::Array({V::Integer(1), V::Integer(2)}), V::MultiDimArray(2), V::Single(2.5f)};
  const size_t n = corpus.size();
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(CompareVariants(corpus[i], corpus[i]), 0) << i;
    for (size_t j = 0; j < n; ++j) {
      const int a = CompareVariants(corpus[i], corpus[j]);
      const int b = CompareVariants(corpus[j], corpus[i]);
      // Swapping the operands must negate the result exactly. The assertion stops the test at the
      // first break, before the inner loop can report it many times over.
      ASSERT_EQ(a, -b) << i << " " << j;
      for (size_t k = 0; k < n; ++k) {
        const int c = CompareVariants(corpus[j], corpus[k]);
        const int d = CompareVariants(corpus[i], corpus[k]);
        // Both less-than and equality must carry over from the pairs i, j and j, k to the pair i,
        // k; std::sort has undefined behaviour with an order that lacks either.
        if (a < 0 && c < 0) {
          EXPECT_LT(d, 0) << i << " " << j << " " << k;
        }
        if (a == 0 && c == 0) {
          EXPECT_EQ(d, 0) << i << " " << j << " " << k;
        }
      }
    }
  }
}

TEST(CompareVariants, OrderOfTheRules) {
  EXPECT_EQ(CompareVariants(V(), V()), 0);
  EXPECT_EQ(CompareVariants(V(), V::Null()), -1);
  EXPECT_EQ(CompareVariants(V::Null(), V::Integer(-100)), -1);
  EXPECT_EQ(CompareVariants(V::Integer(3), V::Double(3.0)), 0);
  EXPECT_EQ(CompareVariants(V::Integer(2), V::Double(2.5)), -1);
  EXPECT_EQ(CompareVariants(V::String("b"), V::String("a")), 1);
  // Arrays: high bounds first, before any element.
  EXPECT_EQ(CompareVariants(V::Array({V::Integer(9)}), V::Array({V::Integer(1), V::Integer(1)})), -1);
  EXPECT_EQ(CompareVariants(V::Array({V::Integer(1), V::Integer(3)}), V::Array({V::Integer(1), V::Integer(2)})), 1);
  EXPECT_EQ(CompareVariants(V::Array({}), V::Integer(1)), 1);
  // Incomparable pairs answer opposite signs both ways.
  EXPECT_EQ(CompareVariants(V::Integer(1), V::String("x")), -CompareVariants(V::String("x"), V::Integer(1)));
  EXPECT_TRUE(VariantsEqual(V::String("ab"), V::WideString(u"ab")));
}

TEST(VariantTests, PredicatesAndSameValue) {
  EXPECT_TRUE(IsDateVarType(pc::varDate));
  EXPECT_TRUE(IsDateVarType(pc::varSQLTimeStamp));
  EXPECT_FALSE(IsDateVarType(pc::varDouble));
  EXPECT_TRUE(VariantIsDate(V::Date(1)));
  for (const V& v : {V::Smallint(1), V::Integer(1), V::Single(1), V::Double(1), V::Currency(1), V::Boolean(true),
                     V::ShortInt(1), V::Byte(1), V::Word(1), V::LongWord(1), V::Int64(1)}) {
    EXPECT_TRUE(VariantIsNumeric(v)) << v.VType();
  }
  EXPECT_FALSE(VariantIsNumeric(V::Date(1)));
  EXPECT_FALSE(VariantIsNumeric(V::String("1")));
  EXPECT_TRUE(VariantIsNullOrEmptyText(V::Null()));
  EXPECT_TRUE(VariantIsNullOrEmptyText(V::String("")));
  EXPECT_TRUE(VariantIsNullOrEmptyText(V::WideString(u"")));
  EXPECT_FALSE(VariantIsNullOrEmptyText(V()));
  EXPECT_FALSE(VariantIsNullOrEmptyText(V::String(" ")));

  // A boolean matches the text of its value, but not the integer 1, a null or an array.
  EXPECT_TRUE(VariantsSameValue(V::Boolean(true), V::String("True")));
  EXPECT_FALSE(VariantsSameValue(V::Boolean(true), V::Integer(1)));
  EXPECT_FALSE(VariantsSameValue(V::Boolean(true), V::Null()));
  EXPECT_TRUE(VariantsSameValue(V::Integer(1), V::Double(1)));
  EXPECT_FALSE(VariantsSameValue(V::Boolean(true), V::Array({})));
}

TEST(TypedVariant, ExtendedIsByteExact) {
  struct Case {
    double value;
    const char* hex;
  };
  // Eight bytes of mantissa, low byte first and with the leading 1 written out, come before two
  // bytes of sign and exponent, biased by 16383. For 1.0 the exponent is 3FFF. The last case is
  // 2^-1074, the smallest positive double: its exponent is 16383 - 1074 = 15309, or 3BCD, stored
  // as CD 3B.
  const Case cases[] = {{0.0, "00000000000000000000"},   {1.0, "0000000000000080FF3F"},
                        {-2.0, "000000000000008000C0"},  {0.5, "0000000000000080FE3F"},
                        {3.0, "00000000000000C00040"},   {INFINITY, "0000000000000080FF7F"},
                        {4.9406564584124654e-324, "0000000000000080CD3B"}};
  for (const Case& c : cases) {
    uint8_t b[10];
    pc::DoubleToExtended(c.value, b);
    std::string h;
    for (uint8_t x : b) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02X", x);
      h += buf;
    }
    EXPECT_EQ(h, c.hex) << c.value;
    EXPECT_EQ(pc::ExtendedToDouble(b), c.value);
  }
}

TEST(TypedVariant, CastsRaiseTheVariantError) {
  EXPECT_EQ(pc::VarAsType(V::String(" 42 "), pc::varInteger), V::Integer(42));
  EXPECT_EQ(pc::VarAsType(V::Double(2.5), pc::varInteger), V::Integer(2));  // to even
  EXPECT_EQ(pc::VarAsType(V::String("true"), pc::varBoolean), V::Boolean(true));
  EXPECT_EQ(pc::VarAsType(V::Integer(7), pc::varString), V::String("7"));
  EXPECT_EQ(pc::VarToText(V::Double(0.1)), "0.1");
  EXPECT_EQ(pc::VarToText(V::Currency(-15000)), "-1.5");
  EXPECT_EQ(pc::VarToText(V::Date(2.5)), "1/1/1900 12:00:00");
  EXPECT_THROW(pc::VarAsType(V::String("abc"), pc::varInteger), pc::EVariantError);
  // Out of range is an error, not a wrap: a smallint ends at 32767.
  EXPECT_THROW(pc::VarAsType(V::Integer(40000), pc::varSmallint), pc::EVariantError);
  EXPECT_THROW(pc::VarAsType(V::Double(NAN), pc::varInt64), pc::EVariantError);
  EXPECT_THROW(pc::VarAsType(V::Null(), pc::varInteger), pc::EVariantError);
  EXPECT_THROW(pc::VarAsType(V::Array({}), pc::varString), pc::EVariantError);
  // VarLess raises on a number against a string, where CompareVariants still gives an order.
  EXPECT_THROW(pc::VarLess(V::Integer(1), V::String("1")), pc::EVariantError);
}

}  // namespace
}  // namespace ui::editors
