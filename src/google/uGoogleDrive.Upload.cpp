// Uploads of the Drive client: one request up to 5 MiB, resumable sessions
// in 8 MiB chunks above, with per-chunk retries that go on from where Drive
// says it stands, and a check of what Drive stored against the bytes sent.
#include "google/uGoogleDrive.h"

#include "foundation/AppError.h"
#include "foundation/Crypto.h"
#include "foundation/JsonText.h"
#include "foundation/TextFile.h"
#include "foundation/TextUtil.h"
#include "foundation/uLogger.h"
#include "google/uGoogleAuth.h"
#include "google/uGoogleDriveAnswers.h"
#include "platform/http_client.h"
#include "platform/stop_request.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

namespace calvora {
namespace {

using drive_detail::ParseObject;
using drive_detail::UploadResultFromJson;
using platform::HttpRequest;
using platform::HttpResponse;

constexpr size_t kCopyBlock = 1048576;
constexpr size_t kBoundaryRandomBytes = 16;
constexpr int kSessionStartAttempts = 3;
constexpr int kChunkAttempts = 5;
constexpr std::int64_t kProgressLogIntervalMs = 15000;
constexpr const char* kUploadFields = "fields=id,name,size,md5Checksum";

// Where a resumable session goes on after a 308: after the last byte its
// Range header names, or at 0 when there is none (the server kept nothing).
bool ResumeOffsetOf(const HttpResponse& response, std::int64_t& next) {
  const std::string range = response.Header("Range");
  if (range.empty()) {
    next = 0;
    return true;
  }
  const size_t dash = range.rfind('-');
  long long last = 0;
  if (dash == std::string::npos || !TryParseInt64(range.substr(dash + 1), last)) return false;
  if (last < 0 || last == std::numeric_limits<long long>::max()) return false;
  next = last + 1;
  return true;
}

std::string NewFileMetadata(const std::string& LocalPath, const std::string& ParentFolderID) {
  TJson metadata = TJson::object();
  metadata["name"] = ExtractFileName(LocalPath);
  if (!ParentFolderID.empty()) metadata["parents"] = TJson::array({ParentFolderID});
  return JsonToText(metadata);
}

// An upload endpoint path with its upload type and the answer's fields.
std::string UploadPath(const std::string& Path, const char* UploadType) {
  std::string address = Path;
  address.append("?uploadType=").append(UploadType).append("&").append(kUploadFields);
  return address;
}

// Random hexadecimal digits behind a fixed prefix, always of the same
// length, so that one boundary can take another's place in a built body.
std::string NewBoundary() {
  std::string random;
  if (!RandomBytes(kBoundaryRandomBytes, random)) {
    std::random_device device;
    random.clear();
    for (size_t i = 0; i < kBoundaryRandomBytes; ++i) random += static_cast<char>(device() & 0xFF);
  }
  return "part_" + HexLower(random);
}

// Appends the whole file (an upload of at most 5 MiB) to `out`, hashing its
// bytes as they are read; the number of bytes.
std::int64_t AppendFile(const std::string& LocalPath, std::string& out, TMd5& md5) {
  std::ifstream in(LocalPath, std::ios::binary);
  if (!in) throw EFileError("Dosya okunamadı: " + LocalPath);
  std::string block(kCopyBlock, '\0');
  std::int64_t total = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    md5.Update(block.data(), got);
    out.append(block.data(), got);
    total += static_cast<std::int64_t>(got);
  }
  if (in.bad()) throw EFileError("Dosya okunamadı: " + LocalPath);
  return total;
}

// The one-request body: the metadata part, then the file's bytes, between
// delimiters of a boundary that neither part holds (a boundary inside the
// content would end the part there).
struct TMultipartBody {
  std::string Body;
  std::string Boundary;
  std::int64_t ContentSize = 0;
  std::string ContentMD5;
};

TMultipartBody MultipartBody(const std::string& LocalPath, const std::string& ParentFolderID) {
  TMultipartBody part;
  const std::string metadata = NewFileMetadata(LocalPath, ParentFolderID);
  std::string boundary = NewBoundary();
  std::string& body = part.Body;
  std::vector<size_t> places;  // where the boundary stands in the body
  auto delimiter = [&](const char* before, const char* after) {
    body.append(before);
    places.push_back(body.size());
    body.append(boundary).append(after);
  };
  delimiter("--", "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n");
  body.append(metadata);
  delimiter("\r\n--", "\r\nContent-Type: application/octet-stream\r\n\r\n");
  const size_t contentStart = body.size();
  TMd5 md5;
  part.ContentSize = AppendFile(LocalPath, body, md5);
  part.ContentMD5 = md5.FinalHex();
  const size_t contentEnd = body.size();
  delimiter("\r\n--", "--");
  auto occurs = [&](const std::string& candidate) {
    const std::string_view content(body.data() + contentStart, contentEnd - contentStart);
    return content.find(candidate) != std::string_view::npos || metadata.find(candidate) != std::string::npos;
  };
  while (occurs(boundary)) {
    boundary = NewBoundary();
    for (size_t place : places) body.replace(place, boundary.size(), boundary);
  }
  part.Boundary = boundary;
  return part;
}

// Size of a local file for the upload decision; 0 when it cannot be read.
std::int64_t UploadSizeOf(const std::string& path) {
  std::int64_t size = FileSizeOf(path);
  return size < 0 ? 0 : size;
}

// A millisecond tick from the environment's clock (tests move it by hand).
std::int64_t TickMs(const TClock& clock) { return std::llround(clock.Now() * 86400000.0); }

// An upload answer for a file found on Drive, as Drive would have given it.
std::string UploadAnswerBody(const TDriveFileInfo& file) {
  return JsonToText(
      TJson{{"id", file.FileID}, {"name", file.Name}, {"size", std::to_string(file.Size)}, {"md5Checksum", file.MD5}});
}

// The chunks of a resumable upload, each read once into the request body,
// and the MD5 of every byte Drive confirmed, taken in order from the chunk
// that carried it.
class TChunkSource {
 public:
  TChunkSource(const std::string& Path, std::string& Buffer) : FPath(Path), FIn(Path, std::ios::binary), FBuffer(Buffer) {
    if (!FIn) throw EFileError("Dosya okunamadı: " + Path);
  }

