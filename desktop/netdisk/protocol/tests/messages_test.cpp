// Net-disk requests and responses on their own: exact URIs, headers and bodies
// of every request, the multipart upload body, day texts, download URLs,
// decoding and the folder tree.
#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"
#include "protocol/NPMP_Request.h"
#include "protocol/NPMP_Response.h"
#include "testing/FakeNetDiskServer.h"
#include "util/Config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

const char* const kAccept = "text/html, image/gif, image/jpeg, *; q=.2, */*; q=.2";

// Sets the VASTO/wwwRoot setting for one scope and removes it on destruction, so later tests build
// URIs from the root used when the setting is absent, the /space/rest/server/ prefix seen in the
// first test.
class RootGuard {
 public:
  explicit RootGuard(const std::string& root) { Config::instance()->setValue("VASTO", "wwwRoot", root); }
  ~RootGuard() { Config::instance()->removeValue("VASTO", "wwwRoot"); }
};

// What one encode() call leaves in an HTTPRequest, read back as plain values so two encodings can
// be compared field by field.
struct Encoded {
  std::string method, uri, body, contentType, accept, ajax, agent, connection;
  long long length;
};

// Encodes into a fresh HTTPRequest on every call, so calling it twice on one request compares two
// independent encodings rather than one request object read twice.
Encoded encode(NPMP_Request& r) {
  HTTPRequest h;
  r.encode(h);
  Encoded e;
  e.method = h.getMethod();
  e.uri = h.getURI();
  e.body = h.getBodyText();
  e.contentType = h.getContentType();
  e.accept = h.get("Accept");
  e.ajax = h.get("ajaxRequest");
  e.agent = h.get("User-Agent");
  e.connection = h.get("Connection");
  e.length = h.getContentLength();
  return e;
}

template <class T>
std::unique_ptr<T> make(const std::string& user = "u@d.com") {
  std::unique_ptr<T> r(T::create());
  r->setDomainName("d.com");
  r->setUserId(user);
  return r;
}

