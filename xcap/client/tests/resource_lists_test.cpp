// The resource-lists usage: buddy tree and buddy set from a realistic document, the ETag cache
// against the fake XCAP server's request log, the status table and the configuration knobs.
#include "TreeShape.h"
#include "XcapTestSupport.h"

#include "corvane/ResourceListsAppUsage.h"
#include "corvane/XcapClient.h"
#include "log/IM_LogManager.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

using namespace xcaptest;

namespace {

// All texts UTF-8, as the server sends them.
const std::string kSample = u8R"(<?xml version="1.0" encoding="UTF-8"?>
<resource-lists xmlns="urn:ietf:params:xml:ns:resource-lists">
  <list name="organization">
    <display-name>示例公司</display-name>
    <list name="rd" authLevel="2">
      <display-name>研发部</display-name>
      <entry uri="bob@corp.example" userType="staff">
        <display-name>Bob Lee</display-name>
        <display-picture>pics/bob.png</display-picture>
        <signature>ship it</signature>
        <nickname>bobby</nickname>
        <designate-picture>pics/bob-big.png</designate-picture>
        <gender>male</gender>
      </entry>
      <entry uri="carol@corp.example"><display-name>carol</display-name></entry>
      <list name="qa">
        <display-name>测试组</display-name>
        <entry uri="dave@corp.example"><nickname>dd</nickname></entry>
        <entry uri="bob@corp.example"><display-name>Bob Lee</display-name><signature>second copy</signature></entry>
      </list>
    </list>
    <list name="sales">
      <display-name>销售部</display-name>
      <entry uri="frank@corp.example"><display-name>Frank O'Neil</display-name></entry>
      <entry uri="gina@partner.example"><display-name>Gina &lt;Partner&gt;</display-name></entry>
      <entry uri="zhangwei@corp.example"><display-name>张伟</display-name><invite-msg>你好</invite-msg></entry>
      <list><display-name>unnamed</display-name><entry uri="hidden@corp.example"/></list>
      <external anchor="http://127.0.0.1/xcap/other"><display-name>ext</display-name></external>
      <entry-ref ref="resource-lists/users/x/buddys/~~/resource-lists/list%5b@name=%22a%22%5d/entry%5b@uri=%22b%22%5d"/>
      <entry-extref ref="http://127.0.0.1/xcap/other/entry"/>
    </list>
    <entry uri="erin@corp.example"/>
    <entry uri="henry@corp.example"><display-name>Henry</display-name></entry>
    <entry uri="ivy@corp.example"><display-name>ivy</display-name><gender>female</gender></entry>
  </list>
  <list name="mybuddys">
    <display-name>我的好友</display-name>
    <entry uri="jack@corp.example"><display-name>Jack</display-name></entry>
    <list name="organization"><display-name>not the org</display-name>
      <entry uri="kate@corp.example"><display-name>Kate</display-name></entry>
    </list>
  </list>
  <list name="groups">
    <display-name>群组</display-name>
    <list name="g1"><display-name>G1</display-name><entry uri="bob@corp.example"/></list>
  </list>
  <list-ref ref="rls/alice" userLocation="here" userType="x"/>
</resource-lists>
)";

// One pre-order node cut down to the fields expectTree compares; type holds nodeType() as an int,
// and in kSampleTree lists carry 0 and buddy entries carry 1.
struct NodeRow {
  std::string selector;
  int type;
  std::string name;
  std::string displayName;  // GBK literals: this file's narrow text is GBK, as the desktop's
  std::string nickName;
  std::string gender;
};

// The tree of kSample for the GB2312 coding, in pre-order.
const std::vector<NodeRow> kSampleTree = {
    {"organization", 0, "organization", "示例公司", "", ""},
    {"organization/rd", 0, "rd", "研发部", "", ""},
    {"organization/rd/bob@corp.example", 1, "bob@corp.example", "Bob Lee", "bobby", "male"},
    {"organization/rd/carol@corp.example", 1, "carol@corp.example", "carol", "", ""},
    {"organization/rd/qa", 0, "qa", "测试组", "", ""},
    {"organization/rd/qa/dave@corp.example", 1, "dave@corp.example", "", "dd", ""},
    {"organization/rd/qa/bob@corp.example", 1, "bob@corp.example", "Bob Lee", "", ""},
    {"organization/sales", 0, "sales", "销售部", "", ""},
    {"organization/sales/frank@corp.example", 1, "frank@corp.example", "Frank O'Neil", "", ""},
    {"organization/sales/gina@partner.example", 1, "gina@partner.example", "Gina <Partner>", "", ""},
    {"organization/sales/zhangwei@corp.example", 1, "zhangwei@corp.example", "张伟", "", ""},
    {"organization/freebuddys", 0, "freebuddys", "未分配组", "", ""},
    {"organization/freebuddys/erin@corp.example", 1, "erin@corp.example", "", "", ""},
    {"organization/freebuddys/henry@corp.example", 1, "henry@corp.example", "Henry", "", ""},
    {"organization/freebuddys/ivy@corp.example", 1, "ivy@corp.example", "ivy", "", "female"},
    {"mybuddys", 0, "mybuddys", "我的好友", "", ""},
    {"mybuddys/jack@corp.example", 1, "jack@corp.example", "Jack", "", ""},
    {"mybuddys/organization", 0, "organization", "not the org", "", ""},
    {"mybuddys/organization/kate@corp.example", 1, "kate@corp.example", "Kate", "", ""},
    {"groups", 0, "groups", "群组", "", ""},
    {"groups/g1", 0, "g1", "G1", "", ""},
    {"groups/g1/bob@corp.example", 1, "bob@corp.example", "", "", ""},
};

// Walks the tree in pre-order, the same order kSampleTree is written in. It keeps only the NodeRow
// fields, so display pictures, signatures and the like are checked apart from it.
std::vector<NodeRow> rowsOf(const tree<TreeNode>& t) {
  std::vector<NodeRow> rows;
  for (tree<TreeNode>::pre_order_iterator it = t.begin(); it != t.end(); ++it) {
    rows.push_back({it->selector(), static_cast<int>(it->nodeType()), it->name(), it->displayName(),
                    it->nickName(), it->gender()});
  }
  return rows;
}

