// Drive v3 half of the emulator's Google routes: files, folders, listings,
// uploads (multipart, media, resumable sessions), downloads, revisions and
// the storage quota. Every route but the session address checks the bearer
// token.
#include "DevCloud.h"
#include "DriveQuery.h"
#include "DriveSchema.h"
#include "GoogleHttp.h"
#include "GoogleState.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <strings.h>

namespace calvora::devcloud {
namespace {
namespace fs = std::filesystem;

// Resumable chunks other than the last are kept only in whole multiples of this 256 KiB unit. For
// example, a 600000-byte chunk keeps 524288 bytes and drops the rest.
constexpr std::int64_t kResumableGranularity = 256 * 1024;
// This is the file selection used when a request has no "fields" parameter. A resumable session
// also stores it as its selection, and the session answers with it when it completes.
constexpr const char* kDefaultFileFields = "kind,id,name,mimeType";
// This is the revision selection used when no "fields" parameter is given. HandleRevisionList
// wraps it as "revisions(...)" for its listing default.
constexpr const char* kDefaultRevisionFields = "kind,id,mimeType,modifiedTime";

using Req = httplib::Request;
using Res = httplib::Response;
using Reader = httplib::ContentReader;

// This deleter lets a FILE handle live in a unique_ptr, so every early return closes the handle.
// It skips a null handle, which fopen returns on failure.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// ---------------------------------------------------------------- resources

GoogleJson FileResource(const DriveFile& f) {
  // Drive encodes sizes as decimal strings, so the size is sent as a string and not a number.
  // Folders carry no size or checksum. Revisions are appended in order, so the last one is the
  // head, and its id and original filename describe the current content.
  GoogleJson j = {{"kind", "drive#file"}, {"id", f.id}, {"name", f.name}, {"mimeType", f.mimeType}};
  j["parents"] = f.parents;
  j["trashed"] = f.trashed;
  if (!f.IsFolder()) {
    j["size"] = std::to_string(f.Size());
    j["md5Checksum"] = f.Md5();
  }
  j["createdTime"] = FormatRfc3339Ms(f.createdMs);
  j["modifiedTime"] = FormatRfc3339Ms(f.modifiedMs);
  if (!f.revisions.empty()) {
    j["headRevisionId"] = f.revisions.back().id;
    j["originalFilename"] = f.revisions.back().originalFilename;
  }
  return j;
}

// "published" is always reported false, whatever the patch set. Like the file resource, the
// revision sends its size as a decimal string.
GoogleJson RevisionResource(const DriveRevision& r) {
  return {{"kind", "drive#revision"},
          {"id", r.id},
          {"mimeType", r.mimeType},
          {"modifiedTime", FormatRfc3339Ms(r.modifiedMs)},
          {"keepForever", r.keepForever},
          {"published", false},
          {"originalFilename", r.originalFilename},
          {"md5Checksum", r.md5},
          {"size", std::to_string(r.size)}};
}

// The "fields" selection of a request (or the method's default); false with
// a 400 answer when it does not parse or names what the resource lacks.
bool RequestMask(const Req& req, Res& res, const std::string& fallback, DriveResource resource, FieldMask& mask) {
  // An absent "fields" parameter falls back to the method's default. The two failures are reported
  // differently: a parse error names the whole selection text, while an unknown member names only
  // the first unknown path that CheckFieldSelection returned.
  std::string text = req.has_param("fields") ? req.get_param_value("fields") : fallback;
  std::string error, unknown;
  if (!FieldMask::Parse(text, mask, error)) {
    SendGoogleError(res, 400, "invalidParameter", "Invalid field selection " + text);
    return false;
  }
  if (!CheckFieldSelection(resource, mask, unknown)) {
    SendGoogleError(res, 400, "invalidParameter", "Invalid field selection " + unknown);
    return false;
  }
  return true;
}

// Refuses the request when Drive would not take its body.
bool BodyAccepted(Res& res, const BodyRefusal& refusal) {
  // Status 0 means the body was accepted. Any other status is sent as the error with the refusal's
  // reason and message.
  if (!refusal.Refused()) return true;
  SendGoogleError(res, refusal.status, refusal.reason, refusal.message);
  return false;
}

// The mask is applied to the complete resource just before sending, so each builder can always
// produce every member it knows.
void SendMasked(Res& res, int status, const FieldMask& mask, const GoogleJson& resource) {
  SendJson(res, status, mask.Apply(resource));
}

// Drive's not-found text ends in a period after the id. The id is echoed exactly as the client
// sent it, including an alias such as "root".
void SendNotFound(Res& res, const std::string& id) {
  SendGoogleError(res, 404, "notFound", "File not found: " + id + ".");
}

// The quota refusal is a 403, not a 413, with reason storageQuotaExceeded. Creation, content
// updates and session starts all share it.
void SendQuotaExceeded(Res& res) {
  SendGoogleError(res, 403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded.");
}

// The header must start with "Bearer " (case-sensitive) and carry at least one more character, and
// that remainder must be a live access token. Any other case gets a 401 with a WWW-Authenticate
// challenge naming invalid_token.
bool Authorized(GoogleState& google, const Req& req, Res& res) {
  const std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (header.size() > prefix.size() && header.compare(0, prefix.size(), prefix) == 0 &&
      google.IsValidAccessToken(header.substr(prefix.size())))
    return true;
  res.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
  SendGoogleError(res, 401, "authError", "Invalid Credentials");
  return false;
}

// Bodied routes read (or drain) their body before answering, so the
// connection stays in step; a refused token still drains it.
bool AuthorizedDraining(DevCloud& cloud, GoogleState& google, const Req& req, Res& res, const Reader& reader) {
  // The body is discarded into a scratch response. This way anything DiscardBody writes cannot
  // overwrite the 401 that Authorized already put in `res`.
  if (Authorized(google, req, res)) return true;
  Res scratch;
  DiscardBody(cloud, req, scratch, reader);
  return false;
}

// The Host header is echoed so that a session Location points back at the address the client
// actually used. Without that header, the configured base URL is used. The scheme is always http.
std::string RequestBaseUrl(DevCloud& cloud, const Req& req) {
  std::string host = req.get_header_value("Host");
  return host.empty() ? cloud.BaseUrl() : "http://" + host;
}

// ---------------------------------------------------------------- content on disk

// Streams the body into `path` (created or truncated), with its MD5.
bool ReceiveToNewFile(DevCloud& cloud, const Req& req, Res& res, const Reader& reader, const std::string& path,
                      std::int64_t& size, std::string& md5) {
  // Locals are destroyed in reverse order. Declaring the buffer before `out` keeps it alive
  // through the fclose that flushes into it.
  std::vector<char> buffer(1 << 20);  // outlives the stream that uses it
  FilePtr out(std::fopen(path.c_str(), "wb"));
  // The body is still drained on an open failure so the connection stays in step, and then the 500
  // is sent.
  if (!out) {
    DiscardBody(cloud, req, res, reader);
    SendGoogleError(res, 500, "internalError", "Cannot store content");
    return false;
  }
  // A 1 MiB full buffer batches the many small pieces that the receiver hands over into few large
  // writes.
  std::setvbuf(out.get(), buffer.data(), _IOFBF, buffer.size());
  Md5Stream hash;
  size = 0;
  bool writeFailed = false;
  // Returning false from the callback on a short write asks ReceiveBody to stop taking the body.
  // The hash and size advance only after the bytes are written, so they always describe what is on
  // disk.
  bool ok = cloud.ReceiveBody(req, res, reader, [&](const char* data, size_t n) {
    if (std::fwrite(data, 1, n, out.get()) != n) {
      writeFailed = true;
      return false;
    }
    hash.Update(data, n);
    size += static_cast<std::int64_t>(n);
    return true;
  });
  // Buffered bytes can fail only when flushed, so a flush error counts as a failed write too.
  if (std::fflush(out.get()) != 0) writeFailed = true;
  // The file is closed here, before any removal, and before the caller moves or reads it.
  out.reset();
  // A partial file is never left behind. Only a local write failure sends the 500 here; when the
  // receive itself failed, no answer is written by this function.
  if (!ok || writeFailed) {
    std::error_code ec;
    fs::remove(path, ec);
    if (writeFailed) SendGoogleError(res, 500, "internalError", "Cannot store content");
    return false;
  }
  // The digest is taken only on success, so on failure `md5` keeps whatever the caller passed in.
  md5 = hash.FinalHex();
  return true;
}

// The bytes a "Range" header asks of `size`: false when none of them exist
// (416); `whole` when there is no header, it is not one range of bytes, or
// it does not parse (HTTP lets a server answer those with everything).
bool RequestedRange(const Req& req, std::int64_t size, std::int64_t& first, std::int64_t& last, bool& whole) {
  // Here is a worked case with size 1000. "bytes=-200" gives 800-999. "bytes=500-" gives 500-999.
  // "bytes=900-2000" is clamped to 900-999. "bytes=1000-" and "bytes=-0" return false, which means
  // 416. "bytes=0-9,20-29" and "bytes=9-3" give the whole content.
  whole = true;
  const std::string header = req.get_header_value("Range");
  if (header.size() < 6 || strncasecmp(header.c_str(), "bytes=", 6) != 0) return true;
  const std::string spec = header.substr(6);
  const size_t dash = spec.find('-');
  if (spec.find(',') != std::string::npos || dash == std::string::npos) return true;
  auto number = [](const std::string& text, std::int64_t& value) {
    // At most 18 digits keeps every value below 2^63, so stoll cannot overflow. Signs, spaces and
    // other characters make the header count as unparsable.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoll(text);
    return true;
  };
  const std::string from = spec.substr(0, dash), to = spec.substr(dash + 1);
  std::int64_t a = 0, b = 0;
  if (from.empty()) {  // the last b bytes
    if (!number(to, b)) return true;
    whole = false;
    // An empty suffix, or any suffix of an empty file, selects no byte. For example, "bytes=-5" on
    // a 0-byte file returns false.
    if (b == 0 || size == 0) return false;
    first = std::max<std::int64_t>(0, size - b);
    last = size - 1;
    return true;
  }
  // A range whose end comes before its start is treated as unparsable, so the whole content is
  // sent and not a 416.
  if (!number(from, a) || (!to.empty() && (!number(to, b) || b < a))) return true;
  whole = false;
  // A start at or past the end is unsatisfiable. For an empty file this includes "bytes=0-".
  if (a >= size) return false;
  first = a;
  // An open end, or an end past the last byte, is clamped to size-1.
  last = to.empty() ? size - 1 : std::min(b, size - 1);
  return true;
}

// A file's content, or the one range of it the request asks for (206 with
// Content-Range; 416 when the range lies beyond the end), as Drive answers.
void ServeBlob(const Req& req, Res& res, const std::string& path, std::int64_t size, const std::string& mimeType) {
  // Content with no stored type is sent as application/octet-stream.
  const std::string type = mimeType.empty() ? "application/octet-stream" : mimeType;
  // For a 0-byte file, last is -1 and the length below is 0.
  std::int64_t first = 0, last = size - 1;
  bool whole = true;
  if (!RequestedRange(req, size, first, last, whole)) {
    SendGoogleError(res, 416, "requestedRangeNotSatisfiable", "Request range not satisfiable");
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  // Even when there is no usable range, first and last are reset to cover the whole content.
  if (whole) first = 0, last = size - 1;
  const std::int64_t length = last - first + 1;
  res.status = whole ? 200 : 206;
  if (!whole) res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                  std::to_string(size));
  // Only a whole-content answer for an empty file reaches here, because a satisfied range always
  // has at least one byte. httplib is not given a zero-length provider.
  if (length <= 0) {
    res.set_content("", type);
    return;
  }
  // The provider runs after this function returns and may be copied. The shared handle stays open
  // as long as any copy holds it, and closes with the last one.
  std::shared_ptr<FILE> file(std::fopen(path.c_str(), "rb"), [](FILE* f) {
    if (f) std::fclose(f);
  });
  if (!file) return SendGoogleError(res, 500, "internalError", "Content missing");
  // The read buffer is shared the same way, so one 1 MiB buffer serves every call of the provider.
  auto buffer = std::make_shared<std::vector<char>>(1 << 20);
  // Each call seeks to the range start plus httplib's offset, then reads at most what is asked and
  // at most one buffer. A read of zero bytes, meaning the file is shorter than the recorded size,
  // returns false and aborts the transfer.
  res.set_content_provider(static_cast<size_t>(length), type,
                           [file, buffer, first](size_t offset, size_t length, httplib::DataSink& sink) {
                             const off_t at = static_cast<off_t>(first + static_cast<std::int64_t>(offset));
                             if (fseeko(file.get(), at, SEEK_SET) != 0) return false;
                             size_t n = std::fread(buffer->data(), 1, std::min(length, buffer->size()), file.get());
                             if (n == 0) return false;
                             return sink.write(buffer->data(), n);
                           });
}

// A new head revision from a finished blob file (moved into the blob folder).
DriveRevision MakeRevisionLocked(GoogleState& google, const std::string& blobSource, std::int64_t size,
                                 const std::string& md5, const std::string& originalFilename,
                                 const std::string& mimeType, std::int64_t notBeforeMs) {
  // The blob is moved under the revision's own id in the blob folder, and contentPath records
  // where it now lives.
  DriveRevision r;
  r.id = google.NewRevisionIdLocked();
  r.contentPath = google.BlobDir() + "/" + r.id;
  std::error_code ec;
  fs::rename(blobSource, r.contentPath, ec);
  r.size = size;
  r.md5 = md5;
  // The time is made strictly later than notBeforeMs. For example, with a previous time of 5000
  // and now also at 5000, the revision gets 5001, so revision order and modifiedTime never tie.
  r.modifiedMs = std::max(NowUnixMs(), notBeforeMs + 1);
  r.originalFilename = originalFilename;
  r.mimeType = mimeType;
  return r;
}

// Checks metadata "parents" of a new file; empty `missing` when all are folders.
bool ResolveParentsLocked(GoogleState& google, const GoogleJson& metadata, std::vector<std::string>& parents,
                          std::string& missing) {
  // Non-string entries are skipped. Each string is resolved (an alias such as "root" becomes a
  // real id) and must name an existing folder. The first one that fails is reported as sent, in
  // `missing`. When no parent is given, the new file goes under the root.
  parents.clear();
  if (metadata.contains("parents") && metadata["parents"].is_array()) {
    for (const auto& p : metadata["parents"]) {
      if (!p.is_string()) continue;
      std::string id = google.ResolveIdLocked(p.get<std::string>());
      auto it = google.FilesLocked().find(id);
      if (it == google.FilesLocked().end() || !it->second.IsFolder()) {
        missing = p.get<std::string>();
        return false;
      }
      parents.push_back(id);
    }
  }
  if (parents.empty()) parents.push_back(google.ResolveIdLocked("root"));
  return true;
}

// The fallback is returned unless the metadata is an object whose `key` holds a string. A number
// or null name falls back just as a missing one does.
std::string MetaString(const GoogleJson& metadata, const char* key, const std::string& fallback) {
  if (metadata.is_object() && metadata.contains(key) && metadata[key].is_string()) return metadata[key];
  return fallback;
}

// Creates a file from metadata and a finished blob; answers the request
// with `status` (Drive answers a completed resumable upload of a new file
// with 201, every other creation with 200).
void CreateFileWithContent(GoogleState& google, Res& res, const FieldMask& mask, const GoogleJson& metadata,
                           const std::string& blob, std::int64_t size, const std::string& md5,
                           const std::string& fallbackMime, int status = 200) {
  // Each refusal removes the blob first, so a failed creation leaves no orphan file in the session
  // folder. Everything up to building the answer is done under the state lock.
  GoogleJson answer;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    std::vector<std::string> parents;
    std::string missing;
    std::error_code ec;
    if (!ResolveParentsLocked(google, metadata, parents, missing)) {
      fs::remove(blob, ec);
      return SendNotFound(res, missing);
    }
    const std::int64_t limit = google.QuotaLimitLocked();
    // A limit of 0 or less means unlimited. For example, with limit 1000, usage 900 and size 200,
    // the total 1100 is over the limit, so the answer is 403.
    if (limit > 0 && google.UsageBytesLocked() + size > limit) {
      fs::remove(blob, ec);
      return SendQuotaExceeded(res);
    }
    DriveFile f;
    f.id = google.NewFileIdLocked();
    f.name = MetaString(metadata, "name", "Untitled");
    f.mimeType = MetaString(metadata, "mimeType", fallbackMime.empty() ? "application/octet-stream" : fallbackMime);
    f.parents = parents;
    f.createdMs = NowUnixMs();
    // The sequence number orders HandleList's results, so listings come back in creation order.
    f.sequence = google.NextSequenceLocked();
    // When IsFolder holds for the new entry, it keeps no content, so its (empty) blob is
    // discarded.
    if (f.IsFolder()) {
      fs::remove(blob, ec);
    } else {
      f.revisions.push_back(MakeRevisionLocked(google, blob, size, md5, f.name, f.mimeType, 0));
      // createdTime is set to the revision's time so a new file's created and modified times
      // agree.
      f.modifiedMs = f.createdMs = f.revisions.back().modifiedMs;
    }
    // A folder has no revision to stamp modifiedMs, so it takes its creation time when none was
    // set.
    if (f.modifiedMs == 0) f.modifiedMs = f.createdMs;
    google.FilesLocked()[f.id] = f;
    google.MarkDirtyLocked();
    answer = FileResource(f);
  }
  // The answer is sent and the state is flushed outside the lock, so disk writes do not hold other
  // requests.
  SendMasked(res, status, mask, answer);
  google.Flush();
}

// New content for an existing file; answers the request.
void AddContent(GoogleState& google, Res& res, const FieldMask& mask, const std::string& fileId,
                const GoogleJson& metadata, const std::string& blob, std::int64_t size, const std::string& md5) {
  // The blob is consumed on every path: it either becomes the head revision or is removed on
  // refusal.
  GoogleJson answer;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    std::error_code ec;
    // The id is resolved first, so aliases such as "root" reach the real entry. The not-found text
    // echoes the id as sent.
    auto it = google.FilesLocked().find(google.ResolveIdLocked(fileId));
    if (it == google.FilesLocked().end()) {
      fs::remove(blob, ec);
      return SendNotFound(res, fileId);
    }
    DriveFile& f = it->second;
    if (f.IsFolder()) {
      fs::remove(blob, ec);
      return SendGoogleError(res, 403, "fileNotUploadable", "A folder cannot carry content.");
    }
    const std::int64_t limit = google.QuotaLimitLocked();
    // The check is against current usage plus the whole new content; the revisions it may replace
    // are not counted.
    if (limit > 0 && google.UsageBytesLocked() + size > limit) {
      fs::remove(blob, ec);
      return SendQuotaExceeded(res);
    }
    // Metadata may rename the file; its mimeType is left as it was, and the new revision carries
    // the file's current mimeType.
    f.name = MetaString(metadata, "name", f.name);
    // Every content update keeps the previous content as a revision.
    f.revisions.push_back(MakeRevisionLocked(google, blob, size, md5, f.name, f.mimeType, f.modifiedMs));
    f.modifiedMs = f.revisions.back().modifiedMs;
    // Purging runs after the push, so the new head is already in place when older revisions are
    // considered.
    google.PurgeRevisionsLocked(f, NowUnixMs(), true);
    google.MarkDirtyLocked();
    answer = FileResource(f);
  }
  SendMasked(res, 200, mask, answer);
  google.Flush();
}

// ---------------------------------------------------------------- multipart

std::string BoundaryOf(const std::string& contentType) {
  // This takes the text after "boundary=" up to the next ';' and drops one pair of surrounding
  // quotes. For example, 'multipart/related; boundary="xyz"; a=b' gives xyz. Spaces are not
  // trimmed.
  size_t at = contentType.find("boundary=");
  if (at == std::string::npos) return std::string();
  std::string b = contentType.substr(at + 9);
  size_t end = b.find(';');
  if (end != std::string::npos) b.resize(end);
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  return b;
}

// Finds the metadata part and the content part of a multipart/related body
// stored in `path`.
bool ParseMultipart(const std::string& path, const std::string& boundary, GoogleJson& metadata,
                    std::string& contentType, std::int64_t& contentStart, std::int64_t& contentLength) {
  // This reads at most the first 1 MiB for the opening delimiter, the JSON metadata part and the
  // content part's headers, so all of them must lie in that window. The content ends at the last
  // closing delimiter found in the final 4096 bytes.
  std::error_code ec;
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(path, ec));
  if (ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::string head(static_cast<size_t>(std::min<std::int64_t>(size, 1 << 20)), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const std::string delimiter = "--" + boundary;
  size_t p = head.find(delimiter);
  if (p == std::string::npos) return false;
  p += delimiter.size();
  // Each delimiter must be followed directly by CRLF. Anything else, including transport padding,
  // makes the body malformed.
  if (head.compare(p, 2, "\r\n") != 0) return false;
  size_t headersEnd = head.find("\r\n\r\n", p);
  if (headersEnd == std::string::npos) return false;
  size_t jsonStart = headersEnd + 4;
  size_t next = head.find("\r\n" + delimiter, jsonStart);
  if (next == std::string::npos) return false;
  // The parse does not throw. A failed parse yields a discarded value, which fails the is_object
  // check below.
  metadata = GoogleJson::parse(head.substr(jsonStart, next - jsonStart), nullptr, false);
  if (!metadata.is_object()) return false;
  // This skips the CRLF and the delimiter that end the metadata part, landing where the content
  // part's delimiter line ends.
  p = next + 2 + delimiter.size();
  if (head.compare(p, 2, "\r\n") != 0) return false;
  headersEnd = head.find("\r\n\r\n", p);
  if (headersEnd == std::string::npos) return false;
  // The content part's headers start after the CRLF that ends its delimiter line.
  std::string partHeaders = head.substr(p + 2, headersEnd - p - 2);
  size_t ct = partHeaders.find("Content-Type:");
  // Only these two spellings of the header name are recognised. If neither is found, contentType
  // keeps the value the caller passed in.
  if (ct == std::string::npos) ct = partHeaders.find("content-type:");
  if (ct != std::string::npos) {
    size_t lineEnd = partHeaders.find("\r\n", ct);
    // 13 is the length of "Content-Type:". The value runs to the end of its header line and has
    // leading spaces stripped.
    contentType = partHeaders.substr(ct + 13, lineEnd == std::string::npos ? std::string::npos : lineEnd - ct - 13);
    contentType.erase(0, contentType.find_first_not_of(' '));
  }
  contentStart = static_cast<std::int64_t>(headersEnd + 4);

  // The closing delimiter is preceded by the CRLF that belongs to it, not to the content, so the
  // content ends just before that CRLF.
  const std::string closing = "\r\n" + delimiter + "--";
  const std::int64_t tailSize = std::min<std::int64_t>(size, 4096);
  std::string tail(static_cast<size_t>(tailSize), '\0');
  // The first read hits end-of-file whenever the body is under 1 MiB. The stream state is cleared
  // so the seek and read below work.
  in.clear();
  in.seekg(size - tailSize);
  in.read(tail.data(), tailSize);
  size_t close = tail.rfind(closing);
  if (close == std::string::npos) return false;
  // The tail's offset is turned back into an absolute file position. If it lies before the content
  // start, the parts overlap and the body is refused.
  const std::int64_t contentEnd = size - tailSize + static_cast<std::int64_t>(close);
  if (contentEnd < contentStart) return false;
  contentLength = contentEnd - contentStart;
  return true;
}

// Copies a byte range of one file into a new file, with its MD5.
bool ExtractRange(const std::string& source, std::int64_t start, std::int64_t length, const std::string& target,
                  std::string& md5) {
  // The MD5 is computed from exactly the bytes copied.
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  in.seekg(start);
  Md5Stream hash;
  std::vector<char> buffer(1 << 20);
  while (length > 0) {
    std::streamsize n = static_cast<std::streamsize>(std::min<std::int64_t>(length, buffer.size()));
    in.read(buffer.data(), n);
    // A short read means the source is smaller than start plus length; the copy fails rather than
    // storing truncated content.
    if (in.gcount() != n) return false;
    out.write(buffer.data(), n);
    hash.Update(buffer.data(), static_cast<size_t>(n));
    length -= n;
  }
  md5 = hash.FinalHex();
  // The write stream's state catches a failed write; a read failure already returned above.
  return static_cast<bool>(out);
}

// True when the byte range of the file holds `needle`.
bool RegionHolds(const std::string& path, std::int64_t start, std::int64_t length, const std::string& needle) {
  // The region is scanned in 1 MiB reads. The last needle.size()-1 bytes of each window are
  // carried into the next, so a needle split across two reads is still found. For a 10-byte
  // needle, 9 bytes are carried.
  std::ifstream in(path, std::ios::binary);
  in.seekg(start);
  std::string carry;
  std::vector<char> buffer(1 << 20);
  while (length > 0 && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::int64_t>(length, buffer.size())));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    std::string window = carry + std::string(buffer.data(), static_cast<size_t>(got));
    if (window.find(needle) != std::string::npos) return true;
    carry = window.substr(window.size() - std::min(window.size(), needle.size() - 1));
    length -= got;
  }
  return false;
}

