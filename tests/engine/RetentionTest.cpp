// Retention of local and Drive backups and the clean-up of failed files,
// measured against the test's clock.
#include "EngineTestSupport.h"
#include "google/DriveBackoff.h"

#include "foundation/TextFile.h"
#include "platform/file_io.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

namespace calvora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The helpers set the modification times that retention reads. Ages are measured from the fake
// clock's now, so day limits fall exactly where the tests put them.
class RetentionTest : public EngineTest {
 protected:
  // A work-folder file last written `seconds` before the test's now.
  void Aged(const std::string& name, std::int64_t seconds) {
    const std::string path = WorkDir() + "/" + name;
    WriteFile(path, "x");
    // The fake clock's local time is converted to Unix seconds before it is stamped on the file.
    platform::SetFileModifiedUnix(path, LocalDateTimeToUnix(IncSeconds(Clock().Now(), -seconds)));
  }

  std::string DriveFileAged(const std::string& name, const std::string& folder, std::int64_t seconds,
                            bool isFolder = false) {
    std::string id = isFolder ? Google().AddFolder(name, folder) : Google().AddFile(name, folder, "x");
    // Drive modification times are kept in milliseconds, hence the factor of 1000.
    Google().SetModifiedTime(id, static_cast<std::int64_t>(
                                     LocalDateTimeToUnix(IncSeconds(Clock().Now(), -seconds)) * 1000));
    return id;
  }

  static constexpr std::int64_t kDay = 86400;
};

TEST_F(RetentionTest, LocalBackupsOlderThanTheRetentionGo) {
  // One second past the seven-day limit, so it is the only file that goes once the retention is
  // seven days.
  Aged("Muhasebe_.bak", 7 * kDay + 1);
  Aged("Muhasebe_.rar", 6 * kDay);
  Aged("Muhasebe_.failed.bak", 30 * kDay);  // left to the failed-file clean-up
  Aged("Muhasebe_2024_.bak", 9 * kDay);     // another plan's, though it starts with the prefix
  Aged("Stok_.bak", 9 * kDay);
  Aged("Muhasebe_.fbk", 9 * kDay);  // not a SQL backup

  TBackupPlan plan = SqlPlan();
  // Zero days turns local retention off, so all six files survive the first call.
  plan.LocalBackupRetentionDays = 0;
  auto engine = MakeEngine();
  engine->ApplyLocalRetention(plan);
  EXPECT_EQ(WorkFiles().size(), 6u);

  plan.LocalBackupRetentionDays = 7;
  TLogCapture log;
  engine->ApplyLocalRetention(plan);
  EXPECT_THAT(WorkFiles(), ElementsAre("Muhasebe_.failed.bak", "Muhasebe_.fbk", "Muhasebe_.rar", "Muhasebe_2024_.bak",
                                       "Stok_.bak"));
  // The log names the full path of each file that was removed.
  EXPECT_TRUE(log.Contains(TLogLevel::Info, "Eski local backup dosyasi temizlendi: " + WorkDir() + "/Muhasebe_.bak"));
}

TEST_F(RetentionTest, FirebirdRetentionLooksAtItsOwnBackupsOnly) {
  Aged("STOK_.fbk", 8 * kDay);
  // The database path "/data/STOK.FDB" gives the prefix "STOK_". Both .fbk files go, while the
  // same-aged .bak is not this plan's kind and stays.
  Aged("STOK_.failed.fbk", 8 * kDay);  // matches the Firebird pattern like any other file
  Aged("STOK_.bak", 8 * kDay);
  TBackupPlan plan = SqlPlan();
  plan.BackupType = "firebird";
  plan.DatabaseName = "/data/STOK.FDB";
  plan.LocalBackupRetentionDays = 7;
  MakeEngine()->ApplyLocalRetention(plan);
  EXPECT_THAT(WorkFiles(), ElementsAre("STOK_.bak"));
}

TEST_F(RetentionTest, FailedFilesOfAnyPlanGoAfterTheirHoursButTheSparedOneStays) {
  Aged("Baska_.failed.rar", 25 * 3600);
  Aged("Muhasebe_.failed.bak", 23 * 3600);
  Aged("Muhasebe_.part2.failed.rar", 48 * 3600);
  Aged("Muhasebe_.bak", 48 * 3600);
  TBackupPlan plan = SqlPlan();
  plan.FailedFileRetentionHours = 24;

  // With clean-up turned off, even the files past their hours stay.
  plan.CleanupFailedFiles = false;
  auto engine = MakeEngine();
  engine->CleanupOldFailedFiles(plan, "");
  EXPECT_EQ(WorkFiles().size(), 4u);

  plan.CleanupFailedFiles = true;
  // The spared path has a doubled slash and differs in case from the file on disk, yet that file
  // still stays, so the comparison tolerates both. Baska_ goes after 25 hours, and the 23-hour
  // failed file is still too young.
  engine->CleanupOldFailedFiles(plan, WorkDir() + "//Muhasebe_.PART2.failed.rar");
  EXPECT_THAT(WorkFiles(), ElementsAre("Muhasebe_.bak", "Muhasebe_.failed.bak", "Muhasebe_.part2.failed.rar"));
}

