// Archive, quota, retries, in-place updates and failure names, against the
// emulator and the installed archiver.
#include "EngineTestSupport.h"
#include "google/DriveBackoff.h"

#include "AccountDirectoryState.h"
#include "foundation/JsonText.h"
#include "foundation/TextFile.h"
#include "foundation/TextUtil.h"
#include "platform/process.h"
#include "plans/uPlanActivityStore.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace calvora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// One mebibyte, used for file sizes and for the one-megabyte volume size.
constexpr std::int64_t kMiB = 1048576;

class UploadPipelineTest : public EngineTest {
 protected:
  // The file a SQL backup of "Muhasebe" leaves in the work folder, which each test writes itself.
  std::string Backup() const { return WorkDir() + "/Muhasebe_.bak"; }

  std::vector<std::string> Events(const TBackupPlan& plan) {
    TPlanActivitySnapshot snapshot;
    // Any failure of the lookup is ignored, which leaves an empty snapshot and so no events.
    TryGetPlanActivity(Env(), plan.ID, snapshot);
    std::vector<std::string> events;
    for (const auto& e : snapshot.RecentEvents) events.push_back(e.Title + ": " + e.Details);
    return events;
  }

  int Attempts(const TLogCapture& log) {
    int n = 0;
    // Counts only lines that begin with the text, one per upload attempt.
    for (const auto& line : log.Lines()) n += line.find("INFO Drive upload denemesi ") == 0;
    return n;
  }

  // Runs the archiver on the bytes Drive holds for these files, joined in order.
  bool DriveArchiveOpens(const std::string& folderId, const std::vector<std::string>& names,
                         const std::string& password) {
    std::string joined = testEnv->Root() + "/joined.7z";
    std::string all;
    for (const auto& name : names)
      for (const auto& file : Google().Children(folderId))
        if (file.name == name) all += ReadFile(Google().ContentPath(file.id));
    WriteFile(joined, all);
    platform::ProcessRequest request;
    request.program = "7zz";
    request.arguments = {"t", "-p" + password, "-bso0", "-bse0", joined};
    return platform::SystemProcessRunner().Run(request).exitCode == 0;
  }
};

