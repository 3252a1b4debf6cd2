// The "Clear Database Faulty Entries" button in the window: errors shown by
// the default handler, the silent abort shown by nobody, and the button
// disabled while its cleanup runs.
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <string>

#include "app/database_cleanup.h"
#include "app/window/qt_dialogs.h"
#include "engine/components/database_component.h"
#include "engine/components/query_component.h"
#include "engine/foundation/errors/engine_error.h"
#include "platform/path_map.h"
#include "window_test_support.h"

namespace app::window::test {
namespace {

namespace ec = engine::components;

class CleanupButtonTest : public WindowTest {
 protected:
  void SetUp() override { form_ = MakeWindow(); }
  DatabaseCleanup& cleanup() { return form_->cleaner().database_cleanup(); }
  void MakeDatabase() {
    std::filesystem::create_directories(platform::ToLocalPath(std::string(kCleanupDirectory)));
    cleanup().database().Execute(
        "CREATE TABLE computers (id INTEGER, Computer_name VARCHAR(40), MyVer INTEGER);"
        "CREATE TABLE computer_hardware (computer_id INTEGER);"
        "CREATE TABLE link_computer_software_registry (computer_id INTEGER)");
  }
  std::unique_ptr<TForm1> form_;
};

TEST_F(CleanupButtonTest, AMissingDirectoryShowsTheErrorAndNoBox) {
  form_->ToolButton4->click();
  ASSERT_EQ(dialogs.status.size(), 2u);
  EXPECT_FALSE(dialogs.status[1].show);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, kApplicationTitle);
  EXPECT_NE(dialogs.boxes[0].text.find("DUVEZE Engine Error # "), std::string::npos) << dialogs.boxes[0].text;
  EXPECT_TRUE(form_->ToolButton4->isEnabled());
}

TEST_F(CleanupButtonTest, TheButtonIsDisabledWhileItsCleanupRuns) {
  MakeDatabase();
  int statements = 0;
  cleanup().query().BeforeExecute = [&](platform::classlib::TObject*) {
    ++statements;
    EXPECT_FALSE(form_->ToolButton4->isEnabled());
    form_->ToolButton4Click();  // a click that got through meanwhile
  };
  form_->ToolButton4->click();
  EXPECT_EQ(statements, 3);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, kCleanupDoneCaption);
  EXPECT_EQ(dialogs.status.size(), 3u);
  EXPECT_TRUE(form_->ToolButton4->isEnabled());
}

TEST_F(CleanupButtonTest, ASilentAbortShowsNothing) {
  MakeDatabase();
  cleanup().query().OnQueryError = [](platform::classlib::TObject*, const std::exception&,
                                      ec::TAbortAction& action) { action = ec::aaAbort; };
  cleanup().query().BeforeExecute = [](platform::classlib::TObject*) { engine::RaiseDUVEZEEngineError(11013); };
  form_->ToolButton4->click();
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_FALSE(dialogs.status.back().show);
}

}  // namespace
}  // namespace app::window::test
