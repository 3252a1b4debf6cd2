// Fixtures of the window tests: a private file tree with the demo setup,
// windows built over scripted dialogs with their timers stopped (the tests
// tick them by hand), and readers for what the window shows.
#pragma once

#include <QCoreApplication>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/tests/test_support.h"
#include "app/window/demo_setup.h"
#include "app/window/main_window.h"
#include "listview/qv_list_view.h"
#include "platform/gui/text_convert.h"
#include "platform/registry.h"

namespace app::window::test {

using Lines = std::vector<std::string>;
using app::testing::RowTexts;

inline constexpr std::string_view kClientKeyPath = "HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg";

inline uint32_t ZeroTicks() { return 0; }

inline Lines Texts(const QListWidget& list) {
  Lines texts;
  for (int row = 0; row < list.count(); ++row) texts.push_back(platform::gui::FromQString(list.item(row)->text()));
  return texts;
}

inline std::vector<bool> Checks(const QListWidget& list) {
  std::vector<bool> checks;
  for (int row = 0; row < list.count(); ++row) checks.push_back(list.item(row)->checkState() == Qt::Checked);
  return checks;
}

inline std::vector<RowTexts> Rows(const listview::TQvListView& view) {
  std::vector<RowTexts> rows;
  listview::TQvListItems& items = *view.GetItems();
  for (int i = 0; i < items.GetCount(); ++i) {
    listview::TQvListItem* item = items.GetItem(i);
    const listview::TQvSubItems& sub = *item->GetSubItems();
    auto at = [&](int k) { return k < sub.GetCount() ? sub.Get(k) : std::string(); };
    rows.push_back(RowTexts{item->Caption.Get(), at(0), at(1), at(2), at(3), at(4)});
  }
  return rows;
}

class WindowTest : public ::testing::Test {
 protected:
  // The window over the list file `list`, timers stopped.
  std::unique_ptr<TForm1> MakeWindow(const std::string& list) {
    WindowOptions options;
    options.list_file = list;
    options.ticks = &ZeroTicks;
    auto form = std::make_unique<TForm1>(dialogs, options);
    form->Timer1->stop();
    form->Timer2->stop();
    return form;
  }
  std::unique_ptr<TForm1> MakeWindow() { return MakeWindow(list_file); }

  // The demo's data files, listed in `list_file`, with no registry value.
  void MakeDemo() {
    WriteDemoSetup(list_file);
    registry.DeleteValue(kClientKeyPath, "Cmd");
  }

  std::string DataFile(int repository, bool log_share) const {
    const std::string server(kDemoRoots[repository].substr(2));
    return sandbox.DataFile(server, log_share ? "Vh_Log$" : "Vh_Cmd$");
  }

  // Lets reports arrive until the scan cycle is over.
  static bool WaitForScan(TForm1& form) {
    return QTest::qWaitFor([&] { return !form.ScanBusy(); }, 30000);
  }

  app::testing::Sandbox sandbox;
  const std::string list_file = sandbox.path("QvDatfix.txt");
  platform::RegistryStore registry{sandbox.path("registry.reg")};
  app::testing::FakeDialogs dialogs;
};

}  // namespace app::window::test
