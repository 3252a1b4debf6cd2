// How large a request's decoded body may be, by its kind. Requests that
// carry record buffers, BLOB data, streams, record blocks, statements,
// procedure parameters, filter expressions, table layouts or callback
// answers may use the whole frame limit; every other request carries a few
// handles, names and numbers and is held to kSmallRequestBodyLimit, so that
// a small compressed frame cannot make a receiver inflate (and then hold
// as lists) tens of megabytes it never needed.
#pragma once

#include <cstdint>

namespace engine {

inline constexpr uint32_t kSmallRequestBodyLimit = 1 << 20;

// kSmallRequestBodyLimit, or UINT32_MAX (the frame limit alone) for the
// kinds that carry bulk data.
uint32_t RequestBodyLimit(uint16_t code);

}  // namespace engine
