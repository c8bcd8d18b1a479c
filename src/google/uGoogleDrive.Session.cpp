// Resumable upload sessions of the Drive client: the session start, 8 MiB
// chunks read once and hashed as Drive confirms them, and retries that ask
// Drive where it stands and go on from there.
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

namespace calvora {
namespace {

using drive_detail::ParseObject;
using drive_detail::UploadResultFromJson;
using platform::HttpRequest;
using platform::HttpResponse;

constexpr int kSessionStartAttempts = 3;
constexpr int kChunkAttempts = 5;
constexpr std::int64_t kProgressLogIntervalMs = 15000;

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

// A millisecond tick from the environment's clock (tests move it by hand).
std::int64_t TickMs(const TClock& clock) { return std::llround(clock.Now() * 86400000.0); }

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