TEST_F(UploadPipelineTest, LargeBackupIsSplitIntoVolumesAndSmallOneGoesAsItIs) {
  struct Case {
    std::int64_t size;
    bool deleteLocal;
    std::vector<std::string> drive;
    std::vector<std::string> local;
  };
  // With one-megabyte volumes, a 0.9 MiB backup goes up as it is and a 1.5 MiB backup becomes two
  // volumes. The third case also deletes every local file after the upload.
  const Case cases[] = {
      {kMiB * 9 / 10, false, {"Muhasebe_.bak"}, {"Muhasebe_.bak"}},
      {kMiB * 3 / 2, false, {"Muhasebe_.part1.rar", "Muhasebe_.part2.rar"},
       {"Muhasebe_.bak", "Muhasebe_.part1.rar", "Muhasebe_.part2.rar"}},
      {kMiB * 3 / 2, true, {"Muhasebe_.part1.rar", "Muhasebe_.part2.rar"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::filesystem::remove_all(WorkDir());
    WriteBytes(Backup(), c.size);
    TBackupPlan plan = SqlPlan();
    plan.RarSplitVolumeMB = 1;
    plan.DeleteLocalAfterUpload = c.deleteLocal;
    // The case's index gives each case its own sub-folder: boyut0, boyut1 and boyut2.
    plan.DriveSubFolder = "boyut" + std::to_string(&c - cases);
    auto engine = MakeEngine();
    std::string path = Backup(), message;
    ASSERT_TRUE(engine->UploadBackup(plan, path, message)) << message;

    std::vector<std::string> onDrive;
    std::string folderId;
    for (const auto& folder : Google().Children(AccountFolderId()))
      if (folder.name == plan.DriveSubFolder) folderId = folder.id;
    onDrive = DriveNames(folderId);
    std::sort(onDrive.begin(), onDrive.end());
    EXPECT_EQ(onDrive, c.drive);
    EXPECT_EQ(WorkFiles(), c.local);
    // UploadBackup rewrites path to the first file it sent.
    EXPECT_EQ(path, WorkDir() + "/" + c.drive[0]);
    if (c.drive.size() > 1) {
      EXPECT_THAT(Events(plan), ::testing::Contains("Upload Tamamlandi: 2 parcanin tumu yuklendi."));
      EXPECT_EQ(message, "Yedek alindi ve Drive'a yuklendi: Muhasebe_.part1.rar | "
                         "Yedek alindi ve Drive'a yuklendi: Muhasebe_.part2.rar");
      // Joining the volumes in order and testing them shows the split archive on Drive is
      // complete.
      EXPECT_TRUE(DriveArchiveOpens(folderId, c.drive, ""));
    }
  }
}

TEST_F(UploadPipelineTest, NoArchiveWhenSplittingIsOffWhateverTheSize) {
  WriteBytes(Backup(), kMiB * 3);
  TBackupPlan plan = SqlPlan();
  // Zero turns splitting off, so a 3 MiB backup is sent without starting 7z.
  plan.RarSplitVolumeMB = 0;
  auto engine = MakeEngine();
  std::string path = Backup(), message;
  ASSERT_TRUE(engine->UploadBackup(plan, path, message)) << message;
  EXPECT_THAT(Runner().RequestsOf("7z"), IsEmpty());
  EXPECT_THAT(DriveNames(AccountFolderId()), ::testing::Contains("Muhasebe_.bak"));
}

TEST_F(UploadPipelineTest, EncryptedArchiveGetsThePasswordOnStandardInputOnly) {
  // The password has a non-ASCII letter and a trailing space, so it must reach the archiver
  // unchanged.
  const std::string password = "Gizli Şifre 1 ";
  WriteBytes(Backup(), 200000);
  TBackupPlan plan = SqlPlan();
  plan.UseRarEncryption = true;
  plan.RarPassword = password;
  auto engine = MakeEngine();
  std::string path = Backup(), message;
  ASSERT_TRUE(engine->UploadBackup(plan, path, message)) << message;
  EXPECT_EQ(path, WorkDir() + "/Muhasebe_.rar");

  auto runs = Runner().RequestsOf("7z");
  ASSERT_EQ(runs.size(), 1u);
  // No argument may contain the password, not even as part of a longer argument.
  for (const auto& argument : runs[0].arguments) EXPECT_THAT(argument, ::testing::Not(HasSubstr("Gizli")));
  EXPECT_THAT(runs[0].arguments, ::testing::IsSupersetOf({"-mhe=on", "-mx=0"}));
  // The password is sent once on standard input, followed by a newline.
  EXPECT_EQ(runs[0].standardInput, password + "\n");

  EXPECT_TRUE(DriveArchiveOpens(AccountFolderId(), {"Muhasebe_.rar"}, password));
  // A wrong password must fail, which shows the archive on Drive is encrypted.
  EXPECT_FALSE(DriveArchiveOpens(AccountFolderId(), {"Muhasebe_.rar"}, "yanlis"));
}

TEST_F(UploadPipelineTest, RarBesideTheProgramIsPreferredAndGetsThePasswordOnStandardInput) {
  // A stand-in rar: records its command line and input, writes two volumes.
  WriteFile(ProgramDir() + "/rar", R"(#!/usr/bin/env python3
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
json.dump({"argv": sys.argv[1:], "stdin": sys.stdin.read()}, open(os.path.join(here, "rar_call.json"), "w"))
archive = sys.argv[-2]
base = archive[:-4]
for n in (1, 2):
    open("%s.part%d.rar" % (base, n), "wb").write(b"v" * 100)
)");
  // Made executable so it can be started directly.
  std::filesystem::permissions(ProgramDir() + "/rar", std::filesystem::perms::owner_all);
  WriteBytes(Backup(), kMiB * 3 / 2);
  TBackupPlan plan = SqlPlan();
  plan.UseRarEncryption = true;
  plan.RarPassword = "Parola 1";
  plan.RarSplitVolumeMB = 1;
  auto engine = MakeEngine();
  // The rar beside the program is found ahead of any installed archiver.
  EXPECT_EQ(engine->FindRarExecutable(), ProgramDir() + "/rar");
  std::vector<std::string> files;
  std::string error;
  ASSERT_TRUE(engine->CreateRarArchive(plan, Backup(), files, error)) << error;
  EXPECT_EQ(files, (std::vector<std::string>{WorkDir() + "/Muhasebe_.part1.rar", WorkDir() + "/Muhasebe_.part2.rar"}));
  TJson call;
  ASSERT_TRUE(TryParseJson(ReadFile(ProgramDir() + "/rar_call.json"), call));
  EXPECT_EQ(JsonToText(call["argv"]), R"(["a","-ep","-m5","-idq","-hp","-v1m",")" + WorkDir() +
                                          R"(/Muhasebe_.rar",")" + Backup() + R"("])");
  EXPECT_EQ(call["stdin"], "Parola 1\nParola 1\n");
}