// Compares row by row. SCOPED_TRACE puts the expected selector on every failure, so a wrong field
// points at its node instead of at an index.
void expectTree(const std::vector<NodeRow>& expected, const tree<TreeNode>& actual) {
  std::vector<NodeRow> rows = rowsOf(actual);
  // The size check must come first: the loop indexes both vectors by the same i. ASSERT_EQ returns
  // only from this helper, so the calling test goes on after a mismatch here.
  ASSERT_EQ(expected.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].selector);
    EXPECT_EQ(expected[i].selector, rows[i].selector);
    EXPECT_EQ(expected[i].type, rows[i].type);
    EXPECT_EQ(expected[i].name, rows[i].name);
    EXPECT_EQ(expected[i].displayName, rows[i].displayName);
    EXPECT_EQ(expected[i].nickName, rows[i].nickName);
    EXPECT_EQ(expected[i].gender, rows[i].gender);
  }
}

// Names in the list's own order, so a test compares both the content and the order getBuddyList
// produced.
std::vector<std::string> namesOf(const std::vector<BuddyEntry>& list) {
  std::vector<std::string> names;
  for (const BuddyEntry& b : list) names.push_back(b.name());
  return names;
}

// The document's path on the fake server. docPath("u1") gives "resource-lists/myusers/u1/buddys",
// and a second argument replaces "buddys", as the buddysType test needs.
std::string docPath(const std::string& user, const std::string& doc = "buddys") {
  return "resource-lists/myusers/" + user + "/" + doc;
}

// The request path the fake server logs and counts. fullPath("u1") gives
// "/xcap/resource-lists/myusers/u1/buddys", which is what countRequests and script are matched
// against.
std::string fullPath(const std::string& user, const std::string& doc = "buddys") {
  return "/xcap/" + docPath(user, doc);
}

// Documents must put their root in this namespace; the failure table and streamCases show that a
// root in no namespace is refused.
const std::string kNs = "urn:ietf:params:xml:ns:resource-lists";

// One "mybuddys" list with n entries b0@corp to b(n-1)@corp. smallDoc(2) holds b0@corp and
// b1@corp, and smallDoc(0) holds the empty list, so tests can set the buddy count exactly.
std::string smallDoc(int buddies) {
  std::string doc = "<resource-lists xmlns='" + kNs + "'><list name='mybuddys'>";
  for (int i = 0; i < buddies; ++i) doc += "<entry uri='b" + std::to_string(i) + "@corp'/>";
  return doc + "</list></resource-lists>";
}

}  // namespace

// Each test builds its usages through usage(), which binds a new usage to a client the fixture
// makes for that user, authentication mode and download mode against the fake server xcap_.
class ResourceListsTest : public XcapServersTest {
 protected:
  std::unique_ptr<ResourceListsAppUsage> usage(const std::string& user, CodingFormat coding,
                                               bool skipGroups = false,
                                               AuthenticateMode mode = AUTH_PLAIN,
                                               DownloadMode download = DOWNLOAD_STREAMED) {
    // The caller owns the usage. skipGroups is passed straight to the constructor, which is how
    // SmallShapes and the streamed test get both variants.
    return std::unique_ptr<ResourceListsAppUsage>(
        new ResourceListsAppUsage(user, coding, client(user, mode, download), skipGroups));
  }
};

// The whole road of the desktop: single sign-on, streamed download, GB2312 texts; then the
// second read is answered from the cache without a request or a parse.
TEST_F(ResourceListsTest, BuddyTreeFromARealisticDocumentThenFromTheCache) {
  // The server now demands single sign-on, so the usage below is built with AUTH_SSO; a plain
  // login would not reach the document.
  xcap_.requireSso(true);
  std::string user = newUser("tree");
  // The ETag the server gives the stored document; after the read, the usage must report this same
  // value.
  std::string etag = xcap_.putDocument(docPath(user), kSample);
  // GB2312 coding, so displayName fields come back in the narrow coding that kSampleTree's
  // literals are written in.
  std::unique_ptr<ResourceListsAppUsage> u = usage(user, CODING_GB2312, false, AUTH_SSO);

  tree<TreeNode> out;
  // Only the first read actually fetches and parses the document.
  ASSERT_EQ(XCAP_SUCCESS, u->getBuddyTree(out));
  expectTree(kSampleTree, out);
  EXPECT_EQ(etag, u->etag());
  // Pre-order from the root: begin() is "organization", the next node is "organization/rd", and
  // the one after it is bob, row 2 of kSampleTree.
  tree<TreeNode>::pre_order_iterator bob = out.begin();
  ++bob;
  ++bob;
  EXPECT_EQ("pics/bob.png", bob->displayPicture());
  EXPECT_EQ("ship it", bob->signature());
  EXPECT_EQ("", bob->designatePicture());  // not read into the tree
  // Row 11 is organization/freebuddys, a node the decoder adds because the document has no such
  // list; its display name is checked here byte for byte.
  EXPECT_EQ(std::string("\xCE\xB4\xB7\xD6\xC5\xE4\xD7\xE9"), rowsOf(out)[11].displayName);

  tree<TreeNode> again;
  ASSERT_EQ(XCAP_SUCCESS, u->getBuddyTree(again));
  expectTree(kSampleTree, again);
  // The second read must be served from the cache: one GET for the whole test and one parse. No
  // request carried If-None-Match, so the cache is not checked with a conditional request either.
  EXPECT_EQ(1u, xcap_.countRequests("GET", fullPath(user)));
  EXPECT_EQ(1, u->parseCount());
  for (const HttpRequestRecord& r : xcap_.requests()) EXPECT_FALSE(r.hasHeader("If-None-Match"));
}

// The UTF-8 coding hands out UTF-8 everywhere, the free-buddies node included.
TEST_F(ResourceListsTest, Utf8CodingKeepsUtf8Texts) {
  // With a fresh user, other tests' documents and caches cannot touch this one.
  std::string user = freshUser("utf8");
  xcap_.putDocument(docPath(user), kSample);
  std::unique_ptr<ResourceListsAppUsage> u = usage(user, CODING_UTF8);
  tree<TreeNode> out;
  ASSERT_EQ(XCAP_SUCCESS, u->getBuddyTree(out));
  std::vector<NodeRow> rows = rowsOf(out);
  ASSERT_EQ(kSampleTree.size(), rows.size());
  // Indices follow kSampleTree: 0 is organization, 11 is freebuddys and 10 is zhangwei. Each must
  // now be the UTF-8 text, not the GB2312 bytes.
  EXPECT_EQ(u8"示例公司", rows[0].displayName);
  EXPECT_EQ(u8"未分配组", rows[11].displayName);
  EXPECT_EQ(u8"张伟", rows[10].displayName);
}

