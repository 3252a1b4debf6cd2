// A list of names on the wire (table, database, procedure and pattern
// names, stop words): a u32 count, then one string parameter per name. Both
// ends of every request that carries one use this codec.
//
// The readers bound the count by what the frame still holds (each name is
// a parameter of at least its 4-byte length) and by the most the list may
// have (`max_count`: a name costs a string object here, eight times its
// least size on the wire) before anything is allocated; a count past
// either, or a name cut short, raises 15002.
//
// Thread-safety: as the frame's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine {

class TFrame;

// The most stop words a table's list may hold.
inline constexpr uint32_t kMaxStopWords = 65536;

void WriteNameList(TFrame& frame, std::span<const std::string> names);
std::vector<std::string> ReadNameList(TFrame& frame, uint32_t max_count = UINT32_MAX);

// The names of a list whose count the caller has read itself (to tell a
// value with a meaning of its own from a count), bounded alike.
std::vector<std::string> ReadNames(TFrame& frame, uint32_t count, uint32_t max_count = UINT32_MAX);

}  // namespace engine
