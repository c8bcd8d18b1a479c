// Where the emulator refuses or answers as Drive does, so that a client
// relying on leniency fails here as it would against Drive: field
// selections, byte ranges, parents, read-only members, multipart bodies.
#include "EmulatorTestSupport.h"

namespace calvora::test {
namespace {

using DriveRefusalsTest = GoogleEmulatorTest;

// Returns the reason of the first entry in a Drive-style error body, or an empty string when the
// answer has no "error" member, so a successful answer never matches an expected reason.
std::string Reason(const devcloud::GoogleJson& answer) {
  return answer.contains("error") ? answer["error"]["errors"][0]["reason"].get<std::string>() : std::string();
}

// Each fields selection is checked member by member against the resource it names, and a name the
// resource lacks is answered with 400 and the reason invalidParameter.
TEST_F(DriveRefusalsTest, FieldSelectionsNameOnlyWhatTheResourceHas) {
  const std::string file = cloud.Google().AddFile("a.bin", "root", "abc");
  struct Case {
    std::string path;
    int status;
  };
  // Paths and the status each must get. A misspelt member ("sizee") and a bare prefix ("nextPage"
  // for nextPageToken) are refused, and so is a sub-selection on a plain value ("name(id)"). "*"
  // and "files/owners(...)" pass. Inside capabilities an unknown name ("anything") still passes. A
  // revision has no "parents", and a quota has no "total".
  const Case cases[] = {
      {"/drive/v3/files?fields=nextPageToken,files(id,name,size,md5Checksum,mimeType,modifiedTime)", 200},
      {"/drive/v3/files?fields=files(id,sizee)", 400},
      {"/drive/v3/files?fields=nextPage", 400},
      {"/drive/v3/files?fields=files/owners(displayName,emailAddress)", 200},
      {"/drive/v3/files?fields=*", 200},
      {"/drive/v3/files/" + file + "?fields=id,name,size,md5Checksum", 200},
      {"/drive/v3/files/" + file + "?fields=id,checksum", 400},
      {"/drive/v3/files/" + file + "?fields=name(id)", 400},
      {"/drive/v3/files/" + file + "?fields=capabilities(canEdit,anything)", 200},
      {"/drive/v3/files/" + file + "/revisions?fields=revisions(id,keepForever,originalFilename)", 200},
      {"/drive/v3/files/" + file + "/revisions?fields=revisions(id,parents)", 400},
      {"/drive/v3/about?fields=storageQuota(limit,usage,usageInDrive,usageInDriveTrash)", 200},
      {"/drive/v3/about?fields=storageQuota(total)", 400},
  };
  // Each refusal must also carry invalidParameter; the answer body is printed with the path when
  // the status differs.
  for (const Case& c : cases) {
    HttpResponse r = Send("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.body;
    if (c.status == 400) {
      EXPECT_EQ(Reason(Json(r)), "invalidParameter") << c.path;
    }
  }
  // The unknown member "sizes" in an upload's fields is refused. The tree still holds only the one
  // file added at the start, so the selection is checked before any content is stored.
  HttpResponse r = Send("POST", "/upload/drive/v3/files?uploadType=media&fields=id,sizes", "x",
                        {{"Content-Type", "text/plain"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(cloud.Google().ListTree().size(), 1u) << "nothing stored for a refused upload";
}

TEST_F(DriveRefusalsTest, ContentRangesAreAnsweredWith206Or416) {
  // Fills 1000 bytes with letters cycling a to z, so a slice taken from the wrong offset gives
  // different bytes.
  std::string content(1000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const std::string file = cloud.Google().AddFile("a.bin", "root", content);
  const std::string media = "/drive/v3/files/" + file + "?alt=media";
  struct Case {
    const char* range;
    int status;
    std::size_t first, length;
    const char* contentRange;
  };
  const Case cases[] = {
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5", 206, 995, 5, "bytes 995-999/1000"},
      {"bytes=500-99999", 206, 500, 500, "bytes 500-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=5000-6000", 416, 0, 0, "bytes */1000"},
      {"bytes=0-1,5-6", 200, 0, 1000, ""},
  };
  for (const Case& c : cases) {
    HttpResponse r = Send("GET", media, "", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange) << c.range;
    // For a 200 or 206 the body must equal the slice and Content-Length its length; 416 bodies are
    // not checked.
    if (c.status != 416) {
      EXPECT_EQ(r.body, content.substr(c.first, c.length)) << c.range;
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.length)) << c.range;
    }
  }
  // The first revision's media honours a Range the same way, while a metadata request with a Range
  // still gets 200 and JSON.
  const std::string revision = cloud.Google().File(file)->revisions.front().id;
  HttpResponse r = Send("GET", "/drive/v3/files/" + file + "/revisions/" + revision + "?alt=media", "",
                        {{"Range", "bytes=10-19"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, content.substr(10, 10));
  r = Send("GET", "/drive/v3/files/" + file + "?fields=id,name", "", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(r.status, 200) << "metadata ignores a range";
  EXPECT_EQ(Json(r)["name"], "a.bin");
}

TEST_F(DriveRefusalsTest, ParentsAndReadOnlyMembersAreRefusedAsDriveDoes) {
  const std::string a = cloud.Google().AddFolder("A");
  const std::string b = cloud.Google().AddFolder("B");
  const std::string file = cloud.Google().AddFile("f.bin", a, "abc");
  const std::string revision = cloud.Google().File(file)->revisions.front().id;
  const platform::HttpHeaders json = {{"Content-Type", "application/json; charset=UTF-8"}};
  // Builds a multipart/related body with boundary b0: a JSON metadata part, then an octet-stream
  // part holding the three bytes "xyz".
  auto multipart = [&](const std::string& metadata) {
    const std::string body = "--b0\r\nContent-Type: application/json\r\n\r\n" + metadata +
                             "\r\n--b0\r\nContent-Type: application/octet-stream\r\n\r\nxyz\r\n--b0--";
    return Send("POST", "/upload/drive/v3/files?uploadType=multipart", body,
                {{"Content-Type", "multipart/related; boundary=b0"}});
  };
  // Metadata naming both folders A and B as parents.
  const std::string twoParents = R"({"name":"n","parents":[")" + a + R"(",")" + b + R"("]})";
  struct Case {
    const char* name;
    std::function<HttpResponse()> send;
    int status;
    const char* reason;
  };
  // Two parents are refused with cannotAddParent whether they come in a plain create, a multipart
  // create or a resumable session start. Read-only members such as size, md5Checksum, parents in
  // an update (even an empty list) and a revision's modifiedTime or size get fieldNotWritable.
  // addParents alone would give the file a second parent.
  const Case cases[] = {
      {"two parents on create", [&] { return Send("POST", "/drive/v3/files", twoParents, json); }, 403,
       "cannotAddParent"},
      {"two parents, multipart", [&] { return multipart(twoParents); }, 403, "cannotAddParent"},
      {"two parents, session",
       [&] {
         return Send("POST", "/upload/drive/v3/files?uploadType=resumable", twoParents,
                     {{"Content-Type", "application/json"}, {"X-Upload-Content-Length", "3"}});
       },
       403, "cannotAddParent"},
      {"size on create", [&] { return multipart(R"({"name":"n","size":"3"})"); }, 403, "fieldNotWritable"},
      {"md5Checksum on create", [&] { return Send("POST", "/drive/v3/files", R"({"name":"n","md5Checksum":"0"})", json); },
       403, "fieldNotWritable"},
      {"parents in an update",
       [&] { return Send("PATCH", "/drive/v3/files/" + file, R"({"parents":[")" + b + R"("]})", json); }, 403,
       "fieldNotWritable"},
      {"parents in new content's metadata",
       [&] {
         return Send("PATCH", "/upload/drive/v3/files/" + file + "?uploadType=resumable", R"({"parents":[]})",
                     {{"Content-Type", "application/json"}, {"X-Upload-Content-Length", "3"}});
       },
       403, "fieldNotWritable"},
      {"a second parent", [&] { return Send("PATCH", "/drive/v3/files/" + file + "?addParents=" + b, "{}", json); },
       403, "cannotAddParent"},
      {"a revision's time",
       [&] {
         return Send("PATCH", "/drive/v3/files/" + file + "/revisions/" + revision,
                     R"({"keepForever":true,"modifiedTime":"2024-01-01T00:00:00Z"})", json);
       },
       403, "fieldNotWritable"},
      {"a revision's size",
       [&] { return Send("PATCH", "/drive/v3/files/" + file + "/revisions/" + revision, R"({"size":"1"})", json); },
       403, "fieldNotWritable"},
  };
  for (const Case& c : cases) {
    HttpResponse r = c.send();
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(Reason(Json(r)), c.reason) << c.name;
  }
  // Only A, B and f.bin exist, so no refused create made anything. The file keeps its one parent,
  // and the revision is still not kept forever even though a refused PATCH carried keepForever
  // true, so a refusal applies none of the request.
  EXPECT_EQ(cloud.Google().ListTree().size(), 3u) << "nothing was made";
  EXPECT_EQ(cloud.Google().File(file)->parents, std::vector<std::string>{a});
  EXPECT_FALSE(cloud.Google().File(file)->revisions.front().keepForever);

  // What Drive takes: a move, a rename, the keep-forever flag, one parent.
  EXPECT_EQ(Send("PATCH", "/drive/v3/files/" + file + "?addParents=" + b + "&removeParents=" + a,
                 R"({"name":"g.bin"})", json)
                .status,
            200);
  // Adding B while removing A in one request leaves exactly one parent, which is why this passes
  // where addParents alone was refused.
  EXPECT_EQ(cloud.Google().File(file)->parents, std::vector<std::string>{b});
  EXPECT_EQ(Send("PATCH", "/drive/v3/files/" + file + "/revisions/" + revision, R"({"keepForever":true})", json).status,
            200);
  // The same multipart helper that was refused with two parents is accepted with one.
  EXPECT_EQ(multipart(R"({"name":"n","parents":[")" + a + R"("]})").status, 200);
}

TEST_F(DriveRefusalsTest, MultipartBodyHoldingItsBoundaryIsRefused) {
  auto upload = [&](const std::string& content) {
    const std::string body = "--sinir\r\nContent-Type: application/json\r\n\r\n{\"name\":\"m.bin\"}\r\n--sinir\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             content + "\r\n--sinir--";
    return Send("POST", "/upload/drive/v3/files?uploadType=multipart&fields=id,size", body,
                {{"Content-Type", "multipart/related; boundary=sinir"}});
  };
  // The content holds a line "--sinir" between CRLFs, a delimiter inside the data: the upload gets
  // 400 badContent and no m.bin is made.
  HttpResponse r = upload("once\r\n--sinir\r\nsonra");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Reason(Json(r)), "badContent");
  EXPECT_TRUE(cloud.Google().FilesNamed("m.bin").empty());
  // "x--sinirx" holds the boundary text but not as its own line, so it is plain data; size "9" is
  // its length.
  r = upload("x--sinirx");
  ASSERT_EQ(r.status, 200) << "not a delimiter line: " << r.body;
  EXPECT_EQ(Json(r)["size"], "9");
}

}  // namespace
}  // namespace calvora::test