TEST_F(ResourceListsTest, BuddyListsBySelector) {
  std::string user = freshUser("list");
  xcap_.putDocument(docPath(user), kSample);
  std::unique_ptr<ResourceListsAppUsage> u = usage(user, CODING_GB2312);

  // The vector starts with one entry. getBuddyList appends, so "already@there" stays first and the
  // document's buddies follow it.
  std::vector<BuddyEntry> all(1, BuddyEntry("x", "already@there", ""));
  // The 11 distinct uris of kSample follow, in sorted order rather than document order: zhangwei
  // comes last although it appears in sales.
  ASSERT_EQ(XCAP_SUCCESS, u->getBuddyList(all, ResourceListsAppUsage::ALL_NODE));
  EXPECT_EQ((std::vector<std::string>{"already@there", "bob@corp.example", "carol@corp.example",
                                      "dave@corp.example", "erin@corp.example", "frank@corp.example",
                                      "gina@partner.example", "henry@corp.example", "ivy@corp.example",
                                      "jack@corp.example", "kate@corp.example", "zhangwei@corp.example"}),
            namesOf(all));
  // The first occurrence of bob wins.
  EXPECT_EQ("organization/rd/bob@corp.example", all[1].selector());
  EXPECT_EQ("pics/bob.png", all[1].displayPicture());
  EXPECT_EQ("ship it", all[1].signature());
  EXPECT_EQ("bobby", all[1].nickName());
  // gender is empty in the buddy list, although the tree's row for the same bob carries "male".
  EXPECT_EQ("", all[1].gender());

  // Each case is a selector, the result it must give, and the names it must give.
  struct Case {
    std::string selector;
    XCAPAccessResult result;
    std::vector<std::string> names;
  } cases[] = {
      {"organization/rd", XCAP_SUCCESS, {"bob@corp.example", "carol@corp.example", "dave@corp.example"}},
      {"organization/freebuddys", XCAP_SUCCESS, {"erin@corp.example", "henry@corp.example", "ivy@corp.example"}},
      {"mybuddys", XCAP_SUCCESS, {"jack@corp.example", "kate@corp.example"}},
      {"organization/rd/bob@corp.example", XCAP_NOT_IN_TREE, {}},
      {"no/such/group", XCAP_NOT_IN_TREE, {}},
  };
  // out is a fresh vector for each case. A selector that names a buddy or no node gives
  // XCAP_NOT_IN_TREE and adds nothing. "organization/rd" yields three names although bob appears
  // in both rd and rd/qa.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    std::vector<BuddyEntry> out;
    EXPECT_EQ(c.result, u->getBuddyList(out, c.selector));
    EXPECT_EQ(c.names, namesOf(out));
  }
  // Every call in this test, the ALL_NODE one included, is answered by a single GET.
  EXPECT_EQ(1u, xcap_.countRequests("GET", fullPath(user)));
}

// A duplicate uri: two nodes, one buddy; an organization without direct entries has no
// free-buddies node; skipGroupsList leaves "groups" out.
TEST_F(ResourceListsTest, SmallShapes) {
  std::string user = freshUser("shapes");
  xcap_.putDocument(docPath(user),
                    "<resource-lists xmlns='" + kNs + "'>"
                    "<list name='organization'><list name='a'><entry uri='x@c'><display-name>first</display-name></entry></list>"
                    "<list name='b'><entry uri='x@c'><display-name>second</display-name></entry></list></list>"
                    "<list name='groups'><entry uri='y@c'/></list></resource-lists>");
  // skipGroups is true: the "groups" list must be absent from the tree.
  std::unique_ptr<ResourceListsAppUsage> skip = usage(user, CODING_UTF8, true);
  tree<TreeNode> out;
  ASSERT_EQ(XCAP_SUCCESS, skip->getBuddyTree(out));
  // "organization" has only nested lists and no direct entries, so no freebuddys node follows "b";
  // both x@c nodes stay in the tree.
  expectTree({{"organization", 0, "organization", "", "", ""},
              {"organization/a", 0, "a", "", "", ""},
              {"organization/a/x@c", 1, "x@c", "first", "", ""},
              {"organization/b", 0, "b", "", "", ""},
              {"organization/b/x@c", 1, "x@c", "second", "", ""}},
             out);
  std::vector<BuddyEntry> all;
  // An empty selector returns every buddy. x@c counts once and keeps the first occurrence's
  // display name.
  ASSERT_EQ(XCAP_SUCCESS, skip->getBuddyList(all, ""));
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ("first", all[0].displayName());

  // A second usage for another user, with groups kept, reads the same document text.
  std::unique_ptr<ResourceListsAppUsage> keep = usage(freshUser("keep"), CODING_UTF8, false);
  // Same document under the other user's path.
  xcap_.putDocument(docPath(keep->getUser()), xcap_.documentOf(docPath(user)));
  // out still holds the five nodes of the first read. The count of 7, not 12, shows that
  // getBuddyTree replaces out's content rather than appending to it.
  ASSERT_EQ(XCAP_SUCCESS, keep->getBuddyTree(out));
  // 7 is the five organization nodes plus "groups" and its entry y@c, which comes last in
  // pre-order.
  EXPECT_EQ(7u, out.size());
  EXPECT_EQ("groups/y@c", rowsOf(out).back().selector);
}

