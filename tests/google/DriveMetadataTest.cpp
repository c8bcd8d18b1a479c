// Drive client: folders and their cache, listings, lookups, metadata,
// quota, folder sizes, deletion and Drive time stamps.
#include "GoogleTestSupport.h"
#include "google/DriveBackoff.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>

namespace calvora::test {
namespace {

using MetadataTest = DriveTest;

TEST_F(MetadataTest, EnsureFolderPathNormalisesAndCaches) {
  const std::string root = Google().AddFolder("Root");
  // Each missing level of the path is created under root.
  const std::string id = drive.EnsureFolderPath(root, "Plan/2024/Mart");
  ASSERT_FALSE(id.empty());
  auto tree = Google().ListTree();
  // The tree holds Root plus the three created levels, with the deepest last.
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree[3].path, "Root/Plan/2024/Mart");
  EXPECT_EQ(tree[3].id, id);

  // Equivalent spellings resolve the same folders from the cache.
  cloud.Cloud().ResetCounts();
  // Backslashes, doubled separators, and leading or trailing separators all name the same folders;
  // zero requests proves each answer came from the cache.
  for (const char* path : {"Plan/2024/Mart", "\\Plan\\2024\\Mart\\", "Plan//2024///Mart/", "/Plan\\2024/Mart"})
    EXPECT_EQ(drive.EnsureFolderPath(root, path), id) << path;
  EXPECT_EQ(Requests(), 0);
  // A path that is empty or made only of separators resolves to the root itself.
  for (const char* path : {"", "/", "\\\\", "//\\"}) EXPECT_EQ(drive.EnsureFolderPath(root, path), root) << path;
  EXPECT_EQ(Requests(), 0);

  // After a reset the folders are looked up again, not created again.
  drive.ResetFolderCache();
  EXPECT_EQ(drive.EnsureFolderPath(root, "Plan\\2024\\Mart"), id);
  // After the reset there is one lookup per level (three GETs) and no POST, and the tree keeps its
  // four entries.
  EXPECT_EQ(Requests("GET"), 3);
  EXPECT_EQ(Requests("POST"), 0);
  EXPECT_EQ(Google().ListTree().size(), 4u);

