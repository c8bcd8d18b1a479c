// Whole plan runs while Drive fails a share of every kind of request with
// 500 and 503, cut connections and lost answers: the runs succeed, every
// file is on Drive once, and what comes back down is what went up.
#include "EngineTestSupport.h"

#include "foundation/Crypto.h"
#include "foundation/TextFile.h"
#include "foundation/TextUtil.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <map>

namespace calvora::test {
namespace {

using Kind = devcloud::FaultRule::Kind;

constexpr const char* kUnencrypted =
    R"({"success": true, "tdeSupported": true, "tdeIsEncrypted": false, "tdeDetailAvailable": true})";

class PassingFailuresTest : public EngineTest {
 protected:
  // Failures spread over every Drive request from now on (listings,
  // lookups, folders, uploads of each kind, chunks, status queries, quota,
  // revisions, downloads); the waits between tries cost nothing on the fake
  // clock. The requests of a run come in one order, so they meet the same
  // faults on every run of the test.
  void FailAShareOfEveryRequest() {
    struct Share {
      Kind kind;
      int status;
      int every;
    };
    for (const Share& share : {Share{Kind::Status, 500, 11}, Share{Kind::Status, 503, 19},
                               Share{Kind::DropRequest, 0, 13}, Share{Kind::DropResponse, 0, 17}}) {
      devcloud::FaultRule rule;
      rule.kind = share.kind;
      rule.status = share.status;
      rule.reason = "backendError";
      rule.pathPattern = "^/(drive|upload)/";
      rule.every = share.every;
      rule.remaining = 1000000;
      Cloud().AddFault(rule);
    }
  }

  // Tries that met a fault and were made again.
  static int TriesAgain(const TLogCapture& log) {
    int count = 0;
    for (const std::string& line : log.Lines())
      if (line.find("Drive gecici hatasi") != std::string::npos || line.find("Chunk PUT hata") != std::string::npos)
        ++count;
    return count;
  }

  // Every entry below the account folder; a second copy of a path fails.
  std::map<std::string, devcloud::DriveTreeEntry> DriveTree() {
    std::map<std::string, devcloud::DriveTreeEntry> tree;
    for (const auto& entry : Google().ListTree())
      EXPECT_TRUE(tree.emplace(entry.path, entry).second) << "twice on Drive: " << entry.path;
    return tree;
  }

  // Brings the Drive file (or one revision of it) down through the engine
  // and gives its bytes.
  std::string Fetch(TEngineProbe& engine, const std::string& fileId, const std::string& revisionId = "") {
    const std::string dest = testEnv->Root() + "/geri/" + fileId + revisionId;
    std::string message;
    TDriveFileInfo file;
    file.FileID = fileId;
    file.Name = fileId;
    const bool ok = revisionId.empty() ? engine.DownloadDriveBackupFile(file, dest, message)
                                       : engine.DownloadDriveFileRevision(fileId, revisionId, dest, message);
    EXPECT_TRUE(ok) << message;
    return ok ? ReadFile(dest) : std::string();
  }
};

TEST_F(PassingFailuresTest, FolderRunsSucceedWithEveryFileOnceAndRight) {
  const std::string source = testEnv->Root() + "/kaynak";
  std::map<std::string, std::string> local;  // relative path -> bytes
  auto write = [&](const std::string& rel, const std::string& content) {
    WriteFile(source + "/" + rel, content);
    local[rel] = content;
  };
  for (int i = 0; i < 12; ++i)
    write((i % 3 == 0 ? "" : i % 3 == 1 ? "alt/" : "alt/derin/") + std::string("dosya") + std::to_string(i) + ".txt",
          "icerik " + std::to_string(i) + std::string(static_cast<size_t>(i) * 700, 'x'));
  std::string big(6 * 1048576 + 123, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) >> 3);
  write("buyuk/arsiv.bin", big);