// Without an ETag nothing is cached: every read fetches and parses again.
TEST_F(ResourceListsTest, NoEtagMeansNoCache) {
  std::string user = freshUser("noetag");
  // From here on the server sends no ETag header on its replies.
  xcap_.setSendEtag(false);
  xcap_.putDocument(docPath(user), smallDoc(2));
  std::unique_ptr<ResourceListsAppUsage> u = usage(user, CODING_UTF8);
  tree<TreeNode> out;
  ASSERT_EQ(XCAP_SUCCESS, u->getBuddyTree(out));
  ASSERT_EQ(XCAP_SUCCESS, u->getBuddyTree(out));
  // Two GETs and two parses: without an ETag, neither read could be answered from the cache, and
  // the usage reports an empty etag.
  EXPECT_EQ(2u, xcap_.countRequests("GET", fullPath(user)));
  EXPECT_EQ(2, u->parseCount());
  EXPECT_EQ("", u->etag());
}

// Each failure gives its result, logs, and leaves both the caller's tree and the cache alone.
TEST_F(ResourceListsTest, FailureTable) {
  // drop makes the server close the connection without a reply.
  HttpReply drop;
  drop.drop = true;
  // A 200 reply that has an ETag but no body.
  HttpReply empty(200);
  empty.header("ETag", "\"e\"");
  // Each case gives a reply, the count xcap_.script is given with it, the result getBuddyTree must
  // return, and the log line or fragment that must appear.
  struct Case {
    const char* what;
    HttpReply reply;
    int count;
    XCAPAccessResult result;
    std::string log;  // with %u for the user
  } cases[] = {
      {"dropped connection", drop, 2, XCAP_NETWORK_ERROR, "Corvane, [userId = %u, reason = Network Error, request = getBuddys]"},
      {"404", HttpReply(404), 1, XCAP_DOCUMENT_NOT_FOUND, "Corvane, [userId = %u, status = 404, reason = Not Found, request = getBuddys]"},
      {"500", HttpReply(500), 1, XCAP_FAILURE, "Corvane, [userId = %u, status = 500, reason = Internal Server Error, request = getBuddys]"},
      {"200 without body", empty, 1, XCAP_FAILURE, "Corvane, [userId = %u, status = 200, reason = No Body, request = getBuddys]"},
      {"malformed XML", HttpReply(200, "<resource-lists xmlns='" + kNs + "'><list>"), 1, XCAP_DECODE_FAILED,
       "Corvane, [userId = %u, status = 200, reason = Decode ResourceLists Failed, request = getBuddys]"},
      {"root in no namespace", HttpReply(200, "<resource-lists/>"), 1, XCAP_DECODE_FAILED,
       "reason = Decode ResourceLists Failed"},
      {"entry without uri", HttpReply(200, "<resource-lists xmlns='" + kNs + "'><list name='a'><entry/></list></resource-lists>"),
       1, XCAP_DECODE_FAILED, "reason = Decode ResourceLists Failed"},
  };
  // Each case gets its own user and usage, so no cache or script carries over from the previous
  // case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string user = freshUser("fail");
    xcap_.putDocument(docPath(user), smallDoc(1));
    // Even the failing replies carry an ETag. The empty etag checked below shows that a failed
    // read caches nothing even when the server named a version.
    c.reply.header("ETag", "\"scripted\"");
    xcap_.script(fullPath(user), c.reply, c.count, true);
    std::unique_ptr<ResourceListsAppUsage> u = usage(user, CODING_UTF8);

    tree<TreeNode> out;
    // A one-node sentinel tree. After the failure it must still be exactly this node, so a failed
    // read never clears or half-fills the caller's tree.
    out.insert(out.end(), TreeNode("keep", "keep", ""));
    IM_LogCapture cap;
    EXPECT_EQ(c.result, u->getBuddyTree(out));
    EXPECT_EQ(1u, out.size());
    EXPECT_EQ("keep", out.begin()->selector());
    EXPECT_EQ("", u->etag());
    std::string log = c.log;
    // Only the full log lines contain %u, which becomes the user id. The short ones have no %u, so
    // find returns npos and they are matched as fragments.
    size_t at = log.find("%u");
    if (at != std::string::npos) log.replace(at, 2, user);
    EXPECT_TRUE(cap.contains(log)) << log;
    // With the script removed, the server answers from the stored smallDoc(1).
    xcap_.clearScripts();

    // The next read succeeds.
    ASSERT_EQ(XCAP_SUCCESS, u->getBuddyTree(out));
    // 2 is the "mybuddys" list and b0@corp, which replaced the sentinel. The failure left no cache
    // entry that would have blocked this fetch.
    EXPECT_EQ(2u, out.size());
  }
}

// XCAP/maxResourceListSize bounds the distinct buddies; -1 means no limit, and any other
// negative value refuses every document, even one without buddies.
TEST_F(ResourceListsTest, ListSizeLimit) {
  // The limit goes into the configuration as text. buddies is how many distinct entries smallDoc
  // puts in the document.
  struct Case {
    const char* limit;
    int buddies;
    XCAPAccessResult result;
  } cases[] = {{"2", 2, XCAP_SUCCESS}, {"2", 3, XCAP_DECODE_FAILED}, {"0", 1, XCAP_DECODE_FAILED},
               {"0", 0, XCAP_SUCCESS}, {"-1", 50, XCAP_SUCCESS},     {"-1", 0, XCAP_SUCCESS},
               {"-5", 3, XCAP_DECODE_FAILED}, {"-5", 0, XCAP_DECODE_FAILED}, {"-2", 0, XCAP_DECODE_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " with " + std::to_string(c.buddies));
    // The value is set before each usage is built, so each case's usage reads its own limit.
    Config::instance()->setValue("XCAP", "maxResourceListSize", c.limit);
    std::string user = freshUser("limit");
    xcap_.putDocument(docPath(user), smallDoc(c.buddies));
    std::unique_ptr<ResourceListsAppUsage> u = usage(user, CODING_UTF8);
    tree<TreeNode> out;
    EXPECT_EQ(c.result, u->getBuddyTree(out));
    // An ETag is kept exactly when the read succeeds; a read refused by the limit leaves the etag
    // empty.
    EXPECT_EQ(c.result == XCAP_SUCCESS, !u->etag().empty());
    if (c.result != XCAP_SUCCESS) {
      // Nothing was cached: the next read asks again.
      u->getBuddyTree(out);
      EXPECT_EQ(2u, xcap_.countRequests("GET", fullPath(user)));
    }
  }
}