TEST_F(UploadPipelineTest, MissingArchiverFailsAnEncryptedPlanWithoutUploadingTheRawFile) {
  WriteBytes(Backup(), 1000);
  TBackupPlan plan = SqlPlan();
  plan.UseRarEncryption = true;
  plan.RarPassword = "pw";
  auto engine = MakeEngine();
  // Only the found archiver's file name is failed, so the engine's own attempt to start it fails.
  Runner().FailStartOf(ExtractFileName(engine->FindRarExecutable()));
  std::string path = Backup(), message;
  EXPECT_FALSE(engine->UploadBackup(plan, path, message));
  EXPECT_THAT(message, StartsWith("RAR baslatilamadi. WinRAR/RAR kurulu olmali veya rar.exe uygulama klasorunde "
                                  "bulunmali. "));
  // The path keeps its name: the backup is not renamed to a failure name and stays the only file.
  EXPECT_EQ(path, Backup());
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"Muhasebe_.bak"});
  // The raw backup never goes to Drive when an encrypted archive could not be made.
  EXPECT_EQ(Cloud().RequestCount("POST", "/upload/"), 0);
}

// Refusals that no wait mends inside the Drive client: the pipeline's own
// attempts, with their waits.
TEST_F(UploadPipelineTest, FailingDriveIsRetriedWithGrowingWaitsThenTheFileGetsItsFailureName) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* reason;
    int retries;
    const char* message;
    std::vector<std::int64_t> sleeps;
  };
  const Case cases[] = {
      {"POST", "^/upload/drive/v3/files", 400, "badRequest", 0, "Drive yukleme basarisiz.", {}},
      {"GET", "^/drive/v3/files$", 403, "insufficientFilePermissions", 2,
       "Drive klasor listesi okunamadi: Muhasebe_.bak (HTTP 403: Injected fault: insufficientFilePermissions)",
       {5000, 10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::filesystem::remove_all(WorkDir());
    WriteBytes(Backup(), 5000);
    TBackupPlan plan = SqlPlan();
    plan.UploadRetryCount = c.retries;
    auto engine = MakeEngine();
    // The account folder is made first, and ClearFaults removes the previous case's rule, so only
    // this case's fault is active.
    engine->AccountRootFolderId();
    Cloud().ClearFaults();
    // 100 failures outlast every attempt of the run.
    Cloud().InjectStatus(c.method, c.path, 100, c.status, c.reason);
    // Only the waits added by this run are compared.
    const auto sleepsBefore = Clock().Sleeps().size();
    TLogCapture log;
    std::string path = Backup(), message;
    EXPECT_FALSE(engine->UploadBackup(plan, path, message));
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(Attempts(log), c.retries + 1);
    auto sleeps = Clock().Sleeps();
    EXPECT_EQ(std::vector<std::int64_t>(sleeps.begin() + sleepsBefore, sleeps.end()), c.sleeps);
    // After the last failed attempt the backup is renamed to its failure name.
    EXPECT_EQ(path, WorkDir() + "/Muhasebe_.failed.bak");
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"Muhasebe_.failed.bak"});
    EXPECT_EQ(Events(plan).back(), std::string("Hata: ") + c.message);
  }
  Cloud().ClearFaults();
  // Neither case left a file of the backup's name on Drive.
  EXPECT_THAT(Google().FilesNamed("Muhasebe_.bak"), IsEmpty());
}

// Drive keeping other bytes than were sent is a failed attempt, never a
// success: the next attempt puts the backup there, and no wrong copy stays
// behind (as a file or as a revision).
TEST_F(UploadPipelineTest, StoredBytesThatDifferFromTheBackupFailTheAttempt) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "new revision" : "new file");
    std::filesystem::remove_all(WorkDir());
    // The existing-file case uses a file over 6 MiB, so both a fresh upload and a new revision of
    // a large file meet the altered bytes.
    WriteBytes(Backup(), existing ? 6 * kMiB + 5 : 5000);
    const std::string content = ReadFile(Backup());
    TBackupPlan plan = SqlPlan();
    plan.UploadRetryCount = 1;
    auto engine = MakeEngine();
    const std::string folder = engine->AccountRootFolderId();
    std::string id;
    if (existing) id = Google().AddFile("Muhasebe_.bak", folder, "onceki yedek");
    devcloud::FaultRule alter;
    alter.kind = devcloud::FaultRule::Kind::AlterContent;
    alter.pathPattern = "^/upload/";
    // Drive stores bytes different from those sent once the first 1000 bytes have passed.
    alter.afterBytes = 1000;
    Cloud().AddFault(alter);
    TLogCapture log;
    std::string path = Backup(), message;
    ASSERT_TRUE(engine->UploadBackup(plan, path, message)) << message;
    // The mismatch shows up as the first attempt failing; the second one succeeds.
    EXPECT_EQ(Attempts(log), 2);
    EXPECT_TRUE(log.Contains(TLogLevel::Error, "Drive'a yuklenen icerik dogrulanamadi: Muhasebe_.bak (gonderilen "));
    const auto files = Google().FilesNamed("Muhasebe_.bak");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFile(Google().ContentPath(files[0].id)), content);
    // With an existing file, only the earlier content and the correct new content are left as
    // revisions.
    EXPECT_EQ(files[0].revisions.size(), existing ? 2u : 1u) << "the wrong content is gone";
    if (existing) {
      EXPECT_EQ(files[0].id, id);
      EXPECT_EQ(ReadFile(files[0].revisions[0].contentPath), "onceki yedek");
    }
    // DeleteLocked expects the Google state's lock to be held, and removing the file lets the next
    // case start with no file of that name.
    std::lock_guard<std::mutex> guard(Google().Lock());
    Google().DeleteLocked(files[0].id);
  }
}