// An AlterContent fault on this request: the content kept is not what
// arrived (one byte flipped, or one added to an empty file), and what Drive
// reports is what it kept.
void MaybeAlter(DevCloud& cloud, const Req& req, const std::string& blob, std::int64_t& size, std::string& md5) {
  FaultRule rule;
  // TakeFault consumes a matching AlterContent rule, so each such rule alters at most one request.
  if (!cloud.TakeFault(req.method, req.path, FaultRule::Kind::AlterContent, rule)) return;
  std::fstream file(blob, std::ios::binary | std::ios::in | std::ios::out);
  // Empty content cannot have a byte flipped, so one byte is added instead and the size becomes 1.
  if (size == 0) {
    file.put('x');
  } else {
    // afterBytes is clamped into [0, size-1]. For example, size 100 with afterBytes 500 flips byte
    // 99, and a negative value flips byte 0.
    const std::int64_t at = std::min(std::max<std::int64_t>(rule.afterBytes, 0), size - 1);
    file.seekg(at);
    const char byte = static_cast<char>(file.get());
    file.seekp(at);
    // XOR with a nonzero constant always changes the byte.
    file.put(static_cast<char>(byte ^ 0x5A));
  }
  file.close();
  std::error_code ec;
  // The size and MD5 are recomputed from the altered file, so the answer reports what is stored,
  // not what arrived.
  size = static_cast<std::int64_t>(fs::file_size(blob, ec));
  md5 = Md5OfFile(blob);
}

