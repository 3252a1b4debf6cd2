/*
 * Checks the cryptographic pieces of a login: the enciphered block with user and password, the
 * sealed session secret, and the reconnect and password proofs. A connection key is made from a
 * password digest and a challenge, and both block and secret are opened with that key. The tests
 * make a good value, change one thing and expect the opening to fail or the proof to differ.
 */
#include "engine/foundation/wire/login_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/core/data_engine.h"

namespace engine {
namespace {

// What both ends of one connection share. The key is made in the constructor body, after the
// digest and challenge it depends on are initialized.
struct LoginExchangeEnds {
  TDataEngine engine;
  TMD5Digest digest = MD5String("shared secret");
  TChallenge challenge = NewChallenge();
  std::vector<uint8_t> key;
  LoginExchangeEnds() { MakeConnectionKey(engine, digest, challenge, key); }
};

// A block opens only under the connection it was made for: another
// challenge (a replay on a new connection), another encryption password,
// or an altered byte all give a failed proof; bad sizes are refused before
// anything is deciphered.
TEST(LoginExchange, ChallengeBlockOpensOnlyOnItsConnection) {
  LoginExchangeEnds ends;
  const std::vector<uint8_t> made = MakeChallengeLoginBlock(ends.engine, ends.key, ends.challenge, "carol", "word");
  struct Case {
    const char* name;
    // Gets copies of the block, challenge and key, and may alter what the opening side will use.
    std::function<void(std::vector<uint8_t>& block, TChallenge& challenge, std::vector<uint8_t>& key)> change;
    TLoginBlockResult expected;
  };
  const Case cases[] = {
      {"as made", [](auto&, auto&, auto&) {}, TLoginBlockResult::kOpened},
      {"another connection's challenge",
       [&](auto&, TChallenge& challenge, std::vector<uint8_t>& key) {
         // A new connection has a new challenge and therefore a new key, so both are replaced; in
         // the next case the challenge stays and just the key differs.
         challenge = NewChallenge();
         MakeConnectionKey(ends.engine, ends.digest, challenge, key);
       },
       TLoginBlockResult::kWrongProof},
      {"another encryption password",
       [&](auto&, TChallenge& challenge, std::vector<uint8_t>& key) {
         MakeConnectionKey(ends.engine, MD5String("other"), challenge, key);
       },
       TLoginBlockResult::kWrongProof},
      {"a flipped byte of the password", [](std::vector<uint8_t>& block, auto&, auto&) { block[17] ^= 1; },
       TLoginBlockResult::kWrongProof},
      {"not whole cipher blocks", [](std::vector<uint8_t>& block, auto&, auto&) { block.pop_back(); },
       TLoginBlockResult::kMalformed},
      {"too long", [](std::vector<uint8_t>& block, auto&, auto&) { block.resize(kMaxChallengeLoginBlock + 8); },
       TLoginBlockResult::kMalformed},
      {"no room for the proof", [](std::vector<uint8_t>& block, auto&, auto&) { block.resize(16); },
       TLoginBlockResult::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case keep one change from reaching the next.
    std::vector<uint8_t> block = made;
    TChallenge challenge = ends.challenge;
    std::vector<uint8_t> key = ends.key;
    c.change(block, challenge, key);
    std::string user;
    std::string password;
    EXPECT_EQ(OpenChallengeLoginBlock(ends.engine, key, challenge, block, user, password), c.expected);
    if (c.expected == TLoginBlockResult::kOpened) {
      EXPECT_EQ(user, "carol");
      EXPECT_EQ(password, "word");
    } else {
      // A failed opening must hand out neither name nor password, not even a partly deciphered
      // one.
      EXPECT_TRUE(user.empty() && password.empty());
    }
  }
}

// The secret crosses enciphered with the connection key and comes back
// whole; the proofs depend on every input.
TEST(LoginExchange, SecretAndProofs) {
  LoginExchangeEnds ends;
  const TSessionSecret secret = NewSessionSecret();
  const std::vector<uint8_t> sealed = SealSessionSecret(ends.engine, ends.key, secret);
  // This form of std::equal reads as many bytes from `secret` as `sealed` holds, so `sealed` must
  // not be the longer of the two.
  EXPECT_FALSE(std::equal(sealed.begin(), sealed.end(), secret.begin()));
  TSessionSecret opened{};
  ASSERT_TRUE(UnsealSessionSecret(ends.engine, ends.key, sealed, opened));
  EXPECT_EQ(opened, secret);
  // A sealed secret cut to 8 bytes is refused by the result, without an exception.
  EXPECT_FALSE(UnsealSessionSecret(ends.engine, ends.key, std::span<const uint8_t>(sealed).first(8), opened));

  // Each comparison below varies a single input against this proof: the number, the challenge,
  // then the secret.
  const TMD5Digest proof = ReconnectProof(secret, ends.challenge, 7);
  EXPECT_NE(proof, ReconnectProof(secret, ends.challenge, 8));
  EXPECT_NE(proof, ReconnectProof(secret, NewChallenge(), 7));
  EXPECT_NE(proof, ReconnectProof(NewSessionSecret(), ends.challenge, 7));
  // For the password proof the challenge and then one letter of the password change, while the
  // user stays the same.
  EXPECT_NE(PasswordProof("word", ends.challenge, "carol"), PasswordProof("word", NewChallenge(), "carol"));
  EXPECT_NE(PasswordProof("word", ends.challenge, "carol"), PasswordProof("wore", ends.challenge, "carol"));
}

}  // namespace
}  // namespace engine