TEST_F(UploadPipelineTest, QuotaRefusalIsNotRetried) {
  WriteBytes(Backup(), 5000);
  // The limit is below the 5000-byte backup.
  Google().SetQuotaLimit(4000);
  TBackupPlan plan = SqlPlan();
  plan.UploadRetryCount = 2;
  TLogCapture log;
  auto engine = MakeEngine();
  std::string path = Backup(), message;
  EXPECT_FALSE(engine->UploadBackup(plan, path, message));
  EXPECT_THAT(message, StartsWith("Disk alani yetersiz."));
  // Although two retries are allowed, the quota refusal ends the upload after one attempt with no
  // wait at all.
  EXPECT_EQ(Attempts(log), 1);
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Drive upload tekrar denenmeyecek; disk alani yetersiz."));
  EXPECT_THAT(Clock().Sleeps(), IsEmpty());
}

TEST_F(UploadPipelineTest, SecondOfThreeVolumesFailingStopsTheUpload) {
  // The account may hold one volume: the second one is refused.
  Cloud().Account().Write("Lisanslar/musteri/KotaMB", devcloud::DatabaseJson(1));
  // 2.5 MiB in one-megabyte volumes gives three volumes.
  WriteBytes(Backup(), kMiB * 5 / 2);
  TBackupPlan plan = SqlPlan();
  plan.RarSplitVolumeMB = 1;
  auto engine = MakeEngine();
  std::string path = Backup(), message;
  EXPECT_FALSE(engine->UploadBackup(plan, path, message));
  EXPECT_THAT(DriveNames(AccountFolderId()), ElementsAre("Muhasebe_.part1.rar"));
  // Only the refused volume gets a failure name. The third was never tried and the source backup
  // is kept.
  EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"Muhasebe_.bak", "Muhasebe_.part1.rar",
                                                   "Muhasebe_.part2.failed.rar", "Muhasebe_.part3.rar"}));
  // The path points at the last volume that reached Drive.
  EXPECT_EQ(path, WorkDir() + "/Muhasebe_.part1.rar");
  EXPECT_THAT(message, StartsWith("Yedek alindi ve Drive'a yuklendi: Muhasebe_.part1.rar | Disk alani yetersiz."));
}

TEST_F(UploadPipelineTest, ExistingDriveFileGetsANewRevision) {
  auto engine = MakeEngine();
  const std::string folder = engine->AccountRootFolderId();
  // The Drive name differs from the backup's in case, and the upload still treats it as the same
  // file.
  const std::string id = Google().AddFile("MUHASEBE_.bak", folder, "eski icerik");
  WriteBytes(Backup(), 3000);
  std::string path = Backup(), message;
  ASSERT_TRUE(engine->UploadBackup(SqlPlan(), path, message)) << message;
  // The existing file keeps the name it has on Drive, and its content becomes a second revision.
  EXPECT_EQ(message, "Yedek alindi ve Drive uzerinde yeni surum olarak kaydedildi: MUHASEBE_.bak");
  EXPECT_EQ(Google().FilesNamed("MUHASEBE_.bak").size(), 1u);
  EXPECT_EQ(Google().File(id)->revisions.size(), 2u);
  EXPECT_EQ(Google().File(id)->Size(), 3000);
}