// Receives a multipart/related body; fills metadata and a blob with the content.
bool ReceiveMultipart(DevCloud& cloud, GoogleState& google, const Req& req, Res& res, const Reader& reader,
                      GoogleJson& metadata, std::string& blob, std::int64_t& size, std::string& md5,
                      std::string& contentType) {
  const std::string boundary = BoundaryOf(req.get_header_value("Content-Type"));
  // Both a multipart/related type and a boundary are required; otherwise the body is drained
  // before the 400.
  if (req.get_header_value("Content-Type").rfind("multipart/related", 0) != 0 || boundary.empty()) {
    DiscardBody(cloud, req, res, reader);
    SendGoogleError(res, 400, "badContent", "Multipart upload needs a multipart/related body with a boundary.");
    return false;
  }
  std::string raw;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    // The id is drawn under the lock so concurrent uploads never share a temporary file name.
    raw = google.SessionDir() + "/multipart-" + google.NewSessionIdLocked();
  }
  std::int64_t rawSize = 0;
  std::string rawMd5;
  // The whole body is stored first, because the part boundaries can only be found once the end of
  // the body is on disk.
  if (!ReceiveToNewFile(cloud, req, res, reader, raw, rawSize, rawMd5)) return false;
  std::int64_t start = 0, length = 0;
  std::error_code ec;
  // A delimiter inside the content ends the part there: the body does not
  // read as the two parts it was meant to be.
  if (!ParseMultipart(raw, boundary, metadata, contentType, start, length) ||
      RegionHolds(raw, start, length, "\r\n--" + boundary)) {
    fs::remove(raw, ec);
    SendGoogleError(res, 400, "badContent", "Malformed multipart body.");
    return false;
  }
  // The content is copied out next to the raw body, and the raw file is removed whether the copy
  // worked or not.
  blob = raw + ".content";
  bool extracted = ExtractRange(raw, start, length, blob, md5);
  fs::remove(raw, ec);
  if (!extracted) {
    fs::remove(blob, ec);
    SendGoogleError(res, 500, "internalError", "Cannot store content");
    return false;
  }
  // The reported size is the content part's length, not the size of the whole body.
  size = length;
  return true;
}

