/*
 * Sends every Drive request through Send, which waits its turn with the shared backoff, retries
 * rate-limited and passing failures, and renews a rejected token once through SendRenewingToken.
 * Before a retry of a request that may already have been carried out, Send asks the request's
 * AlreadyDone check about Drive's state instead of repeating the request. Folder lookups and
 * creations build paths through EnsureFolderPath, whose results stay in FFolderCache until
 * ResetFolderCache is called. Listing follows page tokens under a TPageGuard. The free helpers
 * parse Drive's dates, normalize relative paths and add byte counts without overflow.
 */
#include "google/uGoogleDrive.h"

#include "foundation/AppError.h"
#include "foundation/JsonText.h"
#include "foundation/TextFile.h"
#include "foundation/TextUtil.h"
#include "foundation/uLogger.h"
#include "google/DriveBackoff.h"
#include "google/uGoogleAuth.h"
#include "google/uGoogleDriveAnswers.h"
#include "platform/http_client.h"
#include "platform/stop_request.h"

#include <exception>
#include <limits>
#include <set>

namespace calvora {
namespace {

using drive_detail::DecimalMember;
using drive_detail::ParseObject;
using drive_detail::TPageGuard;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::UrlEncode;

// Why an answer is not usable, for error texts: "HTTP <status>: <Google's
// message>" (the start of the body when it carries none).
std::string AnswerFailure(const HttpResponse& response) {
  TJson answer;
  std::string message;
  if (ParseObject(response.body, answer)) {
    auto error = answer.find("error");
    // An error that is an object gives its message member; any other error value is taken whole as
    // text.
    if (error != answer.end()) message = error->is_object() ? JsonMemberText(*error, "message") : JsonValueText(*error);
  }
  if (message.empty()) message = response.body;
  // The text is the server's: kept short and on one line.
  message = SanitizeUtf8(message.substr(0, 200));
  // Control bytes such as newlines and tabs become spaces, so a multi-line body still fits on one
  // log line.
  for (char& c : message)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  message = Trim(message);
  // Status 403 with the message "Rate limit" gives "HTTP 403: Rate limit"; an empty body with no
  // message gives just "HTTP 403".
  return Fmt("HTTP %d", response.status) + (message.empty() ? std::string() : ": " + message);
}

// The Authorization value a request carries; empty when it has none.
std::string AuthorizationOf(const HttpRequest& request) {
  // The first header whose name matches is taken.
  for (const auto& [name, value] : request.headers)
    if (SameText(name, "Authorization")) return value;
  return std::string();
}

// The search for the non-trashed children of that name ("and" `more`).
std::string NamedChildQuery(const std::string& ParentFolderID, const std::string& Name, const std::string& More = "") {
  // Drive's query strings escape the backslash as well as the apostrophe.
  const std::string escaped = ReplaceAll(ReplaceAll(Name, "\\", "\\\\"), "'", "\\'");
  // The parent ID goes in unescaped and `More` lands before the trash filter: parent abc and name
  // O'Neil give 'abc' in parents and name='O\'Neil' and trashed=false.
  return "'" + ParentFolderID + "' in parents and name='" + escaped + "'" + More + " and trashed=false";
}

// Members missing from the item are left to the JSON helpers' defaults, and a missing or
// unreadable modifiedTime ends up as 0 through ParseDriveDateTime.
TDriveFileInfo FileInfoFromJson(const TJson& item) {
  TDriveFileInfo info;
  info.FileID = JsonMemberText(item, "id");
  info.Name = JsonMemberText(item, "name");
  info.MimeType = JsonMemberText(item, "mimeType");
  info.Size = DecimalMember(item, "size");
  info.MD5 = JsonMemberText(item, "md5Checksum");
  info.ModifiedTime = ParseDriveDateTime(JsonMemberText(item, "modifiedTime"));
  return info;
}

}  // namespace

// The backoff runs on the auth environment's clock. A 30 second connect limit is paired with a 30
// minute response limit, which leaves room for a long upload in one request.
TGoogleDrive::TGoogleDrive(TGoogleAuth& Auth)
    : FAuth(Auth),
      FHttpClient(std::make_unique<platform::HttpClient>()),
      FBackoff(std::make_shared<TDriveBackoff>(Auth.Env().Clock())) {
  FHttpClient->SetConnectTimeoutMs(30000);
  FHttpClient->SetResponseTimeoutMs(1800000);
}

TGoogleDrive::~TGoogleDrive() = default;

void TGoogleDrive::SetLowSpeedWindowSeconds(long Seconds) { FHttpClient->SetLowSpeedWindowSeconds(Seconds); }

// An empty token yields exactly "Bearer ", which the upload code tests for to detect that no token
// is loaded.
std::string TGoogleDrive::GetAuthHeader() { return "Bearer " + FAuth.GetValidToken(); }

// Authorization is always present; Content-Type is added only when a type is given.
std::vector<std::pair<std::string, std::string>> TGoogleDrive::BuildHeaders(const std::string& ContentType) {
  std::vector<std::pair<std::string, std::string>> headers{{"Authorization", GetAuthHeader()}};
  if (!ContentType.empty()) headers.emplace_back("Content-Type", ContentType);
  return headers;
}

// Errors reach the user through the auth object's ShowInfo.
void TGoogleDrive::ShowError(const std::string& Text) { FAuth.ShowInfo(Text); }

// The base is joined as it stands, so PathAndQuery must start with its own slash.
std::string TGoogleDrive::ApiUrl(const std::string& PathAndQuery) const {
  return FAuth.Env().Deployment().DriveApiBase + PathAndQuery;
}

std::string TGoogleDrive::UploadUrl(const std::string& PathAndQuery) const {
  return FAuth.Env().Deployment().DriveUploadBase + PathAndQuery;
}

// A null backoff makes Send skip waiting and retries altogether.
void TGoogleDrive::SetBackoff(std::shared_ptr<TDriveBackoff> Backoff) { FBackoff = std::move(Backoff); }

HttpResponse TGoogleDrive::Send(const HttpRequest& Request) { return Send(Request, TSendOptions()); }

HttpResponse TGoogleDrive::Send(const HttpRequest& Request, const TSendOptions& Options) {
  // Without a backoff there is exactly one try, with a single token renewal.
  if (!FBackoff) return SendRenewingToken(Request);
  std::exception_ptr lastError;
  HttpResponse lastAnswer;
  bool outcomeUnknown = false;  // the last try may have been carried out
  // Each try, the first included, waits for the backoff's turn, which spaces requests out after
  // rate limits and failures.
  for (int attempt = 1;; ++attempt) {
    FBackoff->WaitTurn();
    // After a passing failure the request may have taken effect. AlreadyDone reports Yes with a
    // built answer that is returned as success, Unknown to give up with the last failure rather
    // than risk doing the work twice, or No to send again.
    if (outcomeUnknown && Options.AlreadyDone) {
      HttpResponse done;
      const TDone state = Options.AlreadyDone(done);
      if (state == TDone::Yes) {
        FBackoff->Succeeded();
        return done;
      }
      if (state == TDone::Unknown) {
        if (lastError) std::rethrow_exception(lastError);
        return lastAnswer;
      }
      outcomeUnknown = false;
    }
    std::string failure;
    try {
      HttpResponse response = SendRenewingToken(Request);
      // Rate-limit answers never set outcomeUnknown, so their resend needs no AlreadyDone check;
      // they still count toward kAttempts, and the last one is returned as it is.
      if (IsRateLimitAnswer(response.status, response.body)) {
        if (attempt >= TDriveBackoff::kAttempts || platform::StopRequested()) return response;
        LogWarnFmt("Drive istek siniri asildi (HTTP %d), bekleniyor (deneme %d)", response.status, attempt);
        FBackoff->RateLimited();
        continue;
      }
      // Without RetryPassing, or for a status that is not a passing failure, the answer is final
      // even when it is an error, and the backoff is told the try succeeded.
      if (!Options.RetryPassing || !IsPassingFailureStatus(response.status)) {
        FBackoff->Succeeded();
        return response;
      }
      // The failing answer is kept and any earlier exception is cleared, so a give-up reports the
      // latest failure.
      failure = Fmt("HTTP %d", response.status);
      lastAnswer = std::move(response);
      lastError = nullptr;
    } catch (const platform::HttpTransportError& e) {
      // A transport error that is not passing, or any transport error without RetryPassing,
      // propagates at once.
      if (!Options.RetryPassing || !e.IsPassing()) throw;
      failure = e.what();
      lastError = std::current_exception();
    }
    // A stopped run is not tried again.
    if (attempt >= TDriveBackoff::kAttempts || platform::StopRequested()) {
      // Exactly one of lastError and lastAnswer holds the latest failure: a transport error is
      // rethrown, and a failing answer is returned.
      if (lastError) std::rethrow_exception(lastError);
      return lastAnswer;
    }
    LogWarnFmt("Drive gecici hatasi (deneme %d/%d): %s", attempt, TDriveBackoff::kAttempts, failure);
    FBackoff->PassingFailure(attempt);
    // The next round asks AlreadyDone before sending again.
    outcomeUnknown = true;
  }
}

HttpResponse TGoogleDrive::SendRenewingToken(const HttpRequest& Request) {
  HttpResponse response = FHttpClient->Send(Request);
  if (response.status != 401) return response;
  // Google may refuse a token well before the expiry the cache holds (clock
  // skew, a wrong expiry from the pool, a password change): renew it once
  // and ask again, instead of failing every request of the run. Requests
  // without a token (the upload session address) have nothing to renew.
  const std::string sent = AuthorizationOf(Request);
  // A value of seven bytes or fewer is at most "Bearer " with no token, and there is nothing to
  // renew.
  if (sent.size() <= 7 || sent.compare(0, 7, "Bearer ") != 0) return response;
  // The rejected token is handed back for renewal; an empty result leaves the original 401 as the
  // answer.
  const std::string token = FAuth.RenewRejectedToken(sent.substr(7));
  if (token.empty()) return response;
  // A copy with every Authorization header replaced is sent once; a second 401 is returned
  // unchanged.
  HttpRequest again = Request;
  for (auto& [name, value] : again.headers)
    if (SameText(name, "Authorization")) value = "Bearer " + token;
  return FHttpClient->Send(again);
}

// ---------------------------------------------------------------- folders

std::string TGoogleDrive::FindSubFolder(const std::string& ParentFolderID, const std::string& FolderName) {
  std::string id, error;
  // Not found and failure both give an empty ID here; TryFindSubFolder tells them apart.
  return TryFindSubFolder(ParentFolderID, FolderName, id, error) ? id : std::string();
}

// True with an empty FolderID means Drive answered and has no such folder; false means the lookup
// itself failed and Error says why.
bool TGoogleDrive::TryFindSubFolder(const std::string& ParentFolderID, const std::string& FolderName,
                                    std::string& FolderID, std::string& Error) {
  FolderID.clear();
  Error.clear();
  try {
    const std::string query =
        NamedChildQuery(ParentFolderID, FolderName, std::string(" and mimeType='") + kDriveFolderMimeType + "'");
    HttpRequest request;
    request.url = ApiUrl("/drive/v3/files?fields=files(id,name)&q=" + UrlEncode(query));
    request.headers = BuildHeaders("");
    HttpResponse response = Send(request);
    TJson answer;
    const bool readable = response.status == 200 && ParseObject(response.body, answer);
    auto files = readable ? answer.find("files") : answer.end();
    // A missing "files" member counts as no match, but a "files" that is not an array makes the
    // answer unreadable.
    if (!readable || (files != answer.end() && !files->is_array())) {
      Error = "Drive klasoru aranamadi: " + FolderName + " (" + AnswerFailure(response) + ")";
      LogWarnFmt("Drive klasor aramasi HTTP %d: %s", response.status, response.body);
      return false;
    }
    if (files == answer.end() || files->empty()) return true;
    // When several folders share the name, the first one listed is taken.
    FolderID = JsonMemberText((*files)[0], "id");
    if (FolderID.empty()) {
      Error = "Drive klasoru aranamadi: " + FolderName + " (yanitta klasor kimligi yok)";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    LogException("FindSubFolder: " + FolderName, e);
    Error = "Drive klasoru aranamadi: " + FolderName + " (" + e.what() + ")";
    return false;
  }
}

// A blank parent is searched under "root". Every match is returned, folders included, so callers
// filter by type; false means the search could not be done.
bool TGoogleDrive::TryFindNamed(const std::string& ParentFolderID, const std::string& Name,
                                std::vector<TDriveFileInfo>& Found) {
  Found.clear();
  try {
    const std::string query = NamedChildQuery(IsBlank(ParentFolderID) ? std::string("root") : ParentFolderID, Name);
    HttpRequest request;
    request.url = ApiUrl("/drive/v3/files?fields=files(id,name,size,md5Checksum,mimeType)&q=" + UrlEncode(query));
    request.headers = BuildHeaders("");
    HttpResponse response = Send(request);
    TJson answer;
    if (response.status != 200 || !ParseObject(response.body, answer)) return false;
    auto files = answer.find("files");
    if (files == answer.end()) return true;
    if (!files->is_array()) return false;
    for (const auto& item : *files) Found.push_back(FileInfoFromJson(item));
    return true;
  } catch (const std::exception& e) {
    LogException("Drive arama istisnasi: " + Name, e);
    return false;
  }
}

std::string TGoogleDrive::CreateFolder(const std::string& FolderName, const std::string& ParentFolderID) {
  TJson body = TJson::object();
  body["name"] = FolderName;
  body["mimeType"] = kDriveFolderMimeType;
  body["parents"] = TJson::array();
  // With no parent, "parents" goes out as an empty array.
  if (!ParentFolderID.empty()) body["parents"].push_back(ParentFolderID);

  HttpRequest request;
  request.method = "POST";
  request.url = ApiUrl("/drive/v3/files?fields=id,name");
  request.headers = BuildHeaders("application/json");
  request.body = JsonToText(body);
  TSendOptions options;
  // A creation whose answer was lost may have made the folder.
  options.AlreadyDone = [&](HttpResponse& done) {
    std::string id, error;
    if (!TryFindSubFolder(ParentFolderID, FolderName, id, error)) return TDone::Unknown;
    if (id.empty()) return TDone::No;
    done.status = 200;
    done.body = JsonToText(TJson{{"id", id}, {"name", FolderName}});
    return TDone::Yes;
  };
  HttpResponse response = Send(request, options);
  // A 200 or 201 whose body carries "error" is still a failure. A body that cannot be parsed
  // yields an empty ID with no message. Transport errors are not caught here.
  if (response.status == 200 || response.status == 201) {
    TJson answer;
    bool parsed = ParseObject(response.body, answer);
    if (parsed && JsonHas(answer, "error")) {
      LogErrorFmt("Klasor olusturma API hatasi: %s", response.body);
      ShowError("Klasör oluşturma hatası: " + response.body);
      return std::string();
    }
    return parsed ? JsonMemberText(answer, "id") : std::string();
  }
  LogErrorFmt("Klasor olusturma HTTP %d: %s", response.status, response.body);
  ShowError("Klasör oluşturma hatası (HTTP " + std::to_string(response.status) + "): " + response.body);
  return std::string();
}

// Each level's cache key is the root plus the path so far: root R and "a/b" give "R|a" and then
// "R|a/b". Empty segments such as the one in "a//b" are skipped.
std::string TGoogleDrive::EnsureFolderPath(const std::string& RootFolderID, const std::string& RelativePath) {
  std::string path = NormalizeDrivePath(RelativePath);
  if (path.empty()) return RootFolderID;
  std::string parent = RootFolderID;
  std::string prefix;
  std::string id = RootFolderID;
  for (const std::string& part : Split(path, '/')) {
    if (part.empty()) continue;
    prefix = prefix.empty() ? part : prefix + "/" + part;
    std::string key = RootFolderID + "|" + prefix;
    auto cached = FFolderCache.find(key);
    if (cached != FFolderCache.end()) {
      id = cached->second;
    } else {
      // Only a lookup Drive answered may lead to a new folder: a failed one
      // taken for "not there" made a second folder of the same name.
      std::string error;
      // A failed lookup throws rather than creating a folder, while a failed creation returns an
      // empty ID; only non-empty IDs are cached.
      if (!TryFindSubFolder(parent, part, id, error)) {
        LogErrorFmt("Alt klasor aranamadi: %s (parent=%s)", part, parent);
        throw EDriveError(error);
      }
      if (id.empty()) {
        LogDebugFmt("Alt klasor olusturuluyor: %s (parent=%s)", part, parent);
        try {
          id = CreateFolder(part, parent);
        } catch (const platform::HttpTransportError& e) {
          throw EDriveError("Drive klasoru olusturulamadi: " + part + " (" + e.what() + ")");
        }
        if (id.empty()) {
          LogErrorFmt("Alt klasor olusturulamadi: %s (parent=%s)", part, parent);
          return std::string();
        }
        LogDebugFmt("Alt klasor olusturuldu: %s -> %s", part, id);
      }
      FFolderCache[key] = id;
    }
    parent = id;
  }
  return id;
}

// Cached IDs are never checked against Drive again, so clearing the cache is the only way to drop
// an entry that no longer matches.
void TGoogleDrive::ResetFolderCache() { FFolderCache.clear(); }

// ---------------------------------------------------------------- listing and metadata

// One page of a folder's children (all files the token sees for an empty
// identifier).
HttpResponse TGoogleDrive::RequestListPage(const std::string& ParentFolderID, const std::string& PageToken) {
  std::string address =
      "/drive/v3/files?pageSize=1000&fields=nextPageToken,files(id,name,size,md5Checksum,mimeType,modifiedTime)";
  // Without a parent there is no query, so the listing is not limited to one folder and trashed
  // items are not filtered out.
  if (!ParentFolderID.empty()) address += "&q=" + UrlEncode("'" + ParentFolderID + "' in parents and trashed=false");
  if (!PageToken.empty()) address += "&pageToken=" + UrlEncode(PageToken);
  HttpRequest request;
  request.url = ApiUrl(address);
  request.headers = BuildHeaders("");
  return Send(request);
}

std::vector<TDriveFileInfo> TGoogleDrive::ListFiles(const std::string& ParentFolderID) {
  std::vector<TDriveFileInfo> result;
  std::string pageToken;
  TPageGuard pages;
  try {
    do {
      HttpResponse response = RequestListPage(ParentFolderID, pageToken);
      // The token is cleared before parsing, so an unreadable page ends the loop and keeps the
      // items gathered so far; the status is not checked.
      pageToken.clear();
      TJson answer;
      if (!ParseObject(response.body, answer)) break;
      auto files = answer.find("files");
      if (files != answer.end() && files->is_array())
        for (const auto& item : *files) result.push_back(FileInfoFromJson(item));
      pageToken = JsonMemberText(answer, "nextPageToken");
      std::string error;
      // A page token the guard refuses throws away the whole list, not just the rest of it.
      if (!pageToken.empty() && !pages.Follow(pageToken, error)) {
        LogError(error);
        return {};
      }
    } while (!pageToken.empty());
  } catch (const std::exception& e) {
    // Any exception is shown to the user and gives an empty list, which looks the same as an empty
    // folder.
    ShowError(std::string("Liste hatası: ") + e.what());
    return {};
  }
  return result;
}

TDriveFileInfo TGoogleDrive::FindFileInFolder(const std::string& ParentFolderID, const std::string& FileName) {
  // An empty record stands both for "not there" and for a failed listing; the first non-folder
  // with a matching name wins.
  if (IsBlank(ParentFolderID) || IsBlank(FileName)) return TDriveFileInfo();
  for (const TDriveFileInfo& item : ListFiles(ParentFolderID))
    if (SameText(item.Name, FileName) && item.MimeType != kDriveFolderMimeType) return item;
  return TDriveFileInfo();
}

// All or nothing: Files is filled only after every page has been read, so on failure it stays
// empty.
bool TGoogleDrive::TryListFiles(const std::string& ParentFolderID, std::vector<TDriveFileInfo>& Files,
                                std::string* Error) {
  Files.clear();
  std::vector<TDriveFileInfo> result;
  std::string pageToken;
  TPageGuard pages;
  std::string error;
  auto fail = [&](const std::string& text) {
    if (Error) *Error = text;
    return false;
  };
  try {
    do {
      HttpResponse response = RequestListPage(ParentFolderID, pageToken);
      TJson answer;
      if (response.status != 200 || !ParseObject(response.body, answer)) {
        LogErrorFmt("Drive listeleme HTTP %d: %s", response.status, response.body);
        return fail(AnswerFailure(response));
      }
      auto files = answer.find("files");
      if (files != answer.end() && !files->is_array()) return fail(AnswerFailure(response));
      if (files != answer.end())
        for (const auto& item : *files) result.push_back(FileInfoFromJson(item));
      pageToken = JsonMemberText(answer, "nextPageToken");
      if (!pageToken.empty() && !pages.Follow(pageToken, error)) {
        LogError(error);
        return fail(error);
      }
    } while (!pageToken.empty());
  } catch (const std::exception& e) {
    LogException("Drive listeleme hatasi", e);
    return fail(e.what());
  }
  Files = std::move(result);
  if (Error) Error->clear();
  return true;
}

bool TGoogleDrive::TryFindFileInFolder(const std::string& ParentFolderID, const std::string& FileName,
                                       TDriveFileInfo& File, std::string* Error) {
  File = TDriveFileInfo();
  // Blank arguments return false without setting Error; true with an empty File means the folder
  // holds no such file.
  if (IsBlank(ParentFolderID) || IsBlank(FileName)) return false;
  std::vector<TDriveFileInfo> files;
  if (!TryListFiles(ParentFolderID, files, Error)) return false;
  for (const TDriveFileInfo& item : files)
    if (SameText(item.Name, FileName) && item.MimeType != kDriveFolderMimeType) {
      File = item;
      break;
    }
  return true;
}

TDriveFileInfo TGoogleDrive::GetFileMetadata(const std::string& FileID) {
  try {
    HttpRequest request;
    request.url = ApiUrl("/drive/v3/files/" + FileID + "?fields=id,name,size,md5Checksum,mimeType,modifiedTime");
    request.headers = BuildHeaders("");
    HttpResponse response = Send(request);
    TJson answer;
    // The status is not checked; an error answer still parses as an object and yields a record
    // with empty fields.
    if (!ParseObject(response.body, answer)) return TDriveFileInfo();
    return FileInfoFromJson(answer);
  } catch (const std::exception& e) {
    ShowError(std::string("Metadata hatası: ") + e.what());
    return TDriveFileInfo();
  }
}

bool TGoogleDrive::GetStorageQuota(TDriveStorageQuota& Quota) {
  // The reset comes first, so every failure path leaves Quota at its defaults.
  Quota = TDriveStorageQuota();
  try {
    HttpRequest request;
    request.url = ApiUrl("/drive/v3/about?fields=storageQuota(limit,usage,usageInDrive,usageInDriveTrash)");
    request.headers = BuildHeaders("");
    HttpResponse response = Send(request);
    if (response.status != 200) {
      LogWarnFmt("Drive kota bilgisi alinamadi HTTP %d: %s", response.status, response.body);
      return false;
    }
    TJson answer;
    if (!ParseObject(response.body, answer)) return false;
    auto quota = answer.find("storageQuota");
    if (quota == answer.end() || !quota->is_object()) return false;
    // The byte counts are read with DecimalMember, one call for each of the four quota fields.
    Quota.LimitBytes = DecimalMember(*quota, "limit");
    Quota.UsedBytes = DecimalMember(*quota, "usage");
    Quota.UsedInDriveBytes = DecimalMember(*quota, "usageInDrive");
    Quota.TrashBytes = DecimalMember(*quota, "usageInDriveTrash");
    return true;
  } catch (const std::exception& e) {
    LogException("Drive kota sorgu hatasi", e);
    ShowError(std::string("Drive kota bilgisi alınamadı: ") + e.what());
    return false;
  }
}

std::int64_t TGoogleDrive::GetFolderSize(const std::string& FolderID) {
  if (IsBlank(FolderID)) return 0;
  // A server that lists a folder below itself must not send this round in
  // circles: each folder is counted once.
  std::set<std::string> seen;
  // The traversal is depth-first over a stack of folder IDs. A folder whose listing fails
  // contributes nothing, because ListFiles returns an empty list.
  std::int64_t total = 0;
  std::vector<std::string> pending{FolderID};
  while (!pending.empty()) {
    const std::string folder = pending.back();
    pending.pop_back();
    if (!seen.insert(folder).second) continue;
    for (const TDriveFileInfo& item : ListFiles(folder)) {
      if (SameText(item.MimeType, kDriveFolderMimeType))
        pending.push_back(item.FileID);
      else
        total = AddByteCounts(total, item.Size);
    }
  }
  return total;
}

bool TGoogleDrive::DeleteFile(const std::string& FileID) {
  try {
    HttpRequest request;
    request.method = "DELETE";
    request.url = ApiUrl("/drive/v3/files/" + FileID);
    request.headers = BuildHeaders("");
    TSendOptions options;
    // A deletion whose answer was lost may have been done.
    options.AlreadyDone = [&](HttpResponse& done) {
      HttpRequest look;
      look.url = ApiUrl("/drive/v3/files/" + FileID + "?fields=id");
      look.headers = BuildHeaders("");
      const int status = Send(look).status;
      if (status == 200) return TDone::No;
      if (status != 404) return TDone::Unknown;
      done.status = 204;
      return TDone::Yes;
    };
    // Only a 204 counts as deleted; any exception gives false.
    return Send(request, options).status == 204;
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------- helpers

TDateTime ParseDriveDateTime(const std::string& Text) {
  std::string text = Trim(Text);
  if (text.empty()) return 0;
  TDateTime value = 0;
  // RFC 3339 is tried first; the two fallbacks below exist for texts that parser rejects.
  if (TryParseRfc3339(text, value)) return value;

  std::string plain = text;
  // The trailing Z is dropped, the date and time are joined by a space and fractional seconds are
  // cut, so <date>T<time>.123Z becomes <date> <time>.
  if (!plain.empty() && (plain.back() == 'Z' || plain.back() == 'z')) plain.pop_back();
  size_t t = plain.find('T');
  if (t != std::string::npos) {
    std::string time = plain.substr(t + 1);
    size_t dot = time.find('.');
    if (dot != std::string::npos) time.resize(dot);
    plain = plain.substr(0, t) + " " + time;
  }
  if (TryParseDateTime(plain, value)) return value;

  std::string regional = text;
  size_t firstT = regional.find('T');
  // Only the first T is replaced here, and the Z and any fraction stay for the regional parser.
  if (firstT != std::string::npos) regional[firstT] = ' ';
  if (TryParseRegionalDateTime(regional, value)) return value;
  // 0 stands for a text that no parser accepted, as well as for an empty one.
  return 0;
}

std::string NormalizeDrivePath(const std::string& Path) {
  // Backslashes become slashes and outer slashes are trimmed, so "\a\b\" gives "a/b" and "///"
  // gives an empty path; inner double slashes are kept.
  std::string path = ReplaceAll(Path, "\\", "/");
  size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) return std::string();
  size_t last = path.find_last_not_of('/');
  return path.substr(first, last - first + 1);
}

// Retryable statuses are 408, 429 and every 5xx.
bool IsRetryableStatus(int Status) { return Status == 408 || Status == 429 || (Status >= 500 && Status <= 599); }

std::int64_t AddByteCounts(std::int64_t A, std::int64_t B) {
  // Negative counts are taken as 0.
  A = std::max<std::int64_t>(A, 0);
  B = std::max<std::int64_t>(B, 0);
  const std::int64_t room = std::numeric_limits<std::int64_t>::max() - A;
  // The sum saturates: A = max − 5 and B = 10 give max, since B exceeds the room of 5.
  return B > room ? std::numeric_limits<std::int64_t>::max() : A + B;
}

}  // namespace calvora
