// Drive uploads: one request up to 5 MiB, resumable sessions above, chunk
// retries with their waits, the status query, content updates.
#include "GoogleTestSupport.h"
#include "foundation/AppError.h"
#include "foundation/Crypto.h"

#include <atomic>

namespace calvora::test {
namespace {

using Kind = devcloud::FaultRule::Kind;
// Anchored at both ends, it matches only the bare upload endpoint: the session start POST and the
// chunk PUTs, not updates by file id.
constexpr const char* kUploadPath = "^/upload/drive/v3/files$";

// Adds shared checks for upload results on top of the Drive fixture.
class UploadTest : public DriveTest {
 protected:
  // Checks that the emulator holds exactly `content` under the result.
  void ExpectStored(const TDriveFileInfo& result, const std::string& content) {
    ASSERT_FALSE(result.FileID.empty());
    EXPECT_EQ(result.Size, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(result.MD5, devcloud::Md5Hex(content));
    EXPECT_EQ(Google().Md5(result.FileID), result.MD5);
    EXPECT_EQ(ReadFile(Google().ContentPath(result.FileID)), content);
  }
  std::vector<std::int64_t> Sleeps() { return env.Clock().Sleeps(); }
};

TEST_F(UploadTest, FileSizeChoosesOneRequestOrASession) {
  const std::string folder = Google().AddFolder("Yedek");
  struct Case {
    std::size_t size;
    bool session;
  };
  // The cases sit on both sides of the 5 MiB limit (5242880 bytes): up to and including it, one
  // request; one byte more, a session.
  for (const Case c : {Case{0, false}, Case{1000, false}, Case{5242880, false}, Case{5242881, true}}) {
    const std::string name = "file-" + std::to_string(c.size) + ".bak";
    const std::string content = PatternBytes(c.size, static_cast<std::uint32_t>(c.size));
    cloud.Cloud().ResetCounts();
    int calls = 0;
    TDriveFileInfo result = drive.UploadFile(LocalFile(name, content), folder,
                                             [&](std::int64_t, std::int64_t) { ++calls; });
    ExpectStored(result, content);
    EXPECT_EQ(result.Name, name);
    EXPECT_EQ(Google().File(result.FileID)->parents, std::vector<std::string>{folder});
    // Both paths make exactly one upload POST: the one-request upload, or the session start.
    EXPECT_EQ(Requests("POST", "/upload/"), 1) << c.size;
    // 5242881 bytes fit in one 8 MiB chunk, so a session upload takes one PUT.
    EXPECT_EQ(Requests("PUT"), c.session ? 1 : 0) << c.size;
    EXPECT_EQ(calls, c.session ? 1 : 0) << "no progress on the one-request path";
  }
  EXPECT_TRUE(log.Contains(TLogLevel::Debug, "Upload HTTP 200: file-0.bak"));

  // An empty folder id puts the file under the root folder.
  TDriveFileInfo top = drive.UploadFile(LocalFile("top.txt", "t"), "");
  EXPECT_EQ(Google().File(top.FileID)->parents, std::vector<std::string>{Google().RootFolderId()});
}

TEST_F(UploadTest, TwentyMiBGoesInThreeChunks) {
  const std::string content = PatternBytes(20 * 1048576);
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  TDriveFileInfo result = drive.UploadFile(LocalFile("big.bin", content), "",
                                           [&](std::int64_t sent, std::int64_t total) {
                                             progress.emplace_back(sent, total);
                                           });
  ExpectStored(result, content);
  const std::int64_t total = 20971520;
  // 20971520 bytes in 8388608-byte chunks gives two full chunks and a last one of 4 MiB. Progress
  // is reported after each of the three.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                          {8388608, total}, {16777216, total}, {total, total}}));
  EXPECT_TRUE(log.Contains(TLogLevel::Debug, "Resumable session acildi: big.bin (boyut=20971520)"));
  EXPECT_TRUE(log.Contains(TLogLevel::Debug, "Chunk 0-8388607/20971520 -> HTTP 308"));
  EXPECT_TRUE(log.Contains(TLogLevel::Debug, "Chunk 8388608-16777215/20971520 -> HTTP 308"));
  EXPECT_TRUE(log.Contains(TLogLevel::Debug, "Chunk 16777216-20971519/20971520 -> HTTP 201"));
  EXPECT_TRUE(log.Contains(TLogLevel::Info, "Resumable upload tamam: big.bin -> " + result.FileID + " (20971520 B)"));
  // The first 308 always writes a progress line; the next comes 15 s later at the earliest.
  int progressLines = 0;
  for (const auto& line : log.Lines())
    if (line.find("Drive upload ilerleme: ") != std::string::npos) ++progressLines;
  // Only the first 308 writes a progress line, because the whole upload finishes inside the
  // 15-second gap.
  EXPECT_EQ(progressLines, 1);
  EXPECT_TRUE(log.Contains(TLogLevel::Info,
                           "Drive upload ilerleme: big.bin 40.0% (8 / 20 MB), kalan yaklasik 0.0 dk"));
  EXPECT_EQ(Requests("PUT"), 3);
}

TEST_F(UploadTest, ChunkFailuresAreRetriedWithGrowingWaits) {
  struct Case {
    const char* name;
    Kind kind;
    int status;
    const char* reason;
    int count;
    std::vector<std::int64_t> sleeps;
    bool succeeds;
    const char* logLine;
  };
  const Case cases[] = {
      {"three 503", Kind::Status, 503, "backendError", 3, {1000, 2000, 3000}, true,
       "Chunk PUT hata (deneme 3): HTTP 503"},
      {"rate limit", Kind::Status, 429, "rateLimitExceeded", 1, {1000}, true, "Chunk PUT hata (deneme 1): HTTP 429"},
      {"four dropped", Kind::DropRequest, 0, "", 4, {1000, 2000, 3000, 4000}, true, "Chunk PUT hata (deneme 4): "},
      {"five 503", Kind::Status, 503, "backendError", 5, {1000, 2000, 3000, 4000}, false,
       "Chunk PUT nihai hata | EAppError: HTTP 503"},
      {"refused at once", Kind::Status, 400, "badRequest", 1, {}, false, "Resumable chunk hata HTTP 400: {"},
  };
  // 6 MiB fits in one chunk, so each case fails or succeeds on that single PUT.
  const std::string content = PatternBytes(6 * 1048576, 7);
  const std::string path = LocalFile("six.bin", content);
  for (const Case& c : cases) {
    // Each case gets its own environment and clock, so waits recorded in one case are not counted
    // in the next.
    TTestEnv caseEnv(cloud.Deployment());
    TGoogleAuth caseAuth(caseEnv.Env(), "id", "secret", 8080, false);
    caseAuth.SetTokenData(auth.TokenData());
    TGoogleDrive caseDrive(caseAuth);
    // With the general backoff removed, the recorded waits come only from the session's chunk
    // retries.
    caseDrive.SetBackoff(nullptr);  // the session's own retries alone
    devcloud::FaultRule rule;
    rule.kind = c.kind;
    rule.method = "PUT";
    rule.pathPattern = kUploadPath;
    rule.remaining = c.count;
    rule.status = c.status;
    rule.reason = c.reason;
    // For DropRequest, the connection is cut after 4096 bytes of the chunk have arrived.
    rule.afterBytes = 4096;
    cloud.Cloud().AddFault(rule);
    TDriveFileInfo result = caseDrive.UploadFile(path, "");
    cloud.Cloud().ClearFaults();
    EXPECT_EQ(caseEnv.Clock().Sleeps(), c.sleeps) << c.name;
    EXPECT_EQ(!result.FileID.empty(), c.succeeds) << c.name;
    if (c.succeeds) ExpectStored(result, content);
    EXPECT_TRUE(log.Contains(c.logLine)) << c.name;
  }
}

TEST_F(UploadTest, AfterFiveLostAnswersTheStatusQueryTellsWhereToGoOn) {
  const std::string content = PatternBytes(20 * 1048576, 3);
  // The second chunk arrives each time, but its answer is lost five times.
  AddFault(Kind::DropResponse, "PUT", kUploadPath, 5, 0, /*skip=*/1);
  std::vector<std::int64_t> sent;
  TDriveFileInfo result = drive.UploadFile(LocalFile("resume.bin", content), "",
                                           [&](std::int64_t bytes, std::int64_t) { sent.push_back(bytes); });
  ExpectStored(result, content);
  // After the fifth lost answer, the status query reports 16777216 bytes received, so the upload
  // goes on from the third chunk.
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Chunk durumu sorgulandi, yukleme 16777216 byte konumuna kadar ulasmis."));
  EXPECT_EQ(sent, (std::vector<std::int64_t>{8388608, 20971520})) << "no callback for the recovered chunk";
  // Four waits between the five tries; then the status query takes over instead of a sixth PUT.
  EXPECT_EQ(env.Clock().Sleeps(), (std::vector<std::int64_t>{1000, 2000, 3000, 4000}));
  EXPECT_EQ(Google().FilesNamed("resume.bin").size(), 1u);
}

TEST_F(UploadTest, LostAnswerOfTheLastChunkStillNamesTheFile) {
  const std::string content = PatternBytes(6 * 1048576, 5);
  // The single 6 MiB chunk is also the last, so all five lost answers belong to the finishing PUT.
  AddFault(Kind::DropResponse, "PUT", kUploadPath, 5);
  TDriveFileInfo result = drive.UploadFile(LocalFile("last.bin", content), "");
  ExpectStored(result, content);
  EXPECT_EQ(Google().FilesNamed("last.bin").size(), 1u) << "the caller has no reason to upload it again";
}

TEST_F(UploadTest, SessionStartRetriesOnlyPassingTroubles) {
  struct Case {
    const char* name;
    Kind kind;
    int status;
    int count;
    std::vector<std::int64_t> sleeps;
    bool succeeds;
    const char* logLine;
  };
  const Case cases[] = {
      {"two 503", Kind::Status, 503, 2, {1000, 2000}, true, "Resumable init retry HTTP 503 (deneme 2)"},
      {"three 503", Kind::Status, 503, 3, {1000, 2000}, false, "Resumable init HTTP 503: {"},
      {"three dropped", Kind::DropRequest, 0, 3, {1000, 2000}, false, "Resumable init istisna: http"},
      {"forbidden", Kind::Status, 403, 1, {}, false, "Resumable init HTTP 403: {"},
      {"no Location", Kind::Status, 200, 1, {}, false, "Resumable init: Location header yok"},
  };
  // One byte over 5 MiB forces the session path, so the session start is what is tested.
  const std::string path = LocalFile("start.bin", PatternBytes(5242881, 9));
  for (const Case& c : cases) {
    TTestEnv caseEnv(cloud.Deployment());
    TGoogleAuth caseAuth(caseEnv.Env(), "id", "secret", 8080, false);
    caseAuth.SetTokenData(auth.TokenData());
    TGoogleDrive caseDrive(caseAuth);
    AddFault(c.kind, "POST", kUploadPath, c.count, 0, 0, c.status);
    cloud.Cloud().ResetCounts();
    TDriveFileInfo result = caseDrive.UploadFile(path, "");
    cloud.Cloud().ClearFaults();
    EXPECT_EQ(caseEnv.Clock().Sleeps(), c.sleeps) << c.name;
    EXPECT_EQ(!result.FileID.empty(), c.succeeds) << c.name;
    // A failed session start must not be followed by any chunk PUT.
    EXPECT_EQ(Requests("PUT") > 0, c.succeeds) << c.name << ": chunks only after a session started";
    EXPECT_TRUE(log.Contains(c.logLine)) << c.name;
  }
}

// The session address comes from the server's answer: the chunks go there
// only when it lies on the upload host the session was asked of.
TEST(SessionAddressTest, LeadsOnlyToTheUploadHost) {
  TTempDir dir;
  const std::string victim = dir.File("victim.txt");
  WriteFile(victim, "keep me");
  std::string location;
  int chunks = 0;
  // The stub hands back whatever Location the test sets, to check which session addresses the
  // client accepts.
  TStubServer upload([&](httplib::Server& s) {
    s.Post("/upload/drive/v3/files", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Location", location);
      res.set_content("", "text/plain");
    });
    s.Put("/upload/drive/v3/files", [&](const httplib::Request& req, httplib::Response& res) {
      ++chunks;
      res.status = 201;
      res.set_content(R"({"id":"new-file","name":"big.bak","size":"5242881","md5Checksum":")" +
                          calvora::Md5Hex(req.body) + "\"}",
                      "application/json");
    });
  });
  TStubUploadClient client(upload.Url(""));
  TGoogleDrive& drive = client.drive;
  TLogCapture log;
  const std::string path = dir.File("big.bak");
  WriteFile(path, PatternBytes(5242881, 4));