// ---------------------------------------------------------------- listing

std::string PageToken(size_t offset) { return "~!!~" + std::to_string(offset) + "~AI9FV7"; }

// An absent token means the first page. A token must start with "~!!~" and hold the offset up to
// the next '~'. For example, "~!!~100~AI9FV7" gives 100. An offset past the end yields an empty
// page with no next token.
bool ParsePageToken(const std::string& token, size_t& offset) {
  if (token.empty()) {
    offset = 0;
    return true;
  }
  if (token.rfind("~!!~", 0) != 0) return false;
  size_t end = token.find('~', 4);
  if (end == std::string::npos) return false;
  try {
    offset = std::stoul(token.substr(4, end - 4));
  } catch (...) {
    return false;
  }
  return true;
}

// The nextPageToken of a page that ends at `end` of `count` entries: none
// after the last page, unless a fault makes the listing go on forever.
std::string NextPageToken(DevCloud& cloud, const Req& req, size_t end, size_t count) {
  // RepeatPageToken hands back the token the client sent, so the client fetches the same page
  // forever. On the first page it hands back the token for the next page instead.
  FaultRule rule;
  const std::string asked = req.get_param_value("pageToken");
  if (cloud.TakeFault(req.method, req.path, FaultRule::Kind::RepeatPageToken, rule))
    return asked.empty() ? PageToken(end) : asked;
  if (cloud.TakeFault(req.method, req.path, FaultRule::Kind::EndlessPages, rule)) {
    // The counter is shared by all requests, so every endless token differs from any earlier one.
    static std::atomic<std::uint64_t> fresh{0};
    size_t offset = 0;
    ParsePageToken(asked, offset);
    // The counter is appended after the token's closing '~', so the token still parses to the
    // asked offset. For example, offset 100 gives "~!!~100~AI9FV7" followed by a digit, which
    // serves the same page again under a new token.
    return PageToken(offset) + std::to_string(++fresh);
  }
  // A token is given only when entries remain past `end`. For example, with 250 matches and a page
  // ending at 200, the token for 200 is returned; a page ending at 250 gets none.
  return end < count ? PageToken(end) : std::string();
}

// pageSize as given (default `fallback`), capped at `cap`; false for a
// value that is not a positive number.
bool PageSize(const Req& req, int fallback, int cap, int& size) {
  // The whole text must be an integer of at least 1. "50x" and "0" are refused, and "5000" becomes
  // the cap.
  size = fallback;
  if (!req.has_param("pageSize")) return true;
  try {
    size_t used = 0;
    std::string text = req.get_param_value("pageSize");
    size = std::stoi(text, &used);
    if (used != text.size() || size < 1) return false;
  } catch (...) {
    return false;
  }
  size = std::min(size, cap);
  return true;
}

// The request is checked in this order: token, q, pageSize, pageToken, fields. Each check sends
// its own 400, and nothing is read from the state until all of them pass.
void HandleList(DevCloud& cloud, GoogleState& google, const Req& req, Res& res) {
  if (!Authorized(google, req, res)) return;
  DriveQuery query;
  std::string error;
  if (!DriveQuery::Parse(req.get_param_value("q"), query, error))
    return SendGoogleError(res, 400, "invalid", "Invalid Value: " + error);
  int pageSize = 0;
  if (!PageSize(req, 100, 1000, pageSize)) return SendGoogleError(res, 400, "invalid", "Invalid value for pageSize");
  size_t offset = 0;
  if (!ParsePageToken(req.get_param_value("pageToken"), offset))
    return SendGoogleError(res, 400, "invalid", "Invalid Value: pageToken");
  FieldMask mask;
  if (!RequestMask(req, res, "kind,incompleteSearch,nextPageToken,files(kind,id,name,mimeType)", DriveResource::FileList, mask)) return;

  std::vector<DriveFile> matches;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    const std::string rootId = google.ResolveIdLocked("root");
    // The root folder itself is never listed. Matches are copied out under the lock and sorted
    // afterwards without it.
    for (const auto& [id, f] : google.FilesLocked())
      if (id != rootId && query.Matches(f, rootId)) matches.push_back(f);
  }
  // Sorting by creation sequence keeps the order stable across pages, as long as files are not
  // added or deleted between requests.
  std::sort(matches.begin(), matches.end(),
            [](const DriveFile& a, const DriveFile& b) { return a.sequence < b.sequence; });
  GoogleJson files = GoogleJson::array();
  // If the offset is past the match count, end stays below it and the page is empty. For example,
  // 250 matches with pageSize 100 and offset 200 give entries 200-249.
  const size_t end = std::min(matches.size(), offset + static_cast<size_t>(pageSize));
  for (size_t i = offset; i < end; ++i) files.push_back(FileResource(matches[i]));
  GoogleJson answer = {{"kind", "drive#fileList"}};
  const std::string next = NextPageToken(cloud, req, end, matches.size());
  if (!next.empty()) answer["nextPageToken"] = next;
  answer["incompleteSearch"] = false;
  answer["files"] = files;
  SendMasked(res, 200, mask, answer);
}

// ---------------------------------------------------------------- files

// Reads a small JSON object body (empty means {}); false (with `res` set) otherwise.
bool ReadJsonObjectBody(DevCloud& cloud, const Req& req, Res& res, const Reader& reader, GoogleJson& out) {
  // A body that is not an object (an array, a number, or broken JSON) is refused with Drive's
  // parseError.
  std::string body;
  if (!ReadSmallBody(cloud, req, res, reader, body)) return false;
  out = body.empty() ? GoogleJson::object() : GoogleJson::parse(body, nullptr, false);
  if (out.is_object()) return true;
  SendGoogleError(res, 400, "parseError", "Parse Error");
  return false;
}


