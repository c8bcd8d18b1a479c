// The HTTP client object against a loopback stub server.
#include "GoogleTestSupport.h"
#include "platform/http_client.h"

#include <atomic>
#include <set>

namespace calvora::test {
namespace {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;

// The echo handler runs on the server thread and stores the method, body and X-Custom header in
// the captured strings. The loop reads them only after Send has returned the answer to that same
// request, so each check sees the values of its own case.
TEST(HttpClientTest, SendsHeadersAndBodiesAndReadsAnswers) {
  std::string received;
  std::string receivedMethod;
  std::string receivedHeader;
  TStubServer server([&](httplib::Server& s) {
    auto echo = [&](const httplib::Request& req, httplib::Response& res) {
      receivedMethod = req.method;
      received = req.body;
      receivedHeader = req.get_header_value("X-Custom");
      res.set_header("X-Answer", "yes");
      res.set_content("ok:" + req.body, "text/plain");
    };
    s.Post("/echo", echo);
    s.Put("/echo", echo);
    s.Patch("/echo", echo);
    s.Delete("/echo", echo);
  });
  TTempDir dir;
  const std::string file = dir.File("body.bin");
  WriteFile(file, "0123456789");

  struct Case {
    const char* method;
    std::string memoryBody;
    std::int64_t offset, length;  // file region; length 0: memory body
    std::string expected;
  };
  // The file holds "0123456789". Offset 3 with length 5 sends "34567". Length -1 reads from offset
  // 4 to the end, giving "456789". Length 100 at offset 8 runs past the end and is cut to the two
  // bytes left, "89". DELETE goes with an empty memory body.
  const Case cases[] = {
      {"POST", "in memory", 0, 0, "in memory"},
      {"PUT", "", 3, 5, "34567"},
      {"PATCH", "", 4, -1, "456789"},
      {"PUT", "", 8, 100, "89"},
      {"DELETE", "", 0, 0, ""},
  };
  // One client serves all five cases in turn, so it must carry no body or file state over from one
  // request to the next.
  HttpClient client;
  for (const Case& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.url = server.Url("/echo");
    request.headers = {{"X-Custom", "v1"}};
    request.body = c.memoryBody;
    // Only a nonzero length sets the file fields, so the memory cases leave bodyFile at its
    // default and send request.body.
    if (c.length != 0) {
      request.bodyFile = file;
      request.bodyOffset = c.offset;
      request.bodyLength = c.length;
    }
    HttpResponse response = client.Send(request);
    EXPECT_EQ(response.status, 200) << c.method;
    EXPECT_EQ(receivedMethod, c.method);
    EXPECT_EQ(received, c.expected) << c.method;
    EXPECT_EQ(receivedHeader, "v1");
    EXPECT_EQ(response.body, "ok:" + c.expected);
    EXPECT_EQ(response.Header("x-answer"), "yes") << "header names compare ignoring case";
    // A header the answer lacks reads as an empty string rather than failing.
    EXPECT_EQ(response.Header("X-Missing"), "");
  }
}

TEST(HttpClientTest, WritesOnlySuccessfulAnswersIntoTheResponseFile) {
  TStubServer server([](httplib::Server& s) {
    s.Get("/data", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(300000, 'd'), "application/octet-stream");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{\"error\":\"nope\"}", "application/json");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  });
  TTempDir dir;
  HttpClient client;
  HttpRequest request;
  request.url = server.Url("/data");
  // With responseFile set, a 200 answer is written to that file and response.body stays empty.
  request.responseFile = dir.File("out.bin");
  HttpResponse response = client.Send(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(ReadFile(dir.File("out.bin")), std::string(300000, 'd'));

  // An error status keeps its body in memory, so the caller can read the error JSON, and the
  // response file is never created.
  request.url = server.Url("/missing");
  request.responseFile = dir.File("absent.bin");
  response = client.Send(request);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "{\"error\":\"nope\"}");
  EXPECT_FALSE(FileExists(dir.File("absent.bin")));

  // An empty answer leaves an empty file, not what an earlier try wrote.
  WriteFile(dir.File("out.bin"), "from an earlier try");
  request.url = server.Url("/empty");
  request.responseFile = dir.File("out.bin");
  EXPECT_EQ(client.Send(request).status, 200);
  EXPECT_EQ(ReadFile(dir.File("out.bin")), "");
}

// A 307 keeps the method and the body, so the client has to send the body a second time to the new
// location.
TEST(HttpClientTest, FollowsRedirectsAndSendsTheBodyAgain) {
  std::string finalBody;
  TStubServer server([&](httplib::Server& s) {
    s.Put("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 307); });
    s.Put("/new", [&](const httplib::Request& req, httplib::Response& res) {
      finalBody = req.body;
      res.set_content("moved", "text/plain");
    });
  });
  TTempDir dir;
  WriteFile(dir.File("b"), "payload-bytes");
  HttpClient client;
  HttpRequest request;
  request.method = "PUT";
  request.url = server.Url("/old");
  // The body comes from a file. finalBody holding the bytes proves the client read the file again
  // for the redirected request, not only for the first one.
  request.bodyFile = dir.File("b");
  HttpResponse response = client.Send(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "moved");
  EXPECT_EQ(finalBody, "payload-bytes");
}

// A body or a token never leaves the origin the caller named: such a
// redirect ends the request as refused (not worth another try), and the
// other host receives nothing. Plain downloads follow redirects anywhere
// allowed; uploads follow none.
TEST(HttpClientTest, BodiesAndTokensFollowRedirectsOnlyWithinTheirOrigin) {
  // These counters are atomic because the handlers update them on the server thread while the test
  // thread reads and resets them.
  std::atomic<int> elsewhereRequests{0};
  std::atomic<size_t> elsewhereBytes{0};
  TStubServer elsewhere([&](httplib::Server& s) {
    auto take = [&](const httplib::Request& req, httplib::Response& res) {
      ++elsewhereRequests;
      elsewhereBytes += req.body.size();
      res.set_content("elsewhere", "text/plain");
    };
    s.Get("/x", take);
    s.Put("/x", take);
    s.Post("/x", take);
  });
  const std::string target = elsewhere.Url("/x");
  TStubServer origin([&](httplib::Server& s) {
    // The target differs from the origin server only in its port. Since the origin includes the
    // port, this still counts as another origin.
    auto away = [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 307); };
    s.Get("/away", away);
    s.Put("/away", away);
    s.Post("/away", away);
    s.Put("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landed", 307); });
    s.Put("/landed", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
    // A 308 with a Range header and no Location must come back to the caller as an ordinary
    // answer, not be followed.
    s.Put("/incomplete", [](const httplib::Request&, httplib::Response& res) {
      res.status = 308;
      res.set_header("Range", "bytes=0-9");
    });
  });
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    bool token;
    bool follow;
    bool followed;
  };
  // The "follow" flag sets followRedirects. The "followed" flag says whether the request should
  // reach its final target. A body or a token bound for another origin is refused even when
  // following is on. A plain GET follows anywhere. With following off, even a same-origin redirect
  // is refused.
  const Case cases[] = {
      {"chunk to another host", "PUT", "/away", std::string(100000, 'b'), false, true, false},
      {"form to another host", "POST", "/away", "secret=1", false, true, false},
      {"token to another host", "GET", "/away", "", true, true, false},
      {"plain download", "GET", "/away", "", false, true, true},
      {"upload, same host", "PUT", "/here", "data", false, false, false},
      {"body, same host", "PUT", "/here", "data", true, true, true},
  };
  HttpClient client;
  for (const Case& c : cases) {
    elsewhereRequests = 0;
    elsewhereBytes = 0;
    HttpRequest request;
    request.method = c.method;
    request.url = origin.Url(c.path);
    request.body = c.body;
    if (c.token) request.headers = {{"Authorization", "Bearer secret-token"}};
    request.followRedirects = c.follow;
    // Only cases that reach their target expect 200. The "plain download" case ends at the other
    // server, which answers 200 with its text.
    if (c.followed) {
      EXPECT_EQ(client.Send(request).status, 200) << c.name;
      continue;
    }
    // Every refused case must throw a transport error of kind Refused that is not passing, and
    // whose message begins with the fixed prefix checked below.
    try {
      client.Send(request);
      ADD_FAILURE() << c.name << ": followed";
    } catch (const platform::HttpTransportError& e) {
      EXPECT_EQ(e.Kind(), platform::HttpTransportError::TKind::Refused) << c.name;
      EXPECT_FALSE(e.IsPassing()) << c.name;
      EXPECT_EQ(std::string(e.what()).rfind("Yonlendirme", 0), 0u) << c.name << ": " << e.what();
    }
    // An untouched other server shows that the refusal happens before any request or body byte
    // leaves for it.
    EXPECT_EQ(elsewhereRequests, 0) << c.name;
    EXPECT_EQ(elsewhereBytes, 0u) << c.name;
  }
  HttpRequest incomplete;
  incomplete.method = "PUT";
  incomplete.url = origin.Url("/incomplete");
  incomplete.followRedirects = false;
  EXPECT_EQ(client.Send(incomplete).status, 308) << "a 308 without Location is an answer";
}

