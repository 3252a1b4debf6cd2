// A link that dies without a word (a partition, a frozen path): both ends
// find it by keepalive rather than by their time-outs of minutes. The test
// runs in a child process with a network of its own, whose loopback it takes
// down under live connections: no packet passes any more and none is
// refused, as on a cut path. It needs the right to make a network
// namespace (root, as the tests run in CI); without it the test is skipped.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/foundation/errors/engine_error.h"
#include "engine/server/server_thread.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/storage/data_session.h"

namespace engine::server_test {
namespace {

// Brings the loopback interface of the current network up or down.
bool SetLoopbackUp(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
    done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return done;
}

constexpr int kSkipped = 77;

// Runs `body` in a child process with a network of its own (its loopback
// up); the child's exit code, kSkipped when no network could be made, -1
// when the child did not end within `limit` (it is killed then).
int RunInPrivateNetwork(const std::function<int()>& body, std::chrono::seconds limit) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0 || !SetLoopbackUp(true)) ::_exit(kSkipped);
    int code = 1;
    try {
      code = body();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child failed: %s\n", error.what());
    }
    ::_exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    // Waiting for the child process to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The server and its clients are made in the child only.
class DeadPeerTest : public SalesServerFixture {
 public:
  void SetUp() override {}
  void TearDown() override {}
};

// A client holding a transaction, and another waiting for a reply, when
// the link dies: the server finds the first dead and ends its session after
// the reconnect grace (its transaction rolled back, so another client gets
// through once the link is back), and the second client's wait ends with
// the connection lost (its reconnect hook is asked), although both sides'
// time-outs are minutes long.
TEST_F(DeadPeerTest, AFrozenLinkIsFoundByKeepaliveOnBothSides) {
  const int code = RunInPrivateNetwork(
      [&]() -> int {
        SalesServerFixture::SetUp();
        // The child's server stops before the child ends: threads left
        // running at its exit are leaks to the thread checker.
        struct Stop {
          DeadPeerTest& test;
          ~Stop() { test.SalesServerFixture::TearDown(); }
        } stop{*this};
        if (HasFatalFailure()) return 2;
        engine_.TableTransLockRetryCount = 1500;
        server_->SetDeadPeerSeconds(3);
        server_->SetReconnectGrace(500ms);
        // A handler that answers only when let go.
        std::mutex lock;
        std::condition_variable wake;
        bool entered = false;
        bool released = false;
        server_->SetRequestHandlerForTest(REQUEST_GETSERVERDESC, [&](TServerThread& thread) {
          std::unique_lock<std::mutex> held(lock);
          entered = true;
          wake.notify_all();
          wake.wait_for(held, 60s, [&] { return released; });
          thread.ReplyEmpty(kReplySuccess);
        });

        RawClient lost(engine_, port_);
        if (lost.Connect() != 0 || lost.Login("carol", "word") != 0) return 3;
        const RawCursor opened = OpenRawCursor(lost);
        const int started = lost.Exchange(REQUEST_STARTTRANS, [&](TFrame& f) {
          f.WriteU32(opened.Directory);
          f.WriteU32(0);
        });
        if (started != 0) return 4;

        ClientEngine client_engine;
        TDataSession& waiting = client_engine.Session(port_, "bob", "pass");
        waiting.RemoteTimeout = 300;
        waiting.RemoteKeepAlive = 3;
        // Asked once the client finds its connection lost; it does not
        // reconnect (the link is down).
        waiting.SetReconnectHook({[](void*, bool& go_on, bool&) { go_on = false; }, nullptr});
        waiting.Connect();
        waiting.Login();
        bool wait_ended = false;
        std::thread asking([&] {
          try {
            waiting.GetServerDescription();
          } catch (const std::exception&) {
          }
          std::lock_guard<std::mutex> held(lock);
          wait_ended = true;
          wake.notify_all();
        });
        {
          std::unique_lock<std::mutex> held(lock);
          if (!wake.wait_for(held, kPatience, [&] { return entered; })) return 5;
        }

        const auto cut = std::chrono::steady_clock::now();
        if (!SetLoopbackUp(false)) return 6;
        const bool removed = WaitForLog("Dead session removed");
        const double held_for = std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
        bool client_noticed = false;
        {
          std::unique_lock<std::mutex> held(lock);
          client_noticed = wake.wait_for(held, 60s, [&] { return wait_ended; });
        }
        const double client_for = std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
        std::fprintf(stderr, "frozen link: session ended after %.1f s, client's wait after %.1f s\n", held_for,
                     client_for);
        SetLoopbackUp(true);
        {
          std::lock_guard<std::mutex> held(lock);
          released = true;
          wake.notify_all();
        }
        asking.join();
        if (!removed) return 7;
        if (!client_noticed) return 8;
        // The transaction was rolled back: another client starts one.
        RawClient other(engine_, port_);
        if (other.Connect() != 0 || other.Login("carol", "word") != 0) return 9;
        const RawCursor again = OpenRawCursor(other);
        const int code = other.Exchange(REQUEST_STARTTRANS, [&](TFrame& f) {
          f.WriteU32(again.Directory);
          f.WriteU32(0);
        });
        return code == 0 ? 0 : 10;
      },
      std::chrono::seconds(150));
  if (code == kSkipped) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace engine::server_test
