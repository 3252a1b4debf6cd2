#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/crypto/blowfish.h"
#include "engine/foundation/crypto/compression.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/crypto/md5.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sequence(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// The engine error a call raises; code 0 when it returns.
template <typename Call>
EDUVEZEEngineError RaisedBy(Call call) {
  try {
    call();
  } catch (const EDUVEZEEngineError& error) {
    return error;
  }
  return EDUVEZEEngineError(0, {});
}

struct HandlerFailure : std::runtime_error {
  HandlerFailure() : std::runtime_error("handler failed") {}
};

TEST(CryptoHooks, BuiltInCipherEnciphersWholeBlocksAndRestartsEachBuffer) {
  TDataEngine e;
  const TMD5Digest key = MD5String("password");
  Bytes context;
  e.CryptoInit(key, context);
  ASSERT_EQ(context.size(), kBlowfishContextSize);
  TBlowfishContext reference;
  BlowfishInit(reference, key.data(), key.size(), nullptr);
  EXPECT_EQ(0, std::memcmp(context.data(), &reference, kBlowfishContextSize));

  // 20 bytes: two chained blocks, the last 4 bytes plain.
  const Bytes plain = Sequence(20);
  Bytes expected = plain;
  BlowfishEncryptCBC(reference, &expected[0], &expected[0]);
  BlowfishEncryptCBC(reference, &expected[8], &expected[8]);
  Bytes buffer = plain;
  e.EncryptBuffer(context, buffer);
  EXPECT_EQ(buffer, expected);
  EXPECT_NE(Bytes(buffer.begin(), buffer.begin() + 16), Bytes(plain.begin(), plain.begin() + 16));

  // The chain restarts after each buffer: the same bytes encipher the same
  // way again, and deciphering restores them.
  Bytes again = plain;
  e.EncryptBuffer(context, again);
  EXPECT_EQ(again, expected);
  e.DecryptBuffer(context, again);
  EXPECT_EQ(again, plain);

  // A buffer shorter than a block stays as it is, and still resets a chain
  // that single block steps had advanced.
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t first[8];
  std::memcpy(first, block, 8);
  e.EncryptBlock(context, first);
  Bytes seven = Sequence(7);
  e.EncryptBuffer(context, seven);
  EXPECT_EQ(seven, Sequence(7));
  e.EncryptBlock(context, block);
  EXPECT_EQ(0, std::memcmp(block, first, 8));
  e.CryptoReset(context);
  e.DecryptBlock(context, block);
  EXPECT_EQ(Bytes(block, block + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(CryptoHooks, BuiltInCipherRefusesBadKeysAndForeignContexts) {
  TDataEngine e;
  Bytes context = {9, 9, 9};
  EXPECT_THROW(e.CryptoInit({}, context), std::invalid_argument);
  EXPECT_EQ(context, (Bytes{9, 9, 9}));  // a refused key leaves the context alone

  // A context the built-in init did not make is never read as one.
  Bytes buffer = Sequence(16);
  EXPECT_THROW(e.EncryptBuffer(context, buffer), std::invalid_argument);
  EXPECT_THROW(e.DecryptBlock(context, buffer.data()), std::invalid_argument);
  EXPECT_THROW(e.CryptoReset(context), std::invalid_argument);
  EXPECT_EQ(buffer, Sequence(16));
}

TEST(CryptoHooks, InstalledCipherReplacesTheBuiltInAndIsResetAfterAFailure) {
  TDataEngine e;
  std::string log;
  e.SetOnCryptoInit([&](std::span<const uint8_t> key, Bytes& context) {
    log += "init" + std::to_string(key.size()) + " ";
    context.assign(1, 0x55);
  });
  int fail_at_call = -1;
  int calls = 0;
  auto block_hook = [&](const char* name) {
    return [&, name](std::span<uint8_t> context, uint8_t* block) {
      if (calls++ == fail_at_call) throw HandlerFailure();
      log += name;
      for (int i = 0; i < 8; ++i) block[i] ^= context[0];
    };
  };
  e.SetOnEncryptBlock(block_hook("E"));
  e.SetOnDecryptBlock(block_hook("D"));
  e.SetOnCryptoReset([&](std::span<uint8_t>) { log += "R "; });

  Bytes context;
  const uint8_t key[5] = {1, 2, 3, 4, 5};
  e.CryptoInit(key, context);
  EXPECT_EQ(context, Bytes{0x55});

  Bytes buffer = Sequence(20);
  e.EncryptBuffer(context, buffer);
  e.DecryptBuffer(context, buffer);
  EXPECT_EQ(buffer, Sequence(20));
  EXPECT_EQ(log, "init5 EER DDR ");

  // The second block step throws: the first block is done, the chain is
  // reset, and the handler's own exception reaches the caller.
  log.clear();
  calls = 0;
  fail_at_call = 1;
  EXPECT_THROW(e.EncryptBuffer(context, buffer), HandlerFailure);
  EXPECT_EQ(log, "ER ");
  EXPECT_NE(buffer[0], Sequence(20)[0]);
  EXPECT_EQ(buffer[8], Sequence(20)[8]);

  // Removing the hooks brings the built-in cipher back.
  e.SetOnCryptoInit({});
  e.CryptoInit(key, context);
  EXPECT_EQ(context.size(), kBlowfishContextSize);
}

TEST(CryptoHooks, CompressionRoundTripsThroughTheBuiltInZlib) {
  TDataEngine e;
  const Bytes input(3000, 'x');
  Bytes compressed;
  e.CompressBuffer(input, 6, compressed);
  Bytes direct;
  CompressBuf(input, 6, direct);
  EXPECT_EQ(compressed, direct);
  Bytes expanded;
  e.DecompressBuffer(compressed, expanded);
  EXPECT_EQ(expanded, input);
}

TEST(CryptoHooks, CompressionFailuresBecomeEngineErrors) {
  TDataEngine e;
  Bytes zeros;
  CompressBuf(Bytes(100000, 0), 9, zeros);

  const struct {
    const char* name;
    std::function<void(Bytes&)> call;
    TEngineErrorCode code;
  } cases[] = {
      {"built-in, bad level", [&](Bytes& out) { e.CompressBuffer(zeros, 12, out); }, DUVEZE_COMPRESS},
      {"built-in, not a stream", [&](Bytes& out) { e.DecompressBuffer(Bytes(40, 0xAB), out); }, DUVEZE_UNCOMPRESS},
      {"built-in, truncated",
       [&](Bytes& out) { e.DecompressBuffer(std::span(zeros).first(zeros.size() - 1), out); }, DUVEZE_UNCOMPRESS},
      {"built-in, beyond the bound", [&](Bytes& out) { e.DecompressBuffer(zeros, out, 99999); },
       DUVEZE_UNCOMPRESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes output(8, 1);
    const EDUVEZEEngineError error = RaisedBy([&] { c.call(output); });
    EXPECT_EQ(error.ErrorCode, c.code);
    EXPECT_TRUE(output.empty());
  }
}

TEST(CryptoHooks, InstalledCompressorReplacesTheBuiltInAndItsFailuresBecomeEngineErrors) {
  TDataEngine e;
  bool fail = false;
  e.SetOnCompress([&](std::span<const uint8_t> input, uint8_t level, Bytes& output) {
    if (fail) {
      output.assign(3, 7);  // a partial result must not survive
      throw HandlerFailure();
    }
    output.assign({level, static_cast<uint8_t>(input.size())});
  });
  e.SetOnDecompress([&](std::span<const uint8_t> input, Bytes& output) {
    if (fail) throw 42;  // not even a std::exception
    output.assign(input[1], input[0]);
  });

  Bytes compressed;
  e.CompressBuffer(Sequence(5), 4, compressed);
  EXPECT_EQ(compressed, (Bytes{4, 5}));  // the handler's bytes, not a zlib stream
  Bytes expanded;
  e.DecompressBuffer(compressed, expanded);
  EXPECT_EQ(expanded, Bytes(5, 4));
  // The bound holds for a handler's output too.
  EXPECT_EQ(RaisedBy([&] { e.DecompressBuffer(compressed, expanded, 4); }).ErrorCode, DUVEZE_UNCOMPRESS);
  EXPECT_TRUE(expanded.empty());

  fail = true;
  const EDUVEZEEngineError compress_error = RaisedBy([&] { e.CompressBuffer(Sequence(5), 4, compressed); });
  EXPECT_EQ(compress_error.ErrorCode, DUVEZE_COMPRESS);
  EXPECT_EQ(compress_error.ErrorMessage, "Error compressing data");
  EXPECT_EQ(compress_error.TableName, "");
  EXPECT_EQ(compress_error.ContextMessage, "");
  EXPECT_EQ(compress_error.Line, 0);
  EXPECT_TRUE(compressed.empty());
  const EDUVEZEEngineError decompress_error = RaisedBy([&] { e.DecompressBuffer(Bytes{1, 2}, expanded); });
  EXPECT_EQ(decompress_error.ErrorCode, DUVEZE_UNCOMPRESS);
  EXPECT_EQ(decompress_error.ErrorMessage, "Error uncompressing data");

  // Removing the handlers brings zlib back.
  fail = false;
  e.SetOnCompress({});
  e.SetOnDecompress({});
  e.CompressBuffer(Sequence(5), 4, compressed);
  e.DecompressBuffer(compressed, expanded);
  EXPECT_EQ(expanded, Sequence(5));
}

}  // namespace
}  // namespace engine
