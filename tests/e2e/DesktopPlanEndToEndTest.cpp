// The desktop and the service program on one installation: a plan made in
// the task editor from the main window is run by the service program, and
// the main window shows how the run went.
#include "ServiceProgramFolder.h"
#include "../desktop/QtTestApplication.h"

#include "desktop/DesktopPrompts.h"
#include "desktop/DesktopText.h"
#include "desktop/frmMain.h"
#include "desktop/frmSQLTaskEdit.h"
#include "foundation/DateTime.h"
#include "foundation/Crypto.h"
#include "foundation/TextUtil.h"
#include "plans/uBackupPlans.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace calvora {
namespace {

using desktop::Q;
using desktop::S;

// Registers one Qt application for all tests in this binary; the variable exists only for that
// registration.
[[maybe_unused]] ::testing::Environment* const gQt =
    ::testing::AddGlobalTestEnvironment(new test::TQtTestApplication("e2e_desktop_tests"));

template <typename T>
T* In(QWidget* Window, const char* Name) {
  // A missing widget is a non-fatal failure naming it, and the null is returned, so callers must
  // check it.
  T* widget = Window->findChild<T*>(Name);
  EXPECT_NE(widget, nullptr) << Name;
  return widget;
}

class DesktopPlanEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service program folder uses this test's environment and the cloud's deployment, and a
    // customer with a central Drive is seeded into it.
    program = std::make_unique<test::TServiceProgramFolder>(env, cloud.Deployment());
    test::SeedCustomerWithCentralDrive(cloud, program->Env());
    // The service manager is a stand-in: the window asks it for the state.
    const std::string fakeDir = env.Root() + "/systemctl";
    std::filesystem::create_directories(fakeDir);
    std::filesystem::create_directories(env.Root() + "/units");
    std::filesystem::copy_file(test::SourceDir() + "/tests/service/fake_systemctl.py", fakeDir + "/systemctl");
    // Points the window at the copied systemctl script and a private unit directory through the
    // environment.
    setenv("CALVORA_SYSTEMCTL", (fakeDir + "/systemctl").c_str(), 1);
    setenv("CALVORA_SYSTEMD_UNIT_DIR", (env.Root() + "/units").c_str(), 1);
    // The desktop program beside the service, of the same version: no update.
    exePath = program->Dir() + "/Calvora";
    test::WriteFile(exePath, test::FakeExecutable(CALVORA_VERSION));

    source = env.Root() + "/Belgeler";
    for (const char* name : {"teklif.txt", "2024/fatura.txt", "2024/ocak/rapor.txt"}) {
      const std::string content = std::string("icerik ") + name;
      test::WriteFile(source + "/" + name, content);
      // For example "2024/ocak/rapor.txt" is expected on Drive as "Deneme
      // Ltd/Ofis/2024/ocak/rapor.txt", with the MD5 of its local content.
      expectedOnDrive[std::string("Deneme Ltd/Ofis/") + name] = Md5Hex(content);
    }
  }
  void TearDown() override {
    // Lets the window's workers finish before it is destroyed; the variables are removed so later
    // tests in the process do not inherit them.
    if (main) main->WaitForWorkers(20000);
    main.reset();
    unsetenv("CALVORA_SYSTEMCTL");
    unsetenv("CALVORA_SYSTEMD_UNIT_DIR");
  }

  // The task editor as a user fills it for a folder plan, saved with "Kaydet".
  bool FillFolderPlan(TBackupPlan& Plan) {
    // Opens the editor on the plan, fills it as a user would and clicks OK. The plan is saved only
    // when the dialog ends Accepted; otherwise false is returned and the plan is left as loaded.
    desktop::TSQLTaskEditForm form(program->Env(), prompts, main.get());
    form.LoadPlan(Plan);
    form.show();
    // The test expects the plan saved from this choice to have the type "folder".
    In<QComboBox>(&form, "cmbBackupType")->setCurrentIndex(1);
    In<QLineEdit>(&form, "edtName")->setText("Belgeler");
    In<QLineEdit>(&form, "edtTempDir")->setText(Q(source));
    In<QLineEdit>(&form, "edtDriveFolder")->setText("Ofis");
    In<QAbstractButton>(&form, "btnOK")->click();
    if (form.result() != QDialog::Accepted) return false;
    form.SaveToPlan(Plan);
    return true;
  }

  // Maps each detail row's first column to its second; empty if the tree is missing.
  std::map<std::string, std::string> DetailRows() {
    std::map<std::string, std::string> rows;
    auto* details = In<QTreeWidget>(main.get(), "ListViewVersions");
    for (int i = 0; details && i < details->topLevelItemCount(); ++i)
      rows[S(details->topLevelItem(i)->text(0))] = S(details->topLevelItem(i)->text(1));
    return rows;
  }

  test::TServiceCloud cloud;
  test::TTestEnv env;
  std::unique_ptr<test::TServiceProgramFolder> program;
  desktop::TScriptedPrompts prompts;
  std::unique_ptr<desktop::TMainForm> main;
  std::string exePath, source;
  std::map<std::string, std::string> expectedOnDrive;  // path -> MD5 of the source file
};

