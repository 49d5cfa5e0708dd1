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

namespace {

const char kEnds[] = " \t\r\n/";  // what is stripped from either end of a link

std::string trimmed(const std::string& text, const char* what) {
  const std::string::size_type first = text.find_first_not_of(what);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(what) - first + 1);
}

// The link of a URL this client makes of it (NPMP_Response::makeDownloadUrl): "http://", a host,
// "/space/" or "/space" before a link that begins with "/", the link, then "?" (or "&" when the
// link has a query of its own) and "domainName=<domain>&userId=<user id>". False for any other text.
bool linkOfUrl(const std::string& text, std::string& link) {
  static const std::string kScheme = "http://", kSpace = "/space/";
  if (text.compare(0, kScheme.size(), kScheme) != 0) return false;
  const std::string::size_type path = text.find('/', kScheme.size());
  if (path == std::string::npos || path == kScheme.size() || text.compare(path, kSpace.size(), kSpace) != 0)
    return false;
  const std::string::size_type query = text.rfind("domainName=");
  if (query == std::string::npos || query <= path + kSpace.size() || (text[query - 1] != '?' && text[query - 1] != '&'))
    return false;
  const std::string::size_type user = text.find("&userId=", query);
  if (user == std::string::npos || text.find_first_of("&?#", user + 1) != std::string::npos ||
      text.find_first_of("?#", query) != std::string::npos)
    return false;
  link = text.substr(path + kSpace.size(), query - 1 - (path + kSpace.size()));
  return true;
}

}  // namespace

std::string OwnFileJudge::linkOf(const std::string& text) {
  // Blanks and "/" at either end, in any order, and each URL made of a link around it (a link
  // the server gave as such a URL is wrapped again by this client).
  std::string link = trimmed(text, kEnds);
  for (std::string inUrl; linkOfUrl(link, inUrl);) link = trimmed(inUrl, kEnds);
  return link;
}

OwnFileVerdict OwnFileJudge::judge(const UpFileTaskRecord& record, int blocksLeft, const ServerListing& listed) {
  if (listed.state == ServerListing::FAILED) return UNKNOWN;
  if (listed.state == ServerListing::ABSENT) return NOTHING_THERE;
  if (listed.size != record.ownSize) return NOT_OWN;
  bool proven = false;
  const std::string listedLink = linkOf(listed.link), ownLink = linkOf(record.ownLink);
  if (!listedLink.empty() && !ownLink.empty()) {
    if (listedLink != ownLink) return NOT_OWN;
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
