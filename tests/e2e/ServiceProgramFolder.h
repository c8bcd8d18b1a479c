#pragma once
// The service program in a folder of its own, laid out as an installation:
// "<root>/app" holds the program, its scripts and the deployment file, and
// the data directory is "<root>/app/config". Env() is that installation as
// the desktop sees it: plans written there are the ones the program runs.
#include "../service/ServiceTestSupport.h"

#include "foundation/Env.h"
#include "platform/process.h"

#include <memory>
#include <string>

namespace calvora::test {

class TServiceProgramFolder {
 public:
  TServiceProgramFolder(TTestEnv& TestEnv, const TDeploymentSettings& Deployment);
  TEnv& Env() { return *env_; }
  const std::string& Dir() const { return dir_; }
  // One pass over the due plans: "CalvoraService --run-once".
  platform::ProcessResult RunOnce() const;

 private:
  std::string dir_;
  std::unique_ptr<TAppConfig> config_;
  std::unique_ptr<TEnv> env_;
};

// The customer "musteri" (password "pw", "Deneme Ltd") whose default Drive is
// the central Google account "merkez", and its sign-in saved in Env.
void SeedCustomerWithCentralDrive(TServiceCloud& Cloud, TEnv& Env);

}  // namespace calvora::test
