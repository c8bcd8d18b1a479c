// The emulator's own rules where clients depend on them: the resumable
// upload protocol, bearer checks, OAuth grants with PKCE, revisions, quota,
// fault injection and persistence.
#include "EmulatorTestSupport.h"
#include "foundation/Crypto.h"

#include <httplib.h>

#include <fstream>

namespace calvora::test {
namespace {

TEST_F(GoogleEmulatorTest, ResumableSessionFollowsTheProtocol) {
  // One unit is 262144 bytes; the content is three units plus 100, 786532 bytes.
  const std::int64_t unit = 256 * 1024;
  std::string content(3 * unit + 100, '\0');
  // The byte pattern varies with position, so a chunk stored at the wrong offset changes the MD5
  // compared below.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 1000);
  const std::string total = std::to_string(content.size());
  const std::string session = StartSession(static_cast<std::int64_t>(content.size()));
  ASSERT_NE(session.find("upload_id="), std::string::npos);

  HttpResponse r = Put(session, "bytes */" + total, "");
  EXPECT_EQ(r.status, 308);
  EXPECT_EQ(r.Header("Range"), "") << "nothing arrived yet";

  r = Put(session, "bytes 0-" + std::to_string(unit - 1) + "/" + total, content.substr(0, unit));
  EXPECT_EQ(r.status, 308);
  EXPECT_EQ(r.Header("Range"), "bytes=0-262143");

  // A chunk that is not a multiple of 256 KiB keeps only whole units.
  r = Put(session, "bytes 262144-" + std::to_string(unit + unit + 999) + "/" + total,
          content.substr(unit, unit + 1000));
  // The chunk covers 262144 to 525287, one unit plus 1000 bytes. Only the whole unit is kept, so
  // the stored prefix ends at 524287 and the extra 1000 bytes must be sent again.
  EXPECT_EQ(r.status, 308);
  EXPECT_EQ(r.Header("Range"), "bytes=0-524287");

  // A chunk beyond what arrived is not kept.
  r = Put(session, "bytes 786432-" + std::to_string(content.size() - 1) + "/" + total, content.substr(3 * unit));
  // The chunk starts at 786432 while only 524288 bytes are held, leaving a gap, so nothing of it
  // is kept and Range is unchanged.
  EXPECT_EQ(r.status, 308);
  EXPECT_EQ(r.Header("Range"), "bytes=0-524287");

  // A chunk overlapping what arrived is accepted; this one completes the upload.
  r = Put(session, "bytes 262144-" + std::to_string(content.size() - 1) + "/" + total, content.substr(unit));
  // Restarting at 262144 resends bytes already held; the emulator takes the overlap and, with the
  // last byte in, creates the file with 201.
  ASSERT_EQ(r.status, 201) << "a new file is created: " << r.body;
  auto file = Json(r);
  EXPECT_EQ(file["name"], "x.bin");
  EXPECT_EQ(file["size"], total);
  EXPECT_EQ(file["md5Checksum"], devcloud::Md5Hex(content));
  EXPECT_FALSE(file.contains("mimeType")) << "the session's fields selection applies";

  // The completed session keeps answering with the file.
  r = Put(session, "bytes */" + total, "");
  // A status query on the completed session repeats 201 with the same id, and the content on disk
  // equals what was sent.
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(Json(r)["id"], file["id"]);
  EXPECT_EQ(test::ReadFile(cloud.Google().ContentPath(file["id"])), content);

  // Appending "x" to the URL changes the upload id, which the emulator does not know.
  EXPECT_EQ(Put(session + "x", "bytes */" + total, "").status, 404) << "unknown session";
}

TEST_F(GoogleEmulatorTest, ResumableSessionRefusesBadRanges) {
  const std::string session = StartSession(1000);
  struct Case {
    const char* range;
    std::string body;
  };
  // Each range is refused with 400. The first announces a total other than the 1000 the session
  // was started with, the second sends 11 bytes for a 10-byte range, the third ends before it
  // starts, and the fourth names a unit other than bytes.
  for (const Case& c : {Case{"bytes 0-9/2000", std::string(10, 'a')},   // other total
                        Case{"bytes 0-9/1000", std::string(11, 'a')},   // length differs
                        Case{"bytes 9-0/1000", std::string(10, 'a')},   // reversed
                        Case{"octets 0-9/1000", std::string(10, 'a')}}) {
    EXPECT_EQ(Put(session, c.range, c.body).status, 400) << c.range;
  }
  // After four refusals the status query still gets 308, so a bad chunk does not end the session.
  EXPECT_EQ(Put(session, "bytes */1000", "").status, 308) << "the session is still usable";
}

TEST_F(GoogleEmulatorTest, ContentUpdateKeepsEarlierRevisionsAndPages) {
  const std::string folder = cloud.Google().AddFolder("Yedekler");
  const std::string id = cloud.Google().AddFile("db.bak", folder, "one");
  // Pinned, most of them outlive the upload's purge of unpinned revisions
  // beyond 100, so the list still needs two pages.
  for (int i = 0; i < 204; ++i) {
    // With the first revision "one" and the 204 added here, the file holds 205 revisions; the
    // upload below makes 206, which the two pages hold as 200 plus 6.
    const std::string revision = cloud.Google().AddRevision(id, "rev" + std::to_string(i));
    // Pins the first 150 added revisions.
    if (i < 150) cloud.Google().SetRevisionKeepForever(id, revision, true);
  }
  HttpResponse r = Send("PATCH", "/upload/drive/v3/files/" + id + "?uploadType=media&fields=id,size,md5Checksum",
                        "latest", {{"Content-Type", "application/octet-stream"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r)["md5Checksum"], devcloud::Md5Hex("latest"));

  r = Send("GET", "/drive/v3/files/" + id + "/revisions?pageSize=1000&fields=nextPageToken,revisions(id,size)");
  auto page = Json(r);
  // pageSize asks for 1000 but a page holds 200. The first entry is the oldest revision, "one", of
  // size 3.
  ASSERT_EQ(page["revisions"].size(), 200u) << "pages hold at most 200 revisions";
  EXPECT_EQ(page["revisions"][0]["size"], "3");
  // The second page is fetched with the token alone; it holds the last six revisions and no
  // further token.
  r = Send("GET", "/drive/v3/files/" + id + "/revisions?fields=nextPageToken,revisions(id,size)&pageToken=" +
                      page["nextPageToken"].get<std::string>());
  auto last = Json(r);
  ASSERT_EQ(last["revisions"].size(), 6u);
  EXPECT_FALSE(last.contains("nextPageToken"));
  const std::string first = page["revisions"][0]["id"];
  EXPECT_EQ(Send("GET", "/drive/v3/files/" + id + "/revisions/" + first + "?alt=media").body, "one");

  // The PATCH answer holds only the selected members, and the first revision is now kept forever.
  r = Send("PATCH", "/drive/v3/files/" + id + "/revisions/" + first + "?fields=id,keepForever",
           "{\"keepForever\":true}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(Json(r), (devcloud::GoogleJson{{"id", first}, {"keepForever", true}}));
  EXPECT_TRUE(cloud.Google().File(id)->revisions.front().keepForever);
}

// A resumable upload to an existing file answers 200 on completion and on a later status query,
// not the 201 of a new file, and it adds a second revision.
TEST_F(GoogleEmulatorTest, ResumableUpdateOfAFileCompletesWith200) {
  const std::string id = cloud.Google().AddFile("db.bak", "root", "one");
  HttpResponse r = Send("PATCH", "/upload/drive/v3/files/" + id + "?uploadType=resumable&fields=id,size",
                        "{}", {{"Content-Type", "application/json; charset=UTF-8"}, {"X-Upload-Content-Length", "3"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string session = r.Header("Location");
  r = Put(session, "bytes 0-2/3", "two");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r)["id"], id);
  EXPECT_EQ(Put(session, "bytes */3", "").status, 200);
  EXPECT_EQ(cloud.Google().File(id)->revisions.size(), 2u);
}

TEST_F(GoogleEmulatorTest, DriveRequestsNeedAValidBearerToken) {
  // The token is minted with a lifetime of 3600 and then expired explicitly, so it fails for
  // expiry, not for being unknown.
  const std::string expired = cloud.Google().MintAccessToken(3600);
  cloud.Google().ExpireAccessToken(expired);
  // Four cases: no header at all (the empty string adds none), "Bearer " with no token, the
  // expired token and an unknown one; each gets 401 with the reason authError.
  for (const std::string& header : {std::string(""), std::string("Bearer "), "Bearer " + expired, std::string("Bearer nope")}) {
    platform::HttpHeaders headers;
    if (!header.empty()) headers.emplace_back("Authorization", header);
    HttpResponse r = Send("GET", "/drive/v3/files", "", headers, false);
    EXPECT_EQ(r.status, 401) << header;
    EXPECT_EQ(Json(r)["error"]["errors"][0]["reason"], "authError");
  }
  EXPECT_EQ(Send("GET", "/drive/v3/files").status, 200);
}

TEST_F(GoogleEmulatorTest, StorageQuotaIsReportedAndEnforced) {
  HttpResponse r = Send("GET", "/drive/v3/about?fields=storageQuota(limit,usage)");
  // With no limit set, storageQuota holds only usage, "0".
  EXPECT_EQ(Json(r)["storageQuota"], (devcloud::GoogleJson{{"usage", "0"}})) << "no limit: no limit member";
  EXPECT_EQ(Send("GET", "/drive/v3/about").status, 400) << "fields is required";

  // A limit of 10 bytes with an 8-byte file gives a usage of "8".
  cloud.Google().SetQuotaLimit(10);
  cloud.Google().AddFile("a", "root", "12345678");
  r = Send("GET", "/drive/v3/about?fields=storageQuota(limit,usage)");
  EXPECT_EQ(Json(r)["storageQuota"], (devcloud::GoogleJson{{"limit", "10"}, {"usage", "8"}}));
  // "too much" is 8 more bytes, 16 in all against a limit of 10, so the upload is refused with
  // storageQuotaExceeded.
  r = Send("POST", "/upload/drive/v3/files?uploadType=media", "too much", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(Json(r)["error"]["errors"][0]["reason"], "storageQuotaExceeded");
  // A session announcing 3 bytes would reach 11 and is refused when it starts, before any content
  // is sent.
  r = Send("POST", "/upload/drive/v3/files?uploadType=resumable", "{}",
           {{"Content-Type", "application/json"}, {"X-Upload-Content-Length", "3"}});
  EXPECT_EQ(r.status, 403) << "a session announcing too many bytes is refused";
}

TEST_F(GoogleEmulatorTest, InjectedStatusOnABodyLeavesTheConnectionUsable) {
  const std::string session = StartSession(4);
  // The rule matches PUTs whose path is the upload path without its query, which is what the
  // session URL is.
  cloud.Cloud().InjectStatus("PUT", "^/upload/drive/v3/files$", 1, 503);
  HttpResponse r = Put(session, "bytes 0-3/4", "abcd");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(Json(r)["error"]["errors"][0]["reason"], "backendError");
  // The same chunk sent again completes the upload, so the injected 503 stored nothing and the
  // session goes on; the GET after it shows the connection still serves requests.
  r = Put(session, "bytes 0-3/4", "abcd");
  EXPECT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(Send("GET", "/drive/v3/files?fields=files(name)").status, 200);
}

TEST_F(GoogleEmulatorTest, RateLimitsAnswerWithDrivesDocumentedBodies) {
  // Past N Drive requests within a second: 429, nothing carried out. A
  // limit of one lets the first of two back-to-back requests through.
  cloud.Cloud().SetRateLimit(1);
  EXPECT_EQ(Send("GET", "/drive/v3/files?fields=files(name)").status, 200);
  HttpResponse r = Send("POST", "/upload/drive/v3/files?uploadType=media", "abc", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(r.status, 429);
  const auto error = Json(r)["error"];
  EXPECT_EQ(error["code"], 429);
  EXPECT_EQ(error["message"], "Rate Limit Exceeded");
  EXPECT_EQ(error["errors"][0], (devcloud::GoogleJson{{"domain", "usageLimits"},
                                                      {"reason", "rateLimitExceeded"},
                                                      {"message", "Rate Limit Exceeded"}}));
  // One refusal is counted, the upload answered with 429.
  EXPECT_EQ(cloud.Cloud().RateLimitedCount(), 1);
  // After setting 0 the requests below get no 429.
  cloud.Cloud().SetRateLimit(0);
  EXPECT_TRUE(cloud.Google().ListTree().empty()) << "the refused upload made no file";

  // A 403 with a rate-limit reason on every second matching request.
  devcloud::FaultRule rule;
  // A GET rule answering 403 userRateLimitExceeded with every 2 and remaining 2: five GETs give
  // 200, 403, 200, 403, 200, a hit on every second match until two hits are used.
  rule.method = "GET";
  rule.status = 403;
  rule.reason = "userRateLimitExceeded";
  rule.remaining = 2;
  rule.every = 2;
  cloud.Cloud().AddFault(rule);
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) statuses.push_back(Send("GET", "/drive/v3/files?fields=files(name)").status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 403, 200, 403, 200}));
  // The rule is added again; of the next two GETs the second is the hit, and its body carries
  // domain usageLimits and the message "User Rate Limit Exceeded".
  cloud.Cloud().AddFault(rule);
  r = Send("GET", "/drive/v3/files?fields=files(name)");
  r = Send("GET", "/drive/v3/files?fields=files(name)");
  EXPECT_EQ(Json(r)["error"]["errors"][0]["domain"], "usageLimits");
  EXPECT_EQ(Json(r)["error"]["message"], "User Rate Limit Exceeded");
}

TEST_F(GoogleEmulatorTest, DroppedConnectionsCutTheTransfer) {
  const std::string unit(256 * 1024, 'u');
  // The session expects two units, 524288 bytes.
  const std::string session = StartSession(2 * 256 * 1024);

  // Cut inside the request: nothing of the chunk is kept.
  devcloud::FaultRule drop;
  // The request is cut after 1000 bytes; the client sees a transport error and the status query
  // shows no Range, so the partial chunk was dropped.
  drop.kind = devcloud::FaultRule::Kind::DropRequest;
  drop.method = "PUT";
  drop.afterBytes = 1000;
  cloud.Cloud().AddFault(drop);
  EXPECT_THROW(Put(session, "bytes 0-262143/524288", unit), platform::HttpTransportError);
  EXPECT_EQ(Put(session, "bytes */524288", "").Header("Range"), "");

  // Cut inside the answer: the chunk was kept.
  drop.kind = devcloud::FaultRule::Kind::DropResponse;
  // The drop rule is reused with method still PUT, now cutting the answer at byte 0. The chunk was
  // received and kept, and the status query shows the first unit.
  drop.afterBytes = 0;
  cloud.Cloud().AddFault(drop);
  EXPECT_THROW(Put(session, "bytes 0-262143/524288", unit), platform::HttpTransportError);
  EXPECT_EQ(Put(session, "bytes */524288", "").Header("Range"), "bytes=0-262143");

  // A download cut after some bytes.
  const std::string id = cloud.Google().AddFile("big", "root", std::string(100000, 'd'));
  // A download cut after 5000 of 100000 bytes throws, and the next request gets the whole body, so
  // the cut hit only the one request.
  drop.method = "GET";
  drop.afterBytes = 5000;
  cloud.Cloud().AddFault(drop);
  EXPECT_THROW(Send("GET", "/drive/v3/files/" + id + "?alt=media"), platform::HttpTransportError);
  EXPECT_EQ(Send("GET", "/drive/v3/files/" + id + "?alt=media").body.size(), 100000u);
}

TEST_F(GoogleEmulatorTest, AuthorizationCodeGrantVerifiesPkce) {
  const std::string redirect = "http://localhost:8080/callback";
  // The challenge is the base64url SHA-256 of the verifier, matching the "S256" method given when
  // the code is minted.
  const std::string verifier = Base64UrlEncode(std::string(32, 'k'));
  const std::string challenge = Base64UrlEncode(Sha256(verifier));
  auto form = [&](const std::string& code, const std::string& v) {
    return "code=" + code + "&client_id=" + TDevCloudFixture::kClientID + "&client_secret=" +
           TDevCloudFixture::kClientSecret + "&redirect_uri=" + redirect + "&code_verifier=" + v +
           "&grant_type=authorization_code";
  };
  auto post = [&](const std::string& body) {
    return Send("POST", "/token", body, {{"Content-Type", "application/x-www-form-urlencoded"}}, false);
  };
  std::string code = cloud.Google().MintAuthCode(TDevCloudFixture::kClientID, redirect, challenge, "S256");
  // An empty verifier, the challenge itself and another verifier are each refused with
  // invalid_grant. The code still works afterwards, so failed attempts do not use it up.
  for (const std::string& wrong : {std::string(), challenge, Base64UrlEncode(std::string(32, 'x'))}) {
    HttpResponse r = post(form(code, wrong));
    EXPECT_EQ(r.status, 400) << wrong;
    EXPECT_EQ(Json(r)["error"], "invalid_grant");
  }
  HttpResponse r = post(form(code, verifier));
  ASSERT_EQ(r.status, 200) << r.body;
  auto tokens = Json(r);
  EXPECT_TRUE(cloud.Google().IsValidAccessToken(tokens["access_token"]));
  EXPECT_EQ(tokens["token_type"], "Bearer");
  ASSERT_TRUE(tokens.contains("refresh_token"));
  // After one successful exchange the same code is refused.
  EXPECT_EQ(Json(post(form(code, verifier)))["error"], "invalid_grant") << "a code is good once";

  // Refresh grant, then revocation.
  const std::string refresh = tokens["refresh_token"];
  const std::string refreshForm = "client_id=" + std::string(TDevCloudFixture::kClientID) +
                                  "&client_secret=" + TDevCloudFixture::kClientSecret +
                                  "&refresh_token=" + refresh + "&grant_type=refresh_token";
  r = post(refreshForm);
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Json(r).contains("expires_in"));
  // A refresh answer gives a new access token with expires_in but no new refresh token.
  EXPECT_FALSE(Json(r).contains("refresh_token"));
  cloud.Google().RevokeRefreshToken(refresh);
  // Once the refresh token is revoked, the same form gets 400 invalid_grant.
  r = post(refreshForm);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Json(r)["error"], "invalid_grant");

  // An unknown client is refused with 401 invalid_client, and the password grant is not supported.
  r = post("client_id=someone&client_secret=x&refresh_token=" + refresh + "&grant_type=refresh_token");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(Json(r)["error"], "invalid_client");
  EXPECT_EQ(Json(post("grant_type=password"))["error"], "unsupported_grant_type");
}

TEST_F(GoogleEmulatorTest, AuthorizationEndpointRedirectsWithACode) {
  // The raw httplib client is used because it does not follow redirects, so the 302 and its
  // Location can be checked.
  httplib::Client browser("127.0.0.1", cloud.Cloud().Port());  // does not follow redirects
  const std::string query = std::string("/o/oauth2/v2/auth?client_id=") + TDevCloudFixture::kClientID +
                            "&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcallback&response_type=code"
                            "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file&access_type=offline"
                            "&code_challenge=abc&code_challenge_method=S256&state=s1";
  auto r = browser.Get(query.c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  const std::string location = r->get_header_value("Location");
  // The redirect goes to the registered callback with the state echoed before a code starting with
  // "4/".
  EXPECT_EQ(location.rfind("http://localhost:8080/callback?state=s1&code=4/", 0), 0u) << location;

  // An unknown client gets 401 and no redirect.
  r = browser.Get("/o/oauth2/v2/auth?client_id=unknown&redirect_uri=http%3A%2F%2Flocalhost%2Fcb&response_type=code"
                  "&scope=x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401) << "an unknown client gets an error page, not a redirect";
}

TEST_F(GoogleEmulatorTest, StateSurvivesARestart) {
  const std::string folder = cloud.Google().AddFolder("Kalici");
  HttpResponse r = Send("POST", "/upload/drive/v3/files?uploadType=media&fields=id", "kept",
                        {{"Content-Type", "text/plain"}});
  ASSERT_EQ(r.status, 200);
  const std::string id = Json(r)["id"];
  // The server is stopped, then the state is flushed, and a separate GoogleState is loaded from
  // the same data directory.
  cloud.Cloud().Stop();
  cloud.Google().FlushNow();

  devcloud::GoogleState reloaded(cloud.DataDir());
  // The reloaded state keeps the root id, the folder, the uploaded content and the fixture's
  // access token.
  EXPECT_EQ(reloaded.RootFolderId(), cloud.Google().RootFolderId());
  ASSERT_TRUE(reloaded.File(folder));
  EXPECT_EQ(test::ReadFile(reloaded.ContentPath(id)), "kept");
  EXPECT_TRUE(reloaded.IsValidAccessToken(cloud.AccessToken()));
}


// Drive holds names as Unicode text: a name a test plants with bytes that
// are not UTF-8 is answered (and kept) with U+FFFD in their place, and the
// emulator goes on serving.
TEST_F(GoogleEmulatorTest, NamesThatAreNotUtf8AreAnsweredAsDriveWould) {
  // The name is planted directly, bypassing the HTTP side.
  const std::string id = cloud.Google().AddFile("bozuk\xC5\xFF.bak", "root", "x");
  const std::string expected = "bozuk\xEF\xBF\xBD\xEF\xBF\xBD.bak";
  HttpResponse r = Send("GET", "/drive/v3/files/" + id + "?fields=id,name");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Json(r)["name"], expected);
  // A query holding a byte that is not UTF-8 may be refused, but any status of 500 or above fails
  // the test.
  r = Send("GET", "/drive/v3/files?q=" + platform::UrlEncode("'root' in parents and name = '\xFF'") +
                      "&fields=files(id,name)");
  EXPECT_LT(r.status, 500) << r.body;
  r = Send("GET", "/drive/v3/files?q=" + platform::UrlEncode("'root' in parents") + "&fields=files(id,name)");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Json(r)["files"][0]["name"], expected);
  // After a restart and reload the name is still stored in its replaced form.
  cloud.Cloud().Stop();
  cloud.Google().FlushNow();
  devcloud::GoogleState reloaded(cloud.DataDir());
  ASSERT_TRUE(reloaded.File(id));
  EXPECT_EQ(reloaded.File(id)->name, expected);
}

}  // namespace
}  // namespace calvora::test