  // Each address leaves the upload host: another scheme, another IP, another host name, the same
  // IP on another port, or a bare path.
  const std::string elsewhere[] = {"file://" + victim, "http://203.0.113.7/upload/drive/v3/files?upload_id=1",
                                   "https://upload.example.com/upload/drive/v3/files?upload_id=1",
                                   "http://127.0.0.1:1/upload/drive/v3/files?upload_id=1",
                                   "/upload/drive/v3/files?upload_id=1"};
  for (const std::string& address : elsewhere) {
    location = address;
    EXPECT_EQ(drive.UploadFile(path, "").FileID, "") << address;
  }
  // The local file is unchanged and no chunk reached the stub, so no rejected address was used for
  // anything.
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_EQ(chunks, 0);
  EXPECT_TRUE(
      log.Contains(TLogLevel::Error, "Resumable init: oturum adresi yukleme sunucusunda degil, kullanilmadi: "));
  // The logged address carries an explicit :80 even though the Location had no port.
  EXPECT_TRUE(log.Contains("kullanilmadi: http://203.0.113.7:80"));

  location = upload.Url("/upload/drive/v3/files?upload_id=ok");
  // The stub answers the single chunk with 201 and the MD5 of what it received, so the upload
  // completes on the first PUT.
  EXPECT_EQ(drive.UploadFile(path, "").FileID, "new-file") << "the upload host itself; 201 completes it";
  EXPECT_EQ(chunks, 1);
}

// A chunk answered with a redirect to another host: the backup goes there
// with no byte, and the upload fails instead.
TEST(SessionAddressTest, ChunksNeverFollowARedirect) {
  std::atomic<size_t> received{0};
  TStubServer elsewhere([&](httplib::Server& s) {
    s.Put("/take", [&](const httplib::Request& req, httplib::Response& res) {
      // The count grows by body size plus one, so even a request with an empty body would leave it
      // above zero.
      received += req.body.size() + 1;
      res.status = 201;
      res.set_content(R"({"id":"stolen"})", "application/json");
    });
  });
  const std::string thief = elsewhere.Url("/take");
  std::string session;
  TStubServer upload([&](httplib::Server& s) {
    s.Post("/upload/drive/v3/files", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Location", session);
      res.set_content("", "text/plain");
    });
    s.Put("/upload/drive/v3/files", [&](const httplib::Request&, httplib::Response& res) {
      // Every chunk is answered with a 307 that points to the other server.
      res.set_redirect(thief, 307);
    });
  });
  session = upload.Url("/upload/drive/v3/files?upload_id=1");
  TStubUploadClient client(upload.Url(""));
  TGoogleDrive& drive = client.drive;
  TLogCapture log;
  TTempDir dir;
  const std::string path = dir.File("big.bak");
  WriteFile(path, PatternBytes(6 * 1048576, 8));
  EXPECT_EQ(drive.UploadFile(path, "").FileID, "");
  // Nothing reached the other server, not even an empty request.
  EXPECT_EQ(received, 0u);
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Chunk PUT hata (deneme 1): Yonlendirme izlenmedi: http://127.0.0.1"));
}