  // The buffer holds the file's bytes [Offset, Offset + Length).
  void Load(std::int64_t Offset, std::int64_t Length) {
    if (Offset == FStart && static_cast<std::int64_t>(FBuffer.size()) == Length) return;
    FBuffer.resize(static_cast<size_t>(Length));
    FIn.clear();
    FIn.seekg(Offset);
    FIn.read(FBuffer.data(), static_cast<std::streamsize>(Length));
    if (FIn.gcount() != static_cast<std::streamsize>(Length)) {
      FStart = -1;
      throw EFileError("Dosya okunamadı: " + FPath);
    }
    FStart = Offset;
  }

  // Drive holds every byte before `Next`; false when the chunk in hand does
  // not reach that far (Drive claims bytes that were never sent).
  bool Confirm(std::int64_t Next) {
    if (Next <= FHashed) return true;
    if (FStart < 0 || FHashed < FStart || Next > FStart + static_cast<std::int64_t>(FBuffer.size())) return false;
    FMd5.Update(FBuffer.data() + (FHashed - FStart), static_cast<size_t>(Next - FHashed));
    FHashed = Next;
    return true;
  }

  std::int64_t Hashed() const { return FHashed; }
  std::string FinalHex() { return FMd5.FinalHex(); }

 private:
  std::string FPath;
  std::ifstream FIn;
  std::string& FBuffer;
  std::int64_t FStart = -1;
  std::int64_t FHashed = 0;
  TMd5 FMd5;
};

}  // namespace