TEST_F(ResourceListsTest, DocumentNameFollowsBuddysType) {
  struct Case {
    const char* type;
    const char* doc;
  } cases[] = {{"mail", "buddys_detail"}, {"Mail", "buddys"}, {"im", "buddys"}, {nullptr, "buddys"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "(absent)");
    // removeValue covers the absent case, so a value set by an earlier case cannot leak into it.
    if (c.type) Config::instance()->setValue("XCAP", "buddysType", c.type);
    else Config::instance()->removeValue("XCAP", "buddysType");
    std::string user = freshUser("type");
    // The document exists only under the path the type should select. A usage asking for the other
    // name would fail, and the GET count below would be 0.
    xcap_.putDocument(docPath(user, c.doc), smallDoc(1));
    std::unique_ptr<ResourceListsAppUsage> u = usage(user, CODING_UTF8);
    tree<TreeNode> out;
    EXPECT_EQ(XCAP_SUCCESS, u->getBuddyTree(out));
    EXPECT_EQ(1u, xcap_.countRequests("GET", fullPath(user, c.doc)));
  }
}

// Two threads reading one usage at once both get the whole tree.
TEST_F(ResourceListsTest, ConcurrentReaders) {
  std::string user = freshUser("threads");
  xcap_.setSendEtag(false);  // every read fetches and swaps its result in
  xcap_.putDocument(docPath(user), kSample);
  std::unique_ptr<ResourceListsAppUsage> u = usage(user, CODING_GB2312);
  // Both results start as failures, so a thread that never reached the end of a read leaves a
  // failure to be found.
  XCAPAccessResult results[2] = {XCAP_FAILURE, XCAP_FAILURE};
  size_t sizes[2] = {0, 0};
  std::thread readers[2];
  for (int i = 0; i < 2; ++i) {
    // i is captured by value, so each thread writes only its own slots of results and sizes, and
    // the two threads share no output slot.
    readers[i] = std::thread([&, i] {
      for (int k = 0; k < 5; ++k) {
        tree<TreeNode> out;
        results[i] = u->getBuddyTree(out);
        sizes[i] = out.size();
        std::vector<BuddyEntry> all;
        // kSample has 11 distinct buddy uris. A different count means a reader saw a partial or
        // mixed result.
        if (u->getBuddyList(all, "") != XCAP_SUCCESS || all.size() != 11) results[i] = XCAP_FAILURE;
      }
    });
  }
  // join() happens before results and sizes are read, which also makes the threads' writes visible
  // to this thread.
  for (std::thread& t : readers) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(XCAP_SUCCESS, results[i]);
    EXPECT_EQ(kSampleTree.size(), sizes[i]);
  }
}

// decodeTree on its own: the document's top-level lists go first, in document order, before
// what the caller's tree already holds, which keeps its order.
TEST_F(ResourceListsTest, DecodeTreePutsNewTopLevelNodesFirst) {
  std::unique_ptr<ResourceListsAppUsage> u = usage(freshUser("decode"), CODING_UTF8);
  tree<TreeNode> t;
  // Two nodes already in the caller's tree; the decoded lists must be placed before them.
  t.insert(t.end(), TreeNode("first", "first", ""));
  t.insert(t.end(), TreeNode("second", "second", ""));
  std::set<BuddyEntry> buddies;
  const std::string doc = "<resource-lists xmlns='" + kNs + "'><list name='a'><entry uri='x@corp'/>"
                          "</list><list name='b'/></resource-lists>";
  // decodeTree is called directly on a string, with no fetch; it adds into t and fills buddies.
  ASSERT_EQ(XCAP_SUCCESS, u->decodeTree(doc, t, buddies));
  std::vector<NodeRow> rows = rowsOf(t);
  // 5 is a, a/x@corp, b, then the two earlier nodes, in their original order.
  ASSERT_EQ(5u, rows.size());
  EXPECT_EQ("a", rows[0].selector);
  EXPECT_EQ("a/x@corp", rows[1].selector);
  EXPECT_EQ("b", rows[2].selector);
  EXPECT_EQ("first", rows[3].selector);
  EXPECT_EQ("second", rows[4].selector);
  // x@corp is the document's only buddy, so the set holds one entry.
  EXPECT_EQ(1u, buddies.size());

  // Into an empty tree the first list becomes the only top-level node, the rest follow it.
  tree<TreeNode> empty;
  std::set<BuddyEntry> none;
  ASSERT_EQ(XCAP_SUCCESS, u->decodeTree(doc, empty, none));
  rows = rowsOf(empty);
  // 3 is a, its entry x@corp, and b.
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("a", rows[0].selector);
  EXPECT_EQ("b", rows[2].selector);
  // Text that is not XML fails to decode.
  EXPECT_EQ(XCAP_DECODE_FAILED, u->decodeTree("not xml", t, buddies));
}

