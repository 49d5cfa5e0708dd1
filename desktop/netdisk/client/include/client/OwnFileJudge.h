// The one judge of what the server's listing shows under an upload's name: the upload's own
// unfinished file, this upload's finished file, a file that is not the upload's own, nothing, or
// unknown (the listing failed). Every act of the upload engine that touches a server file, and
// the used space it counts, goes by its word (UploadRecords::next asks it).
//
// A file is the upload's own only by the strongest facts the server gives of it, compared with
// what the answer of the create that made the upload's own file said (UpFileTaskRecord::own*),
// the server's words against the server's:
// its length must be the length the file was created at, and
// - where both sides have a download link, the link decides (a link names one file). Links are
//   compared as links (linkOf): the forms this client strips or builds itself spell the same
//   link (blanks, CR and LF, a "/" at either end, the URL made of it with the settings: "http://",
//   any host, "/space/", the link, then the query "domainName=...&userId=..."); anything else that
//   differs, a letter's case among it, makes it another link;
// - else, where both sides have the creation time to the second, the time decides;
// - a finished file may also be known by a real MD5 of its content ("md5hash": 32 hexadecimal
//   digits, not all zeros) equal to the one its unconfirmed merge asked to join.
// A fact that differs makes the file another's; with no fact to compare (a record that keeps
// none, a server that lists none), nothing proves it the upload's own, and it is not: name,
// length and day are never enough. A finished file is this upload's only while every block of
// the upload is confirmed (else it does not hold the upload's bytes), and not when a real MD5
// listed differs from the one the merge asked to join.
//
// Thread rule: pure; any thread.
#pragma once

#include "client/SyncDb.h"
#include "protocol/NPMP_Response.h"

#include <cstdint>
#include <string>

// What the listing of the user's folder says under one name.
struct ServerListing {
  enum State { FAILED, ABSENT, LISTED };
  State state = FAILED;
  bool finished = false;    // the server marks a merged file "nocomplete"
  int64_t size = 0;
  std::string link;         // "downloadLink" as the server gave it, "" when the listing gives none
  std::string createdTime;  // to the second (NPMP_Response::formatTime), "" when none
  std::string day;          // the day text (shown, never compared)
  std::string md5;          // "md5hash" as listed

  // From a listing: `listed` false for a listing that failed; else what `nodes` hold under `name`.
  static ServerListing of(bool listed, const NodeTree& nodes, const std::string& name);
  // What the listing gives of one listed file.
  static ServerListing of(const CFileInfo& file);
};

enum OwnFileVerdict {
  OWN_UNFINISHED,  // the upload's own file, not merged
  OWN_FINISHED,    // the upload's own file, merged with the upload's bytes
  NOT_OWN,         // a file the facts do not prove the upload's own (another client's, or unproven)
  NOTHING_THERE,   // no file under the name
  UNKNOWN          // the listing failed: nothing is known
};

class OwnFileJudge {
 public:
  // `blocksLeft`: the upload's blocks not yet confirmed (its block rows).
  static OwnFileVerdict judge(const UpFileTaskRecord& record, int blocksLeft, const ServerListing& listed);
  static const char* name(OwnFileVerdict verdict);
  // A listed "md5hash" that tells the content (FileMd5::tellsContent).
  static bool realMd5(const std::string& text);
  // The link a text spells, without what this client strips or builds itself (see above): ""
  // when nothing else is left, which is no link.
  static std::string linkOf(const std::string& text);
};
