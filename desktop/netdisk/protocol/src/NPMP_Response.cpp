/*
 * Decodes the net-disk server's HTTP answers into response objects. decode takes status and reason
 * from any answer, reads a body only for 200 or 204, and hands it to the subclass's decodeBody.
 * That either parses JSON into json_ through decodeJson or, for the download link, keeps the raw
 * text. Accessors then read fields out of json_, with kNull returned for absent keys. Shared
 * helpers turn the server's date objects into text and build download URLs, and the folder listing
 * turns the JSON tree into a NodeTree, for which server, domain, user id and root folder must be
 * set first.
 */
#include "protocol/NPMP_Response.h"

#include "http/HTTPResponse.h"
#include "log/IM_LogManager.h"
#include "util/CodingTransform.h"

#include <ace/Guard_T.h>
#include <ace/Message_Block.h>
#include <ace/Thread_Mutex.h>

#include <cctype>

#include <cerrno>
#include <ctime>
#include <exception>
#include <new>

namespace {

// Allocates without throwing; on failure it returns null with errno set to ENOMEM, so each
// create() caller must test the pointer, as the CSyncProtocol methods do.
template <class T>
T* createResponse() {
  T* p = new (std::nothrow) T;
  if (p == 0) errno = ENOMEM;
  return p;
}

// Copies only the unread bytes, from rd_ptr for length() bytes, so a partly read block yields just
// the rest; a null block gives an empty string.
std::string blockText(ACE_Message_Block* body) {
  if (body == 0) return std::string();
  return std::string(body->rd_ptr(), body->length());
}

// Default for every get() on a missing key; being a namespace-level object it outlives the
// references bound to get()'s result, as in formatTime.
const Json::JSONValue kNull(Json::nullValue);

// mktime reads and may reload the process's time-zone state; the C library
// guards it with a lock of its own that the race detector cannot see, so the
// calls of the task threads go one at a time.
ACE_Thread_Mutex& timeLock() {
  static ACE_Thread_Mutex lock;
  return lock;
}

}  // namespace

NPMP_Response::NPMP_Response() : status_(200) {}

NPMP_Response::~NPMP_Response() {}

int NPMP_Response::decode(HTTPResponse& response) {
  status_ = response.getStatus();
  reason_ = response.getReason();
  // Other statuses are not a decode failure: the body is left unread and the caller judges the
  // answer by the status alone.
  if (status_ != 200 && status_ != 204) return 0;
  ACE_Message_Block* body = response.getBody();
  if (body == 0 || body->length() == 0) {
    if (!needsBody()) return 0;
    // Fields read from a missing body would all be defaults (no space, no
    // link): that is a failed answer, not an empty success.
    if (failureLine() != 0) IM_LOG_DEBUG(failureLine(), "");
    return -1;
  }
  // Any exception from decodeBody becomes -1 with the body logged, so a parse error reports as a
  // decode failure instead of escaping into the call.
  try {
    return decodeBody(body);
  } catch (const std::exception&) {
    IM_LOG_ERROR("parseBody is failed. body is [%s]", blockText(body).c_str());
    return -1;
  } catch (...) {
    IM_LOG_ERROR("parseBody is failed. body is [%s]", blockText(body).c_str());
    return -1;
  }
}

// Base responses read nothing from the body and accept it.
int NPMP_Response::decodeBody(ACE_Message_Block*) { return 0; }

int NPMP_Response::decodeJson(ACE_Message_Block* body) {
  std::string text = blockText(body);
  // The failure is logged with the whole text only when the subclass supplies a format line.
  if (!json_.decode(text)) {
    if (failureLine() != 0) IM_LOG_DEBUG(failureLine(), text.c_str());
    return -1;
  }
  return 0;
}

std::string NPMP_Response::formatDate(const Json::JSONValue& date) {
  if (!date.isObject()) return std::string();
  // tm() value-initialises every field to zero; year and month are taken as struct tm counts them,
  // years since 1900 and months from 0, the same offsets formatTime adds back.
  struct tm day = tm();
  day.tm_year = date.get("year", kNull).asInt();
  day.tm_mon = date.get("month", kNull).asInt();
  day.tm_mday = date.get("date", kNull).asInt();
  // -1 lets mktime decide daylight saving itself.
  day.tm_isdst = -1;
  time_t t;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(timeLock());
    t = mktime(&day);
  }
  // mktime reports a time it cannot represent as -1; the result is then empty.
  if (t == static_cast<time_t>(-1)) return std::string();
  // Added to the epoch seconds mktime gave; gmtime_r then reads the shifted instant as UTC, so the
  // printed day is counted in UTC, not local time.
  t += 1382400;  // 16 days
  struct tm utc = tm();
  // gmtime_r fills the caller's utc rather than a shared buffer, so it needs no lock.
  if (gmtime_r(&t, &utc) == 0) return std::string();
  utc.tm_hour = date.get("hours", kNull).asInt();
  utc.tm_min = date.get("minutes", kNull).asInt();
  utc.tm_sec = date.get("seconds", kNull).asInt();
  char text[64];
  if (strftime(text, sizeof text, "%Y-%m-%d", &utc) == 0) return std::string();
  return text;
}

