#include "client/OwnFileJudge.h"

#include "client/NetDiskUploadTask.h"

ServerListing ServerListing::of(bool listed, const NodeTree& nodes, const std::string& name) {
  ServerListing out;
  if (!listed) return out;
  out.state = ABSENT;
  for (NodeTree::pre_order_iterator it = nodes.begin(); it != nodes.end(); ++it) {
    const CFileInfo* file = dynamic_cast<const CFileInfo*>(*it);
    if (file != 0 && (file->path.empty() ? file->name : file->path) == name) return of(*file);
  }
  return out;
}

ServerListing ServerListing::of(const CFileInfo& file) {
  ServerListing out;
  out.state = LISTED;
  out.finished = file.nocomplete;
  out.size = file.size;
  out.link = file.link;
  out.createdTime = file.createdTime;
  out.day = file.created;
  out.md5 = file.md5hash;
  return out;
}

bool OwnFileJudge::realMd5(const std::string& text) { return FileMd5::tellsContent(text); }

bool OwnFileJudge::serversLink(const std::string& kept) {
  // Earlier versions kept the URL they made of the link with their own settings ("http://" and
  // the server as configured): that is not the server's word, and proves nothing either way.
  return !kept.empty() && kept.compare(0, 7, "http://") != 0;
}

OwnFileVerdict OwnFileJudge::judge(const UpFileTaskRecord& record, int blocksLeft, const ServerListing& listed) {
  if (listed.state == ServerListing::FAILED) return UNKNOWN;
  if (listed.state == ServerListing::ABSENT) return NOTHING_THERE;
  if (listed.size != record.ownSize) return NOT_OWN;
  bool proven = false;
  if (!listed.link.empty() && serversLink(record.ownLink)) {
    if (listed.link != record.ownLink) return NOT_OWN;
    proven = true;
  } else if (!listed.createdTime.empty() && !record.ownCreated.empty()) {
    if (listed.createdTime != record.ownCreated) return NOT_OWN;
    proven = true;
  }
  if (!listed.finished) return proven ? OWN_UNFINISHED : NOT_OWN;
  if (realMd5(listed.md5) && realMd5(record.mergeMd5)) {
    if (!FileMd5::same(listed.md5, record.mergeMd5)) return NOT_OWN;
    proven = true;
  }
  return proven && blocksLeft == 0 ? OWN_FINISHED : NOT_OWN;
}

const char* OwnFileJudge::name(OwnFileVerdict verdict) {
  switch (verdict) {
    case OWN_UNFINISHED: return "the upload's own unfinished file";
    case OWN_FINISHED: return "the upload's own finished file";
    case NOT_OWN: return "a file not the upload's own";
    case NOTHING_THERE: return "no file";
    case UNKNOWN: return "unknown, the listing failed";
  }
  return "?";
}