// Nesting: a document as deep as the parser accepts decodes whole, each list under the one
// around it, entries before nested lists and the first occurrence of a buddy kept; one level
// deeper, and a document thousands of levels deep, fail to decode and leave nothing behind.
TEST_F(ResourceListsTest, DeepDocumentsDecodeUpToTheBoundAndFailBeyond) {
  const int kDepthBound = 256;  // the bindings' nesting bound, Xcap_Bindings::MAX_ELEMENT_DEPTH
  std::unique_ptr<ResourceListsAppUsage> u = usage(freshUser("deep"), CODING_UTF8);
  // levels counts every element: resource-lists, then the lists, then an entry at the bottom.
  auto nested = [&](int levels) {
    std::string doc = "<resource-lists xmlns='" + kNs + "'>";
    // Two of the levels are the root and the bottom entry, so levels 256 gives 254 lists. List i
    // sits at depth i+2 and its dup@corp entry at depth i+3.
    int lists = levels - 2;
    for (int i = 0; i < lists; ++i) {
      // The deepest list's entries are at the last level: no display-name below them.
      std::string shown = i + 1 < lists ? "<display-name>d" + std::to_string(i) + "</display-name>" : "";
      doc += "<list name='l" + std::to_string(i) + "'><entry uri='dup@corp'>" + shown + "</entry>";
    }
    doc += "<entry uri='bottom@corp'/>";
    for (int i = 0; i < lists; ++i) doc += "</list>";
    return doc + "</resource-lists>";
  };
  {
    tree<TreeNode> t;
    std::set<BuddyEntry> buddies;
    // Exactly at the bound: the decode must succeed.
    ASSERT_EQ(XCAP_SUCCESS, u->decodeTree(nested(kDepthBound), t, buddies));
    const int lists = kDepthBound - 2;
    std::vector<NodeRow> rows = rowsOf(t);
    // Each list adds itself and its dup@corp entry, and the bottom entry is added once: 2 * 254 +
    // 1 = 509 rows.
    ASSERT_EQ(static_cast<size_t>(2 * lists + 1), rows.size());
    std::string selector;
    for (int i = 0; i < lists; ++i) {
      // The selector grows one segment per level: "l0", then "l0/l1", and so on.
      selector += (i == 0 ? "" : "/") + std::string("l") + std::to_string(i);
      // In each list the entry comes before the nested list, so rows alternate list, entry, list,
      // entry.
      EXPECT_EQ(selector, rows[2 * i].selector);
      EXPECT_EQ(selector + "/dup@corp", rows[2 * i + 1].selector);
    }
    EXPECT_EQ(selector + "/bottom@corp", rows.back().selector);
    // Only two distinct buddies exist: dup@corp, repeated in every list, and bottom@corp.
    ASSERT_EQ(2u, buddies.size());
    // In the set's order "bottom@corp" sorts before "dup@corp", so rbegin() is dup@corp. Its
    // display name "d0" comes from the outermost list.
    EXPECT_EQ("d0", buddies.rbegin()->displayName());  // dup@corp: the outermost occurrence
  }
  // One level past the bound, and far past it: both must fail.
  for (int levels : {kDepthBound + 1, 12500}) {
    SCOPED_TRACE(levels);
    tree<TreeNode> t;
    std::set<BuddyEntry> buddies;
    EXPECT_EQ(XCAP_DECODE_FAILED, u->decodeTree(nested(levels), t, buddies));
    // Nothing from the part decoded before the failure is left in the tree or the set.
    EXPECT_EQ(0u, t.size());
    EXPECT_EQ(0u, buddies.size());
  }

  // Within the bound, long names nested deep would make the selectors grow with the square
  // of the depth (200 levels of 10 KB names: 2 MB of text, 200 MB of selectors): refused.
  // The same names side by side decode.
  const std::string longName(10000, 'n');
  std::string deepLong = "<resource-lists xmlns='" + kNs + "'>";
  std::string wide = deepLong;
  for (int i = 0; i < 200; ++i) {
    // deepLong nests 200 lists and puts nothing inside the last one. wide puts 200 lists side by
    // side, each holding one entry whose uri is the same long name.
    deepLong += "<list name='" + longName + std::to_string(i) + "'>";
    wide += "<list name='" + longName + std::to_string(i) + "'><entry uri='" + longName + "'/></list>";
  }
  for (int i = 0; i < 200; ++i) deepLong += "</list>";
  deepLong += "</resource-lists>";
  wide += "</resource-lists>";
  tree<TreeNode> t;
  std::set<BuddyEntry> buddies;
  EXPECT_EQ(XCAP_DECODE_FAILED, u->decodeTree(deepLong, t, buddies));
  // Both outputs are emptied so that the second decode starts clean.
  t.clear();
  buddies.clear();
  EXPECT_EQ(XCAP_SUCCESS, u->decodeTree(wide, t, buddies));
  // 400 is the 200 lists plus their 200 entry nodes. The set would hold one buddy, since all the
  // uris are the same.
  EXPECT_EQ(400u, t.size());
}