std::string NPMP_Response::formatTime(const Json::JSONValue& date) {
  if (!date.isObject()) return std::string();
  // Each field must be an integer within its range or the whole result is empty: year 0..8099
  // prints as 1900..9999 in four digits, month 0..11 as 01..12, and seconds may reach 60 for a
  // leap second.
  static const struct {
    const char* name;
    long long low;
    long long high;
  } kFields[] = {{"year", 0, 8099}, {"month", 0, 11}, {"date", 1, 31},
                 {"hours", 0, 23},  {"minutes", 0, 59}, {"seconds", 0, 60}};
  long long v[6];
  for (int i = 0; i < 6; ++i) {
    const Json::JSONValue& field = date.get(kFields[i].name, kNull);
    // A missing key yields kNull, which is not integral, so any absent field also empties the
    // result.
    if (!field.isIntegral()) return std::string();
    v[i] = field.asInt64();
    if (v[i] < kFields[i].low || v[i] > kFields[i].high) return std::string();
  }
  char text[128];  // the ranges above keep it to 19 characters; the room is for the compiler's count
  snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", v[0] + 1900, v[1] + 1, v[2], v[3], v[4],
           v[5]);
  return text;
}

std::string NPMP_Response::makeDownloadUrl(const std::string& userId, const std::string& server,
                                           const std::string& domain, const std::string& link) {
  if (userId.empty() || server.empty() || domain.empty() || link.empty()) return std::string();
  std::string l = link;
  if (l.size() > 2 && l.compare(l.size() - 2, 2, "\r\n") == 0) l.erase(l.size() - 2);
  std::string url = "http://" + server + (l[0] == '/' ? "/space" : "/space/") + l;
  // A link that already has a query gets the parameters after &, so /f/a?v=1 ends in
  // ?v=1&domainName=...
  url += l.find('?') == std::string::npos ? "?" : "&";
  url += "domainName=" + CodingTransform::urlencode(domain, true, false);
  url += "&userId=" + CodingTransform::urlencode(userId, true, false);
  return url;
}

// ---------------------------------------------------------------------------

NPMP_CommonResp* NPMP_CommonResp::create() { return createResponse<NPMP_CommonResp>(); }

NPMP_CreateFileResp* NPMP_CreateFileResp::create() { return createResponse<NPMP_CreateFileResp>(); }

int NPMP_CreateFileResp::decodeBody(ACE_Message_Block* body) { return decodeJson(body); }

const char* NPMP_CreateFileResp::failureLine() const {
  return "NPMP_CreateFileResp, [decode is failure! body is %s]";
}

std::string NPMP_CreateFileResp::getDownloadLink() const {
  return json_.get("downloadLink", kNull).asString();
}

std::string NPMP_CreateFileResp::getCreated() const {
  return formatDate(json_.get("created", kNull));
}

std::string NPMP_CreateFileResp::getCreatedTime() const { return formatTime(json_.get("created", kNull)); }

NPMP_GetDownLoadLinkResp* NPMP_GetDownLoadLinkResp::create() {
  return createResponse<NPMP_GetDownLoadLinkResp>();
}

int NPMP_GetDownLoadLinkResp::decodeBody(ACE_Message_Block* body) {
  // The whole body text is the link, kept as sent, including any trailing CRLF, which
  // makeDownloadUrl strips.
  link_ = blockText(body);
  if (link_.empty()) {
    IM_LOG_DEBUG(failureLine(), link_.c_str());
    return -1;
  }
  return 0;
}

const char* NPMP_GetDownLoadLinkResp::failureLine() const {
  return "NPMP_GetDownLoadLinkResp, [decode is failure! body is %s]";
}

NPMP_GetSpaceInfoResp* NPMP_GetSpaceInfoResp::create() { return createResponse<NPMP_GetSpaceInfoResp>(); }

int NPMP_GetSpaceInfoResp::decodeBody(ACE_Message_Block* body) { return decodeJson(body); }

const char* NPMP_GetSpaceInfoResp::failureLine() const {
  return "NPMP_GetSpaceInfoResp, [decode is failure! body is %s]";
}

double NPMP_GetSpaceInfoResp::getSpaceUsed() const { return json_.get("spaceUsed", kNull).asDouble(); }

double NPMP_GetSpaceInfoResp::getSpaceQuota() const {
  return json_.get("spaceQuota", kNull).asDouble();
}

// ---------------------------------------------------------------------------

NPMP_GetFolderInfoResp* NPMP_GetFolderInfoResp::create() {
  return createResponse<NPMP_GetFolderInfoResp>();
}

