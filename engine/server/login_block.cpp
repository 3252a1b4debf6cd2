#include "engine/server/login_block.h"

#include "engine/foundation/core/data_engine.h"

namespace engine {

bool OpenLoginBlock(TDataEngine& engine, std::span<uint8_t> key, std::vector<uint8_t>& block, std::string& user,
                    std::string& password) {
  if (block.empty() || block.size() % 8 != 0 || block.size() > kMaxLoginBlock) return false;
  engine.DecryptBuffer(key, block);
  const size_t user_length = block[0];
  if (1 + user_length >= block.size()) return false;
  const size_t password_length = block[1 + user_length];
  if (2 + user_length + password_length > block.size()) return false;
  user.assign(reinterpret_cast<const char*>(block.data() + 1), user_length);
  password.assign(reinterpret_cast<const char*>(block.data() + 2 + user_length), password_length);
  return true;
}

}  // namespace engine
