/*
 * Runs the copied service executable against the cloud emulator and a local SMTP server, then
 * checks what one pass leaves behind. It looks at the Drive tree, the stored plan, the activity
 * record, the account directory, the report mail and the log. SetUp starts SMTP first because its
 * port is written into the mail settings. The program folder is built before seeding, since the
 * seed and the plan are saved through its Env. The second test runs the service without --run-once
 * and stops it with SIGTERM.
 */
#include "MailTestServers.h"
#include "ServiceProgramFolder.h"

#include "AccountDirectoryState.h"
#include "foundation/Crypto.h"
#include "foundation/TextFile.h"
#include "foundation/TextUtil.h"
#include "plans/uBackupPlans.h"
#include "plans/uPlanActivityStore.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace calvora {
namespace {

namespace fs = std::filesystem;
using devcloud::DatabaseJson;

// The service program in its own folder, the emulator seeded with the
// customer, its policy and the mail server definition, and a local SMTP
// server.
class ServiceRunOnceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // SMTP has to be running before the MailSettings record is written, because that record stores
    // smtp.Port().
    ASSERT_TRUE(smtp.Start({}, error)) << error;
    program = std::make_unique<test::TServiceProgramFolder>(env, cloud.Deployment());
    appDir = program->Dir();
    appEnv = &program->Env();
    test::SeedCustomerWithCentralDrive(cloud, *appEnv);

    auto& directory = cloud.Cloud().Account();
    // Pointing the customer at policy "belgeler" brings in its "*.tmp" exclusion, which is why
    // calisma.tmp is expected to be missing from Drive.
    directory.Write("Lisanslar/musteri/YedeklemePolitikaId", "belgeler");
    directory.Write("YedeklemePolitikalari/belgeler",
                    DatabaseJson{{"Ad", "Gecici dosyasiz"}, {"HaricListesi", {"*.tmp"}}});
    directory.Write("MailSettings/Admin", DatabaseJson{{"Enabled", true},
                                                       {"Host", "127.0.0.1"},
                                                       {"Port", smtp.Port()},
                                                       {"UseSsl", false},
                                                       {"FromAddress", "yedek@calvora.test"}});

    source = env.Root() + "/kaynak";
    // This writes 30 files spread over klasor0..klasor2 by i % 3. For example, i = 29 gives
    // klasor2/alt/dosya29.txt with content "icerik 29". Together with kok.txt that makes 31 files
    // to back up.
    for (int i = 0; i < 30; ++i)
      test::WriteFile(source + "/klasor" + std::to_string(i % 3) + "/alt/dosya" + std::to_string(i) + ".txt",
                      "icerik " + std::to_string(i));
    test::WriteFile(source + "/kok.txt", "kok");
    test::WriteFile(source + "/calisma.tmp", "gecici");
    plan.ID = TBackupPlanStore::GeneratePlanID();
    plan.Name = "Belgeler";
    plan.BackupType = "folder";
    plan.SourceFolder = source;
    plan.DriveSubFolder = "Belgeler";
    plan.Enabled = true;
    plan.AutoRun = true;
    plan.RunOnServiceStart = true;
    plan.ReportEmailAddresses = "patron@firma.test";
    // The plan is saved through appEnv so it lands in the copied program's data directory, not the
    // test's own.
    TBackupPlanStore(*appEnv).SavePlans({plan});
  }

  platform::ProcessResult RunOnce() { return program->RunOnce(); }

  std::map<std::string, std::string> DriveFiles() {
    std::map<std::string, std::string> files;
    // Only files under the plan's Drive folder are kept, keyed by path relative to it and mapped
    // to their md5. Folders are skipped, so two maps compare equal exactly when the same files
    // have the same content.
    for (const auto& entry : cloud.Google().ListTree())
      if (!entry.folder && StartsWith(entry.path, "Deneme Ltd/Belgeler/"))
        files[entry.path.substr(std::string("Deneme Ltd/Belgeler/").size())] = entry.md5;
    return files;
  }

  test::TServiceCloud cloud;
  test::TSmtpTestServer smtp;
  test::TTestEnv env;
  std::unique_ptr<test::TServiceProgramFolder> program;
  std::string appDir, source;
  TEnv* appEnv = nullptr;
  TBackupPlan plan;
};