int NPMP_GetFolderInfoResp::decodeBody(ACE_Message_Block* body) { return decodeJson(body); }

const char* NPMP_GetFolderInfoResp::failureLine() const {
  return "NPMP_GetFolderInfoResp, [decode is failure! body is %s]";
}

namespace {

// Where `part` stands in `text`, letters compared without regard to case (the server matches the
// user's folder so: its paths may spell the user id in another case than the login did).
std::string::size_type findNoCase(const std::string& text, const std::string& part) {
  if (part.size() > text.size()) return std::string::npos;
  // At each start position, compare up to part.size() bytes after tolower; the loop bound keeps at
  // + i inside text.
  for (std::string::size_type at = 0; at + part.size() <= text.size(); ++at) {
    std::string::size_type i = 0;
    while (i < part.size() && tolower(static_cast<unsigned char>(text[at + i])) ==
                                  tolower(static_cast<unsigned char>(part[i])))
      ++i;
    if (i == part.size()) return at;
  }
  return std::string::npos;
}

}  // namespace

std::string NPMP_GetFolderInfoResp::relativePath(const std::string& path) const {
  // With no root folder set, paths pass through. With root /u@d/transit/, /U@D/transit/docs/a
  // becomes docs/a (the first case-blind match is cut out), /u@d/transit lies inside the root and
  // becomes empty, and anything else is returned unchanged.
  if (rootFolder_.empty()) return path;
  std::string::size_type at = findNoCase(path, rootFolder_);
  if (at != std::string::npos) return path.substr(0, at) + path.substr(at + rootFolder_.size());
  if (findNoCase(rootFolder_, path) != std::string::npos) return std::string();
  return path;
}

CNodeInfo* NPMP_GetFolderInfoResp::parseNode(const Json::JSONValue& value) const {
  CNodeInfo* node = 0;
  // Folders carry only the common node fields; files also get hash, size, completeness, and a full
  // download URL built from the link when it is non-empty.
  if (value.get("isFolder", kNull).asBool()) {
    node = new CNodeInfo;
  } else {
    CFileInfo* file = new CFileInfo;
    file->md5hash = value.get("md5hash", kNull).asString();
    file->size = value.get("size", kNull).asInt64();
    file->nocomplete = value.get("nocomplete", kNull).asBool();
    file->link = value.get("downloadLink", kNull).asString();
    if (!file->link.empty()) file->downloadLink = makeDownloadUrl(userId_, server_, domain_, file->link);
    node = file;
  }
  // Text fields arrive in UTF-8 and are stored in GB2312; the path is made relative after
  // conversion, so the match against rootFolder_ compares converted text.
  node->id = CodingTransform::utf8_to_gb2312(value.get("id", kNull).asString());
  node->name = CodingTransform::utf8_to_gb2312(value.get("name", kNull).asString());
  node->path = relativePath(CodingTransform::utf8_to_gb2312(value.get("path", kNull).asString()));
  node->owner = CodingTransform::utf8_to_gb2312(value.get("owner", kNull).asString());
  node->creator = CodingTransform::utf8_to_gb2312(value.get("creator", kNull).asString());
  node->txnid = value.get("txnid", kNull).asInt();
  node->created = formatDate(value.get("created", kNull));
  node->createdTime = formatTime(value.get("created", kNull));
  return node;
}

void NPMP_GetFolderInfoResp::walkChildren(const Json::JSONValue& children, NodeTree& nodes,
                                          const NodeTree::iterator_base& parent, int& count) const {
  for (unsigned i = 0; i < children.size(); ++i) {
    const Json::JSONValue element = children.get(i, kNull);
    // Each node goes under its parent before its own children are walked, so the tree keeps the
    // listing's order; count grows by one per node at any depth.
    NodeTree::pre_order_iterator at = nodes.append_child(parent, parseNode(element));
    ++count;
    Json::JSONValue grand = element.get("children", kNull);
    if (grand.isArray() && grand.size() > 0) walkChildren(grand, nodes, at, count);
  }
}

bool NPMP_GetFolderInfoResp::isFolder() const {
  return json_.isObject() && json_.get("isFolder", kNull).asBool();
}

int NPMP_GetFolderInfoResp::buildTree(NodeTree& nodes) const {
  // For a folder holding two files the tree gets three nodes and 3 is returned; a non-success
  // status or an empty object adds nothing and returns 0.
  if (status_ != 200 && status_ != 204) return 0;
  if (!json_.isObject() || json_.size() == 0) return 0;
  int count = 1;
  // The listed folder itself is the top node, appended at the tree's top level through the default
  // iterator.
  NodeTree::pre_order_iterator top = nodes.append_child(NodeTree::iterator_base(), parseNode(json_));
  Json::JSONValue children = json_.get("children", kNull);
  if (children.isArray()) walkChildren(children, nodes, top, count);
  return count;
}