// The response time-out counts only time without a byte, not the whole answer. The slow route
// sends six bytes 400 ms apart and must succeed under a 1000 ms time-out. The stalled route sends
// nothing for 3.5 s and must throw.
TEST(HttpClientTest, CutsStalledAnswersButNotSlowOnes) {
  TStubServer server([](httplib::Server& s) {
    s.Get("/stalled", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3500));
      res.set_content("late", "text/plain");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        // offset is the number of bytes already written, so the sixth one-byte write is followed
        // by done().
        if (offset >= 6) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sink.write("x", 1);
        return true;
      });
    });
  });
  HttpClient client;
  client.SetResponseTimeoutMs(1000);
  HttpRequest request;
  request.url = server.Url("/slow");
  EXPECT_EQ(client.Send(request).body, "xxxxxx") << "2.4 s in all, but never 1 s without a byte";
  request.url = server.Url("/stalled");
  EXPECT_THROW(client.Send(request), platform::HttpTransportError);
}

// A link that still trickles (below 1 KiB/s) never hits the no-byte
// time-out; the low-speed window cuts it so the caller's retries can start.
TEST(HttpClientTest, CutsATrickleBelowTheLowSpeedAfterItsWindow) {
  // The trickle sends 60 single bytes 200 ms apart, which is about 5 bytes per second and 12 s in
  // all. No single gap ever reaches the response time-out.
  TStubServer server([](httplib::Server& s) {
    s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 60) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return sink.write("x", 1);
      });
    });
    s.Get("/quick", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'q'), "text/plain");
    });
  });
  HttpClient client;
  // A 30-minute response time-out leaves the one-second low-speed window as the only thing that
  // can end the trickle early.
  client.SetResponseTimeoutMs(1800000);
  client.SetLowSpeedWindowSeconds(1);
  HttpRequest request;
  request.url = server.Url("/trickle");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Send(request), platform::HttpTransportError);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 8.0) << "the whole trickle would take 12 s";
  // A fast answer right after the cut shows that the client can still be used once a request has
  // been aborted.
  request.url = server.Url("/quick");
  EXPECT_EQ(client.Send(request).body.size(), 100000u);
}