TEST_F(ServiceRunOnceTest, ServiceProgramRunsTheDuePlanEndToEnd) {
  const auto first = RunOnce();
  ASSERT_TRUE(first.started) << first.error;
  ASSERT_EQ(first.exitCode, 0) << first.output;

  // Drive: the tree below the account's folder, without the excluded file.
  const auto files = DriveFiles();
  // 31 = the 30 numbered files plus kok.txt; calisma.tmp is excluded.
  EXPECT_EQ(files.size(), 31u);
  EXPECT_EQ(files.at("kok.txt"), Md5Hex("kok"));
  EXPECT_EQ(files.at("klasor2/alt/dosya29.txt"), Md5Hex("icerik 29"));
  EXPECT_EQ(files.count("calisma.tmp"), 0u);

  // The plan file and the activity record.
  auto stored = TBackupPlanStore(*appEnv).LoadPlans();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].LastStatus, "Başarılı");
  EXPECT_EQ(stored[0].LastMessage, "31 dosya kontrol edildi: 31 yeni, 0 guncellendi, 0 degismemis.");
  EXPECT_EQ(stored[0].LastBackupFile, source);
  EXPECT_GT(stored[0].LastRunAt, 0);
  TPlanActivitySnapshot activity;
  ASSERT_TRUE(TryGetPlanActivity(*appEnv, plan.ID, activity));
  EXPECT_FALSE(activity.IsRunning);
  EXPECT_EQ(activity.CurrentState, "success");
  bool uploadCompleted = false;
  for (const auto& event : activity.RecentEvents) uploadCompleted |= event.Title == "Upload Tamamlandi";
  EXPECT_TRUE(uploadCompleted);

  // The account directory: last run and the stop report.
  auto& directory = cloud.Cloud().Account();
  EXPECT_EQ(directory.Read("Lisanslar/musteri/ServisDurumu"), "Durduruldu");
  EXPECT_TRUE(directory.Read("Lisanslar/musteri/SonPlanGerceklestirmeSaati").is_string());

  // The report mail.
  const auto messages = smtp.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["subject"], "[BAŞARILI] Brimora - Belgeler");
  EXPECT_EQ(messages[0]["to"], TJson({"patron@firma.test"}));

  // The log is read from "<appDir>/config", the data directory of the copied installation.
  const std::string log = test::ReadFile(appDir + "/config/log.txt");
  EXPECT_NE(log.find("Windows service basladi (v" CALVORA_VERSION ")"), std::string::npos) << log;
  EXPECT_NE(log.find("Backup plani calistiriliyor: Belgeler"), std::string::npos);
  EXPECT_NE(log.find("Windows service durduruluyor"), std::string::npos);

  // Made due again, the second run finds everything unchanged.
  stored[0].LastRunAt = 0;
  // Setting LastRunAt to 0 and saving makes the next pass run the plan again. The second run
  // should count all 31 files as unchanged, leave the Drive map identical and send one more
  // report, for two mails in all.
  TBackupPlanStore(*appEnv).SavePlans(stored);
  const auto second = RunOnce();
  ASSERT_EQ(second.exitCode, 0) << second.output;
  stored = TBackupPlanStore(*appEnv).LoadPlans();
  EXPECT_EQ(stored[0].LastMessage, "31 dosya kontrol edildi: 0 yeni, 0 guncellendi, 31 degismemis.");
  EXPECT_EQ(DriveFiles(), files);
  EXPECT_EQ(smtp.Messages().size(), 2u);
}

TEST_F(ServiceRunOnceTest, TerminationSignalStopsTheWaitingServiceAtOnce) {
  platform::ProcessRequest request;
  // sh starts the service in the background and polls the log until the plan has started. It then
  // waits one second so the service reaches its sleep, sends SIGTERM and prints the exit status,
  // which must be 0.
  request.program = "sh";
  // The service waits in its 30 s sleep after the first tick; SIGTERM must
  // end it without waiting that out (the test's time-out would catch that).
  request.arguments = {"-c", "'" + appDir + "/CalvoraService' & pid=$!; "
                             "while ! grep -q 'Backup plani calistiriliyor' '" + appDir + "/config/log.txt' 2>/dev/null; "
                             "do sleep 0.2; done; sleep 1; kill -TERM $pid; wait $pid; echo exit=$?"};
  request.captureOutput = true;
  const auto result = platform::SystemProcessRunner().Run(request);
  EXPECT_NE(result.output.find("exit=0"), std::string::npos) << result.output;
  // The stop report is written to the account directory on the signal path too, not only after
  // --run-once.
  EXPECT_EQ(cloud.Cloud().Account().Read("Lisanslar/musteri/ServisDurumu"), "Durduruldu");
  EXPECT_NE(test::ReadFile(appDir + "/config/log.txt").find("Windows service durduruluyor"), std::string::npos);
}

}  // namespace
}  // namespace calvora