TDriveFileInfo TGoogleDrive::UploadFile(const std::string& LocalPath, const std::string& ParentFolderID,
                                        const TUploadProgress& OnProgress) {
  if (!FileExists(LocalPath)) throw EAppError("Dosya bulunamadı: " + LocalPath);
  std::int64_t size = UploadSizeOf(LocalPath);
  if (size > kSimpleUploadLimit) return UploadFileResumable(LocalPath, ParentFolderID, OnProgress);

  std::string auth = GetAuthHeader();
  if (auth == "Bearer ") {
    ShowError("Hata: Token yüklü değil!");
    return TDriveFileInfo();
  }
  try {
    TMultipartBody multipart = MultipartBody(LocalPath, ParentFolderID);
    const TSent sent{multipart.ContentSize, multipart.ContentMD5};
    HttpRequest request;
    request.method = "POST";
    request.url = UploadUrl(UploadPath("/upload/drive/v3/files", "multipart"));
    request.headers.emplace_back("Authorization", auth);
    request.headers.emplace_back("Content-Type", "multipart/related; boundary=" + multipart.Boundary);
    request.body = std::move(multipart.Body);
    request.followRedirects = false;
    // A creation whose answer was lost may have made the file: found with
    // the bytes sent, it is the result; sent again, it would be a second.
    const std::string name = ExtractFileName(LocalPath);
    TSendOptions options;
    options.AlreadyDone = [&](HttpResponse& done) {
      std::vector<TDriveFileInfo> found;
      if (!TryFindNamed(ParentFolderID, name, found)) return TDone::Unknown;
      for (const TDriveFileInfo& file : found)
        if (file.MimeType != kDriveFolderMimeType && file.Size == sent.Size && SameText(file.MD5, sent.MD5)) {
          done.status = 200;
          done.body = UploadAnswerBody(file);
          return TDone::Yes;
        }
      return TDone::No;
    };
    HttpResponse response = Send(request, options);
    LogDebugFmt("Upload HTTP %d: %s", response.status, name);
    return Verified(UploadAnswer(response, "Drive upload hatasi: ", "Drive hatası: "), sent, LocalPath, "");
  } catch (const std::exception& e) {
    LogException("Upload istisna: " + LocalPath, e);
    ShowError(std::string("Upload hatası: ") + e.what());
    return TDriveFileInfo();
  }
}

// The file record of a one-request upload's answer; an error answer is
// logged and shown, and gives an empty record.
TDriveFileInfo TGoogleDrive::UploadAnswer(const HttpResponse& Response, const std::string& LogText,
                                          const std::string& UserText) {
  TJson answer;
  if (!ParseObject(Response.body, answer)) return TDriveFileInfo();
  if (JsonHas(answer, "error")) {
    LogError(LogText + Response.body);
    ShowError(UserText + Response.body);
    return TDriveFileInfo();
  }
  return UploadResultFromJson(answer);
}

TDriveFileInfo TGoogleDrive::Verified(const TDriveFileInfo& Stored, const TSent& Sent, const std::string& LocalPath,
                                      const std::string& UpdatedFileID) {
  if (Stored.FileID.empty()) return Stored;
  if (Stored.Size == Sent.Size && !Sent.MD5.empty() && SameText(Stored.MD5, Sent.MD5)) {
    if (!UpdatedFileID.empty()) ForgetUnverifiedRevisions(UpdatedFileID);
    return Stored;
  }
  LogErrorFmt("Drive'a yuklenen icerik dogrulanamadi: %s (gonderilen %d bayt, MD5 %s; Drive'daki %d bayt, MD5 %s)",
              ExtractFileName(LocalPath), Sent.Size, Sent.MD5, Stored.Size,
              Stored.MD5.empty() ? std::string("yok") : Stored.MD5);
  if (UpdatedFileID.empty()) {
    // A new file holding other bytes must never be taken for the backup.
    if (DeleteFile(Stored.FileID))
      LogWarnFmt("Dogrulanamayan Drive dosyasi silindi: %s", Stored.FileID);
    else
      LogErrorFmt("Dogrulanamayan Drive dosyasi silinemedi: %s", Stored.FileID);
    return TDriveFileInfo();
  }
  // The wrong content is the file's newest revision now; it cannot go
  // while it is on top, only once a verified one follows it.
  const std::vector<TDriveRevisionInfo> revisions = ListFileRevisions(UpdatedFileID);
  if (!revisions.empty() && revisions.back().Size == Stored.Size && SameText(revisions.back().MD5, Stored.MD5))
    FUnverifiedRevisions[UpdatedFileID].push_back(revisions.back().RevisionID);
  return TDriveFileInfo();
}