namespace {

// Wraps body in a root with the resource-lists namespace; rl("") is an empty root.
std::string rl(const std::string& body) { return "<resource-lists xmlns='" + kNs + "'>" + body + "</resource-lists>"; }

// The documents of these tests and of the bindings' tests, and hostile ones: each is decoded by
// the parse into the document's objects and by the streamed parse.
std::vector<std::pair<std::string, std::string>> streamCases() {
  // Each pair is a case name and the document text. Both decoders must give the same result on it
  // and, on success, the same tree.
  std::vector<std::pair<std::string, std::string>> c = {
      {"realistic", kSample},
      {"small", smallDoc(3)},
      {"empty list", smallDoc(0)},
      {"empty root", rl("")},
      {"two top-level lists", rl("<list name='a'><entry uri='x@corp'/></list><list name='b'/>")},
      // Order: entries before nested lists wherever they stand; the organization's nested lists,
      // then its free-buddies node, also when entries come first or in between.
      {"entries after lists", rl("<list name='m'><list name='n'><entry uri='a@c'/></list><entry uri='b@c'/>"
                                 "<list name='o'/><entry uri='c@c'/></list>")},
      {"organization mixed", rl("<list name='organization'><entry uri='a@c'/><list name='u'><entry uri='b@c'/>"
                                "</list><entry uri='c@c'/><list name='v'/></list>")},
      {"organization without entries", rl("<list name='organization'><list name='u'/></list>")},
      {"nested organization", rl("<list name='x'><list name='organization'><entry uri='a@c'/></list></list>")},
      {"two organizations", rl("<list name='organization'><entry uri='a@c'/></list>"
                               "<list name='organization'><entry uri='b@c'/></list>")},
      {"unnamed lists", rl("<list><entry uri='h@c'/><list name='in'/></list><list name='k'><list><entry uri='i@c'/>"
                           "</list></list>")},
      {"late display-name is still read",
       rl("<list name='l'><entry uri='a'/><display-name>x</display-name><entry uri='b'/></list>")},
      {"second display-name ends the list",
       rl("<list name='l'><display-name>x</display-name><entry uri='a'/><display-name>y</display-name>"
          "<entry uri='b'/></list>")},
      {"second display-name is read whole", rl("<list name='l'><display-name>x</display-name>"
                                               "<display-name><b/></display-name></list>")},
      {"foreign element ends the list",
       rl("<list name='l'><entry uri='a'/><x:ext xmlns:x='urn:other'/><entry uri='b'/></list>")},
      {"nothing after the end is read", rl("<list name='l'><x:ext xmlns:x='urn:other'/><entry/>"
                                           "<list authLevel='no'/><display-name><b/></display-name></list>")},
      {"unknown element at the root ends it", rl("<list name='a'/><other/><list name='b'/>")},
      {"members in any order, a repeat ends the entry",
       rl("<list name='l'><entry uri='a'><gender>f</gender><display-name>n</display-name>"
          "<gender>m</gender><nickname>never</nickname></entry><entry uri='b'/></list>")},
      {"every member", rl("<list name='l'><entry uri=' \ta@c\n' userType='u'><display-name xml:lang='zh'>张 三"
                          "</display-name><display-picture>p</display-picture><signature>s</signature>"
                          "<nickname>n</nickname><designate-picture>d</designate-picture><invite-msg>i</invite-msg>"
                          "<gender>g</gender></entry></list>")},
      {"texts with references, CDATA and comments",
       rl("<list name='a&amp;b'><display-name>x<!-- c --><![CDATA[<y>]]>&#x5F20;&lt;</display-name>"
          "<entry uri='q&apos;@c'><nickname> n </nickname></entry></list>")},
      {"text beside elements", rl("text<list name='l'>more<entry uri='a'>words</entry></list>")},
      {"references", rl("<list name='l'><external anchor='http://x'><display-name>e</display-name></external>"
                        "<entry-ref ref='r'/><entry-extref ref='r'><display-name>d</display-name></entry-extref>"
                        "<entry uri='a'/></list><list-ref ref='r' userLocation='l'/>")},
      {"authLevel forms", rl("<list name='l' authLevel='+7'/><list name='m' authLevel='\n-9223372036854775808\t'/>")},
      {"groups list", rl("<list name='groups'><entry uri='g@c'/></list><list name='x'/>")},
      {"names with a slash", rl("<list name='a/b'><entry uri='c/d'/></list>")},
      // Refused.
      {"prefixed uri", rl("<list name='l'><entry xmlns:p='urn:p' p:uri='a'/></list>")},
      {"entry without uri in an unnamed list", rl("<list><entry/></list>")},
      {"entry-ref without ref", rl("<list name='l'><entry-ref/></list>")},
      {"list-ref without ref", rl("<list-ref/>")},
      {"element inside a text", rl("<list name='l'><display-name><b/></display-name></list>")},
      {"element inside an entry's text", rl("<list name='l'><entry uri='a'><signature>x<b/></signature></entry></list>")},
      {"element inside a reference's name", rl("<list-ref ref='r'><display-name><b/></display-name></list-ref>")},
      {"root in no namespace", "<resource-lists/>"},
      {"root in another namespace", "<resource-lists xmlns='urn:other'/>"},
      {"another root", "<ruleset xmlns='" + kNs + "'/>"},
      {"empty body", ""},
      {"not xml", "not xml"},
      {"truncated", kSample.substr(0, 400)},
      {"authLevel not a number", rl("<list authLevel='abc'/>")},
      {"authLevel with a tail", rl("<list authLevel='12abc'/>")},
      {"authLevel empty", rl("<list authLevel=''/>")},
      {"authLevel beyond 64 bits", rl("<list authLevel='9223372036854775808'/>")},
      {"authLevel with two signs", rl("<list authLevel='+-5'/>")},
      {"authLevel a decimal", rl("<list authLevel='1.5'/>")},
      {"unknown XML version", "<?xml version='1.5'?>" + rl("")},
      {"XML 1.1", "<?xml version=\"1.1\" encoding='UTF-8'?>" + rl("<list name='a'/>")},
      {"byte-order mark and declaration", "\xEF\xBB\xBF<?xml  version = '1.0' ?>" + rl("<list name='a'/>")},
      {"byte-order mark and unknown version", "\xEF\xBB\xBF<?xml version='2.0'?>" + rl("")},
      {"undeclared prefix", rl("<p:list name='l'/>")},
      {"two roots", rl("") + rl("")},
      {"DOCTYPE with an external entity", "<!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n" +
                                              rl("<list name='&e;'/>")},
      {"external DTD", "<!DOCTYPE d SYSTEM \"http://127.0.0.1:9/d.dtd\">\n" + rl("")},
      {"parameter entity", "<!DOCTYPE d [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>\n" + rl("")},
      {"internal entity", "<!DOCTYPE d [<!ENTITY a \"x\">]>\n" + rl("<list name='&a;'/>")},
  };
  // Entity expansion ("billion laughs").
  std::string bomb = "<!DOCTYPE d [<!ENTITY a0 \"laugh\">";
  // Each entity a1 to a6 holds ten references to the one before it, so a6 would expand to 10^6
  // copies of "laugh", about 5 MB, from a document of a few hundred bytes.
  for (int i = 1; i < 7; ++i) {
    std::string prev = "&a" + std::to_string(i - 1) + ";";
    std::string ten;
    for (int k = 0; k < 10; ++k) ten += prev;
    bomb += "<!ENTITY a" + std::to_string(i) + " \"" + ten + "\">";
  }
  c.push_back({"entity bomb", bomb + "]>\n" + rl("<list name='&a6;'/>")});
  // Nesting at the bound, one beyond, far beyond; foreign elements nested deep.
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels - 2; ++i) {
      open += "<list name='l" + std::to_string(i) + "'><entry uri='dup@corp'/>";
      close += "</list>";
    }
    return rl(open + "<entry uri='bottom@corp'/>" + close);
  };
  // 256 is the nesting bound, so the first case must decode and the next two must be refused.
  c.push_back({"nested to the bound", nested(256)});
  c.push_back({"nested beyond the bound", nested(257)});
  c.push_back({"nested far beyond", nested(12500)});
  std::string foreign;
  // 300 nested elements in another namespace, after a valid list; this nesting passes the bound
  // although no list is nested.
  for (int i = 0; i < 300; ++i) foreign += "<x xmlns='urn:other'>";
  for (int i = 0; i < 300; ++i) foreign += "</x>";
  c.push_back({"foreign elements nested beyond the bound", rl("<list name='l'/>" + foreign)});
  // Long names nested deep (selectors growing with the square of the depth) and side by side.
  const std::string longName(10000, 'n');
  // Built without the root, since rl adds it.
  std::string deepLong, wide;
  for (int i = 0; i < 200; ++i) {
    deepLong += "<list name='" + longName + std::to_string(i) + "'>";
    wide += "<list name='" + longName + std::to_string(i) + "'><entry uri='" + longName + "'/></list>";
  }
  for (int i = 0; i < 200; ++i) deepLong += "</list>";
  c.push_back({"long names nested deep", rl(deepLong)});
  c.push_back({"long names side by side", rl(wide)});
  return c;
}

}  // namespace