TEST(NpmpRequest, EveryTypeEncodesMethodUriAndBodyExactly) {
  struct Case {
    const char* what;
    std::unique_ptr<NPMP_Request> request;
    const char* method;
    const char* uri;
    const char* body;
  };
  // A vector of move-only cases, because each request lives in a unique_ptr and is moved in with
  // std::move.
  std::vector<Case> cases;

  auto create = make<NPMP_CreateFileReq>();
  create->setPath("/u@d.com/transit/");
  create->setName("a b.bin");
  create->setHash("");
  // In the expected body the size is a JSON string ("5000000000") while blocktotal is a number.
  // The keys of every expected body are in alphabetical order.
  create->setSize(5000000000LL);  // beyond 32 bits
  create->setBlockTotal(9537);
  cases.push_back({"create", std::move(create), "POST",
                   "/space/rest/server/file/createLargeFile?domainName=d.com&userId=u%40d.com",
                   "{\"blocktotal\":9537,\"hash\":\"\",\"name\":\"a b.bin\",\"path\":\"/u@d.com/transit/\","
                   "\"size\":\"5000000000\"}"});

  auto one = make<NPMP_DeleteReq>();
  one->setPath("/u@d.com/transit/x");
  cases.push_back({"delete one", std::move(one), "POST",
                   "/space/rest/server/file/premove?domainName=d.com&userId=u%40d.com",
                   "{\"path\":\"/u@d.com/transit/x\"}"});

  // Calling setPath twice adds a second path instead of replacing the first: the body's "path"
  // becomes an array in call order, where one call leaves it a plain string (the "delete one"
  // case).
  auto two = make<NPMP_DeleteReq>();
  two->setPath("/u@d.com/transit/x");
  two->setPath("/u@d.com/transit/a");
  cases.push_back({"delete two", std::move(two), "POST",
                   "/space/rest/server/file/premove?domainName=d.com&userId=u%40d.com",
                   "{\"path\":[\"/u@d.com/transit/x\",\"/u@d.com/transit/a\"]}"});

  auto link = make<NPMP_GetDownLoadLinkReq>();
  link->setPath("/u@d.com/transit/x");
  cases.push_back({"link", std::move(link), "POST",
                   "/space/rest/server/file/download?domainName=d.com&userId=u%40d.com",
                   "{\"path\":\"/u@d.com/transit/x\"}"});

  auto folder = make<NPMP_GetFolderInfoReq>();
  folder->setPath("/u@d.com/transit");
  // A GET puts everything in the query with an empty body. The parameters come out sorted by name,
  // and the path value is percent-encoded, '/' as %2F and '@' as %40.
  cases.push_back({"listing", std::move(folder), "GET",
                   "/space/rest/server/folder/childfolderAndFiles?depth=100000000&domainName=d.com"
                   "&path=%2Fu%40d.com%2Ftransit&userId=u%40d.com",
                   ""});

  auto space = make<NPMP_GetSpaceInfoReq>("a&b c@d.com");
  space->setServiceType("transit");
  cases.push_back({"space, query values encoded", std::move(space), "GET",
                   "/space/rest/server/user/services/status?domainName=d.com&serviceType=transit"
                   "&userId=a%26b+c%40d.com",
                   ""});

  auto merge = make<NPMP_MegerLargeFileReq>();
  merge->setPath("/u@d.com/transit/x");
  merge->setMd5(std::string(32, '0'));
  cases.push_back({"merge", std::move(merge), "POST",
                   "/space/rest/server/file/megerLargeFileBlock?domainName=d.com&userId=u%40d.com",
                   "{\"md5\":\"00000000000000000000000000000000\",\"path\":\"/u@d.com/transit/x\"}"});

  // Each case is checked against the same header set, so POST and GET requests differ only in
  // method, URI and body.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Encoded e = encode(*c.request);
    EXPECT_EQ(c.method, e.method);
    EXPECT_EQ(c.uri, e.uri);
    EXPECT_EQ(c.body, e.body);
    // The length follows the body, so it is 0 for both GET cases.
    EXPECT_EQ(static_cast<long long>(std::string(c.body).size()), e.length);
    // Even the GET requests, which have no body, declare the form-urlencoded content type.
    EXPECT_EQ("application/x-www-form-urlencoded", e.contentType);
    EXPECT_EQ(kAccept, e.accept);
    EXPECT_EQ("true", e.ajax);
    EXPECT_EQ("vasto", e.agent);
    // Only the substring "live" is required, so any keep-alive spelling passes.
    EXPECT_NE(std::string::npos, e.connection.find("live")) << e.connection;
    // Encoding twice writes the same request.
    Encoded again = encode(*c.request);
    EXPECT_EQ(e.uri, again.uri);
    EXPECT_EQ(e.body, again.body);
  }
}

// A root set without a trailing slash gains one, and the URI begins at offset 0 with that root
// followed directly by the operation path.
TEST(NpmpRequest, ConfiguredRootGainsItsSlash) {
  RootGuard guard("/other/root");
  auto r = make<NPMP_GetSpaceInfoReq>();
  EXPECT_EQ("/other/root/", r->getRoot());
  EXPECT_EQ(0u, encode(*r).uri.find("/other/root/user/services/status?"));
}

// With no parameters, AppendUriElements adds no '?': "" stays "" and "/p" stays "/p". A parameter
// with an empty name is dropped rather than stored.
TEST(NpmpRequest, QueryHelpersOnEmptyInput) {
  NPMP_Request r;
  EXPECT_EQ("", r.AppendUriElements(""));
  EXPECT_EQ("/p", r.AppendUriElements("/p"));
  r.addParameter("", Json::JSONValue("x"));
  EXPECT_TRUE(r.getParameters().empty());
}