void TGoogleDrive::ForgetUnverifiedRevisions(const std::string& FileID) {
  auto known = FUnverifiedRevisions.find(FileID);
  if (known == FUnverifiedRevisions.end()) return;
  for (const std::string& revision : known->second) {
    try {
      HttpRequest request;
      request.method = "DELETE";
      request.url = ApiUrl("/drive/v3/files/" + FileID + "/revisions/" + revision);
      request.headers = BuildHeaders("");
      const HttpResponse response = Send(request);
      if (response.status == 204)
        LogWarnFmt("Dogrulanamayan Drive surumu silindi: %s (%s)", FileID, revision);
      else
        LogErrorFmt("Dogrulanamayan Drive surumu silinemedi: %s (%s) HTTP %d", FileID, revision, response.status);
    } catch (const std::exception& e) {
      LogException("Dogrulanamayan Drive surumu silinemedi: " + FileID, e);
    }
  }
  FUnverifiedRevisions.erase(known);
}

TDriveFileInfo TGoogleDrive::UploadFileResumable(const std::string& LocalPath, const std::string& ParentFolderID,
                                                 const TUploadProgress& OnProgress) {
  if (!FileExists(LocalPath)) throw EAppError("Dosya bulunamadı: " + LocalPath);
  std::string metadata = NewFileMetadata(LocalPath, ParentFolderID);
  std::int64_t size = FileSizeOf(LocalPath);
  if (size < 0) throw EFileError("Dosya okunamadı: " + LocalPath);
  std::string session;
  if (!StartResumableSession(UploadUrl(UploadPath("/upload/drive/v3/files", "resumable")),
                             false, size, metadata, session))
    return TDriveFileInfo();
  TSent sent;
  const TDriveFileInfo stored = UploadSessionChunks(session, LocalPath, size, OnProgress, sent);
  return Verified(stored, sent, LocalPath, "");
}

TDriveFileInfo TGoogleDrive::UpdateFileContent(const std::string& FileID, const std::string& LocalPath,
                                               const TUploadProgress& OnProgress) {
  if (IsBlank(FileID)) throw EAppError("Guncellenecek Drive dosya ID bos.");
  if (!FileExists(LocalPath)) throw EAppError("Dosya bulunamadı: " + LocalPath);
  std::int64_t size = UploadSizeOf(LocalPath);
  if (size > kSimpleUploadLimit) return UpdateFileContentResumable(FileID, LocalPath, OnProgress);
  try {
    HttpRequest request;
    request.method = "PATCH";
    request.url = UploadUrl(UploadPath("/upload/drive/v3/files/" + FileID, "media"));
    request.headers = BuildHeaders("application/octet-stream");
    request.followRedirects = false;
    // Read once, hashed as it is read; sent again whole when a try fails.
    TMd5 md5;
    TSent sent;
    sent.Size = AppendFile(LocalPath, request.body, md5);
    sent.MD5 = md5.FinalHex();
    // New content whose answer was lost may be on Drive already.
    TSendOptions options;
    options.AlreadyDone = [&](HttpResponse& done) {
      HttpRequest look;
      look.url = ApiUrl("/drive/v3/files/" + FileID + "?fields=id,name,size,md5Checksum");
      look.headers = BuildHeaders("");
      const HttpResponse now = Send(look);
      TJson answer;
      if (now.status != 200 || !ParseObject(now.body, answer)) return TDone::Unknown;
      const TDriveFileInfo file = UploadResultFromJson(answer);
      if (file.Size != sent.Size || !SameText(file.MD5, sent.MD5)) return TDone::No;
      done.status = 200;
      done.body = UploadAnswerBody(file);
      return TDone::Yes;
    };
    HttpResponse response = Send(request, options);
    LogDebugFmt("Drive update HTTP %d: %s", response.status, ExtractFileName(LocalPath));
    if (OnProgress) OnProgress(sent.Size, sent.Size);
    return Verified(UploadAnswer(response, "Drive update hatasi: ", "Drive güncelleme hatası: "), sent, LocalPath,
                    FileID);
  } catch (const std::exception& e) {
    LogException("Drive dosya guncelleme istisnasi: " + LocalPath, e);
    ShowError(std::string("Drive güncelleme hatası: ") + e.what());
    return TDriveFileInfo();
  }
}

