// The engine's cipher and compression entry points: each calls the hook the
// engine component installed, else the built-in Blowfish-CBC cipher or zlib.
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "engine/foundation/crypto/blowfish.h"
#include "engine/foundation/crypto/compression.h"
#include "engine/foundation/core/data_engine.h"

namespace engine {

namespace {

constexpr size_t kCipherBlockSize = 8;

// The built-in cipher's view of a context block. A block of another size, or
// one not aligned for the context's 32-bit tables, was not made by the
// built-in CryptoInit and is refused rather than read out of bounds.
TBlowfishContext& BlowfishContextOf(std::span<uint8_t> context) {
  if (context.size() != kBlowfishContextSize ||
      reinterpret_cast<uintptr_t>(context.data()) % alignof(TBlowfishContext) != 0) {
    throw std::invalid_argument("not a Blowfish cipher context");
  }
  return *std::launder(reinterpret_cast<TBlowfishContext*>(context.data()));
}

// Runs `step` over each whole 8-byte block of `buffer` in order, then resets
// the chain, also when a step throws.
template <typename Step>
void ForEachBlockThenReset(TDataEngine& engine, std::span<uint8_t> context, std::span<uint8_t> buffer,
                           Step step) {
  const size_t blocks = buffer.size() / kCipherBlockSize;
  try {
    for (size_t i = 0; i < blocks; ++i) step(buffer.data() + i * kCipherBlockSize);
  } catch (...) {
    engine.CryptoReset(context);
    throw;
  }
  engine.CryptoReset(context);
}

}  // namespace

void TDataEngine::CryptoInit(std::span<const uint8_t> key, std::vector<uint8_t>& context) {
  if (on_crypto_init_) {
    on_crypto_init_(key, context);
    return;
  }
  // Keyed in a block of its own so that a refused key leaves `context` as
  // it was.
  std::vector<uint8_t> block(kBlowfishContextSize);
  auto* blowfish = new (block.data()) TBlowfishContext;
  BlowfishInit(*blowfish, key.data(), key.size(), nullptr);
  context.swap(block);
}

void TDataEngine::EncryptBlock(std::span<uint8_t> context, uint8_t* block) {
  if (on_encrypt_block_) {
    on_encrypt_block_(context, block);
  } else {
    BlowfishEncryptCBC(BlowfishContextOf(context), block, block);
  }
}

void TDataEngine::DecryptBlock(std::span<uint8_t> context, uint8_t* block) {
  if (on_decrypt_block_) {
    on_decrypt_block_(context, block);
  } else {
    BlowfishDecryptCBC(BlowfishContextOf(context), block, block);
  }
}

void TDataEngine::CryptoReset(std::span<uint8_t> context) {
  if (on_crypto_reset_) {
    on_crypto_reset_(context);
  } else {
    BlowfishReset(BlowfishContextOf(context));
  }
}

void TDataEngine::EncryptBuffer(std::span<uint8_t> context, std::span<uint8_t> buffer) {
  if (on_encrypt_block_) {
    ForEachBlockThenReset(*this, context, buffer, [&](uint8_t* block) { on_encrypt_block_(context, block); });
  } else {
    // The built-in cipher needs the context checked once, not per block.
    ForEachBlockThenReset(*this, context, buffer, [&, &blowfish = BlowfishContextOf(context)](uint8_t* block) {
      BlowfishEncryptCBC(blowfish, block, block);
    });
  }
}

void TDataEngine::DecryptBuffer(std::span<uint8_t> context, std::span<uint8_t> buffer) {
  if (on_decrypt_block_) {
    ForEachBlockThenReset(*this, context, buffer, [&](uint8_t* block) { on_decrypt_block_(context, block); });
  } else {
    ForEachBlockThenReset(*this, context, buffer, [&, &blowfish = BlowfishContextOf(context)](uint8_t* block) {
      BlowfishDecryptCBC(blowfish, block, block);
    });
  }
}

void TDataEngine::CompressBuffer(std::span<const uint8_t> input, uint8_t level, std::vector<uint8_t>& output) {
  try {
    if (on_compress_) {
      on_compress_(input, level, output);
    } else {
      CompressBuf(input, level, output);
    }
  } catch (...) {
    std::vector<uint8_t>().swap(output);
    RaiseError(DUVEZE_COMPRESS);
  }
}

void TDataEngine::DecompressBuffer(std::span<const uint8_t> input, std::vector<uint8_t>& output,
                                   size_t max_output) {
  bool too_large = false;
  try {
    if (on_decompress_) {
      on_decompress_(input, output);
      too_large = output.size() > max_output;
    } else {
      DecompressBuf(input, output, max_output);
    }
  } catch (...) {
    std::vector<uint8_t>().swap(output);
    RaiseError(DUVEZE_UNCOMPRESS);
  }
  if (too_large) {
    std::vector<uint8_t>().swap(output);
    RaiseError(DUVEZE_UNCOMPRESS);
  }
}

}  // namespace engine
