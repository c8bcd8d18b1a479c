/*
 * Shared fixture for the desktop window tests. It gives the test program one application object,
 * and it gives each test an environment whose deployment uses the dev cloud fixture's Google
 * client. SetUp seeds a licence record, copies fake_systemctl.py into a private folder and points
 * CALVORA_SYSTEMCTL and CALVORA_SYSTEMD_UNIT_DIR at it, and writes a versioned program file. Tests
 * then call OpenMain, find widgets by object name with Text, CardValue, StatusPanel, Click and
 * Trigger, and poll with WaitUntil. TearDown waits for the main form's workers before destroying
 * the form, then clears the two variables.
 */
#include "DesktopTestSupport.h"
#include "QtTestApplication.h"

#include "account/uFirebaseActiveAccount.h"
#include "desktop/DesktopText.h"
#include "foundation/TextFile.h"
#include "google/uGoogleAuth.h"

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>

namespace calvora::test {
namespace {

// Registered during static initialisation, so gtest runs the environment's SetUp, which creates
// the QApplication, before the first test; gtest owns the object and the pointer is never read.
[[maybe_unused]] ::testing::Environment* const gQt =
    ::testing::AddGlobalTestEnvironment(new TQtTestApplication("desktop_tests"));

// Takes the cloud's deployment and replaces only the Google client pair with the fixture's, so it
// matches the client that SetUp registers.
TDeploymentSettings DesktopDeployment(const TAccountCloud& cloud) {
  TDeploymentSettings deployment = cloud.Deployment();
  deployment.GoogleClientID = TDevCloudFixture::kClientID;
  deployment.GoogleClientSecret = TDevCloudFixture::kClientSecret;
  return deployment;
}

}  // namespace

// Uses cloud and runner in the initialiser, so both must be declared before testEnv, because
// members initialise in declaration order.
DesktopTest::DesktopTest() : testEnv(std::make_unique<TTestEnv>(DesktopDeployment(cloud), &runner)) {}

void DesktopTest::SetUp() {
  // Without this registration, tokens minted later by SaveGoogleTokens for kClientID would belong
  // to an unknown client.
  Google().RegisterClient(TDevCloudFixture::kClientID, TDevCloudFixture::kClientSecret);
  // The login, password and customer stored here are the same constants that SignIn saves, so a
  // signed-in test finds a matching licence.
  Directory().Write(
      "Lisanslar/musteri1",
      devcloud::DatabaseJson{
          {"LoginName", kLogin}, {"Email", "ali@firma.tr"}, {"Sifre", kPassword}, {"Musteri", kCustomer}});
  fakeDir = testEnv->Root() + "/systemctl";
  unitDir = testEnv->Root() + "/units";
  ForceDirectories(fakeDir);
  ForceDirectories(unitDir);
  // With default options copy_file throws if the target exists, so this relies on each test
  // getting a fresh root.
  std::filesystem::copy_file(SourceDir() + "/tests/service/fake_systemctl.py", fakeDir + "/systemctl");
  // The overwrite flag 1 replaces any value an earlier test left.
  setenv("CALVORA_SYSTEMCTL", (fakeDir + "/systemctl").c_str(), 1);
  setenv("CALVORA_SYSTEMD_UNIT_DIR", unitDir.c_str(), 1);
  // The test program itself: it carries the version marker.
  exePath = testEnv->ProgramDir() + "/Calvora";
  // OpenMain uses this path whenever the hooks name no program.
  WriteFile(exePath, FakeExecutable(CALVORA_VERSION));
}

void DesktopTest::TearDown() {
  if (main) {
    // Lets worker threads finish, for up to 20000 ms, before the form they report to is destroyed;
    // the result is not checked here.
    main->WaitForWorkers(20000);
    main.reset();
  }
  unsetenv("CALVORA_SYSTEMCTL");
  unsetenv("CALVORA_SYSTEMD_UNIT_DIR");
  FinalizeLog();
}

void DesktopTest::SignIn() { SaveSignIn(Env(), TAccountCredentials{kLogin, kPassword, kCustomer}); }

void DesktopTest::SaveGoogleTokens(const std::string& ClientID, int ExpiresInMinutes) {
  // The minted tokens always live 3600 s, but the stored expiry comes from ExpiresInMinutes
  // against the test clock, so a negative value stores tokens that already look expired.
  const auto tokens = Google().MintTokens(ClientID, 3600);
  TGoogleAuth auth(Env(), ClientID, "", 8080, false);
  auth.SetTokenData(TTokenData{tokens.accessToken, tokens.refreshToken, IncMinutes(Clock().Now(), ExpiresInMinutes)});
  auth.SaveTokens(testEnv->Config().GetGoogleTokenCachePath());
}

// Each call first removes the deny marker and the unit file, so states never pile up. "deny"
// leaves only the marker, and "none" leaves neither file. Any other value writes a unit file and a
// state JSON with that value, e.g. "active" gives {"active": "active", "enabled": true}.
void DesktopTest::SetServiceState(const std::string& State) {
  const std::string unit = unitDir + "/CalvoraBackupService.service";
  std::filesystem::remove(fakeDir + "/deny");
  std::filesystem::remove(unit);
  if (State == "deny") {
    WriteFile(fakeDir + "/deny", "");
    return;
  }
  if (State == "none") return;
  WriteFile(unit, "[Unit]\n");
  WriteFile(fakeDir + "/systemctl-state.json", "{\"active\": \"" + State + "\", \"enabled\": true}");
}

desktop::TMainForm& DesktopTest::OpenMain(desktop::TMainFormHooks Hooks) {
  if (Hooks.ExePath.empty()) Hooks.ExePath = exePath;
  main = std::make_unique<desktop::TMainForm>(Env(), prompts, std::move(Hooks));
  main->show();
  // EXPECT rather than ASSERT, so the form is still returned when the workers time out.
  EXPECT_TRUE(main->WaitForWorkers(20000));
  return *main;
}

// A missing label yields an empty string, so the test fails on the comparison instead of
// dereferencing null.
std::string DesktopTest::Text(const char* LabelName) {
  auto* label = Find<QLabel>(LabelName);
  return label ? desktop::S(label->text()) : std::string();
}

std::string DesktopTest::CardValue(const char* CardName) {
  auto* card = Find<QWidget>(CardName);
  auto* value = card ? card->findChild<QLabel*>("Value") : nullptr;
  return value ? desktop::S(value->text()) : std::string();
}

std::string DesktopTest::StatusPanel(int Index) {
  // Panels are looked up as StatusPanel0, StatusPanel1 and so on; OpenMain must have run, since
  // main is dereferenced.
  auto* panel = main->statusBar()->findChild<QLabel*>(QString("StatusPanel%1").arg(Index));
  return panel ? desktop::S(panel->text()) : std::string();
}

void DesktopTest::Click(const char* ButtonName) {
  auto* button = Find<QAbstractButton>(ButtonName);
  // On failure ASSERT_NE returns from this void function, so click is never called on null.
  ASSERT_NE(button, nullptr);
  button->click();
}

void DesktopTest::Trigger(const char* ActionName) {
  auto* action = Find<QAction>(ActionName);
  ASSERT_NE(action, nullptr);
  action->trigger();
}

// Done is tested before the timer, so a condition that already holds returns true even with Ms 0.
// Otherwise events are processed for up to 10 ms per round, until more than Ms ms have passed.
bool DesktopTest::WaitUntil(const std::function<bool()>& Done, int Ms) {
  QElapsedTimer timer;
  timer.start();
  while (!Done()) {
    if (timer.elapsed() > Ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

std::string RowText(QWidget* List, int Row, int Column) {
  auto* tree = qobject_cast<QTreeWidget*>(List);
  // A widget that is not a tree, or a row past the end, gives "<no row>", which shows up plainly
  // in a failed comparison.
  if (!tree || Row >= tree->topLevelItemCount()) return "<no row>";
  return desktop::S(tree->topLevelItem(Row)->text(Column));
}

// Objects passed to deleteLater are only destroyed once DeferredDelete events are delivered, which
// the tests' own loops do not do.
void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

int RowCount(QWidget* List) {
  auto* tree = qobject_cast<QTreeWidget*>(List);
  // -1 tells a widget that is not a tree apart from an empty tree, which gives 0.
  return tree ? tree->topLevelItemCount() : -1;
}

}  // namespace calvora::test