TEST_F(RetentionTest, DriveRetentionDeletesOnlyOldBackupsOfThePlan) {
  auto engine = MakeEngine();
  const std::string folder = engine->AccountRootFolderId();
  DriveFileAged("Muhasebe_.bak", folder, 8 * kDay);
  DriveFileAged("Muhasebe_.failed.bak", folder, 8 * kDay);
  DriveFileAged("notes.txt", folder, 8 * kDay);
  DriveFileAged("Muhasebe_.rar", folder, 8 * kDay, true);  // a folder, whatever its name
  DriveFileAged("Muhasebe_.part2.rar", folder, 2 * kDay);
  DriveFileAged("Stok_.bak", folder, 8 * kDay);

  TBackupPlan plan = SqlPlan();
  // Drive retention reads the same day count as local retention, and zero turns it off too.
  plan.LocalBackupRetentionDays = 0;
  engine->ApplyDriveRetention(plan);
  EXPECT_EQ(DriveNames(folder).size(), 6u);

  plan.LocalBackupRetentionDays = 7;
  TLogCapture log;
  engine->ApplyDriveRetention(plan);
  EXPECT_THAT(DriveNames(folder), UnorderedElementsAre("Muhasebe_.failed.bak", "notes.txt", "Muhasebe_.rar",
                                                       "Muhasebe_.part2.rar", "Stok_.bak"));
  // The trailing "(" shows that more follows the name in the log line.
  EXPECT_TRUE(log.Contains(TLogLevel::Info, "Eski Drive backup dosyasi silindi: Muhasebe_.bak ("));
}

// Nothing is deleted on the strength of a listing Drive did not finish.
TEST_F(RetentionTest, DriveRetentionSkipsAListingItCannotFinish) {
  auto engine = MakeEngine();
  const std::string folder = engine->AccountRootFolderId();
  DriveFileAged("Muhasebe_.bak", folder, 8 * kDay);
  TBackupPlan plan = SqlPlan();
  plan.LocalBackupRetentionDays = 7;
  // Each kind makes the listing fail in its own way: an error status, or a page token that keeps
  // coming back. Setting remaining to 1000 outlasts every retry.
  for (auto kind : {devcloud::FaultRule::Kind::Status, devcloud::FaultRule::Kind::RepeatPageToken}) {
    devcloud::FaultRule rule;
    rule.kind = kind;
    rule.status = 500;
    rule.method = "GET";
    rule.pathPattern = "^/drive/v3/files$";
    rule.remaining = 1000;
    Cloud().AddFault(rule);
    TLogCapture log;
    engine->ApplyDriveRetention(plan);
    // Cleared on each pass so the next kind starts alone and the final call sees a working Drive.
    Cloud().ClearFaults();
    EXPECT_THAT(DriveNames(folder), ElementsAre("Muhasebe_.bak"));
    EXPECT_TRUE(
        log.Contains(TLogLevel::Warn, "Drive retention atlandi; klasor listelenemedi. Plan: Gunluk Muhasebe | "));
  }
  engine->ApplyDriveRetention(plan);
  // Once the listing works, the same eight-day-old file is deleted, which shows the earlier passes
  // kept it only because of the faults.
  EXPECT_THAT(DriveNames(folder), ::testing::IsEmpty());
}

TEST_F(RetentionTest, MultiDatabasePlanCoversEachDatabasesFiles) {
  auto engine = MakeEngine();
  const std::string folder = engine->AccountRootFolderId();
  DriveFileAged("A_.bak", folder, 8 * kDay);
  DriveFileAged("B__FULL.bak", folder, 8 * kDay);
  DriveFileAged("C_.bak", folder, 8 * kDay);
  // "A;B" names two databases. B__FULL.bak matches B's prefix with a backup-kind suffix, while C_
  // belongs to neither.
  TBackupPlan plan = SqlPlan("A;B");
  plan.LocalBackupRetentionDays = 7;
  engine->ApplyDriveRetention(plan);
  EXPECT_THAT(DriveNames(folder), ElementsAre("C_.bak"));
}