// With alt=media the head revision's content is served, with Range support. Otherwise the metadata
// is returned. The fields mask is checked only for metadata requests.
void HandleGet(GoogleState& google, const Req& req, Res& res) {
  if (!Authorized(google, req, res)) return;
  auto file = google.File(req.matches[1]);
  if (!file) return SendNotFound(res, req.matches[1]);
  if (req.get_param_value("alt") == "media") {
    // Folders, and entries with no revision, have nothing to download.
    if (file->IsFolder() || file->revisions.empty())
      return SendGoogleError(res, 403, "fileNotDownloadable", "Only files with binary content can be downloaded.");
    const DriveRevision& head = file->revisions.back();
    return ServeBlob(req, res, head.contentPath, head.size, file->mimeType);
  }
  FieldMask mask;
  if (!RequestMask(req, res, kDefaultFileFields, DriveResource::File, mask)) return;
  SendMasked(res, 200, mask, FileResource(*file));
}

void HandleCreateMetadata(DevCloud& cloud, GoogleState& google, const Req& req, Res& res, const Reader& reader) {
  // The steps run in order: token, body, body members, selection. A request failing several checks
  // gets the first error only.
  if (!AuthorizedDraining(cloud, google, req, res, reader)) return;
  GoogleJson metadata;
  if (!ReadJsonObjectBody(cloud, req, res, reader, metadata)) return;
  if (!BodyAccepted(res, CheckFileCreateBody(metadata))) return;
  FieldMask mask;
  if (!RequestMask(req, res, kDefaultFileFields, DriveResource::File, mask)) return;
  // A file without content is an empty blob.
  std::string blob;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    blob = google.SessionDir() + "/empty-" + google.NewSessionIdLocked();
  }
  // An empty blob goes through the same creation path as uploaded content, so an empty file still
  // gets a revision and a checksum. A folder's blob is discarded there.
  std::ofstream(blob, std::ios::binary | std::ios::trunc).close();
  CreateFileWithContent(google, res, mask, metadata, blob, 0, Md5Hex(""), "application/octet-stream");
}

void HandlePatchMetadata(DevCloud& cloud, GoogleState& google, const Req& req, Res& res, const Reader& reader) {
  if (!AuthorizedDraining(cloud, google, req, res, reader)) return;
  GoogleJson patch;
  if (!ReadJsonObjectBody(cloud, req, res, reader, patch)) return;
  // Read-only members and "parents" are refused before anything is changed.
  if (!BodyAccepted(res, CheckFileUpdateBody(patch))) return;
  FieldMask mask;
  if (!RequestMask(req, res, kDefaultFileFields, DriveResource::File, mask)) return;
  GoogleJson answer;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    const std::string id = req.matches[1];
    auto it = google.FilesLocked().find(google.ResolveIdLocked(id));
    if (it == google.FilesLocked().end()) return SendNotFound(res, id);
    DriveFile& f = it->second;
    const std::string add = req.get_param_value("addParents");
    // removeParents is resolved, so an alias such as "root" matches the real id stored in parents.
    const std::string remove = google.ResolveIdLocked(req.get_param_value("removeParents"));
    std::vector<std::string> parents = f.parents;
    // Every occurrence of the removed id is dropped. An id the file does not have changes nothing.
    if (!remove.empty()) parents.erase(std::remove(parents.begin(), parents.end(), remove), parents.end());
    // An item has one parent: another is added only in place of the one it has.
    if (!add.empty() && !parents.empty())
      return SendGoogleError(res, 403, "cannotAddParent", "Increasing the number of parents is not allowed");
    if (!add.empty()) parents.push_back(google.ResolveIdLocked(add));
    // Only a string name and a boolean trashed are applied; values of other types are ignored
    // without error.
    if (patch.contains("name") && patch["name"].is_string()) f.name = patch["name"];
    if (patch.contains("trashed") && patch["trashed"].is_boolean()) f.trashed = patch["trashed"];
    f.parents = parents;
    // The modified time always moves forward, by at least 1 ms, even when two patches land in the
    // same millisecond.
    f.modifiedMs = std::max(NowUnixMs(), f.modifiedMs + 1);
    google.MarkDirtyLocked();
    answer = FileResource(f);
  }
  SendMasked(res, 200, mask, answer);
  google.Flush();
}

void HandleDelete(GoogleState& google, const Req& req, Res& res) {
  if (!Authorized(google, req, res)) return;
  const std::string id = req.matches[1];
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    // The id is resolved before the comparison, so both "root" and the root's real id are refused.
    const std::string resolved = google.ResolveIdLocked(id);
    if (resolved == google.ResolveIdLocked("root"))
      return SendGoogleError(res, 403, "cannotDeleteRoot", "The root folder cannot be deleted.");
    if (!google.FilesLocked().count(resolved)) return SendNotFound(res, id);
    google.DeleteLocked(resolved);  // folders take their content with them
  }
  // A successful delete answers 204 with no body.
  res.status = 204;
  google.Flush();
}

void HandleAbout(GoogleState& google, const Req& req, Res& res) {
  if (!Authorized(google, req, res)) return;
  // Drive requires an explicit selection for about.get, so the empty fallback passed to
  // RequestMask is never used.
  if (!req.has_param("fields"))
    return SendGoogleError(res, 400, "required", "The 'fields' parameter is required for this method.");
  FieldMask mask;
  if (!RequestMask(req, res, "", DriveResource::About, mask)) return;
  GoogleJson quota = GoogleJson::object();
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    // The limit is reported only when one is set. Usage figures are decimal strings, and the total
    // is reported both as usage and as usageInDrive.
    if (google.QuotaLimitLocked() > 0) quota["limit"] = std::to_string(google.QuotaLimitLocked());
    const std::string usage = std::to_string(google.UsageBytesLocked());
    quota["usage"] = usage;
    quota["usageInDrive"] = usage;
    quota["usageInDriveTrash"] = std::to_string(google.TrashUsageBytesLocked());
  }
  GoogleJson about = {{"kind", "drive#about"},
                      {"user",
                       {{"kind", "drive#user"},
                        {"displayName", "DevCloud Test User"},
                        {"emailAddress", "test.user@devcloud.local"}}},
                      {"storageQuota", quota}};
  SendMasked(res, 200, mask, about);
}

// ---------------------------------------------------------------- revisions

void HandleRevisionList(DevCloud& cloud, GoogleState& google, const Req& req, Res& res) {
  // The steps run in order: purge under the lock, then a fresh lookup for the listing. This way
  // the listing reflects what the purge kept.
  if (!Authorized(google, req, res)) return;
  {
    // Old unpinned content is gone by the time anyone looks.
    std::lock_guard<std::mutex> guard(google.Lock());
    auto it = google.FilesLocked().find(google.ResolveIdLocked(req.matches[1]));
    if (it != google.FilesLocked().end()) google.PurgeRevisionsLocked(it->second, NowUnixMs(), false);
  }
  auto file = google.File(req.matches[1]);
  if (!file) return SendNotFound(res, req.matches[1]);
  if (file->IsFolder())
    return SendGoogleError(res, 403, "revisionsNotSupported", "The file does not support revisions.");
  int pageSize = 0;
  // Revisions default to, and are capped at, 200 per page.
  if (!PageSize(req, 200, 200, pageSize)) return SendGoogleError(res, 400, "invalid", "Invalid value for pageSize");
  size_t offset = 0;
  if (!ParsePageToken(req.get_param_value("pageToken"), offset))
    return SendGoogleError(res, 400, "invalid", "Invalid Value: pageToken");
  FieldMask mask;
  if (!RequestMask(req, res, std::string("kind,nextPageToken,revisions(") + kDefaultRevisionFields + ")",
                   DriveResource::RevisionList, mask))
    return;
  GoogleJson revisions = GoogleJson::array();
  // Revisions are listed oldest first, in the order they were appended, and paged the same way as
  // HandleList.
  const size_t end = std::min(file->revisions.size(), offset + static_cast<size_t>(pageSize));
  for (size_t i = offset; i < end; ++i) revisions.push_back(RevisionResource(file->revisions[i]));
  GoogleJson answer = {{"kind", "drive#revisionList"}};
  const std::string next = NextPageToken(cloud, req, end, file->revisions.size());
  if (!next.empty()) answer["nextPageToken"] = next;
  answer["revisions"] = revisions;
  SendMasked(res, 200, mask, answer);
}

