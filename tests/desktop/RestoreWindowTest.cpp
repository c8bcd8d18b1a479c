// The restore window, offscreen: plan, backup, version and target chosen
// by object name, the restore run on its worker, and the final message;
// an existing file is replaced only when the question is answered Yes.
#include "../restore/RestoreTestSupport.h"
#include "QtTestApplication.h"

#include "desktop/frmRestore.h"
#include "engine/uRestoreMetadata.h"
#include "foundation/TextUtil.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gmock/gmock.h>

#include <cstdlib>
#include <memory>

namespace calvora::test {
namespace {

using desktop::TRestoreForm;

// This test program gets its own application object, registered before any test runs.
[[maybe_unused]] ::testing::Environment* const gQt =
    ::testing::AddGlobalTestEnvironment(new TQtTestApplication("restore_window_tests"));

class RestoreWindowTest : public RestoreTest {
 protected:
  // Publishes plans.json under restoremeta and a "Belgeler" folder matching the plan's
  // DriveSubFolder. That folder holds rapor.txt with two revisions, so "rapor ilk hali" is the
  // older version. The form is shown before LoadPlans fills the plan list.
  void SetUp() override {
    TBackupPlan plan;
    plan.ID = "{BBBBBBBB-2222-3333-4444-555555555555}";
    plan.Name = "Belgeler";
    plan.BackupType = "folder";
    plan.DriveSubFolder = "Belgeler";
    const std::string account = MakeEngine()->AccountRootFolderId();
    Google().AddFile("plans.json", Google().AddFolder("restoremeta", account), PlansExportJson({plan}));
    const std::string folder = Google().AddFolder("Belgeler", account);
    Google().AddRevision(Google().AddFile("rapor.txt", folder, "rapor ilk hali"), "rapor son hali");
    target = testEnv->Root() + "/hedef";
    form = std::make_unique<TRestoreForm>(Env(), prompts);
    form->show();
    form->LoadPlans();
  }

  template <typename T>
  T* Find(const char* name) {
    T* widget = form->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Next() { Find<QPushButton>("btnNext")->click(); }

  // Plan, then rapor.txt, then the older version, then the target.
  void WalkToTheOlderReport() {
    ASSERT_EQ(Find<QListWidget>("lstPlans")->count(), 1);
    Next();
    ASSERT_EQ(form->Step(), TRestoreForm::StepBackup);
    auto* backups = Find<QListWidget>("lstBackups");
    ASSERT_EQ(backups->count(), 2);  // the whole folder, rapor.txt
    EXPECT_EQ(backups->item(0)->text().toStdString(), "(Tüm klasör)");
    backups->setCurrentRow(1);
    Next();
    auto* versions = Find<QListWidget>("lstVersions");
    ASSERT_EQ(versions->count(), 2);
    EXPECT_TRUE(StartsWith(versions->item(0)->text().toStdString(), "Güncel"));
    versions->setCurrentRow(1);
    Next();
    ASSERT_EQ(form->Step(), TRestoreForm::StepTarget);
    Find<QLineEdit>("edtTarget")->setText(QString::fromStdString(target));
  }

  desktop::TScriptedPrompts prompts;
  std::unique_ptr<TRestoreForm> form;
  std::string target;
};

TEST_F(RestoreWindowTest, GuidedStepsRestoreTheChosenVersionAndSaySo) {
  WalkToTheOlderReport();
  Next();
  form->WaitForRestore();
  EXPECT_EQ(form->Step(), TRestoreForm::StepRestore);
  EXPECT_TRUE(form->LastResult().Success) << form->LastResult().Message;
  EXPECT_EQ(ReadFile(target + "/rapor.txt"), "rapor ilk hali");
  // The final message joins its two lines with "\r\n" and ends with the target folder.
  EXPECT_EQ(prompts.LastMessage(), "Geri yükleme tamamlandı.\r\n1 dosya geri yuklendi: " + target);
}

TEST_F(RestoreWindowTest, AnExistingFileIsReplacedOnlyAfterYes) {
  WriteFile(target + "/rapor.txt", "yerel");
  WalkToTheOlderReport();
  // Answering no keeps the local file, makes the run fail, and asks exactly one question, which
  // ends with the overwrite prompt.
  prompts.AnswerConfirm(false);
  Next();
  form->WaitForRestore();
  EXPECT_EQ(ReadFile(target + "/rapor.txt"), "yerel");
  EXPECT_THAT(prompts.LastMessage(), ::testing::StartsWith("Geri yükleme başarısız."));
  ASSERT_EQ(prompts.Questions().size(), 1u);
  EXPECT_THAT(prompts.Questions()[0], ::testing::EndsWith("Üzerine yazılsın mı?"));

  // Going back one step and pressing Next again reruns the restore, this time with a yes answer
  // queued.
  Find<QPushButton>("btnBack")->click();
  prompts.AnswerConfirm(true);
  Next();
  form->WaitForRestore();
  EXPECT_EQ(ReadFile(target + "/rapor.txt"), "rapor ilk hali");
  EXPECT_TRUE(form->LastResult().Success);
}

}  // namespace
}  // namespace calvora::test
