#include "AccountCloud.h"

#include "platform/http_client.h"

#include <gtest/gtest.h>

namespace calvora {
namespace {

using devcloud::DatabaseJson;

class AccountEmulatorTest : public ::testing::Test {
 protected:
  platform::HttpResponse Send(const std::string& method, const std::string& path, const std::string& body = "") {
    platform::HttpRequest request;
    request.method = method;
    request.url = cloud.Cloud().BaseUrl() + path;
    request.body = body;
    return http.Send(request);
  }
  std::string SignIn() {
    auto r = Send("POST", "/v1/accounts:signInWithPassword?key=" + cloud.Directory().ApiKey(),
                  R"({"email":"servis@calvora.test","password":"Sv-9f2kq7LmXw3p","returnSecureToken":true})");
    EXPECT_EQ(r.status, 200) << r.body;
    return DatabaseJson::parse(r.body).value("idToken", "");
  }

  test::TAccountCloud cloud;
  platform::HttpClient http;
};

TEST_F(AccountEmulatorTest, DatabaseAnswersLikeTheRealService) {
  const std::string auth = "?auth=" + SignIn();
  struct Step {
    const char* method;
    std::string path;
    const char* body;
    int status;
    const char* answer;
  } steps[] = {
      {"GET", "/rtdb/a.json", "", 401, R"({"error":"Permission denied"})"},
      {"GET", "/rtdb/a.json?auth=forged", "", 401, R"({"error":"Permission denied"})"},
      {"GET", "/rtdb/a.json" + auth, "", 200, "null"},
      {"PUT", "/rtdb/a/b.json" + auth, R"({"x":1,"y":null,"z":{}})", 200, R"({"x":1,"y":null,"z":{}})"},
      {"GET", "/rtdb/a.json" + auth, "", 200, R"({"b":{"x":1}})"},
      {"PATCH", "/rtdb/a/b.json" + auth, R"({"y":2,"c/d":"deep"})", 200, R"({"y":2,"c/d":"deep"})"},
      {"GET", "/rtdb/a/b.json" + auth, "", 200, R"({"x":1,"y":2,"c":{"d":"deep"}})"},
      {"PATCH", "/rtdb/a/b.json" + auth, R"([1])", 400, nullptr},
      {"PUT", "/rtdb/a/b.json" + auth, "{not json", 400, nullptr},
      {"GET", "/rtdb/a.b.json" + auth, "", 400, R"({"error":"Invalid path: Invalid token in path"})"},
      {"PATCH", "/rtdb/a/b.json" + auth, R"({"x":null,"y":null,"c":null})", 200, nullptr},
      {"GET", "/rtdb/.json" + auth, "", 200, "null"},  // empty parents vanish too
      {"DELETE", "/rtdb/missing.json" + auth, "", 200, "null"},
  };
  for (const auto& s : steps) {
    auto r = Send(s.method, s.path, s.body);
    EXPECT_EQ(r.status, s.status) << s.method << " " << s.path << ": " << r.body;
    if (s.answer) {
      EXPECT_EQ(r.body, s.answer) << s.method << " " << s.path;
    }
  }

  auto pushed = Send("POST", "/rtdb/list.json" + auth, R"({"n":1})");
  auto pushedLater = Send("POST", "/rtdb/list.json" + auth, R"({"n":2})");
  const std::string first = DatabaseJson::parse(pushed.body).value("name", "");
  const std::string second = DatabaseJson::parse(pushedLater.body).value("name", "");
  EXPECT_EQ(first.size(), 20u);
  EXPECT_LT(first, second);  // chronological keys
  EXPECT_EQ(cloud.Directory().Read("list/" + second), (DatabaseJson{{"n", 2}}));

  cloud.Directory().RevokeTokens();
  EXPECT_EQ(Send("GET", "/rtdb/list.json" + auth).status, 401);
}

// The database's own forms: objects keyed "0", "1", ... come back as
// arrays (most indexes present), arrays are kept as such objects, and keys
// with ". $ # [ ] /" or control characters are refused in written data.
TEST_F(AccountEmulatorTest, ArraysAndRefusedKeysAsTheServiceAnswers) {
  const std::string auth = "?auth=" + SignIn();
  struct Step {
    const char* method;
    std::string path;
    std::string body;
    int status;
    const char* answer;
  } steps[] = {
      {"PUT", "/rtdb/d.json" + auth, R"({"0":"a","1":"b","2":"c"})", 200, nullptr},
      {"GET", "/rtdb/d.json" + auth, "", 200, R"(["a","b","c"])"},
      {"PUT", "/rtdb/d.json" + auth, R"({"0":"a","2":"c"})", 200, nullptr},
      {"GET", "/rtdb/d.json" + auth, "", 200, R"(["a",null,"c"])"},
      {"PUT", "/rtdb/d.json" + auth, R"({"3":"a","9":"b"})", 200, nullptr},
      {"GET", "/rtdb/d.json" + auth, "", 200, R"({"3":"a","9":"b"})"},
      {"PUT", "/rtdb/d.json" + auth, R"({"00":"a","1":"b"})", 200, nullptr},
      {"GET", "/rtdb/d.json" + auth, "", 200, R"({"00":"a","1":"b"})"},
      {"PUT", "/rtdb/d.json" + auth, R"({"l":["x",{"0":"y"}]})", 200, nullptr},
      {"GET", "/rtdb/d/l/1.json" + auth, "", 200, R"(["y"])"},
      {"PATCH", "/rtdb/d/l.json" + auth, R"({"0":"z"})", 200, nullptr},
      {"GET", "/rtdb/d.json" + auth, "", 200, R"({"l":["z",["y"]]})"},
      {"PUT", "/rtdb/e.json" + auth, R"({"a.b":1})", 400, nullptr},
      {"PUT", "/rtdb/e.json" + auth, R"({"ok":{"x$":1}})", 400, nullptr},
      {"POST", "/rtdb/e.json" + auth, R"({"#":1})", 400, nullptr},
      {"PUT", "/rtdb/e.json" + auth, R"([{"a[0]":1}])", 400, nullptr},
      {"PUT", "/rtdb/e.json" + auth, R"({"a/b":1})", 400, nullptr},
      {"PUT", "/rtdb/e.json" + auth, R"({"":1})", 400, nullptr},
      {"PUT", "/rtdb/e.json" + auth, "{\"a\\u0001\":1}", 400, nullptr},
      {"PATCH", "/rtdb/e.json" + auth, R"({"a/b":{"c/d":1}})", 400, nullptr},
      {"GET", "/rtdb/e.json" + auth, "", 200, "null"},
      {"PATCH", "/rtdb/e.json" + auth, R"({"a/b":{"c":1}})", 200, nullptr},
      {"GET", "/rtdb/e.json" + auth, "", 200, R"({"a":{"b":{"c":1}}})"},
  };
  for (const auto& s : steps) {
    auto r = Send(s.method, s.path, s.body);
    EXPECT_EQ(r.status, s.status) << s.method << " " << s.body << ": " << r.body;
    if (s.answer) {
      EXPECT_EQ(r.body, s.answer) << s.method << " " << s.path;
    }
    if (s.status == 400) {
      EXPECT_NE(r.body.find("Key value can't be empty or contain $ # [ ] / or ."), std::string::npos) << r.body;
    }
  }
}

TEST_F(AccountEmulatorTest, StatePersistsAndSeedsFromAFile) {
  test::TTempDir dir;
  test::WriteFile(dir.File("seed.json"), R"({"apiKey":"AIzaSySeedSeedSeedSeedSeedSeedSeed00000",
      "users":[{"email":"Kisi@Firma.tr","password":"secret1"}],
      "database":{"Lisanslar":{"k":{"Email":"kisi@firma.tr"}},"Bos":null}})");
  {
    devcloud::DevCloud first(dir.Path());
    std::string error;
    ASSERT_TRUE(first.Account().LoadSeedFile(dir.File("seed.json"), error)) << error;
    EXPECT_TRUE(first.Account().HasUser("kisi@firma.tr"));
    first.Account().Merge("Lisanslar/k", DatabaseJson{{"Sifre", "x"}});
    EXPECT_FALSE(first.Account().LoadSeedFile(dir.File("missing.json"), error));
  }
  devcloud::DevCloud second(dir.Path());
  EXPECT_EQ(second.Account().ApiKey(), "AIzaSySeedSeedSeedSeedSeedSeedSeed00000");
  EXPECT_TRUE(second.Account().HasUser("KISI@firma.tr"));
  EXPECT_EQ(second.Account().Read("/Lisanslar/k/"), (DatabaseJson{{"Email", "kisi@firma.tr"}, {"Sifre", "x"}}));
  EXPECT_TRUE(second.Account().Read("Bos").is_null());
}

}  // namespace
}  // namespace calvora