// This returns a pointer into the file's revision list, valid only as long as that list is not
// changed.
const DriveRevision* FindRevision(const DriveFile& file, const std::string& id) {
  for (const auto& r : file.revisions)
    if (r.id == id) return &r;
  return nullptr;
}

void HandleRevisionGet(GoogleState& google, const Req& req, Res& res) {
  if (!Authorized(google, req, res)) return;
  auto file = google.File(req.matches[1]);
  if (!file) return SendNotFound(res, req.matches[1]);
  const DriveRevision* revision = FindRevision(*file, req.matches[2]);
  if (!revision) return SendGoogleError(res, 404, "notFound", "Revision not found: " + std::string(req.matches[2]) + ".");
  // Media is served with the revision's own mimeType, which may differ from the file's current
  // one. Range support is the same as for downloads.
  if (req.get_param_value("alt") == "media")
    return ServeBlob(req, res, revision->contentPath, revision->size, revision->mimeType);
  FieldMask mask;
  if (!RequestMask(req, res, kDefaultRevisionFields, DriveResource::Revision, mask)) return;
  SendMasked(res, 200, mask, RevisionResource(*revision));
}

void HandleRevisionPatch(DevCloud& cloud, GoogleState& google, const Req& req, Res& res, const Reader& reader) {
  if (!AuthorizedDraining(cloud, google, req, res, reader)) return;
  GoogleJson patch;
  if (!ReadJsonObjectBody(cloud, req, res, reader, patch)) return;
  if (!BodyAccepted(res, CheckRevisionUpdateBody(patch))) return;
  // Only keepForever is checked for type here; CheckRevisionUpdateBody has already refused members
  // it does not allow.
  if (patch.contains("keepForever") && !patch["keepForever"].is_boolean())
    return SendGoogleError(res, 400, "invalid", "Invalid value for: keepForever");
  FieldMask mask;
  if (!RequestMask(req, res, kDefaultRevisionFields, DriveResource::Revision, mask)) return;
  GoogleJson answer;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    const std::string id = req.matches[1];
    auto it = google.FilesLocked().find(google.ResolveIdLocked(id));
    if (it == google.FilesLocked().end()) return SendNotFound(res, id);
    DriveRevision* revision = nullptr;
    for (auto& r : it->second.revisions)
      if (r.id == req.matches[2]) revision = &r;
    if (!revision)
      return SendGoogleError(res, 404, "notFound", "Revision not found: " + std::string(req.matches[2]) + ".");
    if (patch.contains("keepForever")) {
      const bool keep = patch["keepForever"];
      const auto& all = it->second.revisions;
      // The limit applies only when pinning a revision that is not yet pinned. Unpinning, and
      // pinning one already pinned, always pass.
      const auto pinned = std::count_if(all.begin(), all.end(), [](const DriveRevision& r) { return r.keepForever; });
      if (keep && !revision->keepForever && pinned >= kMaxKeepForeverRevisions)
        return SendGoogleError(res, 403, "keepForeverLimitExceeded",
                               "The maximum number of revisions that can be kept forever for this file has been reached.");
      revision->keepForever = keep;
    }
    // The state is marked dirty even when the patch had no keepForever member.
    google.MarkDirtyLocked();
    answer = RevisionResource(*revision);
  }
  SendMasked(res, 200, mask, answer);
  google.Flush();
}

void HandleRevisionDelete(GoogleState& google, const Req& req, Res& res) {
  if (!Authorized(google, req, res)) return;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    const std::string id = req.matches[1];
    auto it = google.FilesLocked().find(google.ResolveIdLocked(id));
    if (it == google.FilesLocked().end()) return SendNotFound(res, id);
    auto& revisions = it->second.revisions;
    auto r = std::find_if(revisions.begin(), revisions.end(),
                          [&](const DriveRevision& x) { return x.id == req.matches[2]; });
    if (r == revisions.end())
      return SendGoogleError(res, 404, "notFound", "Revision not found: " + std::string(req.matches[2]) + ".");
    // The last revision is the head and cannot be deleted; older ones can.
    if (std::next(r) == revisions.end())
      return SendGoogleError(res, 400, "cannotDeleteHeadRevision", "The head revision cannot be deleted.");
    std::error_code ec;
    // The revision's content file is removed before its record is erased.
    fs::remove(r->contentPath, ec);
    revisions.erase(r);
    google.MarkDirtyLocked();
  }
  res.status = 204;
  google.Flush();
}

// ---------------------------------------------------------------- uploads

void StartSession(DevCloud& cloud, GoogleState& google, const Req& req, Res& res, const Reader& reader,
                  const std::string& fileId) {
  GoogleJson metadata;
  if (!ReadJsonObjectBody(cloud, req, res, reader, metadata)) return;
  // A new file's session checks create rules, including the single parent; a session on an
  // existing file checks update rules.
  if (!BodyAccepted(res, fileId.empty() ? CheckFileCreateBody(metadata) : CheckFileUpdateBody(metadata))) return;
  FieldMask mask;
  if (!RequestMask(req, res, kDefaultFileFields, DriveResource::File, mask)) return;
  // -1 means the length is not declared. An unparsable value is marked -2 so it gets the same
  // refusal as a negative one. For example, "abc" and "-5" both give 400.
  std::int64_t total = -1;
  if (req.has_header("X-Upload-Content-Length")) {
    try {
      total = std::stoll(req.get_header_value("X-Upload-Content-Length"));
    } catch (...) {
      total = -2;
    }
    if (total < 0) return SendGoogleError(res, 400, "badRequest", "Invalid X-Upload-Content-Length");
  }
  const std::string uploadType = req.get_header_value("X-Upload-Content-Type");
  // The declared upload type becomes the mimeType only for a new file whose metadata names none.
  if (!uploadType.empty() && !metadata.contains("mimeType") && fileId.empty()) metadata["mimeType"] = uploadType;

  UploadSession session;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    if (!fileId.empty()) {
      auto it = google.FilesLocked().find(google.ResolveIdLocked(fileId));
      if (it == google.FilesLocked().end()) return SendNotFound(res, fileId);
      if (it->second.IsFolder())
        return SendGoogleError(res, 403, "fileNotUploadable", "A folder cannot carry content.");
      // The session keeps the resolved id, so the Location and the later completion use the real
      // id even if the request used an alias.
      session.fileId = it->first;
    } else {
      std::vector<std::string> parents;
      std::string missing;
      // The parents are only checked here; they are resolved again when the session completes.
      if (!ResolveParentsLocked(google, metadata, parents, missing)) return SendNotFound(res, missing);
    }
    const std::int64_t limit = google.QuotaLimitLocked();
    // The quota can be checked up front only when the length was declared and is positive.
    if (limit > 0 && total > 0 && google.UsageBytesLocked() + total > limit) return SendQuotaExceeded(res);
    session.id = google.NewSessionIdLocked();
    session.metadata = metadata;
    session.total = total;
    session.path = google.SessionDir() + "/" + session.id;
    session.fields = req.has_param("fields") ? req.get_param_value("fields") : kDefaultFileFields;
    // The running MD5 is shared by every copy of the session, so chunks hashed through one copy
    // are seen by all.
    session.md5 = std::make_shared<Md5Stream>();
    // The session file is created empty so chunk writes can open it for update at any offset.
    std::ofstream(session.path, std::ios::binary | std::ios::trunc).close();
    google.SessionsLocked()[session.id] = session;
    google.MarkDirtyLocked();
  }
  // For example, a session on a new file gives
  // "<base>/upload/drive/v3/files?uploadType=resumable&upload_id=<id>", and a session on an
  // existing file also carries "/<fileId>" before the query.
  std::string location = RequestBaseUrl(cloud, req) + "/upload/drive/v3/files";
  if (!session.fileId.empty()) location += "/" + session.fileId;
  location += "?uploadType=resumable&upload_id=" + session.id;
  res.status = 200;
  res.set_header("Location", location);
  res.set_header("X-GUploader-UploadID", session.id);
  res.set_content("", "text/plain");
  google.Flush();
}

