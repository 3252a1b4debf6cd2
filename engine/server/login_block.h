// The login block of a LOGIN request: the user name and the password, each
// a length byte and its characters, zero-padded to whole 8-byte cipher
// blocks and enciphered with the connection's cipher context whatever the
// connection's own encryption. Both ports read it here.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace engine {

class TDataEngine;

// Two short strings and the padding of the last cipher block.
inline constexpr size_t kMaxLoginBlock = 2 * 256 + 8;

// Deciphers `block` in place with `key` and takes the user and password
// from it. False, with nothing deciphered, for a block that is empty, not
// whole cipher blocks or longer than kMaxLoginBlock; false after
// deciphering when the block does not hold two short strings.
bool OpenLoginBlock(TDataEngine& engine, std::span<uint8_t> key, std::vector<uint8_t>& block, std::string& user,
                    std::string& password);

}  // namespace engine
