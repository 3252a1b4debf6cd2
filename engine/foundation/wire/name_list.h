// A list of names on the wire (table, database, procedure and pattern
// names, stop words): a u32 count, then one string parameter per name. Both
// ends of every request that carries one use this codec.
//
// The readers bound the count by what the frame still holds (each name is
// a parameter of at least its 4-byte length) before anything is allocated;
// a count the rest cannot hold, or a name cut short, raises 15002.
//
// Thread-safety: as the frame's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine {

class TFrame;

void WriteNameList(TFrame& frame, std::span<const std::string> names);
std::vector<std::string> ReadNameList(TFrame& frame);

// The names of a list whose count the caller has read itself (to tell a
// value with a meaning of its own from a count), bounded alike.
std::vector<std::string> ReadNames(TFrame& frame, uint32_t count);

}  // namespace engine