// Turns a session whose bytes all arrived into a file or a new revision.
void CompleteSession(DevCloud& cloud, GoogleState& google, const Req& req, Res& res, const std::string& sessionId) {
  // The session is copied under the lock, and the file work runs outside it. Creation and content
  // update take the lock themselves.
  UploadSession session;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    auto it = google.SessionsLocked().find(sessionId);
    if (it == google.SessionsLocked().end()) return SendGoogleError(res, 404, "notFound", "Upload session not found");
    session = it->second;
  }
  // The running MD5 is used when it stayed in step; otherwise the file is hashed again from disk.
  std::string md5 = session.md5 ? session.md5->FinalHex() : Md5OfFile(session.path);
  std::int64_t size = session.received;
  MaybeAlter(cloud, req, session.path, size, md5);
  FieldMask mask;
  std::string error;
  // The selection was validated when the session started, so the parse result is not checked
  // again.
  FieldMask::Parse(session.fields, mask, error);
  // The answer goes into a scratch response so its status can decide the session's fate before it
  // is copied to `res`.
  Res answer;
  if (session.fileId.empty())
    CreateFileWithContent(google, answer, mask, session.metadata, session.path, size, md5,
                          "application/octet-stream", 201);
  else
    AddContent(google, answer, mask, session.fileId, session.metadata, session.path, size, md5);
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    auto it = google.SessionsLocked().find(sessionId);
    // A session whose content was taken records the file it made ("?" when no id can be read).
    // Later PUTs are then answered by AnswerCompleted, and the running MD5 is released.
    if (answer.status == 200 || answer.status == 201) {
      GoogleJson created = GoogleJson::parse(answer.body, nullptr, false);
      std::string fileId = session.fileId;
      if (fileId.empty() && created.is_object() && created.contains("id")) fileId = created["id"];
      if (it != google.SessionsLocked().end()) {
        it->second.completedFileId = fileId.empty() ? "?" : fileId;
        it->second.md5.reset();
      }
    } else if (it != google.SessionsLocked().end()) {
      google.SessionsLocked().erase(it);  // refused (quota, parent gone): the session ends
    }
    google.MarkDirtyLocked();
  }
  // Status, body and headers are copied, so the client sees exactly the creation's or update's
  // answer.
  res.status = answer.status;
  res.body = answer.body;
  res.headers = answer.headers;
  google.Flush();
}

// Answers a request on a session that already completed: the file it made,
// with the status of the completion.
void AnswerCompleted(GoogleState& google, Res& res, const UploadSession& session) {
  // The file is looked up again each time. If it was deleted since, the session answers 404 even
  // though it completed.
  auto file = google.File(session.completedFileId);
  if (!file) return SendGoogleError(res, 404, "notFound", "Upload session not found");
  FieldMask mask;
  std::string error;
  FieldMask::Parse(session.fields, mask, error);
  // The status repeats the completion's status: 201 when the session made a new file, 200 when it
  // added content.
  SendMasked(res, session.fileId.empty() ? 201 : 200, mask, FileResource(*file));
}

void SendIncomplete(Res& res, std::int64_t received) {
  res.status = 308;
  // The Range header names the bytes kept. For example, 524288 received gives "bytes=0-524287". It
  // is left out when nothing was received.
  if (received > 0) res.set_header("Range", "bytes=0-" + std::to_string(received - 1));
  res.set_content("", "text/plain");
}

// This parses a chunk's Content-Range. `present` tells a header from none at all, and `query`
// marks a status request that carries no bytes.
struct ContentRange {
  bool present = false;
  bool query = false;  // "bytes */T"
  std::int64_t first = 0, last = -1;
  std::int64_t total = -1;  // -1: "*"
};

bool ParseContentRange(const std::string& text, ContentRange& range) {
  if (text.empty()) return true;
  range.present = true;
  if (text.rfind("bytes ", 0) != 0) return false;
  std::string rest = text.substr(6);
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string span = rest.substr(0, slash), total = rest.substr(slash + 1);
  try {
    if (total != "*") {
      size_t used = 0;
      range.total = std::stoll(total, &used);
      if (used != total.size() || range.total < 0) return false;
    }
    if (span == "*") {
      range.query = true;
      return true;
    }
    size_t dash = span.find('-');
    if (dash == std::string::npos) return false;
    size_t used1 = 0, used2 = 0;
    range.first = std::stoll(span.substr(0, dash), &used1);
    range.last = std::stoll(span.substr(dash + 1), &used2);
    // Both numbers must use their whole text, so "0x-99" or "0-99 " is refused.
    if (used1 != dash || used2 != span.size() - dash - 1) return false;
  } catch (...) {
    return false;
  }
  return range.first >= 0 && range.last >= range.first && (range.total < 0 || range.last < range.total);
}

// Session addresses carry no bearer check; the upload_id alone names the session. The body is read
// or drained on every path before answering.
void HandleSessionPut(DevCloud& cloud, GoogleState& google, const Req& req, Res& res, const Reader& reader) {
  const std::string id = req.get_param_value("upload_id");
  ContentRange range;
  const bool rangeOk = ParseContentRange(req.get_header_value("Content-Range"), range);

  UploadSession session;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    auto it = google.SessionsLocked().find(id);
    if (it != google.SessionsLocked().end()) session = it->second;
  }
  if (session.id.empty()) {
    DiscardBody(cloud, req, res, reader);
    return SendGoogleError(res, 404, "notFound", "Upload session not found");
  }
  if (!session.completedFileId.empty()) {
    // The body is drained first; the completed file is then answered as if the upload had just
    // finished.
    if (DiscardBody(cloud, req, res, reader)) AnswerCompleted(google, res, session);
    return;
  }
  if (!rangeOk) {
    DiscardBody(cloud, req, res, reader);
    return SendGoogleError(res, 400, "badRequest", "Invalid Content-Range header");
  }
  const std::int64_t bodyLength = req.has_header("Content-Length")
                                      ? std::stoll(req.get_header_value("Content-Length", 0))
                                      : 0;
  // A PUT without Content-Range is the whole content at once. An empty one counts as a query: on a
  // fresh session, 0 of 0 bytes received completes an empty file.
  if (!range.present) {  // the whole content in one request
    range.first = 0;
    range.last = bodyLength - 1;
    range.total = bodyLength;
    range.query = bodyLength == 0;
  }
  std::int64_t total = session.total;
  if (range.total >= 0) {
    // A total that conflicts with the length declared at the start is refused. For example, a
    // session declared at 1000 refuses "bytes 0-99/2000".
    if (total >= 0 && range.total != total) {
      DiscardBody(cloud, req, res, reader);
      return SendGoogleError(res, 400, "badRequest",
                             "The declared size " + std::to_string(total) + " differs from " +
                                 std::to_string(range.total) + " in Content-Range.");
    }
    total = range.total;
  }

  if (range.query) {
    if (!DiscardBody(cloud, req, res, reader)) return;
    // A query completes the upload when every byte is already stored and the total is now known.
    // Otherwise it reports progress with a 308.
    if (total >= 0 && session.received == total) {
      {
        std::lock_guard<std::mutex> guard(google.Lock());
        auto it = google.SessionsLocked().find(id);
        if (it != google.SessionsLocked().end()) it->second.total = total;
      }
      return CompleteSession(cloud, google, req, res, id);
    }
    return SendIncomplete(res, session.received);
  }

  if (range.last - range.first + 1 != bodyLength) {
    DiscardBody(cloud, req, res, reader);
    return SendGoogleError(res, 400, "badRequest", "Content-Range does not match the body length.");
  }
  // A chunk that starts past the bytes received is dropped whole; the 308 tells the client where
  // to resume.
  if (range.first > session.received) {  // a gap: nothing of it is kept
    if (DiscardBody(cloud, req, res, reader)) SendIncomplete(res, session.received);
    return;
  }

  // Write the chunk at its place; keep the MD5 running while bytes arrive in order.
  std::shared_ptr<Md5Stream> md5 = range.first == session.received ? session.md5 : nullptr;
  std::vector<char> buffer(1 << 20);  // outlives the stream that uses it
  // "r+b" opens the session file without truncating it, so the bytes before this chunk stay.
  FilePtr out(std::fopen(session.path.c_str(), "r+b"));
  if (!out || fseeko(out.get(), static_cast<off_t>(range.first), SEEK_SET) != 0) {
    DiscardBody(cloud, req, res, reader);
    return SendGoogleError(res, 500, "internalError", "Cannot store content");
  }
  std::setvbuf(out.get(), buffer.data(), _IOFBF, buffer.size());
  std::int64_t written = 0;
  bool writeFailed = false;
  bool ok = cloud.ReceiveBody(req, res, reader, [&](const char* data, size_t n) {
    if (std::fwrite(data, 1, n, out.get()) != n) {
      writeFailed = true;
      return false;
    }
    if (md5) md5->Update(data, n);
    written += static_cast<std::int64_t>(n);
    return true;
  });
  if (std::fflush(out.get()) != 0) writeFailed = true;
  out.reset();

  std::int64_t end = range.first + written;
  const bool complete = ok && !writeFailed && written == bodyLength;
  // Bytes of a chunk that is not the last are kept in whole 256 KiB units.
  if (complete && (total < 0 || end < total))
    end = range.first + (written / kResumableGranularity) * kResumableGranularity;
  FaultRule shortCommit;
  // A ShortCommit fault commits only afterBytes rounded down to whole units, and never more than
  // was written. For example, afterBytes 300000 commits 262144.
  if (complete && cloud.TakeFault(req.method, req.path, FaultRule::Kind::ShortCommit, shortCommit))
    end = range.first + std::min(written, shortCommit.afterBytes / kResumableGranularity * kResumableGranularity);
  // Received never goes backwards: an overlapping chunk that ends early leaves it as it was, and a
  // broken chunk commits nothing.
  std::int64_t received = complete ? std::max(session.received, end) : session.received;
  std::error_code ec;
  // Truncating to the committed length drops uncommitted bytes, so the next chunk starts from a
  // file exactly `received` bytes long.
  fs::resize_file(session.path, static_cast<std::uintmax_t>(received), ec);
  // The running hash is valid only if every byte it took in was committed.
  const bool md5InStep = md5 && complete && end == range.first + written;
  {
    std::lock_guard<std::mutex> guard(google.Lock());
    auto it = google.SessionsLocked().find(id);
    if (it != google.SessionsLocked().end()) {
      it->second.received = received;
      it->second.total = total;
      // A chunk that overlapped, broke off or was cut short leaves the
      // running MD5 behind: it is computed from the file at the end.
      if (!md5InStep || range.first != session.received) it->second.md5.reset();
      google.MarkDirtyLocked();
    }
  }
  // A broken chunk gets no answer unless a write failed; the reception itself failed and the
  // connection is not answered normally.
  if (!complete) {
    if (writeFailed) SendGoogleError(res, 500, "internalError", "Cannot store content");
    return;  // the connection is gone or being dropped
  }
  // The session completes as soon as the committed bytes reach a known total; otherwise a 308
  // reports progress.
  if (total >= 0 && received == total) return CompleteSession(cloud, google, req, res, id);
  SendIncomplete(res, received);
}