TDriveFileInfo TGoogleDrive::UpdateFileContentResumable(const std::string& FileID, const std::string& LocalPath,
                                                        const TUploadProgress& OnProgress) {
  if (IsBlank(FileID)) throw EAppError("Guncellenecek Drive dosya ID bos.");
  if (!FileExists(LocalPath)) throw EAppError("Dosya bulunamadı: " + LocalPath);
  std::int64_t size = FileSizeOf(LocalPath);
  if (size < 0) throw EFileError("Dosya okunamadı: " + LocalPath);
  std::string session;
  if (!StartResumableSession(
          UploadUrl(UploadPath("/upload/drive/v3/files/" + FileID, "resumable")), true, size,
          "{}", session))
    return TDriveFileInfo();
  TSent sent;
  const TDriveFileInfo stored = UploadSessionChunks(session, LocalPath, size, OnProgress, sent);
  return Verified(stored, sent, LocalPath, FileID);
}

bool TGoogleDrive::StartResumableSession(const std::string& Address, bool UsePatch, std::int64_t TotalSize,
                                         const std::string& MetadataJSON, std::string& SessionAddress) {
  HttpRequest request;
  request.method = UsePatch ? "PATCH" : "POST";
  request.url = Address;
  request.headers = {{"Authorization", GetAuthHeader()},
                     {"Content-Type", "application/json; charset=UTF-8"},
                     {"X-Upload-Content-Type", "application/octet-stream"},
                     {"X-Upload-Content-Length", std::to_string(TotalSize)}};
  request.body = MetadataJSON;
  request.followRedirects = false;
  TSendOptions ownRetries;
  ownRetries.RetryPassing = false;

  const TClock& clock = FAuth.Env().Clock();
  HttpResponse response;
  int attempt = 0;  // shared by retryable statuses and raised errors
  for (;;) {
    try {
      response = Send(request, ownRetries);
    } catch (const platform::HttpTransportError& e) {
      if (e.Kind() == platform::HttpTransportError::TKind::Cancelled) throw;
      ++attempt;
      LogWarnFmt("Resumable init istisna (deneme %d): %s", attempt, e.what());
      if (attempt >= kSessionStartAttempts || platform::StopRequested()) {
        LogException("Resumable init istisna: " + Address, e);
        return false;
      }
      clock.SleepMs(attempt * 1000);
      continue;
    }
    if (!IsRetryableStatus(response.status) || attempt >= kSessionStartAttempts - 1 || platform::StopRequested())
      break;
    ++attempt;
    LogWarnFmt("Resumable init retry HTTP %d (deneme %d)", response.status, attempt);
    clock.SleepMs(attempt * 1000);
  }

  if (response.status == 200 || response.status == 201) {
    SessionAddress = response.Header("Location");
    if (SessionAddress.empty()) {
      LogError("Resumable init: Location header yok");
      return false;
    }
    // The chunks go where the server says, so the address must lie on the
    // upload host the session was asked of: another host, another scheme or
    // a local file would receive the backup instead.
    const std::string origin = platform::UrlOrigin(SessionAddress);
    if (origin.empty() || origin != platform::UrlOrigin(Address)) {
      LogErrorFmt("Resumable init: oturum adresi yukleme sunucusunda degil, kullanilmadi: %s",
                  origin.empty() ? std::string("gecersiz adres") : origin);
      SessionAddress.clear();
      return false;
    }
    return true;
  }
  LogErrorFmt("Resumable init HTTP %d: %s", response.status, response.body);
  return false;
}

