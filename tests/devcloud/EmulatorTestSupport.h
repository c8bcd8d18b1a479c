/*
 * Provides a gtest fixture that owns an emulator and an HTTP client and sends requests the way a
 * client would. Send resolves a relative path against the emulator's base URL and adds a bearer
 * header with the fixture's access token unless auth is false. Json parses answer bodies.
 * StartSession opens a resumable upload and returns its session URL, and Put sends chunks or
 * status queries to that URL without a bearer header.
 */
#pragma once
// Requests to the emulator as a client sends them, for the emulator's own
// tests.
#include "DevCloudFixture.h"
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <string>

namespace calvora::test {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;

class GoogleEmulatorTest : public ::testing::Test {
 protected:
  HttpResponse Send(const std::string& method, const std::string& pathOrUrl, const std::string& body = "",
                    platform::HttpHeaders headers = {}, bool auth = true) {
    HttpRequest request;
    request.method = method;
    // A value starting with "http" (such as a session's Location) is used as is; "/drive/v3/files"
    // becomes BaseUrl() plus that path.
    request.url = pathOrUrl.rfind("http", 0) == 0 ? pathOrUrl : cloud.BaseUrl() + pathOrUrl;
    request.body = body;
    // The bearer header is appended after the caller's headers; tests that set their own
    // Authorization pass auth as false.
    if (auth) headers.emplace_back("Authorization", "Bearer " + cloud.AccessToken());
    request.headers = std::move(headers);
    return client.Send(request);
  }

  devcloud::GoogleJson Json(const HttpResponse& response) {
    // Parses without throwing, so a body that is not JSON gives a value the checks then fail on
    // instead of ending the test.
    return devcloud::GoogleJson::parse(response.body, nullptr, false);
  }

  // The fields selection given here applies to the answer that completes the session. The returned
  // Location is the session URL, or empty if the start failed.
  std::string StartSession(std::int64_t total, const std::string& name = "x.bin") {
    HttpResponse r = Send("POST", "/upload/drive/v3/files?uploadType=resumable&fields=id,name,size,md5Checksum",
                          "{\"name\":\"" + name + "\"}",
                          {{"Content-Type", "application/json; charset=UTF-8"},
                           {"X-Upload-Content-Length", std::to_string(total)}});
    EXPECT_EQ(r.status, 200);
    return r.Header("Location");
  }

  HttpResponse Put(const std::string& session, const std::string& range, const std::string& body) {
    return Send("PUT", session, body, {{"Content-Range", range}}, false);
  }

  TDevCloudFixture cloud;
  HttpClient client;
};

}  // namespace calvora::test
