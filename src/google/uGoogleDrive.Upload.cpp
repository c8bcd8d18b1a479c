// Uploads of the Drive client: one request up to 5 MiB, resumable sessions
// above (uGoogleDrive.Session.cpp), and a check of what Drive stored against
// the bytes sent.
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

#include <algorithm>
#include <exception>
#include <fstream>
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
constexpr const char* kUploadFields = "fields=id,name,size,md5Checksum";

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

// An upload answer for a file found on Drive, as Drive would have given it.
std::string UploadAnswerBody(const TDriveFileInfo& file) {
  return JsonToText(
      TJson{{"id", file.FileID}, {"name", file.Name}, {"size", std::to_string(file.Size)}, {"md5Checksum", file.MD5}});
}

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

}  // namespace calvora