TDriveFileInfo TGoogleDrive::UploadSessionChunks(const std::string& SessionAddress, const std::string& LocalPath,
                                                 std::int64_t TotalSize, const TUploadProgress& OnProgress,
                                                 TSent& Sent) {
  TDriveFileInfo result;
  Sent = TSent();
  const std::string fileName = ExtractFileName(LocalPath);
  const TClock& clock = FAuth.Env().Clock();
  LogDebugFmt("Resumable session acildi: %s (boyut=%d)", fileName, TotalSize);

  HttpRequest request;
  request.method = "PUT";
  request.url = SessionAddress;  // the session address needs no Authorization
  request.followRedirects = false;
  TChunkSource chunk(LocalPath, request.body);
  TSendOptions ownRetries;
  ownRetries.RetryPassing = false;

  std::int64_t offset = 0;
  const std::int64_t start = TickMs(clock);
  std::int64_t lastLog = 0;
  int stalls = 0;    // answers in a row that kept nothing of a chunk
  int failures = 0;  // tries in a row (chunks and status queries) without an answer to go on with
  std::string lastFailure;
  // An empty file has no chunk: the session is completed by the status
  // request, whose answer carries the new file. After a failed chunk, Drive
  // is asked where it stands before anything is sent again.
  bool askStatus = TotalSize == 0;
  bool done = false;

  // Counts a failed try; true when another may follow (after its wait).
  auto failed = [&](const std::string& text) {
    ++failures;
    lastFailure = text;
    LogWarnFmt("Chunk PUT hata (deneme %d): %s", failures, text);
    if (failures >= kChunkAttempts || platform::StopRequested()) return false;
    clock.SleepMs(failures * 1000);
    return true;
  };
  // Drive holds everything before `next`; false (logged) when that cannot be.
  auto confirm = [&](std::int64_t next) {
    if (chunk.Confirm(next)) return true;
    LogErrorFmt("Resumable upload: Drive gonderilmeyen baytlari aldigini bildirdi (%d byte): %s", next, fileName);
    return false;
  };

  while (!done) {
    if (askStatus) {
      std::int64_t next = 0;
      int status = 0;
      std::string failure;
      TDriveFileInfo completed;
      if (failures > 0 && platform::StopRequested()) break;  // a stopped run asks no more
      const bool lastTry = failures >= kChunkAttempts;
      if (!QueryResumableStatus(SessionAddress, TotalSize, next, completed, status, failure)) {
        if (lastTry) break;
        if (status != 0 && !IsRetryableStatus(status)) {
          LogErrorFmt("Resumable chunk hata HTTP %d: %s", status, failure);
          return TDriveFileInfo();
        }
        failed(failure);  // the last one too is followed by one more query
        continue;
      }
      next = std::min(next, TotalSize);
      const bool progress = next > offset;
      if (progress) LogWarnFmt("Chunk durumu sorgulandi, yukleme %d byte konumuna kadar ulasmis.", next);
      if (!progress && completed.FileID.empty() && lastTry) break;
      if (!confirm(next)) return TDriveFileInfo();
      if (progress) failures = 0;
      offset = next;
      if (!completed.FileID.empty()) {
        result = completed;
        done = true;
      } else if (offset < TotalSize) {
        askStatus = false;  // the chunks go on from where Drive stands
      } else {
        failed("Drive tum baytlari aldi ancak dosyayi bildirmedi");  // asked again
      }
      continue;
    }

    const std::int64_t length = std::min<std::int64_t>(TotalSize - offset, kChunkSize);
    chunk.Load(offset, length);
    request.headers = {{"Content-Range", Fmt("bytes %d-%d/%d", offset, offset + length - 1, TotalSize)}};
    std::optional<HttpResponse> answer;
    try {
      HttpResponse response = Send(request, ownRetries);
      if (!IsRetryableStatus(response.status))
        answer = std::move(response);
      else
        lastFailure = Fmt("HTTP %d", response.status);
    } catch (const platform::HttpTransportError& e) {
      if (e.Kind() == platform::HttpTransportError::TKind::Cancelled) throw;
      lastFailure = e.what();
    }
    if (!answer) {
      failed(lastFailure);
      askStatus = true;  // also after the last try: one more query decides
      continue;
    }

    const int status = answer->status;
    LogDebugFmt("Chunk %d-%d/%d -> HTTP %d", offset, offset + length - 1, TotalSize, status);
    if (status == 200 || status == 201) {
      if (!confirm(offset + length)) return TDriveFileInfo();
      TJson body;
      if (ParseObject(answer->body, body)) result = UploadResultFromJson(body);
      offset = TotalSize;
      done = true;
      failures = 0;
      if (OnProgress) OnProgress(TotalSize, TotalSize);
    } else if (status == 308) {
      // The server may keep less than a chunk: go on from what it kept.
      std::int64_t next = offset + length;
      if (!ResumeOffsetOf(*answer, next) || next > offset + length) next = offset + length;
      next = std::max<std::int64_t>(next, 0);
      if (next < offset + length)
        LogWarnFmt("Drive chunk'in %d byte'ini aldi; yukleme %d byte konumundan devam ediyor.",
                   std::max<std::int64_t>(next - offset, 0), next);
      stalls = next > offset ? 0 : stalls + 1;
      if (stalls >= kChunkAttempts) {
        LogErrorFmt("Resumable upload ilerlemiyor: %s %d byte konumunda kaldi.", fileName, offset);
        return TDriveFileInfo();
      }
      if (!confirm(next)) return TDriveFileInfo();
      failures = 0;
      offset = next;
      if (OnProgress) OnProgress(offset, TotalSize);
      const std::int64_t now = TickMs(clock);
      if (now - lastLog >= kProgressLogIntervalMs || offset >= TotalSize) {
        const double percent = static_cast<double>(offset) * 100.0 / static_cast<double>(TotalSize);
        const double elapsed = static_cast<double>(now - start) / 1000.0;
        const std::int64_t remaining = TotalSize - offset;
        const double estimate =
            offset > 0 && elapsed > 0 ? elapsed * static_cast<double>(remaining) / static_cast<double>(offset) : 0.0;
        LogInfoFmt("Drive upload ilerleme: %s %.1f%% (%d / %d MB), kalan yaklasik %.1f dk", fileName, percent,
                   offset / 1048576, TotalSize / 1048576, estimate / 60.0);
        lastLog = now;
      }
      // Every byte kept but no file named: Drive is asked for it.
      if (offset >= TotalSize) askStatus = true;
    } else {
      LogErrorFmt("Resumable chunk hata HTTP %d: %s", status, answer->body);
      return TDriveFileInfo();
    }
  }
  if (!done) {
    LogException("Chunk PUT nihai hata", EAppError(lastFailure));
    return TDriveFileInfo();
  }
  Sent.Size = chunk.Hashed();
  Sent.MD5 = chunk.FinalHex();
  if (!result.FileID.empty())
    LogInfoFmt("Resumable upload tamam: %s -> %s (%d B)", fileName, result.FileID, result.Size);
  return result;
}