TEST_F(DesktopPlanEndToEndTest, PlanMadeInTheEditorIsRunByTheServiceAndShownInTheMainWindow) {
  desktop::TMainFormHooks hooks;
  hooks.ExePath = exePath;
  // The hook makes the toolbar's new-plan action fill the editor as FillFolderPlan does.
  hooks.EditPlan = [this](TBackupPlan& Plan) { return FillFolderPlan(Plan); };
  main = std::make_unique<desktop::TMainForm>(program->Env(), prompts, hooks);
  main->show();
  // Waits for the window's startup work, so the click below does not race it.
  ASSERT_TRUE(main->WaitForWorkers(20000));

  // Creating the plan must raise no message; the stored plan has not yet run, so LastRunAt is 0.
  In<QAbstractButton>(main.get(), "ToolButton1")->click();
  ASSERT_TRUE(prompts.Messages().empty()) << prompts.LastMessage();
  const auto stored = TBackupPlanStore(program->Env()).LoadPlans();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].ID.size(), 38u);
  EXPECT_EQ(stored[0].BackupType, "folder");
  EXPECT_EQ(stored[0].SourceFolder, source);
  EXPECT_EQ(stored[0].LastRunAt, 0);

  // Runs the service program once; it must start and exit with 0 before Drive is compared.
  const auto run = program->RunOnce();
  ASSERT_TRUE(run.started) << run.error;
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::map<std::string, std::string> onDrive;
  // Only files under "Deneme Ltd/Ofis/" are compared, so entries the seeding made elsewhere do not
  // count.
  for (const auto& entry : cloud.Google().ListTree())
    if (!entry.folder && StartsWith(entry.path, "Deneme Ltd/Ofis/")) onDrive[entry.path] = entry.md5;
  EXPECT_EQ(onDrive, expectedOnDrive);

  // "Yenile" reads what the service stored.
  In<QAbstractButton>(main.get(), "ToolButton4")->click();
  auto* plans = In<QTreeWidget>(main.get(), "ListViewFiles");
  ASSERT_EQ(plans->topLevelItemCount(), 1);
  EXPECT_EQ(S(plans->topLevelItem(0)->text(0)), "Belgeler");
  EXPECT_EQ(S(plans->topLevelItem(0)->text(1)), "Belgeler") << "the source folder's own name";
  plans->setCurrentItem(plans->topLevelItem(0));
  // Selecting the plan fills the detail rows from the state the service stored.
  auto rows = DetailRows();
  EXPECT_EQ(rows["Son Durum"], "Başarılı");
  EXPECT_EQ(rows["Mesaj"], "3 dosya kontrol edildi: 3 yeni, 0 guncellendi, 0 degismemis.");
  EXPECT_EQ(rows["Son Dosya"], source);
  // The date row must match the stored LastRunAt, reloaded after the run, in the regional format.
  EXPECT_EQ(rows["Son Calisma"], FormatRegionalDateTime(TBackupPlanStore(program->Env()).LoadPlans()[0].LastRunAt));
  auto* lastRun = In<QWidget>(main.get(), "CardLastRun")->findChild<QLabel*>("Value");
  ASSERT_NE(lastRun, nullptr);
  // The last-run card must show a value instead of "-".
  EXPECT_NE(S(lastRun->text()), "-");
}

}  // namespace
}  // namespace calvora
