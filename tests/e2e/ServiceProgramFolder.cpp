/*
 * Sets up a runnable copy of the service program under the test root. The program and its SQL
 * scripts go into "<root>/app" and the deployment file is written next to them. A TAppConfig whose
 * executable directory is that folder, and a TEnv built on it, let the tests write plans where the
 * copied program reads them. RunOnce starts that copy for one pass. SeedCustomerWithCentralDrive
 * writes the customer records the program needs.
 */
#include "ServiceProgramFolder.h"

#include "AccountDirectoryState.h"
#include "account/uFirebaseActiveAccount.h"

#include <filesystem>

namespace calvora::test {

namespace fs = std::filesystem;
using devcloud::DatabaseJson;

TServiceProgramFolder::TServiceProgramFolder(TTestEnv& TestEnv, const TDeploymentSettings& Deployment)
    : dir_(TestEnv.Root() + "/app") {
  // The folder must exist before copy_file, which does not create parents. With default options
  // copy_file also fails if the program is already there, so one root holds one program folder.
  fs::create_directories(dir_);
  fs::copy_file(CALVORA_SERVICE_EXE, dir_ + "/CalvoraService");
  fs::copy(CALVORA_SQL_DIR, dir_ + "/sql", fs::copy_options::recursive);
  SaveDeploymentSettings(dir_ + "/deployment.ini", Deployment);
  TConfigLocations locations;
  locations.ExecutableDir = dir_;
  locations.ProgramData = TestEnv.Root() + "/programdata";
  locations.AppData = TestEnv.Root() + "/appdata";
  // config_ is built before env_ because TEnv is given *config_. Keeping both on the heap gives
  // TEnv a reference whose target never moves.
  config_ = std::make_unique<TAppConfig>(locations);
  env_ = std::make_unique<TEnv>(*config_, Deployment, TestEnv.Clock(), platform::SystemProcessRunner(), dir_,
                                TestEnv.TempDir());
}

platform::ProcessResult TServiceProgramFolder::RunOnce() const {
  platform::ProcessRequest request;
  request.program = dir_ + "/CalvoraService";
  request.arguments = {"--run-once"};
  request.captureOutput = true;
  return platform::SystemProcessRunner().Run(request);
}

void SeedCustomerWithCentralDrive(TServiceCloud& Cloud, TEnv& Env) {
  auto& directory = Cloud.Cloud().Account();
  directory.Write("Lisanslar/musteri", DatabaseJson{{"LoginName", "musteri"}, {"Sifre", "pw"}, {"Musteri", "Deneme Ltd"}});
  directory.Write("GoogleDriveAccounts/merkez", DatabaseJson{{"DisplayName", "Merkez Drive"},
                                                             {"AccessToken", Cloud.AccessToken()},
                                                             {"RefreshToken", Cloud.RefreshToken()}});
  // This link row ties the login "musteri" to the Drive account "merkez" and marks it as the
  // default.
  directory.Write("GoogleDriveAccountLinks/l1", DatabaseJson{{"AccountLoginName", "musteri"},
                                                             {"GoogleAccountID", "merkez"},
                                                             {"IsDefault", true}});
  SaveSignIn(Env, TAccountCredentials{"musteri", "pw", "Deneme Ltd"});
}

}  // namespace calvora::test
