/*
 * Checks the cipher against published vectors and checks the rules its callers depend on. Hex
 * helpers turn text into bytes and back, Keyed builds a heap context, and CheckEcb runs one vector
 * through encryption and decryption. The later tests cover chaining, in-place use, resetting,
 * cyclic keys and the refusal of an empty key. CBC steps change the context they run on, so the
 * order of calls and resets within a test matters.
 */
#include "engine/foundation/crypto/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/crypto/cipher_constants.inc"

namespace engine {
namespace {

// Takes two digits per byte, so "0A1B" gives 0x0A, 0x1B. A single digit left at the end is
// dropped, and std::stoul throws on a pair that does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes upper-case digits, high half first. Results are compared as text, so the expected strings
// must be upper case too.
std::string ToHex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Contexts are 4 KB: keep them off the stack like the engine does.
std::unique_ptr<TBlowfishContext> Keyed(const std::vector<uint8_t>& key, const uint8_t* iv = nullptr) {
  // BlowfishInit copies the IV into the context, so `iv` only has to stay valid for this call.
  auto context = std::make_unique<TBlowfishContext>();
  BlowfishInit(*context, key.data(), key.size(), iv);
  return context;
}

// Hex texts held by pointer only: whoever builds one must keep the strings alive while it is used.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Encrypts once into a separate buffer and once in place, so a function that wrote output before
// reading all its input would show up as a difference between the two. The trace names the key and
// plaintext of a failing vector.
void CheckEcb(const Vector& v) {
  SCOPED_TRACE(std::string("key ") + v.key + " plain " + v.plain);
  const auto context = Keyed(FromHex(v.key));
  std::vector<uint8_t> block = FromHex(v.plain);
  uint8_t out[8];
  BlowfishEncryptBlock(*context, block.data(), out);
  EXPECT_EQ(ToHex(out, 8), v.cipher);
  // In place, and back.
  BlowfishEncryptBlock(*context, block.data(), block.data());
  EXPECT_EQ(ToHex(block.data(), 8), v.cipher);
  // The block holds ciphertext at this point, so decrypting it in place must bring back the
  // plaintext.
  BlowfishDecryptBlock(*context, block.data(), block.data());
  EXPECT_EQ(ToHex(block.data(), 8), v.plain);
}

// Looks at three words only, the first two of the P-array and the first of the boxes. A wrong
// table would fail here directly instead of only as a wrong ciphertext further down.
TEST(Blowfish, InitialTablesAreTheDigitsOfPi) {
  EXPECT_EQ(cipher_constants::kBlowfishInitialP[0], 0x243F6A88u);
  EXPECT_EQ(cipher_constants::kBlowfishInitialP[1], 0x85A308D3u);
  EXPECT_EQ(cipher_constants::kBlowfishInitialS[0][0], 0xD1310BA6u);
}

// Eric Young's published ECB set (8-byte keys).
TEST(Blowfish, PublishedEcbVectors) {
  const Vector kVectors[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
      {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
      {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
      {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
      {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
      {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
      {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
      {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
      {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
      {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
      {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
      {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
      {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
      {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
      {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
  };
  for (const Vector& v : kVectors) CheckEcb(v);
}

// The same set's variable-length keys: the first 1 to 24 bytes of one key on
// one block, so keys of 1 and 2 bytes and keys that wrap around the P-array
// unevenly are covered.
TEST(Blowfish, PublishedVariableKeyLengthVectors) {
  const std::string key = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
  const char* kCiphers[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  // n counts bytes and each byte is two digits, so n = 3 takes "F0E1D2" and expects kCiphers[2].
  // `prefix` is a named string because the vector keeps only a pointer to its text.
  for (size_t n = 1; n <= 24; ++n) {
    const std::string prefix = key.substr(0, 2 * n);
    CheckEcb({prefix.c_str(), "FEDCBA9876543210", kCiphers[n - 1]});
  }
}

// The published CBC vector: 16-byte key, IV FEDCBA9876543210, the 28-byte
// text padded with zeros to four blocks.
TEST(Blowfish, PublishedCbcVectorAndInPlaceDecryption) {
  const std::vector<uint8_t> iv = FromHex("FEDCBA9876543210");
  const auto context = Keyed(FromHex("0123456789ABCDEFF0E1D2C3B4A59687"), iv.data());
  uint8_t data[32] = {};
  std::memcpy(data, "7654321 Now is the time for ", 28);
  uint8_t plain[32];
  std::memcpy(plain, data, 32);

  uint8_t cipher[32];
  // Four steps on one context: each block is xored with the ciphertext before it, so the blocks
  // must go in from first to last.
  for (int i = 0; i < 4; ++i) BlowfishEncryptCBC(*context, data + 8 * i, cipher + 8 * i);
  EXPECT_EQ(ToHex(cipher, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  // After a step the chain equals the ciphertext just produced, here the last 16 digits of the
  // text above.
  EXPECT_EQ(ToHex(context->chain, 8), "59F1652BD5FF92CC");

  BlowfishReset(*context);
  EXPECT_EQ(ToHex(context->chain, 8), "FEDCBA9876543210");
  // Decrypting in place tests that the step keeps the ciphertext before overwriting it. If the
  // chain took the overwritten bytes, the first block would still be right and the second wrong.
  for (int i = 0; i < 4; ++i) BlowfishDecryptCBC(*context, cipher + 8 * i, cipher + 8 * i);
  EXPECT_EQ(0, std::memcmp(cipher, plain, 32));

  // Encrypting in place gives the same bytes as into a separate buffer.
  BlowfishReset(*context);
  // `data` still holds the padded text, since the first pass wrote only to `cipher`.
  for (int i = 0; i < 4; ++i) BlowfishEncryptCBC(*context, data + 8 * i, data + 8 * i);
  EXPECT_EQ(ToHex(data, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
}

// The engine's way: no IV (the chain starts at zeros), blocks in place, a
// reset after every buffer.
TEST(Blowfish, ChainWithoutIvStartsFromZerosAndRestartsOnReset) {
  const std::vector<uint8_t> key = FromHex("00112233445566778899AABBCCDDEEFF");
  const auto engine = Keyed(key);
  const uint8_t zeros[8] = {};
  const auto explicit_zero_iv = Keyed(key, zeros);
  // Comparing the whole struct covers the IV, the chain and both tables, so passing no IV must
  // match passing eight zero bytes in every member.
  EXPECT_EQ(0, std::memcmp(engine.get(), explicit_zero_iv.get(), sizeof(TBlowfishContext)));

  const uint8_t block[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
  uint8_t first[8], second[8], ecb[8];
  BlowfishEncryptBlock(*engine, block, ecb);
  BlowfishEncryptCBC(*engine, block, first);
  BlowfishEncryptCBC(*engine, block, second);
  EXPECT_EQ(ToHex(first, 8), ToHex(ecb, 8));  // zero chain: the first step is plain ECB
  // The same plaintext gives a different result because the chain now holds the first ciphertext.
  EXPECT_NE(ToHex(second, 8), ToHex(first, 8));
  BlowfishReset(*engine);
  uint8_t again[8];
  BlowfishEncryptCBC(*engine, block, again);
  EXPECT_EQ(ToHex(again, 8), ToHex(first, 8));

  // A three-block buffer enciphered twice, with a reset after each pass,
  // gives the same bytes twice; a decryption pass after a reset restores it.
  std::vector<uint8_t> original(24);
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i);
  // The buffer is taken by value, so `original` stays unchanged for the second pass. The reset at
  // the end leaves the chain at the IV for whatever runs next, including the decryption below.
  auto encrypt_pass = [&](std::vector<uint8_t> buffer) {
    for (size_t i = 0; i < buffer.size(); i += 8) BlowfishEncryptCBC(*engine, &buffer[i], &buffer[i]);
    BlowfishReset(*engine);
    return buffer;
  };
  // The single-block encryption above moved the chain on, so it has to be reset before the first
  // pass.
  BlowfishReset(*engine);
  std::vector<uint8_t> buffer = encrypt_pass(original);
  EXPECT_EQ(encrypt_pass(original), buffer);
  EXPECT_NE(buffer, original);
  for (size_t i = 0; i < buffer.size(); i += 8) BlowfishDecryptCBC(*engine, &buffer[i], &buffer[i]);
  EXPECT_EQ(buffer, original);
}

TEST(Blowfish, KeyBytesAreUsedCyclicallyUpToSeventyTwo) {
  const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto encrypt = [&](const std::vector<uint8_t>& key) {
    uint8_t out[8];
    BlowfishEncryptBlock(*Keyed(key), block, out);
    return ToHex(out, 8);
  };

  // Repeating the key four times changes nothing: at every position n the schedule reads five[n %
  // 5] in both cases.
  const std::vector<uint8_t> five = {0x13, 0x57, 0x9B, 0xDF, 0x02};
  std::vector<uint8_t> twenty;
  for (int i = 0; i < 4; ++i) twenty.insert(twenty.end(), five.begin(), five.end());
  EXPECT_EQ(encrypt(five), encrypt(twenty));

  std::vector<uint8_t> long_key(72);
  for (size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<uint8_t>(i * 37 + 1);
  std::vector<uint8_t> longer = long_key;
  // Makes 75 bytes. The schedule fills 18 words of 4 bytes, positions 0 to 71, so it never reaches
  // the three added ones.
  longer.insert(longer.end(), {0xAA, 0xBB, 0xCC});
  EXPECT_EQ(encrypt(long_key), encrypt(longer));
  std::vector<uint8_t> last_changed = long_key;
  last_changed[71] ^= 0xFF;  // the 72nd byte still counts
  // Position 71 goes into the lowest byte of p[17], the last word the key is mixed into.
  EXPECT_NE(encrypt(long_key), encrypt(last_changed));
}

TEST(Blowfish, EmptyKeyIsRefusedAndLeavesTheContextAlone) {
  const auto context = Keyed(FromHex("0123456789ABCDEF"));
  // A byte copy of the keyed context to compare with afterwards; it would reveal a refusal that
  // came only after some member had been written.
  auto before = std::make_unique<TBlowfishContext>(*context);
  // The pointer is valid, so the zero length alone has to cause the exception.
  const uint8_t key = 0;
  EXPECT_THROW(BlowfishInit(*context, &key, 0), std::invalid_argument);
  EXPECT_EQ(0, std::memcmp(context.get(), before.get(), sizeof(TBlowfishContext)));
}

}  // namespace
}  // namespace engine