// The multipart body as the transport sends it: head, block, delimiter.
TEST(NpmpUpload, BodyIsHeadThenBlockThenClosingDelimiter) {
  // Two names: a short one, and one long enough to fold the Content-Disposition header. Either way
  // the parser must recover the exact file name.
  const std::string names[] = {"a.bin",
                               "a-rather-long-file-name-that-makes-the-disposition-header-fold-over.bin"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The block opens with CRLF and "--" so it looks like the start of a delimiter, and holds a
    // NUL and a 0xff byte. The explicit length 13 keeps the NUL, and 13 + 5000 gives a 5013-byte
    // block.
    std::string block = std::string("\r\n--\0\xff binary", 13) + std::string(5000, 'x');
    auto r = make<NPMP_UploadFileReq>();
    r->setFilePath("/u@d.com/transit/" + name);
    r->setBlockHash(pwtest::FakeNetDiskServer::md5Hex(block));
    r->setOffset(6000000000ULL);
    r->setBlockId(11444);
    r->setBlockTotal(11445);
    r->setBlockSize(static_cast<uint32_t>(block.size()));
    // Appended to the root, this gives the /space/rest/server/file/uploadBlock path checked below.
    r->setOperationPath("file/uploadBlock");
    // The file name is the last component of the file path.
    EXPECT_EQ(name, r->getFileName());

    HTTPRequest h;
    r->encode(h);
    EXPECT_EQ("POST", h.getMethod());
    EXPECT_EQ("/space/rest/server/file/uploadBlock?domainName=d.com&userId=u%40d.com", h.getURI());
    EXPECT_EQ("true", h.get("ajaxRequest"));
    EXPECT_EQ("vasto", h.get("User-Agent"));
    EXPECT_EQ("", h.get("Accept"));
    std::string type = h.getContentType();
    ASSERT_EQ(0u, type.find("multipart/form-data; boundary=\"")) << type;
    ASSERT_EQ('"', type[type.size() - 1]);
    // The prefix multipart/form-data; boundary=" is 31 characters, and the closing quote is one
    // more. So substr(31, size - 32) keeps only the boundary; a 48-character type yields a
    // 16-character boundary.
    std::string boundary = type.substr(31, type.size() - 32);
    EXPECT_EQ("\r\n--" + boundary + "--\r\n", r->getClosingDelimiter());

    // The body text holds only the head, which ends at the blank line after the file part's
    // headers. The block and the closing delimiter are sent after it, yet the Content-Length
    // counts all three.
    std::string head = h.getBodyText();
    EXPECT_EQ(head.size() - 4, head.rfind("\r\n\r\n"));  // stops right where the block begins
    EXPECT_EQ(std::string::npos, head.find(boundary + "--"));
    EXPECT_EQ(static_cast<long long>(head.size() + block.size() + r->getClosingDelimiter().size()),
              h.getContentLength());

    // Round-trips through the fake server's parser, which must hand back the block byte for byte
    // despite its delimiter-like start.
    pwtest::MultipartUpload parsed;
    std::string error;
    ASSERT_TRUE(pwtest::FakeNetDiskServer::parseUpload(type, head + block + r->getClosingDelimiter(),
                                                       parsed, error))
        << error;
    EXPECT_EQ(block, parsed.data);
    EXPECT_EQ(name, parsed.fileName);
    EXPECT_NE(std::string::npos, parsed.postHeaders.find("text/plain; charset=\"utf-8\""));
    EXPECT_NE(std::string::npos, parsed.postHeaders.find("Content-Transfer-Encoding: 8bit"));
    EXPECT_NE(std::string::npos, parsed.fileHeaders.find("application/octet-stream; charset=\"ISO-8859-1\""));
    EXPECT_NE(std::string::npos, parsed.fileHeaders.find("Content-Transfer-Encoding: binary"));
    nlohmann::json post = nlohmann::json::parse(parsed.txtPost);
    // Compared as parsed JSON, so key order does not matter. blockid is expected as a string,
    // while blocksize, blocktotal and offset are numbers.
    EXPECT_EQ(nlohmann::json::parse("{\"blockhash\":\"" + pwtest::FakeNetDiskServer::md5Hex(block) +
                                    "\",\"blockid\":\"11444\",\"blocksize\":" + std::to_string(block.size()) +
                                    ",\"blocktotal\":11445,\"filepath\":\"/u@d.com/transit/" + name +
                                    "\",\"offset\":6000000000}"),
              post);
    EXPECT_TRUE(post["offset"].is_number_unsigned());
    EXPECT_TRUE(post["blocksize"].is_number_unsigned());

    // A body cut short, or with bytes after the delimiter, does not parse.
    EXPECT_FALSE(pwtest::FakeNetDiskServer::parseUpload(
        type, head + block.substr(1) + r->getClosingDelimiter(), parsed, error));
    // Even one stray byte after the closing delimiter makes the parse fail.
    EXPECT_FALSE(pwtest::FakeNetDiskServer::parseUpload(
        type, head + block + r->getClosingDelimiter() + "x", parsed, error));
  }
}