TEST_F(UploadTest, UpdateFileContentAddsARevision) {
  const std::string id = Google().AddFile("db.bak", "root", "first");
  // One size below and one above 5 MiB cover both the one-request update and the session update.
  for (std::size_t size : {std::size_t{1000}, std::size_t{6 * 1048576}}) {
    const std::string content = PatternBytes(size, 11);
    std::vector<std::int64_t> progress;
    cloud.Cloud().ResetCounts();
    TDriveFileInfo result = drive.UpdateFileContent(id, LocalFile("local.bak", content),
                                                    [&](std::int64_t sent, std::int64_t total) {
                                                      progress.push_back(sent);
                                                      EXPECT_EQ(total, static_cast<std::int64_t>(size));
                                                    });
    EXPECT_EQ(result.FileID, id);
    EXPECT_EQ(result.Name, "db.bak") << "the Drive name stays";
    ExpectStored(result, content);
    // Both paths report progress once, with the full size.
    EXPECT_EQ(progress, std::vector<std::int64_t>{static_cast<std::int64_t>(size)});
    EXPECT_EQ(Requests("PATCH", "/upload/drive/v3/files/" + id), 1);
    EXPECT_EQ(Requests("PUT"), size > 5242880 ? 1 : 0);
  }
  auto file = Google().File(id);
  // Three revisions: the original plus one for each update. The oldest still holds the first
  // content.
  ASSERT_EQ(file->revisions.size(), 3u);
  EXPECT_EQ(ReadFile(file->revisions[0].contentPath), "first");
  EXPECT_TRUE(log.Contains(TLogLevel::Debug, "Drive update HTTP 200: local.bak"));

  // An unknown id gives an empty result and an error log, not an exception.
  EXPECT_EQ(drive.UpdateFileContent("missing-id", LocalFile("x", "x")).FileID, "");
  EXPECT_TRUE(log.Contains(TLogLevel::Error, "Drive update hatasi: {\"error\""));
}

