// What the file layer needs of the engine object, as a small interface the
// engine object (core/data_engine.h) implements: the error routine and the
// per-thread OS error, the compression of whole buffers (installed hook or
// built-in), and the registry of shared files. The file layer never names
// the engine object itself, so it sits below it; tests may implement this
// interface with fakes.
//
// Thread-safety: every method may be called from any thread; the registry
// guards itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/foundation/crypto/compression.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"

namespace engine {

class TFileRegistry;

class TEngineServices {
 public:
  virtual ~TEngineServices() = default;

  // Fills the error context and throws the engine exception of `code`
  // (ThrowError). Never returns: callers declared [[noreturn]] rely on it,
  // and a call through this interface is one the compiler cannot see
  // through; an implementation whose ThrowError came back would end the
  // process here rather than run on into undefined behaviour.
  [[noreturn]] void RaiseError(TEngineErrorCode code, const TEngineErrorNames& names = {}) {
    ThrowError(code, names);
    std::abort();
  }
  // Maps the calling thread's last OS error to an engine code, keeps it as
  // the thread's last OS error and returns it; right after a failed OS call.
  virtual TEngineErrorCode SetOSError() = 0;
  virtual void SetLastOSErrorCode(uint32_t code) = 0;
  // The calling thread's last OS error as an engine code; 0 when none is
  // kept (the default for services without one).
  virtual uint32_t LastOSErrorCode() const { return 0; }
  // Whole-buffer compression at level 1..9 and inflation bounded by
  // `max_output`; failures raise 15001 / 15002 and leave `output` empty.
  virtual void CompressBuffer(std::span<const uint8_t> input, uint8_t level, std::vector<uint8_t>& output) = 0;
  virtual void DecompressBuffer(std::span<const uint8_t> input, std::vector<uint8_t>& output,
                                size_t max_output = kMaxDecompressedBytes) = 0;
  // The registries of shared files (file_registry.h).
  virtual TFileRegistry& FileRegistry() = 0;
  // The bytes beyond which the buffer caches of the process reuse buffers
  // rather than add them (buffered_file.h); no limit unless overridden.
  virtual int64_t BufferMemoryLimit() const { return INT64_MAX; }
  // The bytes of changed buffers the transactions of the process hold in
  // memory before they set changed units aside (buffered_file.h); no limit
  // unless overridden.
  virtual int64_t TransactionMemoryLimit() const { return INT64_MAX; }

 protected:
  // Throws the engine exception of `code`; must not return.
  [[noreturn]] virtual void ThrowError(TEngineErrorCode code, const TEngineErrorNames& names) = 0;
};

}  // namespace engine
