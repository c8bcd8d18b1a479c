#pragma once
// What Drive v3 knows of its resources: the members a "fields" selection may
// name (an unknown one is refused with 400, as Drive does), and the members
// a request body may set (a read-only one is refused with 403).
#include "DriveQuery.h"
#include "GoogleState.h"

#include <string>

namespace calvora::devcloud {

enum class DriveResource { File, FileList, Revision, RevisionList, About };

// False with the first name the resource does not have ("files/sizee").
bool CheckFieldSelection(DriveResource resource, const FieldMask& mask, std::string& unknown);

// Drive's refusal of a request body; status 0 when the body may be taken.
struct BodyRefusal {
  int status = 0;
  std::string reason;
  std::string message;
  bool Refused() const { return status != 0; }
};

// files.create (metadata, multipart or a resumable session of a new file):
// read-only members, and more than one parent.
BodyRefusal CheckFileCreateBody(const GoogleJson& body);
// files.update (metadata, or the metadata of new content): read-only
// members, and "parents" (moves go through addParents/removeParents).
BodyRefusal CheckFileUpdateBody(const GoogleJson& body);
// revisions.update: only the keep-forever and publishing flags.
BodyRefusal CheckRevisionUpdateBody(const GoogleJson& body);

}  // namespace calvora::devcloud