// Switches TZ for one scope and calls tzset so local-time conversions see the change. On
// destruction it restores the earlier TZ, or unsets it if there was none, and calls tzset again.
class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != 0;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TzGuard() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Tells an unset TZ apart from one set to an empty string, so the destructor can restore exactly
  // what was there.
  bool had_;
  std::string old_;
};

// The fields count like struct tm: year 114 is 2014 and month 4 is May. In Shanghai (UTC+8), local
// midnight of May 1 is 16:00 UTC on April 30; plus sixteen days that is May 16. In UTC it is May
// 17. A null value gives "".
TEST(NpmpResponse, FormatDateIsLocalMidnightPlusSixteenDaysInUtc) {
  Json::JSONObject date;
  ASSERT_TRUE(date.decode("{\"year\":114,\"month\":4,\"date\":1,\"hours\":10,\"minutes\":5,\"seconds\":3}"));
  {
    TzGuard tz("Asia/Shanghai");
    EXPECT_EQ("2014-05-16", NPMP_Response::formatDate(date));
  }
  {
    TzGuard tz("UTC");
    EXPECT_EQ("2014-05-17", NPMP_Response::formatDate(date));
  }
  EXPECT_EQ("", NPMP_Response::formatDate(Json::JSONValue(Json::nullValue)));
}