TEST_F(UploadPipelineTest, FailedListingNeverCreatesASecondFileOfTheSameName) {
  auto engine = MakeEngine();
  const std::string folder = engine->AccountRootFolderId();
  const std::string id = Google().AddFile("Muhasebe_.bak", folder, "eski");
  WriteBytes(Backup(), 3000);
  TBackupPlan plan = SqlPlan();
  plan.UploadRetryCount = 1;
  // kAttempts failures use up the client's tries in the first attempt, so the plan's single retry
  // has to run the lookup again.
  Cloud().InjectStatus("GET", "^/drive/v3/files$", TDriveBackoff::kAttempts, 503);
  std::string path = Backup(), message;
  ASSERT_TRUE(engine->UploadBackup(plan, path, message)) << message;
  EXPECT_EQ(Google().FilesNamed("Muhasebe_.bak").size(), 1u);
  EXPECT_EQ(Google().File(id)->revisions.size(), 2u);
  // The last wait is the pipeline's pause before its second attempt, which then finds the existing
  // file and adds a revision.
  EXPECT_EQ(Clock().Sleeps().back(), 5000) << "the pipeline's second attempt";
}

// A folder lookup Drive does not answer fails the attempt (the next one
// looks again); it never creates a second folder of the same name.
TEST_F(UploadPipelineTest, FailedFolderLookupIsRetriedAndNeverMakesASecondFolder) {
  const std::string root = MakeEngine()->AccountRootFolderId();
  const std::string sub = Google().AddFolder("Sunucu", root);
  struct Case {
    // With skip 1 the first matching request passes and the next ones fail.
    int skip;  // 0: the account folder's lookup, 1: the sub-folder's
    const char* failure;
  };
  const Case cases[] = {
      {0, "Hesap ana klasoru hazirlanamadi: Drive klasoru aranamadi: Deneme Ltd (HTTP 500: Injected fault: "
          "backendError)"},
      {1, "Drive klasoru aranamadi: Sunucu (HTTP 500: Injected fault: backendError)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip);
    std::filesystem::remove_all(WorkDir());
    // Each case writes a different size, so its content differs from the backup the earlier case
    // left in the same folder.
    WriteBytes(Backup(), 3000 + c.skip);
    TBackupPlan plan = SqlPlan();
    plan.DriveSubFolder = "Sunucu";
    plan.UploadRetryCount = 1;
    auto engine = MakeEngine();
    devcloud::FaultRule rule;
    rule.status = 500;
    rule.reason = "backendError";
    rule.method = "GET";
    rule.pathPattern = "^/drive/v3/files$";
    rule.skip = c.skip;
    // Enough failures to use up the client's tries in one attempt, and no more.
    rule.remaining = TDriveBackoff::kAttempts;
    Cloud().AddFault(rule);
    const auto sleepsBefore = Clock().Sleeps().size();
    TLogCapture log;
    std::string path = Backup(), message;
    ASSERT_TRUE(engine->UploadBackup(plan, path, message)) << message;
    EXPECT_TRUE(log.Contains(TLogLevel::Warn, std::string("Drive upload denemesi basarisiz (1/2): ") + c.failure));
    // The client's waits between its tries, then the pipeline's one.
    EXPECT_EQ(Clock().Sleeps().size() - sleepsBefore, static_cast<size_t>(TDriveBackoff::kAttempts));
    // Both cases end with exactly one account folder, one sub-folder and one backup file.
    EXPECT_THAT(DriveNames(Google().RootFolderId()), ElementsAre("Deneme Ltd"));
    EXPECT_THAT(DriveNames(root), ::testing::UnorderedElementsAre("Sunucu", "restoremeta"));
    EXPECT_THAT(DriveNames(sub), ElementsAre("Muhasebe_.bak"));
  }
}

TEST_F(UploadPipelineTest, SubFolderThatCannotBeCreatedNeverSendsTheBackupToTheDriveTop) {
  auto engine = MakeEngine();
  engine->AccountRootFolderId();
  // Every folder creation fails, so "Sunucu\Gunluk" can be neither found nor made.
  Cloud().InjectStatus("POST", "^/drive/v3/files$", 100, 500);
  WriteBytes(Backup(), 3000);
  TBackupPlan plan = SqlPlan();
  plan.DriveSubFolder = "Sunucu\\Gunluk";
  std::string path = Backup(), message;
  EXPECT_FALSE(engine->UploadBackup(plan, path, message));
  EXPECT_EQ(message, "Drive hedef klasoru olusturulamadi veya bulunamadi: Sunucu\\Gunluk");
  EXPECT_EQ(Cloud().RequestCount("POST", "/upload/"), 0);
  EXPECT_THAT(Google().FilesNamed("Muhasebe_.bak"), IsEmpty());
  // No upload starts, and the local backup gets its failure name.
  EXPECT_EQ(path, WorkDir() + "/Muhasebe_.failed.bak");
}

}  // namespace
}  // namespace calvora::test
