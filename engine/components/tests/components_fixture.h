// The components' initialization around each test, an event log, and a
// helper that gives the message of a dataset error.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/session_component.h"
#include "platform/classlib/db.h"

namespace engine::components::testing {

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeComponents(); }
  void TearDown() override { FinalizeComponents(); }
};

// The text of the dataset error `f` raises; "" when it raises none.
inline std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::classlib::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

struct EventLog {
  std::vector<std::string> lines;
  platform::classlib::TNotifyEvent Note(const std::string& what) {
    return [this, what](platform::classlib::TObject*) { lines.push_back(what); };
  }
};

}  // namespace engine::components::testing