TEST_F(RetentionTest, PlansSharingFoldersDeleteOnlyTheNamesTheyWrite) {
  auto engine = MakeEngine();
  const std::string folder = engine->AccountRootFolderId();
  // Names this plan writes: kind suffixes in any case, a single archive, and volumes with one- or
  // two-digit numbers.
  const std::vector<std::string> first = {"Muhasebe_.bak",       "Muhasebe__FULL.bak",  "muhasebe__diff.BAK",
                                          "Muhasebe_.rar",       "Muhasebe_.part1.rar", "Muhasebe_.part02.rar",
                                          "Muhasebe__DIFF.part1.rar"};
  // "Muhasebe 2024" writes names with the prefix "Muhasebe_2024_", which also begins with
  // "Muhasebe_" but must not be taken by the first plan.
  const std::vector<std::string> second = {"Muhasebe_2024_.bak", "Muhasebe_2024__FULL.bak",
                                           "Muhasebe_2024_.part1.rar"};
  // Written by neither: a third plan's backup, a Firebird backup, a file of
  // the user's, a fresh volume of the first plan.
  const std::vector<std::string> others = {"Muhasebe_yedek_.bak", "Muhasebe_.fbk", "Muhasebe_eski.bak",
                                           "Muhasebe__FULL.bak.rar"};
  for (const auto* names : {&first, &second, &others}) {
    for (const std::string& name : *names) {
      Aged(name, 9 * kDay);
      DriveFileAged(name, folder, 9 * kDay);
    }
  }
  // A volume of the first plan that is only two days old stays under the seven-day limit.
  Aged("Muhasebe_.part3.rar", 2 * kDay);
  DriveFileAged("Muhasebe_.part3.rar", folder, 2 * kDay);

  TBackupPlan muhasebe = SqlPlan("Muhasebe");
  TBackupPlan muhasebe2024 = SqlPlan("Muhasebe 2024");
  for (TBackupPlan* plan : {&muhasebe, &muhasebe2024}) plan->LocalBackupRetentionDays = 7;
  const std::vector<std::string> after = {"Muhasebe_.fbk", "Muhasebe_.part3.rar", "Muhasebe__FULL.bak.rar",
                                          "Muhasebe_eski.bak", "Muhasebe_yedek_.bak"};
  // After the first plan only its own names are gone, so local and Drive hold the untouched names
  // plus the second plan's.
  auto withSecond = after;
  withSecond.insert(withSecond.end(), second.begin(), second.end());
  std::sort(withSecond.begin(), withSecond.end());

  engine->ApplyLocalRetention(muhasebe);
  engine->ApplyDriveRetention(muhasebe);
  EXPECT_EQ(WorkFiles(), withSecond);
  auto onDrive = DriveNames(folder);
  std::sort(onDrive.begin(), onDrive.end());
  EXPECT_EQ(onDrive, withSecond);

  engine->ApplyLocalRetention(muhasebe2024);
  engine->ApplyDriveRetention(muhasebe2024);
  EXPECT_EQ(WorkFiles(), after);
  onDrive = DriveNames(folder);
  std::sort(onDrive.begin(), onDrive.end());
  EXPECT_EQ(onDrive, after);
}

// The two halves show how the failure is told apart: an error answer from Drive skips retention
// with a warning, while no answer at all reaches the caller as an exception.
TEST_F(RetentionTest, DriveFolderThatCannotBeMadeSkipsOrFailsTheRun) {
  auto engine = MakeEngine();
  // Creates the account folder before any fault is added, so only the sub-folder's creation meets
  // the faults.
  engine->AccountRootFolderId();
  TBackupPlan plan = SqlPlan();
  plan.LocalBackupRetentionDays = 7;
  plan.DriveSubFolder = "Yeni";

  // Drive answers with an error (every try): nothing to clean, the run goes on.
  Cloud().InjectStatus("POST", "^/drive/v3/files$", TDriveBackoff::kAttempts, 500);
  TLogCapture log;
  engine->ApplyDriveRetention(plan);
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Drive retention atlandi; hedef klasor bulunamadi. Plan: Gunluk Muhasebe"));

  // No answer at all: the error reaches the plan run.
  devcloud::FaultRule drop;
  drop.kind = devcloud::FaultRule::Kind::DropRequest;
  drop.method = "POST";
  drop.pathPattern = "^/drive/v3/files$";
  // Likewise sized to use up all of the client's tries.
  drop.remaining = TDriveBackoff::kAttempts;
  Cloud().AddFault(drop);
  EXPECT_ANY_THROW(engine->ApplyDriveRetention(plan));
}

}  // namespace
}  // namespace calvora::test
