// Resumable uploads through sessions whose chunk requests fail.
#include "GoogleTestSupport.h"
#include "foundation/Crypto.h"
#include "google/DriveBackoff.h"
#include "platform/stop_request.h"

#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

namespace calvora::test {
namespace {

using Kind = devcloud::FaultRule::Kind;
using ReliabilityTest = DriveTest;

// Writes 64 blocks of 1 MiB, each from its own PatternBytes seed, and hashes them as they are
// written, so the expected MD5 comes from exactly the bytes on disk without reading the file back.
TEST_F(ReliabilityTest, SixtyFourMiBUploadSurvivesRandomChunkFailures) {
  const std::string path = local.File("big.rar");
  TMd5 md5;
  {
    std::ofstream out(path, std::ios::binary);
    for (int block = 0; block < 64; ++block) {
      const std::string bytes = PatternBytes(1048576, static_cast<std::uint32_t>(block + 100));
      md5.Update(bytes.data(), bytes.size());
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  const std::string localMd5 = md5.FinalHex();

  // After each answered chunk, one to three of the next chunk requests fail:
  // 503, 429 with the rate-limit reason, a connection cut inside the request,
  // a lost answer, or a chunk of which the server keeps only a part.
  std::mt19937 random(20240305);
  // Counts every rule added across all calls; the check below needs more rules than there are
  // chunks, so the upload must have met faults on most chunks.
  int injected = 0;
  auto injectSome = [&] {
    // Each call adds random() % 4 rules. Each rule is limited to PUTs on the session path, so the
    // session start and other requests are never touched.
    const int count = static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      devcloud::FaultRule rule;
      rule.method = "PUT";
      rule.pathPattern = "^/upload/drive/v3/files$";
      // random() % 5 picks one of five fault kinds with equal weight; case 4 falls to default,
      // which is the ShortCommit case.
      switch (random() % 5) {
        case 0:
          rule.kind = Kind::Status;
          rule.status = 503;
          rule.reason = "backendError";
          break;
        case 1:
          rule.kind = Kind::Status;
          rule.status = 429;
          rule.reason = "rateLimitExceeded";
          break;
        case 2:
          rule.kind = Kind::DropRequest;
          // The cut point lies anywhere inside the first 8 MiB of the request body (8388608
          // bytes), which is the chunk size the other upload tests show.
          rule.afterBytes = static_cast<std::int64_t>(random() % 8388608);
          break;
        case 3:
          rule.kind = Kind::DropResponse;
          break;
        default:
          rule.kind = Kind::ShortCommit;
          rule.afterBytes = static_cast<std::int64_t>(random() % 8388608);
          break;
      }
      cloud.Cloud().AddFault(rule);
      ++injected;
    }
  };
  // Seeds faults before the first chunk too, so the very first PUT can already fail.
  injectSome();
  // The progress callback fires after each answered chunk, and it queues the next batch of faults
  // while the upload runs, so later chunks meet rules added mid-session.
  TDriveFileInfo result = drive.UploadFile(path, "", [&](std::int64_t, std::int64_t) { injectSome(); });
  // Leftover rules are removed so they cannot hit any request made after the upload.
  cloud.Cloud().ClearFaults();

  ASSERT_FALSE(result.FileID.empty());
  // 64 MiB in 8 MiB chunks is at least 8 PUTs, so more than 8 injected rules proves the run took
  // real retries.
  EXPECT_GT(injected, 8);
  EXPECT_EQ(result.Size, 64 * 1048576);
  EXPECT_EQ(result.MD5, localMd5);
  // Checks both the emulator's recorded checksum and a fresh hash of the stored content file, so a
  // wrong record could not hide wrong bytes.
  EXPECT_EQ(Google().Md5(result.FileID), localMd5);
  EXPECT_EQ(devcloud::Md5OfFile(Google().ContentPath(result.FileID)), localMd5);
  // Exactly one file of that name means no retry opened a second session that also completed.
  EXPECT_EQ(Google().FilesNamed("big.rar").size(), 1u);
}

// Google may keep less than a chunk and say so in the 308's Range: the next
// chunk starts there, also when a chunk was not kept at all.
TEST_F(ReliabilityTest, ChunksTheServerKeptOnlyPartlyAreSentAgain) {
  const std::string path = local.File("part.rar");
  const std::string bytes = PatternBytes(20 * 1048576, 7);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  devcloud::FaultRule keepSome;
  keepSome.kind = Kind::ShortCommit;
  keepSome.method = "PUT";
  keepSome.pathPattern = "^/upload/drive/v3/files$";
  // With 3 MiB + 100 bytes let through, the test expects the server to report 3 MiB kept in the
  // 308's Range.
  keepSome.afterBytes = 3 * 1048576 + 100;  // the first chunk: 3 MiB kept
  devcloud::FaultRule keepNone = keepSome;
  keepNone.afterBytes = 0;
  // skip = 1 lets one matching PUT pass before this rule applies. The rule is checked after
  // keepSome has used its one match, so it lands on the third chunk.
  keepNone.skip = 1;  // the third chunk: nothing kept
  cloud.Cloud().AddFault(keepSome);
  cloud.Cloud().AddFault(keepNone);

  std::vector<std::int64_t> progress;
  TDriveFileInfo result = drive.UploadFile(path, "", [&](std::int64_t done, std::int64_t) { progress.push_back(done); });

  ASSERT_FALSE(result.FileID.empty());
  EXPECT_EQ(Google().Md5(result.FileID), calvora::Md5Hex(bytes));
  EXPECT_EQ(result.MD5, calvora::Md5Hex(bytes));
  const std::int64_t MiB = 1048576;
  // Traced with 8 MiB chunks: the first chunk keeps 3 MiB, so the report is 3 MiB. The next chunk
  // starts at 3 and ends at 11. The third chunk keeps nothing, so the report is 11 again. The
  // fourth goes from 11 to 19, and the last from 19 to 20 MiB.
  EXPECT_THAT(progress, ::testing::ElementsAre(3 * MiB, 11 * MiB, 11 * MiB, 19 * MiB, 20 * MiB));
}

// Google may refuse the access token long before the expiry the cache
// holds: the client renews it once, saves it and carries on; a resumable
// session needs no token and goes on across a renewal.
TEST_F(ReliabilityTest, TokenRefusedBeforeItsExpiryIsRenewedOnceAndSaved) {
  const std::string cache = local.File("syc.dat");
  auth.SaveTokens(cache);
  const std::string folder = Google().AddFolder("Yedek");
  // Counts refresh_token grants on the emulator, so each token renewal can be counted exactly.
  auto grants = [&] { return Google().GrantCount("refresh_token"); };

  Google().ExpireAllAccessTokens();  // the cache still says an hour
  const std::string made = drive.EnsureFolderPath(folder, "Gunluk");
  ASSERT_FALSE(made.empty());
  // One grant shows the refused token was renewed once, not in a loop.
  EXPECT_EQ(grants(), 1);
  const std::string renewed = auth.TokenData().AccessToken;
  EXPECT_NE(renewed, cloud.AccessToken());
  // A second auth object reads the cache file cold; it sees the new token only if the renewal was
  // written to disk at once.
  TGoogleAuth reader(env.Env(), "id", "secret", 8080, false);
  reader.LoadTokens(cache);
  EXPECT_EQ(reader.TokenData().AccessToken, renewed) << "the renewed token is in the cache at once";

  Google().ExpireAllAccessTokens();
  const std::string content = PatternBytes(20 * 1048576, 5);
  bool expiredAgain = false;
  // The callback expires all tokens after the first answered chunk only. Any later chunk that
  // needed a token would force a further grant.
  TDriveFileInfo result = drive.UploadFile(LocalFile("yedek.bak", content), made, [&](std::int64_t, std::int64_t) {
    if (!expiredAgain) Google().ExpireAllAccessTokens();
    expiredAgain = true;
  });
  ASSERT_FALSE(result.FileID.empty());
  EXPECT_EQ(Google().Md5(result.FileID), calvora::Md5Hex(content));
  // The grant before the upload comes from the session-start POST. No grant follows the mid-upload
  // expiry, because chunks go to the session address without a token.
  EXPECT_EQ(grants(), 2) << "the session start was renewed; its chunks carry no token";
  std::vector<TDriveFileInfo> files;
  ASSERT_TRUE(drive.TryListFiles(made, files));
  EXPECT_EQ(files.size(), 1u);
  // The listing after the upload meets the still-expired token and renews it, which is grant
  // three.
  EXPECT_EQ(grants(), 3);

  // A token that cannot be renewed: the request is asked once, not again.
  Google().ExpireAllAccessTokens();
  Google().RevokeRefreshToken(cloud.RefreshToken());
  cloud.Cloud().ResetCounts();
  EXPECT_FALSE(drive.TryListFiles(made, files));
  // With the refresh token revoked, the renewal fails: exactly one listing GET and one token POST
  // show there was no second try.
  EXPECT_EQ(Requests("GET", "/drive/"), 1);
  EXPECT_EQ(Requests("POST", "/token"), 1);
}

// A black-holed link (no reset, no byte) is given up after the low-speed
// window instead of the 30-minute time-out, and the retries take over.
TEST_F(ReliabilityTest, HeldConnectionIsCutAfterTheLowSpeedWindow) {
  // With a 2-second low-speed window, a link that carries no bytes is dropped long before the
  // fault's own 600000 ms hold ends.
  drive.SetLowSpeedWindowSeconds(2);
  devcloud::FaultRule hold;
  hold.kind = Kind::Hold;
  hold.method = "PUT";
  hold.pathPattern = "^/upload/drive/v3/files$";
  // 12 MiB makes two chunks, and the hold applies to the second.
  hold.skip = 1;  // the second chunk
  hold.delayMs = 600000;
  cloud.Cloud().AddFault(hold);
  const std::string content = PatternBytes(12 * 1048576, 11);
  auto start = std::chrono::steady_clock::now();
  TDriveFileInfo result = drive.UploadFile(LocalFile("held.bak", content), "");
  // The 40-second limit is far below the 600-second hold, so passing it proves the low-speed
  // window cut the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  ASSERT_FALSE(result.FileID.empty());
  EXPECT_EQ(Google().Md5(result.FileID), calvora::Md5Hex(content));
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Chunk PUT hata (deneme 1): "));
  // The recorded waits show exactly one backoff wait of 1000 ms, between the cut chunk and its
  // retry.
  EXPECT_EQ(env.Clock().Sleeps(), std::vector<std::int64_t>{1000});

  // The same rule object is reused for a listing GET. skip is reset to 0 so the first GET is held.
  hold.method = "GET";
  hold.pathPattern = "^/drive/v3/files$";
  hold.skip = 0;
  cloud.Cloud().AddFault(hold);
  start = std::chrono::steady_clock::now();
  std::vector<TDriveFileInfo> files;
  EXPECT_TRUE(drive.TryListFiles("", files)) << "cut, then asked again";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Drive gecici hatasi (deneme 1/5): "));
}

// One passing failure (500, 502, 503, 504, a connection cut before the
// request was carried out, an answer lost after it was) on any kind of
// request: tried again after a wait, and nothing is made twice.
TEST_F(ReliabilityTest, PassingFailuresOfEveryRequestKindAreTriedAgain) {
  const std::string folder = Google().AddFolder("Yedek");
  const std::string existing = Google().AddFile("eski.bak", folder, "eski");
  // The file's first revision id is taken up front for the keep-forever operation, which needs an
  // existing revision.
  const std::string revision = Google().File(existing)->revisions.front().id;
  struct Fault {
    Kind kind;
    int status;
  };
  // Four 5xx statuses and two kinds of dropped connection, each tried against every operation
  // below: 10 operations times 6 faults is 60 rounds.
  const Fault faults[] = {{Kind::Status, 500},     {Kind::Status, 502},      {Kind::Status, 503},
                          {Kind::Status, 504},     {Kind::DropRequest, 0},   {Kind::DropResponse, 0}};
  // round makes each created name unique, so named(name) == 1 can prove a retry did not create a
  // second copy.
  int round = 0;
  auto named = [&](const std::string& name) { return Google().FilesNamed(name).size(); };
  struct Operation {
    const char* name;
    const char* method;
    const char* path;
    std::function<bool()> run;  // true when done, and done once
  };
  const Operation operations[] = {
      {"folder lookup", "GET", "^/drive/v3/files$",
       [&] {
         std::string id, error;
         return drive.TryFindSubFolder(Google().RootFolderId(), "Yedek", id, error) && id == folder;
       }},
      {"listing", "GET", "^/drive/v3/files$",
       [&] {
         std::vector<TDriveFileInfo> files;
         return drive.TryListFiles(folder, files) && !files.empty();
       }},
      {"folder creation", "POST", "^/drive/v3/files$",
       [&] {
         const std::string name = "Klasor" + std::to_string(round);
         // Creating the folder and finding exactly one of that name shows the retried POST made
         // nothing twice.
         return !drive.CreateFolder(name, folder).empty() && named(name) == 1;
       }},
      {"small upload", "POST", "^/upload/drive/v3/files$",
       [&] {
         const std::string name = "yeni" + std::to_string(round) + ".bak";
         const std::string content = PatternBytes(3000, static_cast<std::uint32_t>(round));
         const TDriveFileInfo result = drive.UploadFile(LocalFile(name, content), folder);
         return !result.FileID.empty() && named(name) == 1 && ReadFile(Google().ContentPath(result.FileID)) == content;
       }},
      {"content update", "PATCH", "^/upload/drive/v3/files/",
       [&] {
         // The revision count before the update lets the check demand exactly one new revision
         // despite the retried PATCH.
         const size_t before = Google().File(existing)->revisions.size();
         const std::string content = "surum " + std::to_string(round);
         const TDriveFileInfo result = drive.UpdateFileContent(existing, LocalFile("guncel.bak", content));
         return result.FileID == existing && Google().File(existing)->revisions.size() == before + 1 &&
                ReadFile(Google().ContentPath(existing)) == content;
       }},
      {"download", "GET", "^/drive/v3/files/[^/]+$",
       [&] {
         const std::string dest = local.File("indirilen.bak");
         return drive.DownloadFile(existing, dest) && ReadFile(dest) == ReadFile(Google().ContentPath(existing));
       }},
      {"revision list", "GET", "/revisions$", [&] { return !drive.ListFileRevisions(existing).empty(); }},
      {"keep forever", "PATCH", "/revisions/", [&] { return drive.SetRevisionKeepForever(existing, revision, true); }},
      {"quota", "GET", "^/drive/v3/about$",
       [&] {
         TDriveStorageQuota quota;
         return drive.GetStorageQuota(quota);
       }},
      {"deletion", "DELETE", "^/drive/v3/files/",
       [&] {
         const std::string id = Google().AddFile("silinecek" + std::to_string(round), folder, "x");
         // The file is added straight into the emulator each round, so the DELETE always has a
         // fresh target.
         return drive.DeleteFile(id) && !Google().File(id);
       }},
  };
  for (const Operation& operation : operations) {
    for (const Fault& fault : faults) {
      ++round;
      SCOPED_TRACE(testing::Message() << operation.name << ", fault " << static_cast<int>(fault.kind) << " "
                                      << fault.status);
      // One failing request per round; the retry after it must succeed.
      AddFault(fault.kind, operation.method, operation.path, 1, 0, 0, fault.status);
      const size_t sleepsBefore = env.Clock().Sleeps().size();
      EXPECT_TRUE(operation.run());
      const auto sleeps = env.Clock().Sleeps();
      // The Sleeps count before and after isolates this round: exactly one wait means one failure
      // and one retry.
      ASSERT_EQ(sleeps.size(), sleepsBefore + 1) << "one wait before the second try";
      // The single wait must lie between kFirstWaitMs and twice that value.
      EXPECT_GE(sleeps.back(), TDriveBackoff::kFirstWaitMs);
      EXPECT_LE(sleeps.back(), 2 * TDriveBackoff::kFirstWaitMs);
      // Faults are cleared at the end of each round so none leaks into the next operation.
      cloud.Cloud().ClearFaults();
    }
  }
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Drive gecici hatasi (deneme 1/5): HTTP 503"));
}

// Refusals are the caller's at once; a lasting failure after the last of
// its tries, each wait twice the one before; a stopped run tries nothing
// again.
TEST_F(ReliabilityTest, RefusalsLastingFailuresAndStopsEndTheTries) {
  const std::string folder = Google().AddFolder("Yedek");
  std::vector<TDriveFileInfo> files;
  // 501 is grouped with the client errors: every one of these statuses must end after a single
  // request.
  for (int status : {400, 403, 404, 501}) {
    cloud.Cloud().ResetCounts();
    AddFault(Kind::Status, "GET", "^/drive/v3/files$", 1, 0, 0, status);
    EXPECT_FALSE(drive.TryListFiles(folder, files)) << status;
    EXPECT_EQ(Requests("GET", "/drive/"), 1) << status;
  }
  // No wait was recorded, so none of these refusals was treated as passing.
  EXPECT_TRUE(env.Clock().Sleeps().empty());

  cloud.Cloud().ResetCounts();
  // The fault is set to match exactly kAttempts requests, so every try fails and the final error
  // reaches the caller.
  AddFault(Kind::Status, "GET", "^/drive/v3/files$", TDriveBackoff::kAttempts, 0, 0, 503);
  EXPECT_FALSE(drive.TryListFiles(folder, files));
  EXPECT_EQ(Requests("GET", "/drive/"), TDriveBackoff::kAttempts);
  const auto sleeps = env.Clock().Sleeps();
  ASSERT_EQ(sleeps.size(), static_cast<size_t>(TDriveBackoff::kAttempts - 1));
  for (size_t i = 0; i < sleeps.size(); ++i) {
    // The i-th wait lies between kFirstWaitMs << i and that value plus kFirstWaitMs. With first
    // wait W, the waits are W..2W, 2W..3W, 4W..5W, and so on.
    EXPECT_GE(sleeps[i], TDriveBackoff::kFirstWaitMs << i) << i;
    EXPECT_LE(sleeps[i], (TDriveBackoff::kFirstWaitMs << i) + TDriveBackoff::kFirstWaitMs) << i;
  }

  // With a stop requested, the passing 503 must end the call after one request.
  platform::RequestStop();
  cloud.Cloud().ResetCounts();
  AddFault(Kind::Status, "GET", "^/drive/v3/files$", 1, 0, 0, 503);
  EXPECT_FALSE(drive.TryListFiles(folder, files));
  // The stop flag is reset right after the call so it does not reach the checks or tests that
  // follow.
  platform::ResetStopRequest();
  EXPECT_EQ(Requests("GET", "/drive/"), 1);
  // The number of waits is unchanged from the lasting-failure part, so the stopped call did not
  // wait at all.
  EXPECT_EQ(env.Clock().Sleeps().size(), sleeps.size());
}

}  // namespace
}  // namespace calvora::test
