/*
 * Describes the members of Drive's file, file list, revision, revision list and about resources as
 * field masks built from member lists. It uses them for two checks: whether a fields selection
 * names only existing members, and whether a create or update body sets only members that call may
 * write. A body member that the resource has but the call may not set is refused with 403
 * fieldNotWritable, while members the resource lacks are ignored.
 */
#include "DriveSchema.h"

#include <set>

namespace calvora::devcloud {
namespace {

// Members of objects whose own members are not modelled are open: any
// selection below them passes.
constexpr const char* kUser = "kind,displayName,photoLink,me,permissionId,emailAddress";

// Members written "(*)" are open, so any selection below them passes. Members holding a user take
// the user member list as their sub-selection.
std::string FileMembers() {
  const std::string user = std::string("(") + kUser + ")";
  return "kind,driveId,fileExtension,copyRequiresWriterPermission,md5Checksum,contentHints(*),writersCanShare,"
         "viewedByMe,mimeType,exportLinks(*),parents,thumbnailLink,iconLink,shared,lastModifyingUser" +
         user + ",owners" + user + ",headRevisionId,sharingUser" + user +
         ",webViewLink,webContentLink,size,viewersCanCopyContent,permissions(*),hasThumbnail,spaces,folderColorRgb,"
         "id,name,description,starred,trashed,explicitlyTrashed,createdTime,modifiedTime,modifiedByMeTime,"
         "viewedByMeTime,sharedWithMeTime,quotaBytesUsed,version,originalFilename,ownedByMe,fullFileExtension,"
         "properties(*),appProperties(*),isAppAuthorized,teamDriveId,capabilities(*),hasAugmentedPermissions,"
         "trashingUser" +
         user +
         ",thumbnailVersion,trashedTime,modifiedByMe,permissionIds,imageMediaMetadata(*),videoMediaMetadata(*),"
         "shortcutDetails(*),contentRestrictions(*),resourceKey,linkShareMetadata(*),labelInfo(*),sha1Checksum,"
         "sha256Checksum,inheritedPermissionsDisabled,downloadRestrictions(*)";
}

std::string RevisionMembers() {
  return std::string(
             "kind,id,mimeType,modifiedTime,keepForever,published,publishedLink,publishAuto,"
             "publishedOutsideDomain,originalFilename,md5Checksum,size,exportLinks(*),lastModifyingUser(") +
         kUser + ")";
}

// Each mask is parsed once, on first use, into a function-local static; parse errors are not
// checked because the lists are fixed text.
const FieldMask& Schema(DriveResource resource) {
  auto parse = [](const std::string& text) {
    FieldMask mask;
    std::string error;
    FieldMask::Parse(text, mask, error);
    return mask;
  };
  static const FieldMask file = parse(FileMembers());
  static const FieldMask fileList = parse("kind,nextPageToken,incompleteSearch,files(" + FileMembers() + ")");
  static const FieldMask revision = parse(RevisionMembers());
  static const FieldMask revisionList = parse("kind,nextPageToken,revisions(" + RevisionMembers() + ")");
  static const FieldMask about = parse(
      std::string("kind,user(") + kUser +
      "),storageQuota(limit,usage,usageInDrive,usageInDriveTrash),importFormats(*),exportFormats(*),"
      "maxImportSizes(*),maxUploadSize,appInstalled,folderColorPalette,driveThemes(*),canCreateDrives,"
      "canCreateTeamDrives,teamDriveThemes(*)");
  switch (resource) {
    case DriveResource::File: return file;
    case DriveResource::FileList: return fileList;
    case DriveResource::Revision: return revision;
    case DriveResource::RevisionList: return revisionList;
    case DriveResource::About: return about;
  }
  // Reached only for a value outside the enum's named cases.
  return file;
}

BodyRefusal NotWritable(const std::string& message) {
  return BodyRefusal{403, "fieldNotWritable", message};
}

// The first member of the body outside `writable` that the resource has
// (members it does not have are not Drive's concern here); empty when none.
std::string ReadOnlyMember(const GoogleJson& body, DriveResource resource, const std::set<std::string>& writable) {
  // A body that is not an object has no members to refuse.
  if (!body.is_object()) return std::string();
  for (const auto& [name, value] : body.items()) {
    (void)value;
    FieldMask one;
    std::string error, unknown;
    // Each body key not in `writable` is parsed as a one-member selection, and keys that fail to
    // parse are skipped. On a file create, {"name":"x","size":"5"} returns "size", while {"foo":1}
    // returns empty.
    if (writable.count(name) || !FieldMask::Parse(name, one, error)) continue;
    // A passing check means the resource has this member, so a key the call may not write is
    // found.
    if (CheckFieldSelection(resource, one, unknown)) return name;
  }
  return std::string();
}

// The file members a create request may set.
const std::set<std::string>& FileWritable() {
  static const std::set<std::string> members = {
      "appProperties", "contentHints",   "contentRestrictions", "copyRequiresWriterPermission",
      "createdTime",   "description",    "downloadRestrictions", "folderColorRgb",
      "id",            "inheritedPermissionsDisabled", "mimeType", "modifiedTime",
      "name",          "originalFilename", "parents",           "properties",
      "shortcutDetails", "starred",      "viewedByMeTime",      "writersCanShare"};
  return members;
}

}  // namespace

bool CheckFieldSelection(DriveResource resource, const FieldMask& mask, std::string& unknown) {
  return mask.SelectsOnlyMembersOf(Schema(resource), unknown);
}

BodyRefusal CheckFileCreateBody(const GoogleJson& body) {
  if (!ReadOnlyMember(body, DriveResource::File, FileWritable()).empty())
    return NotWritable("The resource body includes fields which are not directly writable.");
  // Checked after the read-only test: one parent, or none, passes, but two or more are refused
  // with cannotAddParent.
  if (body.is_object() && body.contains("parents") && body["parents"].is_array() && body["parents"].size() > 1)
    return BodyRefusal{403, "cannotAddParent", "Increasing the number of parents is not allowed"};
  return BodyRefusal();
}

BodyRefusal CheckFileUpdateBody(const GoogleJson& body) {
  // Any parents key is refused, whatever its value, before the other members are looked at.
  if (body.is_object() && body.contains("parents"))
    return NotWritable(
        "The parents field is not directly writable in update requests. Use the addParents and removeParents "
        "parameters instead.");
  // An update may not set id or createdTime but may set trashed: {"trashed":true} passes, while
  // {"id":"x"} is refused.
  std::set<std::string> writable = FileWritable();
  writable.erase("id");
  writable.erase("createdTime");
  writable.insert("trashed");
  if (!ReadOnlyMember(body, DriveResource::File, writable).empty())
    return NotWritable("The resource body includes fields which are not directly writable.");
  return BodyRefusal();
}

BodyRefusal CheckRevisionUpdateBody(const GoogleJson& body) {
  // On a revision only these four flags may be set; any other revision member is refused.
  static const std::set<std::string> writable = {"keepForever", "published", "publishAuto", "publishedOutsideDomain"};
  if (!ReadOnlyMember(body, DriveResource::Revision, writable).empty())
    return NotWritable("The resource body includes fields which are not directly writable.");
  return BodyRefusal();
}

}  // namespace calvora::devcloud