// Addresses a server hands out (redirects, upload sessions) are followed
// to https, and to http on loopback only: never to a local file.
TEST(HttpClientTest, SpeaksOnlyHttpsAndLoopbackHttp) {
  TTempDir dir;
  const std::string victim = dir.File("victim.txt");
  WriteFile(victim, "keep me");
  TStubServer server([&](httplib::Server& s) {
    s.Put("/to-file", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file://" + victim, 307);
    });
    s.Put("/to-remote-http", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://203.0.113.7/upload", 307);
    });
    s.Put("/to-loopback", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landed", 307); });
    s.Put("/landed", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
  });
  HttpClient client;
  // A connect attempt may wait up to 60 s. An answer in under 5 s therefore means each refused
  // address was rejected before any connection was tried.
  client.SetConnectTimeoutMs(60000);
  HttpRequest request;
  request.method = "PUT";
  request.body = "upload data";
  // The list includes non-http schemes, a remote plain-http address, host names that only contain
  // loopback-looking text, redirects from loopback to a local file and to remote http, and a
  // string that is not a URL.
  const std::string refused[] = {"file://" + victim, "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "http://203.0.113.7/x",
                                 "http://localhost.example.com/x", "http://127.0.0.1.nip.io/x", "dict://127.0.0.1/",
                                 server.Url("/to-file"), server.Url("/to-remote-http"), "not a url"};
  for (const std::string& url : refused) {
    request.url = url;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Send(request), platform::HttpTransportError) << url;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << url << ": refused, not tried";
  }
  // The victim file keeping its text shows that the file redirect never wrote the upload body into
  // it.
  EXPECT_EQ(ReadFile(victim), "keep me");
  request.url = server.Url("/to-loopback");
  EXPECT_EQ(client.Send(request).body, "upload data");

  struct Case {
    const char* url;
    bool allowed;
    const char* origin;
  };
  // Each origin is the lowercased scheme and host plus an explicit port. The port defaults to 443
  // for https and 80 for http, and IPv6 hosts keep their brackets. A disallowed http URL still has
  // an origin. The file URL and the empty string have none.
  const Case cases[] = {
      {"https://www.googleapis.com/upload/drive/v3/files?upload_id=x", true, "https://www.googleapis.com:443"},
      {"HTTPS://WWW.GoogleApis.com:443/x", true, "https://www.googleapis.com:443"},
      {"http://127.0.0.1:8765/upload", true, "http://127.0.0.1:8765"},
      {"http://localhost/x", true, "http://localhost:80"},
      {"http://[::1]:9/x", true, "http://[::1]:9"},
      {"http://www.googleapis.com/x", false, "http://www.googleapis.com:80"},
      {"file:///etc/passwd", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IsAllowedUrl(c.url), c.allowed) << c.url;
    EXPECT_EQ(platform::UrlOrigin(c.url), c.origin) << c.url;
  }
}