  // A second root has its own cache keys.
  const std::string other = Google().AddFolder("Other");
  // The same relative path under another root gives a different folder, so cache entries depend on
  // the root id as well as the path.
  EXPECT_NE(drive.EnsureFolderPath(other, "Plan"), drive.EnsureFolderPath(root, "Plan"));
}

TEST_F(MetadataTest, FindSubFolderEscapesQuotesAndBackslashes) {
  const std::string parent = Google().AddFolder("P");
  // These names have single quotes, backslashes and non-ASCII letters, which must survive being
  // placed inside a Drive query's quoted string.
  for (const std::string name : {"O'Brien", "a\\b", "x\\'y", "it's\\\\", "Çalışma Ş"}) {
    const std::string id = Google().AddFolder(name, parent);
    EXPECT_EQ(drive.FindSubFolder(parent, name), id) << name;
  }
  for (const std::string name : {"O'Brien", "Çalışma Ş"})
    EXPECT_EQ(drive.EnsureFolderPath(parent, name), drive.FindSubFolder(parent, name)) << "found, not made again";
  // The parent still has exactly the five children, so EnsureFolderPath found the existing folders
  // rather than making copies.
  EXPECT_EQ(Google().Children(parent).size(), 5u);
  const std::string trashed = Google().AddFolder("Eski", parent);
  Google().SetTrashed(trashed, true);
  // A trashed folder is not found.
  EXPECT_EQ(drive.FindSubFolder(parent, "Eski"), "");
  Google().AddFile("Dosya", parent, "x");
  EXPECT_EQ(drive.FindSubFolder(parent, "Dosya"), "") << "files are not folders";
  EXPECT_EQ(drive.FindSubFolder("missing-parent", "P"), "");
}

TEST_F(MetadataTest, CreateFolderReportsRefusals) {
  // Only the first folder-creating POST is refused.
  cloud.Cloud().InjectStatus("POST", "^/drive/v3/files$", 1, 403, "insufficientPermissions");
  const std::string root = Google().AddFolder("R");
  // The path fails at its first level, "A", returning an empty id and logging both the HTTP error
  // and the failed subfolder.
  EXPECT_EQ(drive.EnsureFolderPath(root, "A/B"), "");
  EXPECT_TRUE(log.Contains(TLogLevel::Error, "Klasor olusturma HTTP 403: {\"error\""));
  EXPECT_TRUE(log.Contains(TLogLevel::Error, "Alt klasor olusturulamadi: A (parent=" + root + ")"));
  // The refusal was used up, so this call builds A/B, and the ids found by fresh lookups match it.
  const std::string made = drive.EnsureFolderPath(root, "A/B");
  EXPECT_EQ(made, drive.FindSubFolder(drive.FindSubFolder(root, "A"), "B")) << "nothing half-made was remembered";
  const std::string top = drive.CreateFolder("Top", "");
  // An empty parent creates the folder under the Drive root.
  EXPECT_EQ(top, drive.FindSubFolder(Google().RootFolderId(), "Top")) << "no parent: the root";
}

// A lookup Drive did not answer (after every try) is not "no such folder":
// nothing is created on its strength, and the server's message travels with
// the error.
TEST_F(MetadataTest, FailedLookupNeverCreatesAFolder) {
  const std::string root = Google().AddFolder("R");
  const std::string plan = Google().AddFolder("Plan", root);
  struct Case {
    devcloud::FaultRule::Kind kind;
    int skip;  // which lookup of the path fails
    const char* text;
  };
  using Kind = devcloud::FaultRule::Kind;
  // With skip 0 the lookup of "Plan" fails; with skip 1 "Plan" is found and the lookup of "Gunluk"
  // fails. Dropped requests are checked only up to the opening parenthesis.
  const Case cases[] = {
      {Kind::Status, 0, "Drive klasoru aranamadi: Plan (HTTP 500: Injected fault: backendError)"},
      {Kind::Status, 1, "Drive klasoru aranamadi: Gunluk (HTTP 500: Injected fault: backendError)"},
      {Kind::DropRequest, 0, "Drive klasoru aranamadi: Plan ("},
      {Kind::DropRequest, 1, "Drive klasoru aranamadi: Gunluk ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The cache is cleared so that every case looks up both levels again. Without this, "Plan"
    // would come from the cache and the skip would land on a different lookup.
    drive.ResetFolderCache();
    AddFault(c.kind, "GET", "^/drive/v3/files$", TDriveBackoff::kAttempts, 0, c.skip, 500);
    cloud.Cloud().ResetCounts();
    try {
      drive.EnsureFolderPath(root, "Plan/Gunluk");
      ADD_FAILURE() << "nothing raised";
    } catch (const EDriveError& e) {
      // rfind with position 0 is a starts-with check on the error text.
      EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
    }
    EXPECT_EQ(Requests("POST"), 0);
    // The tree still holds only R and Plan.
    EXPECT_EQ(Google().ListTree().size(), 2u);
  }
  AddFault(devcloud::FaultRule::Kind::Status, "GET", "^/drive/v3/files$", TDriveBackoff::kAttempts, 0, 0, 503);
  std::string id, error;
  // A lookup that fails on every try returns false and fills the error text instead of throwing.
  EXPECT_FALSE(drive.TryFindSubFolder(root, "Plan", id, error));
  EXPECT_EQ(error, "Drive klasoru aranamadi: Plan (HTTP 503: Injected fault: backendError)");
  EXPECT_EQ(drive.FindSubFolder(root, "Plan"), plan) << "answered: found";
  // Returning true with an empty id is how "answered, not there" differs from a failure.
  EXPECT_TRUE(drive.TryFindSubFolder(root, "Yok", id, error));
  EXPECT_EQ(id, "") << "answered: not there";

  // Once Drive answers, the missing folder is made, once.
  drive.ResetFolderCache();
  const std::string made = drive.EnsureFolderPath(root, "Plan/Gunluk");
  EXPECT_EQ(drive.EnsureFolderPath(root, "Plan/Gunluk"), made);
  // Plan gains exactly one child even though EnsureFolderPath ran twice.
  EXPECT_EQ(Google().Children(plan).size(), 1u);
  EXPECT_EQ(Google().ListTree().size(), 3u);
}

TEST_F(MetadataTest, ListingsThatNeverEndFailInsteadOfLoopingOrStoppingShort) {
  const std::string folder = Google().AddFolder("Dongu");
  for (int i = 0; i < 3; ++i) Google().AddFile("f" + std::to_string(i), folder, "x");
  const std::string file = Google().AddFile("rev.bak", folder, "r0");
  Google().AddRevision(file, "r1");
  using Kind = devcloud::FaultRule::Kind;

  // The same page token again and again.
  AddFault(Kind::RepeatPageToken, "GET", "^/drive/v3/files$", 100000);
  cloud.Cloud().ResetCounts();
  std::vector<TDriveFileInfo> files;
  std::string error;
  EXPECT_FALSE(drive.TryListFiles(folder, files, &error));
  EXPECT_EQ(error, "Drive listesi ayni sayfa belirtecini tekrarladi; liste tamamlanamadi.");
  EXPECT_TRUE(files.empty());
  // ListFiles gives an empty result on the same failure, never the pages it had read.
  EXPECT_TRUE(drive.ListFiles(folder).empty()) << "never a part taken for the whole";
  TDriveFileInfo found;
  EXPECT_FALSE(drive.TryFindFileInFolder(folder, "f1", found));
  // Across the three calls, the repeat is noticed after a handful of requests, so no call keeps
  // looping.
  EXPECT_LE(Requests("GET"), 9);
  cloud.Cloud().ClearFaults();
  AddFault(Kind::RepeatPageToken, "GET", "/revisions$", 100000);
  EXPECT_TRUE(drive.ListFileRevisions(file).empty());
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Drive revision listesi: Drive listesi ayni sayfa belirtecini tekrarladi"));
  cloud.Cloud().ClearFaults();

  // A fresh token each time: the page cap ends it.
  AddFault(Kind::EndlessPages, "GET", "^/drive/v3/files$", 100000);
  cloud.Cloud().ResetCounts();
  EXPECT_FALSE(drive.TryListFiles(folder, files, &error));
  EXPECT_EQ(error, "Drive listesi 10000 sayfada bitmedi; liste tamamlanamadi.");
  EXPECT_EQ(Requests("GET"), TGoogleDrive::kMaxListPages);
  cloud.Cloud().ClearFaults();

  ASSERT_TRUE(drive.TryListFiles(folder, files, &error));
  // Once faults are cleared, the four files are the three "f" files plus rev.bak, and the file
  // lists both of its revisions.
  EXPECT_EQ(files.size(), 4u);
  EXPECT_EQ(drive.ListFileRevisions(file).size(), 2u);
}

// Sizes come from the server: a sum never overflows, a negative size adds
// nothing and a folder listed below itself is counted once.
TEST_F(MetadataTest, FolderSizeOfHostileSizesSaturates) {
  const std::string top = Google().AddFolder("Top");
  const std::string sub = Google().AddFolder("Sub", top);
  const std::string huge = Google().AddFile("huge.bin", top, "h");
  const std::string one = Google().AddFile("one.bin", sub, "1");
  const std::string negative = Google().AddFile("neg.bin", sub, "n");
  {
    std::lock_guard<std::mutex> guard(Google().Lock());
    auto& stored = Google().FilesLocked();
    // The file directly in Top gets the largest int64 size, and one file in Sub gets -5.
    stored[huge].revisions.back().size = std::numeric_limits<std::int64_t>::max();
    stored[negative].revisions.back().size = -5;
    // Top is also made a child of Sub, so the folder graph loops.
    stored[top].parents.push_back(sub);  // Top is also a child of Sub
  }
  // Sub holds 1, a -5 that counts as 0, and through the loop Top with its maximum-size file. The
  // sum saturates at the int64 maximum instead of wrapping.
  EXPECT_EQ(drive.GetFolderSize(sub), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(drive.GetFolderSize(top), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(drive.GetFileMetadata(negative).Size, 0);
  {
    std::lock_guard<std::mutex> guard(Google().Lock());
    Google().FilesLocked()[huge].revisions.back().size = 10;
  }
  // With the large file set to 10, the total is 10 + 1 + 0 = 11, so Top is counted once despite
  // the loop.
  EXPECT_EQ(drive.GetFolderSize(top), 11) << "each file once, however the folders loop";
  EXPECT_EQ(drive.GetFileMetadata(one).Size, 1);
  // Adding 5 to max - 1 stays at the maximum. A negative operand adds nothing, so -7 plus 3 gives
  // 3.
  EXPECT_EQ(AddByteCounts(std::numeric_limits<std::int64_t>::max() - 1, 5), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(AddByteCounts(-7, 3), 3);
}

// Drive answers a creation with 200; a 201 (what a new resource may get)
// is a success too.
TEST(DriveAnswerTest, CreateFolderTakesEitherSuccessStatus) {
  TStubServer server([](httplib::Server& s) {
    s.Post("/drive/v3/files", [](const httplib::Request&, httplib::Response& res) {
      // A 201 status with an id in the body must be read as a created folder.
      res.status = 201;
      res.set_content(R"({"id":"new-folder","name":"A"})", "application/json");
    });
  });
  TDeploymentSettings deployment;
  deployment.DriveApiBase = server.Url("");
  TTestEnv env(deployment);
  TGoogleAuth auth(env.Env(), "id", "secret", 8080, false);
  auth.SetTokenData(TTokenData{"token", "", IncHours(env.Env().Now(), 1)});
  TGoogleDrive drive(auth);
  EXPECT_EQ(drive.CreateFolder("A", "parent"), "new-folder");
}

TEST_F(MetadataTest, ListFilesFollowsEveryPage) {
  const std::string folder = Google().AddFolder("Many");
  // 1001 files plus one subfolder: the listing below must hold 1002 entries.
  for (int i = 0; i < 1001; ++i) Google().AddFile("f" + std::to_string(i), folder, std::to_string(i));
  const std::string sub = Google().AddFolder("Sub", folder);
  Google().AddFile("elsewhere", "root", "x");
  const std::string gone = Google().AddFile("gone", folder, "x");
  // The file in "root" and the trashed file are both left out of the folder's listing.
  Google().SetTrashed(gone, true);
  cloud.Cloud().ResetCounts();

  auto files = drive.ListFiles(folder);
  ASSERT_EQ(files.size(), 1002u);
  // 1002 entries arrive in two GET pages.
  EXPECT_EQ(Requests("GET", "/drive/v3/files"), 2);
  EXPECT_EQ(files[0].Name, "f0");
  EXPECT_EQ(files[1000].Name, "f1000");
  // The content "1000" is four bytes long.
  EXPECT_EQ(files[1000].Size, 4);
  EXPECT_EQ(files[1000].MD5, devcloud::Md5Hex("1000"));
  EXPECT_GT(files[1000].ModifiedTime, 0);
  EXPECT_EQ(files[1001].FileID, sub);
  EXPECT_EQ(files[1001].MimeType, kDriveFolderMimeType);
  EXPECT_EQ(files[1001].Size, 0);
  // 1005 counts the Many folder, its 1001 files, Sub, the root-level file and the trashed one.
  EXPECT_EQ(drive.ListFiles("").size(), 1005u) << "no parent: everything, trashed included";
  EXPECT_TRUE(drive.ListFiles("unknown").empty());
}

TEST_F(MetadataTest, TryListingsTellAFailureFromAnEmptyFolder) {
  const std::string folder = Google().AddFolder("Many");
  for (int i = 0; i < 1001; ++i) Google().AddFile("f" + std::to_string(i), folder, "x");
  const std::string empty = Google().AddFolder("Empty");
  std::vector<TDriveFileInfo> files;
  ASSERT_TRUE(drive.TryListFiles(folder, files));
  EXPECT_EQ(files.size(), 1001u);
  ASSERT_TRUE(drive.TryListFiles(empty, files));
  EXPECT_TRUE(files.empty());

  // Two faults: one refuses a request on every try, and the other lets one request through and
  // then refuses. Together they make the next two listings fail at their first and second pages.
  cloud.Cloud().InjectStatus("GET", "^/drive/v3/files$", TDriveBackoff::kAttempts, 500);
  AddFault(devcloud::FaultRule::Kind::Status, "GET", "^/drive/v3/files$", TDriveBackoff::kAttempts, 0, /*skip=*/1,
           500);
  EXPECT_FALSE(drive.TryListFiles(folder, files)) << "first page refused";
  EXPECT_FALSE(drive.TryListFiles(folder, files)) << "second page refused";
  // A listing that fails after its first page leaves the output vector empty, not holding the
  // first page.
  EXPECT_TRUE(files.empty());

  TDriveFileInfo found;
  // "F1000" matches "f1000" regardless of case, and the match lies on the second page of the
  // folder.
  ASSERT_TRUE(drive.TryFindFileInFolder(folder, "F1000", found));
  EXPECT_EQ(found.Name, "f1000");
  // A name that is absent returns true with an empty FileID.
  ASSERT_TRUE(drive.TryFindFileInFolder(folder, "none", found));
  EXPECT_EQ(found.FileID, "");
  AddFault(devcloud::FaultRule::Kind::DropRequest, "GET", "^/drive/v3/files$", TDriveBackoff::kAttempts);
  // Requests dropped on every try make the lookup return false.
  EXPECT_FALSE(drive.TryFindFileInFolder(folder, "f1", found));
}

TEST_F(MetadataTest, FindFileInFolderSkipsFoldersAndIgnoresCase) {
  const std::string parent = Google().AddFolder("P");
  // A folder with the same name (in different case) is skipped in favour of the file.
  Google().AddFolder("Rapor.bak", parent);
  const std::string file = Google().AddFile("RAPOR.BAK", parent, "r");
  EXPECT_EQ(drive.FindFileInFolder(parent, "rapor.bak").FileID, file);
  EXPECT_EQ(drive.FindFileInFolder(parent, "yok.bak").FileID, "");
  EXPECT_EQ(drive.FindFileInFolder("", "rapor.bak").FileID, "");
  // An empty parent id or a blank name finds nothing.
  EXPECT_EQ(drive.FindFileInFolder(parent, " ").FileID, "");
}

TEST_F(MetadataTest, FileMetadataQuotaSizesAndDeletion) {
  const std::string top = Google().AddFolder("Top");
  // The sizes are 100, 50 and 7 bytes at three depths, so the recursive folder size is 157.
  const std::string a = Google().AddFile("a.bin", top, std::string(100, 'a'));
  const std::string sub = Google().AddFolder("Sub", top);
  Google().AddFile("b.bin", sub, std::string(50, 'b'));
  Google().AddFile("c.bin", Google().AddFolder("Deeper", sub), std::string(7, 'c'));
  Google().SetModifiedTime(a, 1709632800123);  // 2024-03-05T10:00:00.123Z

  TDriveFileInfo info = drive.GetFileMetadata(a);
  EXPECT_EQ(info.FileID, a);
  EXPECT_EQ(info.Name, "a.bin");
  EXPECT_EQ(info.Size, 100);
  EXPECT_EQ(info.MD5, devcloud::Md5Hex(std::string(100, 'a')));
  EXPECT_EQ(info.MimeType, "application/octet-stream");
  EXPECT_EQ(info.ModifiedTime, ParseDriveDateTime("2024-03-05T10:00:00.123Z"));
  EXPECT_EQ(drive.GetFileMetadata("missing").FileID, "");

  EXPECT_EQ(drive.GetFolderSize(top), 157);
  // An empty folder id reads as size 0.
  EXPECT_EQ(drive.GetFolderSize(""), 0);

  TDriveStorageQuota quota;
  ASSERT_TRUE(drive.GetStorageQuota(quota));
  // With no quota limit set, LimitBytes reads as 0.
  EXPECT_EQ(quota.LimitBytes, 0);
  EXPECT_EQ(quota.UsedBytes, 157);
  EXPECT_EQ(quota.UsedInDriveBytes, 157);
  Google().SetQuotaLimit(1000);
  Google().SetTrashed(a, true);
  ASSERT_TRUE(drive.GetStorageQuota(quota));
  EXPECT_EQ(quota.LimitBytes, 1000);
  // Trashing the 100-byte file moves its size into TrashBytes.
  EXPECT_EQ(quota.TrashBytes, 100);
  cloud.Cloud().InjectStatus("GET", "^/drive/v3/about$", TDriveBackoff::kAttempts, 500);
  EXPECT_FALSE(drive.GetStorageQuota(quota));
  // On failure, quota is reset, so the earlier limit of 1000 is not left behind.
  EXPECT_EQ(quota.LimitBytes, 0);
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Drive kota bilgisi alinamadi HTTP 500: "));

  EXPECT_TRUE(drive.DeleteFile(sub));
  EXPECT_FALSE(Google().File(sub));
  // Deleting Sub removes Deeper and both files under them, leaving only Top and a.bin.
  EXPECT_EQ(Google().ListTree().size(), 2u) << "a folder goes with its content";
  EXPECT_FALSE(drive.DeleteFile(sub)) << "already gone";
  EXPECT_FALSE(drive.DeleteFile("never-existed"));
}

// Runs `body` with the process's time zone set to `zone`.
template <typename F>
void InTimeZone(const char* zone, F body) {
  // The value is copied because setenv may overwrite or free the memory getenv returned.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  // tzset makes the C library read the new TZ before the body runs.
  tzset();
  body();
  // A previous TZ is restored, and one that was never set is removed again, so later tests see the
  // original zone.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ParseDriveDateTimeTest, ReadsUtcStampsAsLocalTime) {
  InTimeZone("Europe/Istanbul", [] {
    struct Case {
      const char* text;
      TDateTime expected;
    };
    // Istanbul is UTC+3, so 22:30Z becomes 01:30 on the following day, and 10:00+01:00 (09:00Z)
    // becomes 12:00. Stamps without a zone are kept as written, and the fraction .75 in such a
    // stamp is not kept. A space separator without seconds is accepted, and unreadable text gives
    // 0.
    const Case cases[] = {
        {"2024-03-05T22:30:00.123Z", EncodeDateTime(2024, 3, 6, 1, 30, 0, 123)},  // the local date is the next day
        {" 2024-03-05T10:00:00Z ", EncodeDateTime(2024, 3, 5, 13, 0, 0)},
        {"2024-03-05T10:00:00+01:00", EncodeDateTime(2024, 3, 5, 12, 0, 0)},
        {"2024-03-05T10:20:30", EncodeDateTime(2024, 3, 5, 10, 20, 30)},  // no zone: taken as it is
        {"2024-03-05T10:20:30.75", EncodeDateTime(2024, 3, 5, 10, 20, 30)},
        {"2024-03-05 10:20", EncodeDateTime(2024, 3, 5, 10, 20, 0)},
        {"", 0},
        {"yesterday", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDriveDateTime(c.text), c.expected) << c.text;
  });
}

TEST(DrivePathTest, NormalizeDrivePath) {
  // Backslashes become slashes and outer separators are trimmed, but inner doubled separators stay
  // ("a//b"), and a path of only separators becomes empty.
  EXPECT_EQ(NormalizeDrivePath("\\a\\b\\"), "a/b");
  EXPECT_EQ(NormalizeDrivePath("//a//b//"), "a//b");
  EXPECT_EQ(NormalizeDrivePath("///"), "");
  // 408, 429 and 500 through 599 are retried, while success, redirect, other 4xx codes and 600 are
  // not.
  for (int status : {408, 429, 500, 503, 599}) EXPECT_TRUE(IsRetryableStatus(status)) << status;
  for (int status : {200, 308, 400, 401, 403, 404, 600}) EXPECT_FALSE(IsRetryableStatus(status)) << status;
}

}  // namespace
}  // namespace calvora::test