// The creation time to the second is the server's fields as given, whatever the time zone;
// anything but six integers in their ranges tells nothing.
TEST(NpmpResponse, FormatTimeKeepsTheServersSecond) {
  // year and month count as in struct tm. In the second row year 126 is 2026 and month 11 is
  // December; it shows that seconds of 60 are accepted and an extra "day" key is ignored. The
  // rejected rows cover a missing, string or fractional seconds, month 12, a negative or huge
  // year, date 0, an array and a plain string.
  const struct {
    const char* json;
    const char* time;
  } cases[] = {
      {"{\"year\":114,\"month\":4,\"date\":1,\"hours\":10,\"minutes\":5,\"seconds\":3}", "2014-05-01 10:05:03"},
      {"{\"year\":126,\"month\":11,\"date\":31,\"hours\":23,\"minutes\":59,\"seconds\":60,\"day\":4}",
       "2026-12-31 23:59:60"},
      {"{\"year\":114,\"month\":4,\"date\":1,\"hours\":10,\"minutes\":5}", ""},
      {"{\"year\":114,\"month\":4,\"date\":1,\"hours\":10,\"minutes\":5,\"seconds\":\"3\"}", ""},
      {"{\"year\":114,\"month\":4,\"date\":1,\"hours\":10,\"minutes\":5,\"seconds\":3.5}", ""},
      {"{\"year\":114,\"month\":12,\"date\":1,\"hours\":10,\"minutes\":5,\"seconds\":3}", ""},
      {"{\"year\":-1,\"month\":4,\"date\":1,\"hours\":10,\"minutes\":5,\"seconds\":3}", ""},
      {"{\"year\":99999999999,\"month\":4,\"date\":1,\"hours\":10,\"minutes\":5,\"seconds\":3}", ""},
      {"{\"year\":114,\"month\":4,\"date\":0,\"hours\":10,\"minutes\":5,\"seconds\":3}", ""},
      {"[114,4,1,10,5,3]", ""},
      {"\"2014-05-01 10:05:03\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Json::JSONObject holder;
    // Wrapped in an object so the value reaches formatTime the way a response's "created" member
    // does.
    ASSERT_TRUE(holder.decode(std::string("{\"created\":") + c.json + "}"));
    // Set to a zone other than UTC, to show the time is not shifted.
    TzGuard tz("Asia/Shanghai");
    EXPECT_EQ(c.time, NPMP_Response::formatTime(holder.get("created", Json::JSONValue(Json::nullValue))));
  }
  EXPECT_EQ("", NPMP_Response::formatTime(Json::JSONValue(Json::nullValue)));
}

// A trailing CRLF and a leading slash are dropped from the link. A link that already has a query
// is joined with '&'. A link that is only CRLF is kept as it is. Any empty user, server, domain or
// link gives "".
TEST(NpmpResponse, MakeDownloadUrl) {
  struct Case {
    const char *user, *server, *domain, *link, *url;
  } cases[] = {
      {"u@d.com", "h:81", "d.com", "abc\r\n", "http://h:81/space/abc?domainName=d.com&userId=u%40d.com"},
      {"u@d.com", "h:81", "d.com", "/abc", "http://h:81/space/abc?domainName=d.com&userId=u%40d.com"},
      {"u@d.com", "h:81", "d.com", "abc", "http://h:81/space/abc?domainName=d.com&userId=u%40d.com"},
      {"u@d.com", "h:81", "d.com", "a?x=1", "http://h:81/space/a?x=1&domainName=d.com&userId=u%40d.com"},
      {"a&b@d.com", "h", "d.com", "abc", "http://h/space/abc?domainName=d.com&userId=a%26b%40d.com"},
      {"u@d.com", "h:81", "d.com", "\r\n", "http://h:81/space/\r\n?domainName=d.com&userId=u%40d.com"},
      {"", "h:81", "d.com", "abc", ""},
      {"u@d.com", "", "d.com", "abc", ""},
      {"u@d.com", "h:81", "", "abc", ""},
      {"u@d.com", "h:81", "d.com", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.url, NPMP_Response::makeDownloadUrl(c.user, c.server, c.domain, c.link)) << c.link;
  }
}

HTTPResponse answer(int status, const std::string& body) {
  HTTPResponse r;
  r.setStatus(status);
  r.setReason("R");
  if (!body.empty()) r.setBody(body.data(), body.size());
  return r;
}

// Only a successful status has its body read: the 404 with a non-JSON body still decodes to 0 and
// keeps its status and reason, while a 200 with the same kind of body gives -1.
TEST(NpmpResponse, DecodeReadsOnlySuccessfulBodies) {
  {
    NPMP_GetSpaceInfoResp r;
    HTTPResponse h = answer(404, "not json");
    EXPECT_EQ(0, r.decode(h));
    EXPECT_EQ(404, r.getStatus());
    EXPECT_EQ("R", r.getReason());
  }
  {
    NPMP_GetSpaceInfoResp r;
    HTTPResponse h = answer(200, "<html>");
    EXPECT_EQ(-1, r.decode(h));
  }
  {
    NPMP_GetSpaceInfoResp r;
    // Both values exceed 32-bit integers and are read as doubles.
    HTTPResponse h = answer(200, "{\"spaceUsed\":1.5e10,\"spaceQuota\":20000000000}");
    EXPECT_EQ(0, r.decode(h));
    EXPECT_DOUBLE_EQ(1.5e10, r.getSpaceUsed());
    EXPECT_DOUBLE_EQ(2e10, r.getSpaceQuota());
  }
  {
    // A success without the body the fields come from is a failed answer.
    NPMP_GetSpaceInfoResp space;
    // An empty 200 fails every response that takes fields from the body, but not the common
    // response, which has none to read.
    HTTPResponse h = answer(200, "");
    EXPECT_EQ(-1, space.decode(h));
    NPMP_GetDownLoadLinkResp link;
    EXPECT_EQ(-1, link.decode(h));
    NPMP_CreateFileResp create;
    EXPECT_EQ(-1, create.decode(h));
    NPMP_CommonResp common;
    EXPECT_EQ(0, common.decode(h));
  }
  {
    NPMP_CreateFileResp r;
    HTTPResponse h = answer(200, "{\"downloadLink\":\"file/get/T1\",\"created\":{\"year\":114,\"month\":4,"
                                 "\"date\":1,\"hours\":0,\"minutes\":0,\"seconds\":0}}");
    EXPECT_EQ(0, r.decode(h));
    EXPECT_EQ("file/get/T1", r.getDownloadLink());
    TzGuard tz("UTC");
    EXPECT_EQ("2014-05-17", r.getCreated());
  }
  {
    NPMP_GetDownLoadLinkResp r;
    // A 204 with plain text is still decoded: the link is the body verbatim, its CRLF included.
    HTTPResponse h = answer(204, "file/get/T9\r\n");
    EXPECT_EQ(0, r.decode(h));
    EXPECT_EQ("file/get/T9\r\n", r.getDownloadLink());
  }
}

// The walk is pre-order: transit, sub, in.bin, 报告.doc, then empty. The root folder's own path
// becomes "", and every other path is made relative to the root folder.
TEST(NpmpResponse, FolderTreeIsWalkedDepthFirstWithRelativePaths) {
  const std::string body = u8R"({"isFolder":true,"path":"/u@d.com/transit","name":"transit","txnid":1,"id":"F0",
    "owner":"u@d.com","creator":"u@d.com","created":{"year":114,"month":4,"date":1},
    "children":[
      {"isFolder":true,"path":"/u@d.com/transit/sub","name":"sub","txnid":2,"id":"F1","owner":"u@d.com",
       "creator":"c","children":[
         {"isFolder":false,"path":"/u@d.com/transit/sub/in.bin","name":"in.bin","txnid":3,"id":"A",
          "md5hash":"m1","size":6000000000,"nocomplete":true,"downloadLink":"file/get/A\r\n"}]},
      {"isFolder":false,"path":"/u@d.com/transit/报告.doc","name":"报告.doc","txnid":4,"id":"B",
       "md5hash":"","size":7,"nocomplete":false,"downloadLink":""},
      {"isFolder":true,"path":"/u@d.com/transit/empty","name":"empty","children":[]}]})";
  NPMP_GetFolderInfoResp r;
  HTTPResponse h = answer(200, body);
  ASSERT_EQ(0, r.decode(h));
  // The server, domain and user feed makeDownloadUrl for each file's downloadLink. The root
  // folder's trailing slash is not part of the relative paths.
  r.setServer("h:81");
  r.setDomain("d.com");
  r.setUserId("u@d.com");
  r.setRootFolder("/u@d.com/transit/");
  NodeTree nodes;
  // The count includes the root and the empty folder.
  EXPECT_EQ(5, r.buildTree(nodes));
  ASSERT_EQ(5u, nodes.size());

  std::vector<CNodeInfo*> order;
  for (NodeTree::pre_order_iterator it = nodes.begin(); it != nodes.end(); ++it) order.push_back(*it);
  ASSERT_EQ(5u, order.size());
  EXPECT_TRUE(order[0]->isFolder);
  EXPECT_EQ("", order[0]->path);
  EXPECT_EQ("transit", order[0]->name);
  EXPECT_EQ(1, order[0]->txnid);
  EXPECT_EQ("F0", order[0]->id);
  EXPECT_EQ("u@d.com", order[0]->owner);
  EXPECT_FALSE(order[0]->created.empty());
  EXPECT_EQ("sub", order[1]->path);
  EXPECT_EQ("c", order[1]->creator);
  // Folders are plain CNodeInfo, and only files cast to CFileInfo.
  EXPECT_EQ(nullptr, dynamic_cast<CFileInfo*>(order[1]));
  CFileInfo* in = dynamic_cast<CFileInfo*>(order[2]);
  ASSERT_NE(nullptr, in);
  EXPECT_EQ("sub/in.bin", in->path);
  EXPECT_EQ(6000000000LL, in->size);
  EXPECT_TRUE(in->nocomplete);
  EXPECT_EQ("m1", in->md5hash);
  // Built from the link with its trailing CRLF dropped, following the makeDownloadUrl rules above.
  EXPECT_EQ("http://h:81/space/file/get/A?domainName=d.com&userId=u%40d.com", in->downloadLink);
  EXPECT_EQ("file/get/A\r\n", in->link);  // as the server gave it
  // number_of_children counts direct children only, so in.bin under sub is not among the root's
  // three.
  EXPECT_EQ(3u, nodes.number_of_children(nodes.begin()));
  CFileInfo* doc = dynamic_cast<CFileInfo*>(order[3]);
  ASSERT_NE(nullptr, doc);
  EXPECT_EQ("报告.doc", doc->name);  // GBK, as the program keeps its text
  EXPECT_EQ("报告.doc", doc->path);
  // An empty server link stays an empty download URL, since makeDownloadUrl returns "" for an
  // empty link.
  EXPECT_EQ("", doc->downloadLink);
  EXPECT_FALSE(doc->nocomplete);
  EXPECT_EQ("empty", order[4]->path);

  // The tree holds raw pointers owned by the caller, so each node is deleted before the tree is
  // cleared.
  for (NodeTree::pre_order_iterator it = nodes.begin(); it != nodes.end(); ++it) delete *it;
  nodes.clear();
}

