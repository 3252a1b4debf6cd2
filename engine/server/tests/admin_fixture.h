// The server of server_fixture.h with its administration port listening,
// an administrator "root" and clients of the administration port.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/server/tests/server_fixture.h"

namespace engine::server_test {

inline constexpr std::string_view kAdminUser = "root";
inline constexpr std::string_view kAdminPassword = "rootpw";

class AdminFixture : public ServerFixture {
 public:
  void SetUp() override {
    ServerFixture::SetUp();
    StartAdmin();
  }

  // After StartServer: the admin port and the administrator.
  void StartAdmin() {
    ASSERT_TRUE(server_->Configuration().AddUser(kAdminUser, kAdminPassword, 3, true, "the administrator"));
    server_->StartAdminServer();
    admin_port_ = server_->BoundAdminPort();
    ASSERT_NE(admin_port_, 0);
  }

  // A client of the admin port, encrypted, not connected yet.
  std::unique_ptr<RawClient> AdminClient() {
    auto client = std::make_unique<RawClient>(engine_, admin_port_);
    client->Encrypted = true;
    return client;
  }

  // LOGIN in its one-parameter form: the block alone.
  static int LoginBlockOnly(RawClient& client, std::string_view user, std::string_view password) {
    const std::vector<uint8_t> block = client.LoginBlock(user, password);
    return client.Exchange(REQUEST_LOGIN, [&](TFrame& f) { f.WriteParam(block); });
  }

  std::unique_ptr<RawClient> LoggedInAdmin(std::string_view user = kAdminUser,
                                           std::string_view password = kAdminPassword) {
    auto client = AdminClient();
    EXPECT_EQ(client->Connect(), 0);
    EXPECT_EQ(client->Login(user, password), 0);
    return client;
  }

  // How many more connections `user` could take now (its MaxConnections
  // less those held); the count is given back before returning.
  int FreeConnections(std::string_view user) {
    TConfiguration& config = server_->Configuration();
    int free = 0;
    while (free < 1000 && config.AcquireUserConnection(user)) ++free;
    for (int i = 0; i < free; ++i) config.ReleaseUserConnection(user);
    return free;
  }

  uint16_t admin_port_ = 0;
};

}  // namespace engine::server_test