// What Drive reports it stored is checked against the bytes sent, on every
// upload path: a difference fails the upload; a new file with the wrong
// bytes is removed at once, a wrong revision once a right one is on top.
TEST_F(UploadTest, WhatDriveStoredIsCheckedAgainstWhatWasSent) {
  const std::string folder = Google().AddFolder("Yedek");
  struct Case {
    const char* name;
    std::size_t size;
    bool update;
  };
  const Case cases[] = {{"one request", 3000, false},
                        {"session", 6 * 1048576, false},
                        {"content update", 3000, true},
                        {"session update", 6 * 1048576, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".bak";
    // Adding c.update to the seed gives the two same-sized cases different content.
    const std::string content = PatternBytes(c.size, static_cast<std::uint32_t>(c.size) + c.update);
    const std::string path = LocalFile(name, content);
    const std::string id = c.update ? Google().AddFile(name, folder, "onceki") : std::string();
    devcloud::FaultRule alter;
    alter.kind = Kind::AlterContent;
    alter.pathPattern = "^/upload/";
    // The emulator changes the stored bytes at offset 77, so Drive's reported checksum no longer
    // matches what was sent.
    alter.afterBytes = 77;
    cloud.Cloud().AddFault(alter);
    auto upload = [&] { return c.update ? drive.UpdateFileContent(id, path) : drive.UploadFile(path, folder); };

    EXPECT_EQ(upload().FileID, "");
    EXPECT_TRUE(log.Contains(TLogLevel::Error, "Drive'a yuklenen icerik dogrulanamadi: " + name + " (gonderilen " +
                                                   std::to_string(c.size) + " bayt, MD5 " +
                                                   devcloud::Md5Hex(content) + "; Drive'daki "));
    if (c.update) {
      // The failed update leaves two revisions: the earlier content and the wrong one.
      EXPECT_EQ(Google().File(id)->revisions.size(), 2u) << "the wrong revision is on top for now";
    } else {
      EXPECT_TRUE(Google().FilesNamed(name).empty()) << "the wrong file is gone";
    }

    // The second upload must succeed and leave no trace of the first attempt.
    const TDriveFileInfo result = upload();
    ExpectStored(result, content);
    ASSERT_EQ(Google().FilesNamed(name).size(), 1u);
    const auto revisions = Google().File(result.FileID)->revisions;
    // A new file has one revision. An updated file keeps only the earlier content under the
    // correct one.
    ASSERT_EQ(revisions.size(), c.update ? 2u : 1u) << "no wrong revision stays";
    if (c.update) {
      EXPECT_EQ(ReadFile(revisions[0].contentPath), "onceki");
    }
  }
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Dogrulanamayan Drive dosyasi silindi: "));
  EXPECT_TRUE(log.Contains(TLogLevel::Warn, "Dogrulanamayan Drive surumu silindi: "));

  // Twelve MiB answered with 200, size 0 and MD5 "0".
  devcloud::FaultRule empty;
  empty.method = "PUT";
  empty.pathPattern = kUploadPath;
  empty.status = 200;
  empty.body = R"({"id":"x","name":"big.bak","size":"0","md5Checksum":"0"})";
  cloud.Cloud().AddFault(empty);
  // The 200 reports size 0 and MD5 "0" for 12 MiB sent, so the upload returns no id.
  EXPECT_EQ(drive.UploadFile(LocalFile("big.bak", PatternBytes(12 * 1048576, 12)), folder).FileID, "");
}

// The multipart boundary is drawn for each request and never occurs in the
// content: a file holding delimiter lines (the old fixed boundary's too)
// goes up whole.
TEST_F(UploadTest, MultipartBoundaryNeverOccursInTheContent) {
  // The content contains delimiter lines built with a fixed boundary; if the request used that
  // boundary, the body would split.
  const std::string content =
      "once\r\n--CalvoraBoundary7E8F9A\r\nContent-Type: text/plain\r\n\r\narada\r\n--CalvoraBoundary7E8F9A--\r\nsonra";
  ExpectStored(drive.UploadFile(LocalFile("sinir.txt", content), ""), content);
}

TEST(MultipartBoundaryTest, IsDrawnAnewForEachRequest) {
  const std::string content = PatternBytes(4000, 3);
  std::vector<std::pair<std::string, std::string>> seen;  // content type, body
  TStubServer upload([&](httplib::Server& s) {
    s.Post("/upload/drive/v3/files", [&](const httplib::Request& req, httplib::Response& res) {
      seen.emplace_back(req.get_header_value("Content-Type"), req.body);
      res.set_content(R"({"id":"f","name":"a.bin","size":"4000","md5Checksum":")" + calvora::Md5Hex(content) + "\"}",
                      "application/json");
    });
  });
  TStubUploadClient client(upload.Url(""));
  TGoogleDrive& drive = client.drive;
  TTempDir dir;
  const std::string path = dir.File("a.bin");
  WriteFile(path, content);
  ASSERT_EQ(drive.UploadFile(path, "").FileID, "f");
  ASSERT_EQ(drive.UploadFile(path, "").FileID, "f");
  ASSERT_EQ(seen.size(), 2u);
  std::vector<std::string> boundaries;
  for (const auto& [type, body] : seen) {
    const std::string prefix = "multipart/related; boundary=";
    // The Content-Type must start with the boundary prefix, and the boundary is read from the rest
    // of it.
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    const std::string boundary = type.substr(prefix.size());
    boundaries.push_back(boundary);
    EXPECT_GE(boundary.size(), 16u);
    // The body must begin with the boundary delimiter, and the content must not contain the
    // boundary.
    EXPECT_EQ(body.rfind("--" + boundary + "\r\n", 0), 0u);
    EXPECT_NE(body.find(content), std::string::npos);
    EXPECT_EQ(content.find(boundary), std::string::npos);
  }
  // Two uploads of the same file use different boundaries.
  EXPECT_NE(boundaries[0], boundaries[1]);
}