void HandleUploadNew(DevCloud& cloud, GoogleState& google, const Req& req, Res& res, const Reader& reader) {
  if (!AuthorizedDraining(cloud, google, req, res, reader)) return;
  const std::string type = req.get_param_value("uploadType");
  // A resumable start reads its own body and checks its own selection, so it branches off before
  // the mask check below.
  if (type == "resumable") return StartSession(cloud, google, req, res, reader, "");
  FieldMask mask;
  if (!RequestMask(req, res, kDefaultFileFields, DriveResource::File, mask)) {
    // The selection error is already in `res`, so the body is drained into a scratch response that
    // cannot replace it.
    Res scratch;
    DiscardBody(cloud, req, scratch, reader);
    return;
  }
  if (type == "multipart") {
    GoogleJson metadata;
    std::string blob, md5, contentType;
    std::int64_t size = 0;
    if (!ReceiveMultipart(cloud, google, req, res, reader, metadata, blob, size, md5, contentType)) return;
    // Multipart metadata can only be checked once the whole body has arrived; on refusal the
    // extracted content is removed.
    if (!BodyAccepted(res, CheckFileCreateBody(metadata))) {
      std::error_code ec;
      fs::remove(blob, ec);
      return;
    }
    // Any alteration happens before creation, so the reported size and checksum match the stored
    // content.
    MaybeAlter(cloud, req, blob, size, md5);
    return CreateFileWithContent(google, res, mask, metadata, blob, size, md5, contentType);
  }
  if (type == "media") {
    std::string blob;
    {
      std::lock_guard<std::mutex> guard(google.Lock());
      blob = google.SessionDir() + "/media-" + google.NewSessionIdLocked();
    }
    std::int64_t size = 0;
    std::string md5;
    if (!ReceiveToNewFile(cloud, req, res, reader, blob, size, md5)) return;
    MaybeAlter(cloud, req, blob, size, md5);
    // A media upload has no metadata, so the file is named "Untitled" and typed from the request's
    // Content-Type, or as octet-stream when that is empty.
    return CreateFileWithContent(google, res, mask, GoogleJson::object(), blob, size, md5,
                                 req.get_header_value("Content-Type"));
  }
  DiscardBody(cloud, req, res, reader);
  SendGoogleError(res, 400, "invalid", "Invalid Value: uploadType");
}

void HandleUploadUpdate(DevCloud& cloud, GoogleState& google, const Req& req, Res& res, const Reader& reader) {
  if (!AuthorizedDraining(cloud, google, req, res, reader)) return;
  const std::string fileId = req.matches[1];
  const std::string type = req.get_param_value("uploadType");
  // The file is not looked up until StartSession, which holds the lock while checking that it
  // exists and is not a folder.
  if (type == "resumable") return StartSession(cloud, google, req, res, reader, fileId);
  FieldMask mask;
  if (!RequestMask(req, res, kDefaultFileFields, DriveResource::File, mask)) {
    Res scratch;
    DiscardBody(cloud, req, scratch, reader);
    return;
  }
  if (type == "media") {
    std::string blob;
    {
      std::lock_guard<std::mutex> guard(google.Lock());
      blob = google.SessionDir() + "/media-" + google.NewSessionIdLocked();
    }
    std::int64_t size = 0;
    std::string md5;
    if (!ReceiveToNewFile(cloud, req, res, reader, blob, size, md5)) return;
    MaybeAlter(cloud, req, blob, size, md5);
    // Empty metadata keeps the file's name, so only its content changes.
    return AddContent(google, res, mask, fileId, GoogleJson::object(), blob, size, md5);
  }
  if (type == "multipart") {
    GoogleJson metadata;
    std::string blob, md5, contentType;
    std::int64_t size = 0;
    if (!ReceiveMultipart(cloud, google, req, res, reader, metadata, blob, size, md5, contentType)) return;
    if (!BodyAccepted(res, CheckFileUpdateBody(metadata))) {
      std::error_code ec;
      fs::remove(blob, ec);
      return;
    }
    MaybeAlter(cloud, req, blob, size, md5);
    return AddContent(google, res, mask, fileId, metadata, blob, size, md5);
  }
  DiscardBody(cloud, req, res, reader);
  SendGoogleError(res, 400, "invalid", "Invalid Value: uploadType");
}

}  // namespace

// Each adapter turns a plain function into an httplib handler. "bodied" handlers receive the
// ContentReader and decide how their body is read or drained. "listing" handlers receive the
// DevCloud for fault rules but no reader.
void RegisterDriveRoutes(httplib::Server& server, DevCloud& cloud) {
  GoogleState& g = cloud.Google();
  auto plain = [&g](void (*handler)(GoogleState&, const Req&, Res&)) {
    return [&g, handler](const Req& req, Res& res) { handler(g, req, res); };
  };
  auto bodied = [&cloud, &g](void (*handler)(DevCloud&, GoogleState&, const Req&, Res&, const Reader&)) {
    return [&cloud, &g, handler](const Req& req, Res& res, const Reader& reader) {
      handler(cloud, g, req, res, reader);
    };
  };
  auto listing = [&cloud, &g](void (*handler)(DevCloud&, GoogleState&, const Req&, Res&)) {
    return [&cloud, &g, handler](const Req& req, Res& res) { handler(cloud, g, req, res); };
  };
  // Each id segment is one capture group that matches no slash, so matches[1] is the file id and
  // matches[2] the revision id.
  const std::string id = "([^/]+)";
  server.Get("/drive/v3/files", listing(HandleList));
  server.Post("/drive/v3/files", bodied(HandleCreateMetadata));
  server.Get("/drive/v3/files/" + id + "/revisions", listing(HandleRevisionList));
  server.Get("/drive/v3/files/" + id + "/revisions/" + id, plain(HandleRevisionGet));
  server.Patch("/drive/v3/files/" + id + "/revisions/" + id, bodied(HandleRevisionPatch));
  server.Delete("/drive/v3/files/" + id + "/revisions/" + id, plain(HandleRevisionDelete));
  server.Get("/drive/v3/files/" + id, plain(HandleGet));
  server.Patch("/drive/v3/files/" + id, bodied(HandlePatchMetadata));
  server.Delete("/drive/v3/files/" + id, plain(HandleDelete));
  server.Get("/drive/v3/about", plain(HandleAbout));
  server.Post("/upload/drive/v3/files", bodied(HandleUploadNew));
  server.Patch("/upload/drive/v3/files/" + id, bodied(HandleUploadUpdate));
  // Chunks go to the address the session start returned, with or without a file id. The session is
  // found by upload_id alone, so the path id is not consulted.
  server.Put("/upload/drive/v3/files", bodied(HandleSessionPut));
  server.Put("/upload/drive/v3/files/" + id, bodied(HandleSessionPut));
}

}  // namespace calvora::devcloud