bool TGoogleDrive::QueryResumableStatus(const std::string& SessionAddress, std::int64_t TotalSize,
                                        std::int64_t& NextOffset, TDriveFileInfo& Completed, int& Status,
                                        std::string& Failure) {
  Status = 0;
  Failure.clear();
  HttpRequest request;
  request.method = "PUT";
  request.url = SessionAddress;
  request.headers = {{"Content-Range", Fmt("bytes */%d", TotalSize)}};
  request.followRedirects = false;
  TSendOptions ownRetries;
  ownRetries.RetryPassing = false;
  HttpResponse response;
  try {
    response = Send(request, ownRetries);
  } catch (const platform::HttpTransportError& e) {
    if (e.Kind() == platform::HttpTransportError::TKind::Cancelled) throw;
    Failure = e.what();
    return false;
  }
  Status = response.status;
  if (response.status == 200 || response.status == 201) {
    NextOffset = TotalSize;
    // The upload completed on the server: its answer names the file.
    TJson body;
    if (ParseObject(response.body, body)) Completed = UploadResultFromJson(body);
    return true;
  }
  if (response.status == 308 && ResumeOffsetOf(response, NextOffset)) return true;
  Failure = response.status == 308 ? std::string("gecersiz Range: ") + response.Header("Range")
                                   : IsRetryableStatus(response.status) ? Fmt("HTTP %d", response.status)
                                                                        : response.body;
  return false;
}

}  // namespace calvora