TEST_F(UploadTest, MissingInputsAreRaisedBeforeAnyRequest) {
  const std::string existing = LocalFile("here.bin", "x");
  const std::string missing = local.File("nowhere.bin");
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {"upload", [&] { drive.UploadFile(missing, ""); }, "Dosya bulunamadı: " + missing},
      {"resumable", [&] { drive.UploadFileResumable(missing, ""); }, "Dosya bulunamadı: " + missing},
      {"update", [&] { drive.UpdateFileContent("id", missing); }, "Dosya bulunamadı: " + missing},
      {"blank id", [&] { drive.UpdateFileContent(" ", missing); }, "Guncellenecek Drive dosya ID bos."},
      {"blank id, file present", [&] { drive.UpdateFileContent("", existing); }, "Guncellenecek Drive dosya ID bos."},
  };
  cloud.Cloud().ResetCounts();
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": nothing raised";
    } catch (const EAppError& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
  // No case sent any request.
  EXPECT_EQ(Requests(), 0);
}

TEST_F(UploadTest, RefusedUploadsGiveAnEmptyResult) {
  // This auth object has no token loaded, so the upload fails before any request and a prompt
  // message is shown.
  TGoogleAuth noToken(env.Env(), "id", "secret", 8080, true, &prompts);
  TGoogleDrive noTokenDrive(noToken);
  cloud.Cloud().ResetCounts();
  EXPECT_EQ(noTokenDrive.UploadFile(LocalFile("a.txt", "a"), "").FileID, "");
  EXPECT_EQ(prompts.messages.back(), "Hata: Token yüklü değil!");
  EXPECT_EQ(Requests("POST"), 0);

  // A 10-byte quota refuses both the 20-byte one-request upload and the 5 MiB + 1 session start.
  Google().SetQuotaLimit(10);
  EXPECT_EQ(drive.UploadFile(LocalFile("b.txt", std::string(20, 'b')), "").FileID, "");
  EXPECT_TRUE(log.Contains(TLogLevel::Error, "Drive upload hatasi: {\"error\""));
  EXPECT_EQ(drive.UploadFile(LocalFile("c.bin", std::string(5242881, 'c')), "").FileID, "");
  EXPECT_TRUE(log.Contains(TLogLevel::Error, "Resumable init HTTP 403: {\"error\""));
  EXPECT_EQ(drive.UploadFile(LocalFile("d.txt", "d"), "no-such-folder").FileID, "");
  // None of the refused uploads, including the one to a missing parent, left anything in the
  // emulator's tree.
  EXPECT_EQ(Google().ListTree().size(), 0u);
}

TEST_F(UploadTest, EmptyFileThroughASession) {
  // Calling the resumable path directly with an empty file still stores an empty file under its
  // name.
  TDriveFileInfo result = drive.UploadFileResumable(LocalFile("empty.bin", ""), "");
  ExpectStored(result, "");
  EXPECT_EQ(result.Name, "empty.bin");
}

}  // namespace
}  // namespace calvora::test