// The streamed decode of the fetch builds the tree that the parse into the document's objects
// builds, for every document, in each coding and with the "groups" list left out or kept, and
// refuses the same documents.
TEST_F(ResourceListsTest, TheStreamedDecodeBuildsTheSameTreeAndRefusesTheSameDocuments) {
  // The cases are built once and shared by all four combinations of coding and skipGroups.
  const std::vector<std::pair<std::string, std::string>> cases = streamCases();
  for (CodingFormat coding : {CODING_GB2312, CODING_UTF8}) {
    for (bool skipGroups : {false, true}) {
      // One usage per combination, reused for every document.
      std::unique_ptr<ResourceListsAppUsage> u = usage(freshUser("stream"), coding, skipGroups);
      for (const auto& c : cases) {
        SCOPED_TRACE(c.first + (coding == CODING_UTF8 ? ", UTF-8" : ", GB2312") +
                     (skipGroups ? ", groups left out" : ""));
        tree<TreeNode> objects, streamed;
        std::set<BuddyEntry> buddies;
        // The decode into the document's objects sets the expected result. The streamed decode
        // must return the same result for every document, refused ones included.
        XCAPAccessResult expected = u->decodeTree(c.second, objects, buddies);
        EXPECT_EQ(expected, u->decodeTreeStreamed(c.second.data(), c.second.size(), streamed));
        if (expected == XCAP_SUCCESS) {
          // shapeOf compares depth and every text field, not only the NodeRow fields, so any
          // difference in nesting, pictures, signatures or invite messages fails the case.
          EXPECT_EQ(shapeOf(objects), shapeOf(streamed));
        }
      }
    }
  }
  // The realistic document as the desktop reads it.
  std::unique_ptr<ResourceListsAppUsage> u = usage(freshUser("stream"), CODING_GB2312);
  tree<TreeNode> t;
  // The streamed decode must also produce exactly the GB2312 tree that kSampleTree lists.
  ASSERT_EQ(XCAP_SUCCESS, u->decodeTreeStreamed(kSample.data(), kSample.size(), t));
  expectTree(kSampleTree, t);
}

// A stopped client ends the streamed decode of its usage within 1,024 elements.
TEST_F(ResourceListsTest, TheStreamedDecodeEndsWhenTheClientIsStopped) {
  const std::string user = freshUser("stopped");
  // The test holds the client so that it can stop it after the usage is built.
  Sptr<IXcapClient> c = client(user, AUTH_PLAIN, DOWNLOAD_STREAMED);
  ResourceListsAppUsage u(user, CODING_UTF8, c, false);
  const std::string doc = smallDoc(5000);
  tree<TreeNode> t;
  // Before the stop, the same 5000-entry document decodes whole.
  ASSERT_EQ(XCAP_SUCCESS, u.decodeTreeStreamed(doc.data(), doc.size(), t));
  c->stop();
  tree<TreeNode> after;
  IM_LogCapture log;
  EXPECT_EQ(XCAP_FAILURE, u.decodeTreeStreamed(doc.data(), doc.size(), after));
  // A full decode builds 5001 nodes, the list and its entries. Staying under 1030 shows that the
  // stop cut the decode off early.
  EXPECT_LT(after.size(), 1030u);
  EXPECT_TRUE(log.contains("Decode ResourceLists stopped"));
}

// The streamed decode reads the document where the caller holds it, never a copy: a change the
// caller makes to the document's end while the parse is at its start (when it first looks at
// the stop) is what the parse finds there.
TEST_F(ResourceListsTest, TheStreamedDecodeReadsTheCallersBufferInPlace) {
  // A client that is never stopped. Its first stopped() call runs the callback, which the test
  // uses to change the document while the parse is at its start.
  class Client : public XcapClient {
   public:
    Client(const std::string& user, const std::string& host, int port, const std::function<void()>& firstLook)
        : XcapClient(user, kPassword, host, port, *XcapClientFactory::instance(), AUTH_PLAIN, DOWNLOAD_BLOCKING),
          firstLook_(firstLook) {}
    bool stopped() const override {
      // exchange makes the callback run once even if stopped() is called again or from another
      // thread.
      if (!looked_.exchange(true)) firstLook_();
      return false;
    }

   private:
    std::function<void()> firstLook_;
    // mutable because stopped() is const but must record the first call.
    mutable std::atomic<bool> looked_{false};
  };
  const std::string user = freshUser("inplace");
  // About 500 KB. The last entry's name is far past what the parser reads at first, so the change
  // made on the first look lands on text the parser has not reached.
  std::string doc = smallDoc(20000);  // about 500 KB: far beyond the parser's first read
  // Position of the "b" in the last entry's name; the callback turns it into "z".
  const size_t last = doc.rfind("b19999@corp");
  ASSERT_NE(std::string::npos, last);
  const std::string host = xcap_.hostPort().substr(0, xcap_.hostPort().rfind(':'));
  const int port = std::atoi(xcap_.hostPort().c_str() + host.size() + 1);
  // The lambda captures doc by reference and writes into the same buffer whose data() is handed to
  // the decode below.
  Sptr<IXcapClient> c(new Client(user, host, port, [&] { doc[last] = 'z'; }));
  ResourceListsAppUsage u(user, CODING_UTF8, c, false);
  tree<TreeNode> t;
  ASSERT_EQ(XCAP_SUCCESS, u.decodeTreeStreamed(doc.data(), doc.size(), t));
  std::vector<std::string> names;
  for (tree<TreeNode>::pre_order_iterator it = t.begin(); it != t.end(); ++it)
    if (it->nodeType() == ELEMENT_BUDDY) names.push_back(it->name());
  // All 20000 entries are buddies. The last one's name shows the write made during the parse: the
  // decode read the caller's memory after the change.
  ASSERT_EQ(20000u, names.size());
  EXPECT_EQ("z19999@corp", names.back());
}
