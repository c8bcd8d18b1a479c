/*
 * Test fixtures for the engine tests: a process runner that records every request and can make
 * chosen programs fail to start, and a base test that prepares the emulator, a signed-in account
 * and a cached Google token before each test. TRecordingRunner passes each call on to a new system
 * runner after storing the request under its lock, so tests can read back what was started.
 * EngineTest's constructor must finish before Env(), WorkDir() or MakeEngine() are used, because
 * each of them goes through the test environment it builds. The remaining helpers build standard
 * configs and plans and inspect the work folder and Drive.
 */
#include "EngineTestSupport.h"

#include "account/uFirebaseActiveAccount.h"
#include "foundation/TextFile.h"
#include "foundation/TextUtil.h"
#include "google/uGoogleAuth.h"

#include "AccountDirectoryState.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace calvora::test {
namespace {

constexpr const char* kServiceEmail = "servis@calvora.test";
constexpr const char* kServicePassword = "Sv-engine-7Hq2";

}  // namespace

platform::ProcessResult TRecordingRunner::Run(const platform::ProcessRequest& request) {
  bool fail = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(request);
    // An empty prefix turns the check off. A matching run is still recorded but never reaches the
    // system runner.
    fail = !failPrefix_.empty() && StartsWith(ExtractFileName(request.program), failPrefix_);
  }
  if (fail) {
    // Only the error text is filled in, so the caller sees a process that could not be started
    // rather than one that ran and exited.
    platform::ProcessResult result;
    result.error = "No such file or directory";
    return result;
  }
  return platform::SystemProcessRunner().Run(request);
}

// Only Run honours FailStartOf; detached starts are always passed on.
bool TRecordingRunner::StartDetached(const platform::ProcessRequest& request, std::string& error) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(request);
  }
  return platform::SystemProcessRunner().StartDetached(request, error);
}

// Returns a copy taken under the lock, so callers can walk it while other threads keep recording.
std::vector<platform::ProcessRequest> TRecordingRunner::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

std::vector<platform::ProcessRequest> TRecordingRunner::RequestsOf(const std::string& prefix) const {
  std::vector<platform::ProcessRequest> out;
  // Matches against the program's file name only, so a program given with its directory still
  // matches a bare prefix such as "7z".
  for (const auto& request : Requests())
    if (StartsWith(ExtractFileName(request.program), prefix)) out.push_back(request);
  return out;
}

EngineTest::EngineTest() {
  // The service user must exist in the emulator's account before the deployment settings that name
  // it are handed to the test environment.
  cloud.Cloud().Account().AddUser(kServiceEmail, kServicePassword);
  TDeploymentSettings deployment = cloud.Deployment();
  deployment.ServiceEmail = kServiceEmail;
  deployment.ServicePassword = kServicePassword;
  // Env(), Clock() and ProgramDir() all go through testEnv, so nothing below may come before this
  // line.
  testEnv = std::make_unique<TTestEnv>(deployment, &runner);
  // The licence record supplies the customer name used for the account's folder on Drive, which
  // AccountFolderId looks up.
  cloud.Cloud().Account().Write("Lisanslar/musteri",
                                devcloud::DatabaseJson{{"LoginName", "musteri"}, {"Email", "musteri@firma.tr"},
                                                       {"Sifre", "pw"}, {"Musteri", "Deneme Ltd"}});
  SaveSignIn(Env(), TAccountCredentials{"musteri", "pw", "Deneme Ltd"});
  // The Google token as the desktop left it in the cache.
  TGoogleAuth auth(Env(), TDevCloudFixture::kClientID, TDevCloudFixture::kClientSecret, 8080, false);
  TTokenData tokens;
  tokens.AccessToken = cloud.AccessToken();
  tokens.RefreshToken = cloud.RefreshToken();
  // Measured on the fake clock, so the cached token stays valid unless a test moves the clock on
  // by more than an hour.
  tokens.ExpiresAt = IncMinutes(Clock().Now(), 60);
  auth.SetTokenData(tokens);
  auth.SaveTokens(Env().Config().GetGoogleTokenCachePath());
  // Created up front because directory_iterator in WorkFiles throws when the folder does not
  // exist.
  std::filesystem::create_directories(WorkDir());
}

std::vector<std::string> EngineTest::WorkFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(WorkDir()))
    names.push_back(entry.path().filename().string());
  // Sorted so tests can compare against fixed lists with ElementsAre or ==.
  std::sort(names.begin(), names.end());
  return names;
}

TMSSQLBackupConfig EngineTest::SqlConfig() {
  TMSSQLBackupConfig config;
  config.Enabled = true;
  config.Server = "SQL01";
  config.UserName = "sa";
  config.Password = "Sql-Secret-1";
  return config;
}

std::unique_ptr<TEngineProbe> EngineTest::MakeEngine(const TMSSQLBackupConfig& config) {
  return std::make_unique<TEngineProbe>(config, Env());
}

TBackupPlan EngineTest::SqlPlan(const std::string& database) const {
  TBackupPlan plan;
  // A fixed ID, because plan activity (Events in the upload tests) is looked up by plan ID.
  plan.ID = "{11111111-2222-3333-4444-555555555555}";
  // With the default database this gives "Gunluk Muhasebe", the plan name that appears in
  // retention warnings.
  plan.Name = "Gunluk " + database;
  plan.BackupType = "sql";
  plan.DatabaseName = database;
  plan.TempDirectory = WorkDir();
  plan.UploadRetryCount = 0;
  plan.RarSplitVolumeMB = 0;
  plan.UseRarEncryption = false;
  return plan;
}

std::string EngineTest::AccountFolderId() {
  for (const auto& file : Google().Children(Google().RootFolderId()))
    if (file.name == "Deneme Ltd" && file.IsFolder()) return file.id;
  // Empty when the account folder has not been created yet.
  return std::string();
}

std::vector<std::string> EngineTest::DriveNames(const std::string& folderId) {
  std::vector<std::string> names;
  for (const auto& file : Google().Children(folderId)) names.push_back(file.name);
  return names;
}

void EngineTest::WriteBytes(const std::string& path, std::int64_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(65536, '\0');
  // The block is computed once and written repeatedly. With size 150000 the loop writes 65536,
  // 65536 and then 18928 bytes. A size of zero or below leaves an empty, truncated file.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) % 251);
  for (std::int64_t left = size; left > 0;) {
    std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace calvora::test