  TBackupPlan plan;
  plan.ID = "{AAAAAAAA-2222-3333-4444-555555555555}";
  plan.Name = "Belgeler";
  plan.BackupType = "folder";
  plan.SourceFolder = source;
  plan.DriveSubFolder = "Belgeler";
  TLogCapture log;
  FailAShareOfEveryRequest();
  auto run = [&](const char* expected) {
    auto engine = MakeEngine();
    engine->SetFolderUploadWorkers(1);  // one order of requests
    std::string file, message;
    TBackupPlan copy = plan;
    EXPECT_TRUE(engine->BackupPlan(copy, file, message)) << message;
    EXPECT_EQ(message, expected);
  };
  run("13 dosya kontrol edildi: 13 yeni, 0 guncellendi, 0 degismemis.");
  // Changed, added and untouched files, a large one changed too.
  write("dosya0.txt", "yeni icerik");
  write("alt/derin/dosya2.txt", std::string(20000, 'y'));
  write("alt/yeni.txt", "eklenen");
  big[5000000] = 'Z';
  write("buyuk/arsiv.bin", big);
  run("14 dosya kontrol edildi: 1 yeni, 3 guncellendi, 10 degismemis.");

  const auto tree = DriveTree();
  const std::string prefix = "Deneme Ltd/Belgeler/";
  std::map<std::string, std::string> onDrive;
  for (const auto& [path, entry] : tree)
    if (!entry.folder && StartsWith(path, prefix)) onDrive[path.substr(prefix.size())] = entry.id;
  ASSERT_EQ(onDrive.size(), local.size());
  auto engine = MakeEngine();
  for (const auto& [rel, content] : local) {
    SCOPED_TRACE(rel);
    ASSERT_EQ(onDrive.count(rel), 1u);
    const std::string id = onDrive[rel];
    EXPECT_EQ(Md5Hex(Fetch(*engine, id)), Md5Hex(content));
    const bool changed = rel == "dosya0.txt" || rel == "alt/derin/dosya2.txt" || rel == "buyuk/arsiv.bin";
    EXPECT_EQ(Google().File(id)->revisions.size(), changed ? 2u : 1u) << "each content sent once";
  }
  EXPECT_GE(TriesAgain(log), 10);
}

TEST_F(PassingFailuresTest, DatabaseRunsSucceedAndEveryRevisionComesBackRight) {
  InstallFakeScript(ProgramDir(), "BackupDatabase.py");
  TBackupPlan plan = SqlPlan();
  plan.DriveSubFolder = "Sunucu\\Gunluk";  // the pipeline's own retries stay off (SqlPlan)
  std::vector<std::string> sent;  // MD5 of each run's backup
  TLogCapture log;
  FailAShareOfEveryRequest();
  for (std::int64_t bytes : {std::int64_t{6 * 1048576 + 1000}, std::int64_t{3000}, std::int64_t{6 * 1048576 + 7}}) {
    WriteScenario(ProgramDir(), std::string(R"({"tdeStatus": {"result": )") + kUnencrypted +
                                    R"(}, "backup": {"writeBytes": )" + std::to_string(bytes) +
                                    R"(, "result": {"success": true}}})");
    std::string file, message;
    TBackupPlan copy = plan;
    EXPECT_TRUE(MakeEngine()->BackupPlan(copy, file, message)) << message;
    sent.push_back(Md5Hex(ReadFile(WorkDir() + "/Muhasebe_.bak")));
  }

  const auto tree = DriveTree();
  ASSERT_EQ(tree.count("Deneme Ltd/Sunucu/Gunluk/Muhasebe_.bak"), 1u);
  const std::string id = tree.at("Deneme Ltd/Sunucu/Gunluk/Muhasebe_.bak").id;
  auto engine = MakeEngine();
  std::vector<TDriveRevisionInfo> revisions;
  std::string message;
  ASSERT_TRUE(engine->ListDriveFileRevisions(id, revisions, message)) << message;
  ASSERT_EQ(revisions.size(), sent.size()) << "one revision per run";
  for (size_t i = 0; i < revisions.size(); ++i)
    EXPECT_EQ(Md5Hex(Fetch(*engine, id, revisions[i].RevisionID)), sent[i]) << i;
  EXPECT_EQ(Md5Hex(Fetch(*engine, id)), sent.back());
  EXPECT_GE(TriesAgain(log), 5);
}

}  // namespace
}  // namespace calvora::test