// The server matches the user's folder without regard to case, and may list it so: a path of it
// in any case is made relative; another user's folder, or a path that only begins like it, is not.
TEST(NpmpResponse, ListedPathsOfTheUsersFolderInAnyCaseAreRelative) {
  const struct {
    const char* listed;
    const char* relative;
  } cases[] = {
      {"/U@D.COM/transit/a.bin", "a.bin"},
      {"/u@D.com/Transit/sub/b.bin", "sub/b.bin"},
      {"/u@d.com/transit/c.bin", "c.bin"},
      {"/v@d.com/transit/d.bin", "/v@d.com/transit/d.bin"},
      {"/u@d.co/transit/e.bin", "/u@d.co/transit/e.bin"},
      {"/U@D.COM/transitx/f.bin", "/U@D.COM/transitx/f.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    const std::string body = std::string(R"({"isFolder":true,"path":"/U@D.COM/transit","name":"transit","children":[)") +
                             R"({"isFolder":false,"name":"x","size":1,"path":")" + c.listed + R"("}]})";
    NPMP_GetFolderInfoResp r;
    HTTPResponse h = answer(200, body);
    ASSERT_EQ(0, r.decode(h));
    r.setUserId("u@d.com");
    r.setRootFolder("/u@d.com/transit/");
    NodeTree nodes;
    ASSERT_EQ(2, r.buildTree(nodes));
    std::vector<CNodeInfo*> order;
    for (NodeTree::pre_order_iterator it = nodes.begin(); it != nodes.end(); ++it) order.push_back(*it);
    EXPECT_EQ("", order[0]->path);
    EXPECT_EQ(c.relative, order[1]->path);
    // The nodes are deleted through the copied pointers before the tree is cleared, as in the
    // previous test.
    for (CNodeInfo* n : order) delete n;
    nodes.clear();
  }
}

}  // namespace