// remote_port is the client's side of the TCP connection, so one distinct value over three
// requests means a single kept-alive connection. The mutex guards the set in case the server
// handles requests on different threads.
TEST(HttpClientTest, ReusesItsConnection) {
  std::set<int> ports;
  std::mutex lock;
  TStubServer server([&](httplib::Server& s) {
    s.Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(lock);
      ports.insert(req.remote_port);
      res.set_content("x", "text/plain");
    });
  });
  HttpClient client;
  HttpRequest request;
  request.url = server.Url("/x");
  for (int i = 0; i < 3; ++i) client.Send(request);
  EXPECT_EQ(ports.size(), 1u);
}

TEST(HttpClientTest, ReportsTransportFailures) {
  int port = 0;
  {
    TStubServer gone([](httplib::Server&) {});
    port = std::stoi(gone.Url("").substr(17));
  }
  HttpClient client;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_THROW(client.Send(request), platform::HttpTransportError);
  // Both a port with no listener and a body file that cannot be read must surface as
  // HttpTransportError.
  request.url = "http://127.0.0.1:1/";
  request.method = "PUT";
  request.bodyFile = "/nonexistent/file";
  EXPECT_THROW(client.Send(request), platform::HttpTransportError);
}

// Letters, digits and the listed marks pass through unchanged. A space becomes '+', and every
// other byte becomes %XX with uppercase hex. A non-ASCII character is encoded byte by byte from
// its UTF-8 form, so the two bytes of "ş" give two escapes.
TEST(HttpClientTest, UrlEncodeKeepsOnlyTheSafeCharacters) {
  EXPECT_EQ(platform::UrlEncode("aZ09!$'()*-.@_"), "aZ09!$'()*-.@_");
  EXPECT_EQ(platform::UrlEncode("a b"), "a+b");
  EXPECT_EQ(platform::UrlEncode("'p' in parents&x=/\\~"), "'p'+in+parents%26x%3D%2F%5C%7E");
  EXPECT_EQ(platform::UrlEncode("ş"), "%C5%9F");
}

}  // namespace
}  // namespace calvora::test
