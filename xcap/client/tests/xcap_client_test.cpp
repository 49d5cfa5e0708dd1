// The XCAP client over HTTP against the fake XCAP and single sign-on servers on 127.0.0.1.
#include "XcapTestSupport.h"

#include "corvane/AppUsage.h"
#include "http/HTTPClient.h"
#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"
#include "log/IM_LogManager.h"
#include "util/CodingTransform.h"

#include <ace/Message_Block.h>

#include <chrono>
#include <thread>

using namespace xcaptest;

namespace {

// The document's path as the fake server stores it: no "/xcap" root and no percent-encoding. The
// request line checked below expects this same text after "/xcap/".
std::string docPath(const std::string& user) { return "resource-lists/myusers/" + user + "/buddys"; }

// The same document as the client addresses it. The user part is "myusers/<user>", so the URI and
// docPath name one resource on the server.
UserDocumentUri docUri(const std::string& user) {
  return UserDocumentUri("resource-lists", "myusers/" + user, "buddys");
}

std::string bodyOf(const HTTPResponse& response) { return response.getBodyText(); }

// Used to prove that a request target carries exactly one '?', so a ticket was joined to an
// existing query rather than starting a second one.
size_t countChar(const std::string& s, char c) { return std::count(s.begin(), s.end(), c); }

}  // namespace

// The factory must refuse any address that lacks a host or a numeric port. "h" has no colon, "" is
// empty, "h:" has an empty port, "h:x" has a non-numeric port, and ":80" has an empty host.
// Refusal shows as an empty Sptr, not a thrown error.
TEST(XcapClientFactoryTest, AddressTable) {
  struct Case {
    const char* address;
    bool made;
  } cases[] = {{"h:80", true}, {"127.0.0.1:8080", true}, {"h", false}, {"", false},
               {"h:", false},  {"h:x", false},           {":80", false}};
  for (const Case& c : cases) {
    Sptr<IXcapClient> client(XcapClientFactory::instance()->createXcapClient(
        "alice@corp", c.address, AUTH_PLAIN, DOWNLOAD_BLOCKING, ""));
    // Streaming the address into the failure message names which row failed.
    EXPECT_EQ(c.made, static_cast<bool>(client)) << c.address;
  }
  EXPECT_EQ("/xcap", XcapClientFactory::instance()->getXcapRoot());
}

// Supplies the xcap_ and sso_ fake servers and the client, newUser, freshUser and passwordLogins
// helpers used by every TEST_F below.
class XcapClientTest : public XcapServersTest {};

// Plain mode: the encoded root and path, the Host header, no cookies, and a 302 comes back as
// it is.
TEST_F(XcapClientTest, PlainModeSendsThePathAndNoCookies) {
  std::string user = freshUser("plain");
  xcap_.putDocument(docPath(user), "<resource-lists xmlns='urn:ietf:params:xml:ns:resource-lists'/>");
  Sptr<IXcapClient> c = client(user, AUTH_PLAIN);
  ASSERT_TRUE(c);

  HTTPResponse response;
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(200, response.getStatus());
  HttpRequestRecord r = xcap_.http().lastRequest();
  // Only the request line is compared. find gives the offset of the first CRLF and +2 keeps the
  // CRLF, so headers are left out of the comparison.
  EXPECT_EQ("GET /xcap/resource-lists/myusers/" + user + "/buddys HTTP/1.1\r\n",
            r.rawHead.substr(0, r.rawHead.find("\r\n") + 2));
  EXPECT_EQ(xcap_.hostPort(), r.header("Host"));
  EXPECT_FALSE(r.hasHeader("Cookie"));
  EXPECT_FALSE(SsoCookieManager::hasCookie("xcap", user));

  // From here on the fake server answers 302 under "/xcap/". In plain mode the client must neither
  // follow it nor sign on. The status is returned with result 0, after exactly one request and no
  // contact with the sign-on server.
  xcap_.script("/xcap/", HttpReply::redirect(302, "http://127.0.0.1/elsewhere"));
  // Clearing the log makes requestCount count only the exchange that follows.
  xcap_.clearRequests();
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(302, response.getStatus());
  EXPECT_EQ(1u, xcap_.requestCount());
  EXPECT_EQ(0u, sso_.requestCount());
}

// No cookies: a ticket for the service the server sees; the session cookie it sets is kept
// under ("xcap", user) and the next request carries it instead of a ticket.
TEST_F(XcapClientTest, TicketFirstThenSessionCookie) {
  // With this set, the fake XCAP server accepts a request only if it carries a valid ticket or a
  // session cookie.
  xcap_.requireSso(true);
  std::string user = newUser("ticket");
  xcap_.putDocument(docPath(user), "<doc/>");
  Sptr<IXcapClient> c = client(user, AUTH_SSO);

  HTTPResponse response;
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(200, response.getStatus());
  EXPECT_EQ("<doc/>", bodyOf(response));
  ASSERT_EQ(1u, xcap_.requestCount());
  HttpRequestRecord first = xcap_.requests()[0];
  EXPECT_EQ("/xcap/resource-lists/myusers/" + user + "/buddys", first.path);
  // An offset of 0 means the query begins with the ticket, so nothing else was put before it.
  EXPECT_EQ(0u, first.query.find("ticket=ST-"));
  EXPECT_FALSE(first.hasHeader("Cookie"));
  std::vector<FakeSsoServer::Ticket> tickets = sso_.issuedTickets();
  ASSERT_EQ(1u, tickets.size());
  // The ticket is bound to the full http URL with the host and port the server received. The 200
  // above depends on the server checking the ticket against that same service string.
  EXPECT_EQ("http://" + xcap_.hostPort() + "/xcap/resource-lists/myusers/" + user + "/buddys",
            tickets[0].service);
  // The sign-on request names the system "xcap", the same key under which the cookie store keeps
  // the resulting session cookie.
  EXPECT_EQ("xcap", sso_.requests()[0].queryParam("systemid"));
  EXPECT_TRUE(SsoCookieManager::hasCookie("xcap", user));

  // The second fetch must reuse the stored session cookie. It carries an empty query and the
  // cookie header, and no second ticket is issued.
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(200, response.getStatus());
  HttpRequestRecord second = xcap_.requests()[1];
  EXPECT_EQ("", second.query);
  EXPECT_EQ("XCAPSESSION=S-1", second.header("Cookie"));
  EXPECT_EQ(1u, sso_.issuedTickets().size());
}

// Bracketed IPv6 addresses for both servers, as the configuration writes them: the client the
// factory makes reaches the XCAP server, and its sign-on reaches the single sign-on server.
TEST_F(XcapClientTest, IPv6LoopbackServersByBracketedAddress) {
  // A port of 0 means that server has no listener on ::1, so the test cannot run there.
  if (xcap_.http().ipv6Port() == 0 || sso_.http().ipv6Port() == 0) GTEST_SKIP() << "no ::1 on this machine";
  // The sign-on client must also reach its server through a bracketed IPv6 host:port, not only the
  // XCAP client.
  SsoClient::instance()->setServer(sso_.http().ipv6HostPort());
  xcap_.requireSso(true);
  std::string user = newUser("six");
  xcap_.putDocument(docPath(user), "<doc/>");
  const std::string address = xcap_.http().ipv6HostPort();
  // The address contains colons inside its brackets. This succeeds only if the factory takes the
  // port after the closing bracket, unlike the colon-split cases in AddressTable.
  Sptr<IXcapClient> c(XcapClientFactory::instance()->createXcapClient(user, address, AUTH_SSO, DOWNLOAD_BLOCKING,
                                                                      kPassword));
  ASSERT_TRUE(c);

  HTTPResponse response;
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(200, response.getStatus());
  EXPECT_EQ("<doc/>", bodyOf(response));
  ASSERT_EQ(1u, xcap_.requestCount());
  // The Host header and the ticket's service both keep the bracketed form exactly as configured.
  EXPECT_EQ(address, xcap_.requests()[0].header("Host"));
  ASSERT_EQ(1u, sso_.issuedTickets().size());
  EXPECT_EQ("http://" + address + "/xcap/resource-lists/myusers/" + user + "/buddys", sso_.issuedTickets()[0].service);
  EXPECT_EQ(sso_.http().ipv6HostPort(), sso_.requests()[0].header("Host"));
}

// With the wrong password the sign-on fails. getDocument returns -1 before any XCAP request is
// sent, and logs the user, the full XCAP URI and the reason.
TEST_F(XcapClientTest, RefusedSignOnSendsNothing) {
  xcap_.requireSso(true);
  std::string user = newUser("refused");
  Sptr<IXcapClient> c = client(user, AUTH_SSO, DOWNLOAD_BLOCKING, "wrong");
  // cap gathers the log output that the check below searches.
  IM_LogCapture cap;
  HTTPResponse response;
  EXPECT_EQ(-1, c->getDocument(docUri(user), response));
  EXPECT_EQ(0u, xcap_.requestCount());
  EXPECT_TRUE(cap.contains("Corvane, [userId = " + user + ", xcapUri = http://" + xcap_.hostPort() +
                           "/xcap/resource-lists/myusers/" + user +
                           "/buddys, reason = SSO Authenticate Failed]"));
}

TEST_F(XcapClientTest, ProxyModeSendsTheLocationAsItStands) {
  xcap_.requireSso(true);
  // In proxy mode the request target is the absolute service URL with the ticket appended, not the
  // path alone.
  Config::instance()->setValue("XCAP", "enableProxyMode", "true");
  std::string user = newUser("proxy");
  xcap_.putDocument(docPath(user), "<doc/>");
  Sptr<IXcapClient> c = client(user, AUTH_SSO);
  HTTPResponse response;
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(200, response.getStatus());
  std::vector<FakeSsoServer::Ticket> tickets = sso_.issuedTickets();
  ASSERT_EQ(1u, tickets.size());
  // The whole target equals the issued service URL plus "?ticket=" plus the ticket, so proxy mode
  // adds nothing else to the URL.
  EXPECT_EQ(tickets[0].service + "?ticket=" + tickets[0].ticket, xcap_.requests()[0].target);
}

// A lost session: the 302 brings exactly one more request, with a fresh ticket. A second 302
// is handed back.
TEST_F(XcapClientTest, OneRetryAfterARedirect) {
  xcap_.requireSso(true);
  std::string user = newUser("retry");
  xcap_.putDocument(docPath(user), "<doc/>");
  Sptr<IXcapClient> c = client(user, AUTH_SSO);
  HTTPResponse response;
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  ASSERT_TRUE(SsoCookieManager::hasCookie("xcap", user));

  // Expiring the server's sessions makes the stored cookie stale. The next request is answered
  // with the redirect that triggers the one retry.
  xcap_.expireSessions();
  xcap_.clearRequests();
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(200, response.getStatus());
  EXPECT_EQ("<doc/>", bodyOf(response));
  std::vector<HttpRequestRecord> log = xcap_.requests();
  ASSERT_EQ(2u, log.size());
  // The first request still carries the old cookie and no ticket. The retry carries no cookie and
  // the newest issued ticket, which brings the issued total to 2.
  EXPECT_TRUE(log[0].hasHeader("Cookie"));
  EXPECT_FALSE(log[0].hasQueryParam("ticket"));
  EXPECT_FALSE(log[1].hasHeader("Cookie"));
  EXPECT_EQ(sso_.issuedTickets().back().ticket, log[1].queryParam("ticket"));
  EXPECT_EQ(2u, sso_.issuedTickets().size());
  // The XCAP server's redirect dropped its own cookies only: the fresh ticket came by the
  // single sign-on session's cookies, which stay.
  EXPECT_TRUE(SsoCookieManager::hasCookie("sso", user));
  // One password login in total: the fresh ticket came from the kept sign-on cookies, not from a
  // new login.
  EXPECT_EQ(1u, passwordLogins());

  // Scripted so the first attempt and its retry both get a 302. The client stops after the single
  // retry and returns 0 with the 302, so exactly two requests reach the server.
  xcap_.script("/xcap/", HttpReply::redirect(302, "http://127.0.0.1/casserver/login"), 2, true);
  xcap_.clearRequests();
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(302, response.getStatus());
  EXPECT_EQ(2u, xcap_.requestCount());
}

// A transport failure drops the user's XCAP cookies only; the next request gets a fresh ticket
// by the single sign-on session's cookies, which stay (no second login by password).
TEST_F(XcapClientTest, DroppedConnectionClearsTheXcapCookiesOnly) {
  xcap_.requireSso(true);
  std::string user = newUser("drop");
  xcap_.putDocument(docPath(user), "<doc/>");
  Sptr<IXcapClient> c = client(user, AUTH_SSO);
  HTTPResponse response;
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  ASSERT_TRUE(SsoCookieManager::hasCookie("xcap", user));
  ASSERT_TRUE(SsoCookieManager::hasCookie("sso", user));

  HttpReply drop;
  drop.drop = true;
  // Twice: the HTTP library may try once more on a fresh connection when a kept one drops.
  xcap_.script("/xcap/", drop, 2, true);
  // A dropped connection is a failure (-1), unlike an HTTP error status, which is returned with 0.
  EXPECT_EQ(-1, c->getDocument(docUri(user), response));
  // Removing the script lets the next request be served normally.
  xcap_.clearScripts();
  // Only the "xcap" cookies are gone after the failure; the "sso" ones stay for the next ticket.
  EXPECT_FALSE(SsoCookieManager::hasCookie("xcap", user));
  EXPECT_TRUE(SsoCookieManager::hasCookie("sso", user));

  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(200, response.getStatus());
  // With the XCAP cookie dropped, the next request must authenticate again by ticket.
  EXPECT_TRUE(xcap_.http().lastRequest().hasQueryParam("ticket"));
  EXPECT_EQ(1u, passwordLogins());
}

// Element selectors travel encoded in the ticket form as in the cookie form, and the ticket is
// issued for exactly what the server receives; a query already present gets "&ticket=".
TEST_F(XcapClientTest, TicketFormEncodesElementPaths) {
  xcap_.requireSso(true);
  xcap_.setIssueSessionCookie(false);  // every request needs a ticket
  std::string user = newUser("element");
  Sptr<IXcapClient> c = client(user, AUTH_SSO);
  xcap_.putDocument("resource-lists/myusers/" + user + "/buddys",
                    u8"<resource-lists xmlns='urn:ietf:params:xml:ns:resource-lists'>"
                    u8"<list name='销售 team'/></resource-lists>");
  xcap_.putDocument("pres-rules/myusers/" + user + "/presrules",
                    "<cr:ruleset xmlns:cr='urn:ietf:params:xml:ns:common-policy'>"
                    "<cr:rule id='a'/></cr:ruleset>",
                    "application/auth-policy+xml");

  // The attribute value holds non-ASCII text and a space, so the path cannot reach the server
  // without percent-encoding.
  std::vector<ElementSelectorStep*> steps = {
      new ElementSelectorStep("resource-lists"),
      new ElementSelectorStepByAttr("list", "name", u8"销售 team"),
      new ElementSelectorStepByAttr("entry", "uri", "bob@corp")};
  ElementSelector es(steps);
  UserElementUri uri("resource-lists", "myusers/" + user, "buddys", es, XcapNamespaceMap());
  HTTPResponse response;
  ASSERT_EQ(0, c->putElement(uri, "<entry xmlns=\"urn:ietf:params:xml:ns:resource-lists\" uri=\"bob@corp\"/>", response));
  EXPECT_EQ(201, response.getStatus());  // the server took the ticket
  HttpRequestRecord r = xcap_.http().lastRequest();
  // The expected path is the encoded form of the root plus the URI text. Matching it shows the
  // ticket form encodes element paths exactly like the cookie form.
  std::string encoded = CodingTransform::urlencode("/xcap" + uri.toString(), false, false);
  EXPECT_EQ(encoded, r.path);
  // Neither the selector's '[' nor the space may appear raw anywhere in the target, query
  // included.
  EXPECT_EQ(std::string::npos, r.target.find('['));
  EXPECT_EQ(std::string::npos, r.target.find(' '));

  // Binding the "cr" prefix gives the URI a query of its own, so the ticket must be joined with
  // '&'.
  XcapNamespaceMap bindings;
  bindings["cr"] = "urn:ietf:params:xml:ns:common-policy";
  std::vector<ElementSelectorStep*> ruleSteps = {new ElementSelectorStep("cr:ruleset"),
                                                 new ElementSelectorStepByAttr("cr:rule", "id", "a")};
  ElementSelector rules(ruleSteps);
  UserElementUri ruleUri("pres-rules", "myusers/" + user, "presrules", rules, bindings);
  ASSERT_EQ(0, c->deleteElement(ruleUri, response));
  EXPECT_EQ(200, response.getStatus());
  r = xcap_.http().lastRequest();
  // One '?' means the ticket did not open a second query.
  EXPECT_EQ(1u, countChar(r.target, '?'));
  // The existing query ends in ')', and the ticket follows it directly with "&ticket=".
  EXPECT_NE(std::string::npos, r.target.find(")&ticket=ST-"));
}

// Content types, verbatim entity tags, byte lengths, and the server's conditional answers.
TEST_F(XcapClientTest, PutAndDeleteShapes) {
  std::string user = freshUser("shapes");
  Sptr<IXcapClient> c = client(user, AUTH_PLAIN);
  HTTPResponse response;
  const std::string doc = u8"<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><list name=\"张\"/></resource-lists>";

  ASSERT_EQ(0, c->putDocument(docUri(user), "application/resource-lists+xml", doc, response));
  EXPECT_EQ(201, response.getStatus());
  HttpRequestRecord r = xcap_.http().lastRequest();
  EXPECT_EQ("PUT", r.method);
  EXPECT_EQ("application/resource-lists+xml", r.header("Content-Type"));
  // size() counts bytes, so the multi-byte character makes Content-Length exceed the character
  // count. A length in characters would not match.
  EXPECT_EQ(std::to_string(doc.size()), r.header("Content-Length"));
  EXPECT_EQ(doc, r.body);
  // The entity tag is kept verbatim, quotes included, as the server reported it.
  std::string etag = response.get(HTTPMessage::ETAG);
  EXPECT_EQ(xcap_.etagOf(docPath(user)), etag);

  // A failed precondition is still a completed exchange: the call returns 0 and the 412 is left in
  // the response.
  EXPECT_EQ(0, c->putDocumentIfMatch(docUri(user), "\"stale\"", "application/resource-lists+xml", doc, response));
  EXPECT_EQ(412, response.getStatus());
  EXPECT_EQ("\"stale\"", xcap_.http().lastRequest().header("If-Match"));
  EXPECT_EQ(0, c->putDocumentIfMatch(docUri(user), etag, "application/resource-lists+xml", doc, response));
  EXPECT_EQ(200, response.getStatus());  // replaced
  // Replacing the document gives it a new tag, and the element request below must use this new
  // one.
  etag = response.get(HTTPMessage::ETAG);
  // "*" against an existing document fails the If-None-Match precondition, which gives 412.
  EXPECT_EQ(0, c->putDocumentIfNoneMatch(docUri(user), "*", "application/resource-lists+xml", doc, response));
  EXPECT_EQ(412, response.getStatus());
  EXPECT_EQ("*", xcap_.http().lastRequest().header("If-None-Match"));

  ElementSelector es({new ElementSelectorStep("resource-lists"), new ElementSelectorStepByAttr("list", "name", "a")});
  UserElementUri el("resource-lists", "myusers/" + user, "buddys", es, XcapNamespaceMap());
  const std::string entry = u8"<entry uri=\"bob@corp\"><display-name>鲍勃</display-name></entry>";
  EXPECT_EQ(0, c->putElementIfMatch(el, etag, entry, response));
  r = xcap_.http().lastRequest();
  // An element body is sent as application/xcap-el+xml, whatever the document's own content type.
  // Attributes use xcap-att+xml below.
  EXPECT_EQ("application/xcap-el+xml", r.header("Content-Type"));
  EXPECT_EQ(etag, r.header("If-Match"));
  EXPECT_EQ(std::to_string(entry.size()), r.header("Content-Length"));

  // This attribute URI receives its selector as a pointer, not by value like the element URIs.
  ElementSelector* attrSel = new ElementSelector({new ElementSelectorStepByAttr("list", "name", "a")});
  UserAttributeUri attr("resource-lists", "myusers/" + user, "buddys", attrSel, "name", XcapNamespaceMap());
  EXPECT_EQ(0, c->putAttributeIfNoneMatch(attr, "\"x\"", "b", response));
  r = xcap_.http().lastRequest();
  EXPECT_EQ("application/xcap-att+xml", r.header("Content-Type"));
  EXPECT_EQ("\"x\"", r.header("If-None-Match"));
  EXPECT_EQ(CodingTransform::urlencode("/xcap" + attr.toString(), false, false), r.path);

  // A conditional DELETE sends the condition header only: no body and no Content-Type.
  EXPECT_EQ(0, c->deleteElementIfNoneMatch(el, "\"y\"", response));
  r = xcap_.http().lastRequest();
  EXPECT_EQ("DELETE", r.method);
  EXPECT_EQ("\"y\"", r.header("If-None-Match"));
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(r.hasHeader("Content-Type"));

  EXPECT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(doc, bodyOf(response));
  // The stale tag is refused with 412. The current one deletes the document, and the following GET
  // then gives 404.
  EXPECT_EQ(0, c->deleteDocumentIfMatch(docUri(user), "\"stale\"", response));
  EXPECT_EQ(412, response.getStatus());
  EXPECT_EQ(0, c->deleteDocumentIfMatch(docUri(user), etag, response));
  EXPECT_EQ(200, response.getStatus());
  EXPECT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(404, response.getStatus());
}

// Streamed bodies arrive whole in every framing; a server that cuts the body short fails.
TEST_F(XcapClientTest, StreamedBodiesArriveWhole) {
  std::string user = freshUser("stream");
  std::string big;
  // Entries are appended until the document passes 300000 bytes, so it spans many reads in every
  // framing.
  for (int i = 0; big.size() < 300000; ++i) big += "<entry uri=\"u" + std::to_string(i) + "@corp\"/>\n";
  xcap_.putDocument(docPath(user), big);
  Sptr<IXcapClient> c = client(user, AUTH_PLAIN, DOWNLOAD_STREAMED);

  const HttpReply::Framing framings[] = {HttpReply::CONTENT_LENGTH, HttpReply::CHUNKED,
                                         HttpReply::CLOSE_DELIMITED};
  for (HttpReply::Framing framing : framings) {
    HttpReply reply(200, big, "application/resource-lists+xml");
    reply.framing = framing;
    // A chunk size of 777 ensures chunk boundaries rarely line up with the client's buffer sizes.
    reply.chunkSize = 777;
    xcap_.script("/xcap/", reply);
    HTTPResponse response;
    ASSERT_EQ(0, c->getDocument(docUri(user), response)) << framing;
    EXPECT_EQ(200, response.getStatus());
    // The comparison goes through EXPECT_TRUE so that a mismatch prints only the framing and the
    // received size, not 300 KB of text.
    EXPECT_TRUE(big == bodyOf(response)) << framing << ": " << bodyOf(response).size();
  }

  HttpReply cut(200, big, "application/resource-lists+xml");
  // Closing after 1000 bytes of a longer body must count as a failure, not as a short success.
  cut.cutAfter = 1000;
  xcap_.script("/xcap/", cut);
  HTTPResponse response;
  EXPECT_EQ(-1, c->getDocument(docUri(user), response));
  // The next exchange starts clean.
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_TRUE(big == bodyOf(response));
}

// The observer alone: an empty chunk is skipped, a body without Content-Length grows by
// doubling, and the complete event hands it to the message.
TEST(XcapClientObserverTest, EmptyChunksAndGrowth) {
  // Port 9 is never contacted: the events below are fed straight to the observer.
  XcapClient client("u@corp", "", "127.0.0.1", 9, *XcapClientFactory::instance(), AUTH_PLAIN,
                    DOWNLOAD_STREAMED);
  HTTPResponse response;
  client.onHttpEvent(HTTPClientObserver::EV_HEAD, &response, 0);
  ACE_Message_Block empty(16);
  client.onHttpEvent(HTTPClientObserver::EV_BODY, &response, &empty);  // must return
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    // Pieces grow from 1 byte by 7 each time: 1, 8, 15 up to 344 bytes. That totals 50 + 7 × 1225
    // = 8625 bytes across the 50 chunks.
    std::string piece(i * 7 + 1, static_cast<char>('a' + i % 26));
    ACE_Message_Block chunk(piece.size());
    chunk.copy(piece.data(), piece.size());
    client.onHttpEvent(HTTPClientObserver::EV_BODY, &response, &chunk);
    // A length of 0 means the observer advanced the block's read pointer over everything it took.
    EXPECT_EQ(0u, chunk.length());  // consumed
    expected += piece;
    client.onHttpEvent(HTTPClientObserver::EV_BODY, &response, &empty);
  }
  client.onHttpEvent(HTTPClientObserver::EV_COMPLETE, &response, 0);
  EXPECT_EQ(expected, response.getBodyText());

  // An exchange with no body data at all leaves the message without a body.
  HTTPResponse none;
  client.onHttpEvent(HTTPClientObserver::EV_HEAD, &none, 0);
  client.onHttpEvent(HTTPClientObserver::EV_BODY, &none, &empty);
  client.onHttpEvent(HTTPClientObserver::EV_COMPLETE, &none, 0);
  // A head, an empty chunk and a complete event must leave getBody null, not an empty body.
  EXPECT_EQ(nullptr, none.getBody());
}

// cancel ends a stalled streamed request; in blocking mode it does nothing at all.
TEST_F(XcapClientTest, CancelStopsAStreamedRequestOnly) {
  std::string user = freshUser("cancel");
  xcap_.putDocument(docPath(user), "<doc/>");

  Sptr<IXcapClient> blocking = client(user, AUTH_PLAIN, DOWNLOAD_BLOCKING);
  // On a blocking client, cancel before a request has no effect on the fetch that follows.
  blocking->cancel();
  HTTPResponse response;
  ASSERT_EQ(0, blocking->getDocument(docUri(user), response));
  EXPECT_EQ("<doc/>", bodyOf(response));

  Sptr<IXcapClient> streamed = client(user, AUTH_PLAIN, DOWNLOAD_STREAMED);
  HttpReply stall(200, "<doc/>");
  // The reply sends 2 body bytes and then stalls with the connection open, so only cancel can end
  // the request quickly.
  stall.cutAfter = 2;
  stall.afterCut = HttpReply::STALL;
  xcap_.script("/xcap/", stall);
  xcap_.clearRequests();
  std::thread canceller([&] {
    // Cancel only after the server has logged the request, waiting at most 2000, so it hits a
    // running request rather than an idle client.
    if (xcap_.http().waitForRequests(1, 2000)) streamed->cancel();
  });
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, streamed->getDocument(docUri(user), response));
  canceller.join();
  // Finishing within two seconds shows cancel ended the stall, not a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The fake server's own conditional answers and error bodies, spoken to by the plain HTTP
// client (the XCAP client has no conditional GET).
TEST(FakeXcapServerTest, ConditionalGetAndErrorBodies) {
  FakeXcapServer xcap;
  // putDocument returns the tag the conditional headers below are tested against.
  std::string etag = xcap.putDocument("resource-lists/myusers/a@c/buddys", "<doc/>");
  HTTPClient http(xcap.http().host(), xcap.http().port());
  http.setTimeout(2, 2);
  struct Case {
    const char* header;
    std::string value;
    int status;
  } cases[] = {{"If-None-Match", etag, 304}, {"If-None-Match", "\"other\"", 200},
               {"If-Match", etag, 200},      {"If-Match", "\"other\"", 412}};
  for (const Case& c : cases) {
    // The '@' in the user part reaches the server encoded as %40.
    HTTPRequest request(HTTPRequest::HTTP_GET, "/xcap/resource-lists/myusers/a%40c/buddys");
    request.setHost(xcap.hostPort());
    request.set(c.header, c.value);
    HTTPResponse response;
    ASSERT_EQ(0, http.call(request, response));
    EXPECT_EQ(c.status, response.getStatus()) << c.header << " " << c.value;
  }

  // Puts under resource-lists are answered with the scripted 409 no-parent error body.
  xcap.script("/xcap/resource-lists/", FakeXcapServer::noParentReply("http://x/xcap/resource-lists"));
  HTTPRequest put(HTTPRequest::HTTP_PUT, "/xcap/resource-lists/myusers/a%40c/buddys/~~/resource-lists/list%5B@name='x'%5D");
  put.setHost(xcap.hostPort());
  // 16 is the byte length of the body text.
  put.setBody("<list name=\"x\"/>", 16);
  HTTPResponse response;
  ASSERT_EQ(0, http.call(put, response));
  EXPECT_EQ(409, response.getStatus());
  // The AppUsage gets an empty client because only its error-body decoding is used.
  AppUsage usage("a@c", "resource-lists", "application/resource-lists+xml", CODING_UTF8, Sptr<IXcapClient>());
  EXPECT_EQ(XCAP_NO_PARENT, usage.decodeXcapError(response.getBodyText()));
  // A body with an error the decoder does not recognise falls back to XCAP_FAILURE.
  EXPECT_EQ(XCAP_FAILURE, usage.decodeXcapError(FakeXcapServer::xcapErrorBody("not-utf-8")));
}

// A body larger than the client accepts fails the operation in both modes and in every
// framing; one at the limit passes, and the client is usable afterwards.
TEST_F(XcapClientTest, OversizedBodiesFail) {
  std::string user = freshUser("big");
  // The stored document is exactly 1000 bytes, the same as the limit set below, so the real fetch
  // checks the boundary case.
  xcap_.putDocument(docPath(user), std::string(1000, 'x'));
  for (DownloadMode mode : {DOWNLOAD_STREAMED, DOWNLOAD_BLOCKING}) {
    Sptr<IXcapClient> c = client(user, AUTH_PLAIN, mode);
    // setMaxBodySize exists on the concrete class only. A factory returning another type would
    // throw std::bad_cast here.
    dynamic_cast<XcapClient&>(*c).setMaxBodySize(1000);
    for (HttpReply::Framing framing : {HttpReply::CONTENT_LENGTH, HttpReply::CHUNKED, HttpReply::CLOSE_DELIMITED}) {
      // Failures are labelled with the numeric mode and framing.
      SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(framing));
      HttpReply reply(200, std::string(5000, 'y'));
      reply.framing = framing;
      reply.chunkSize = 300;
      xcap_.script("/xcap/", reply);
      HTTPResponse response;
      EXPECT_EQ(-1, c->getDocument(docUri(user), response));
      // After an oversized reply the response must hold no partial body.
      EXPECT_EQ(nullptr, response.getBody());
      xcap_.clearScripts();
      // With the script removed, the 1000-byte document passes at exactly the limit, and the same
      // client works again.
      ASSERT_EQ(0, c->getDocument(docUri(user), response));
      EXPECT_EQ(1000u, bodyOf(response).size());
    }
  }
}

// A cancel with no request running changes nothing: the next request goes out and succeeds,
// and in single sign-on mode the user's cookies stay. stop() keeps every later request of
// that client from reaching the server.
TEST_F(XcapClientTest, IdleCancelLeavesTheNextRequestAndTheCookies) {
  xcap_.requireSso(true);
  std::string user = newUser("idle");
  xcap_.putDocument(docPath(user), "<doc/>");
  Sptr<IXcapClient> c = client(user, AUTH_SSO, DOWNLOAD_STREAMED);
  HTTPResponse response;
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  ASSERT_TRUE(SsoCookieManager::hasCookie("xcap", user));
  ASSERT_TRUE(SsoCookieManager::hasCookie("sso", user));

  // cancel with nothing running must not disturb the next exchange or the stored cookies.
  c->cancel();
  ASSERT_EQ(0, c->getDocument(docUri(user), response));
  EXPECT_EQ(200, response.getStatus());
  EXPECT_EQ("<doc/>", bodyOf(response));
  EXPECT_TRUE(SsoCookieManager::hasCookie("xcap", user));
  EXPECT_TRUE(SsoCookieManager::hasCookie("sso", user));
  EXPECT_EQ(1u, passwordLogins());

  // The count is taken before stop so it can show that no later request reaches the server.
  size_t before = xcap_.requestCount();
  c->stop();
  // After stop, every fetch returns -1 without sending anything. The cookies are left untouched.
  EXPECT_EQ(-1, c->getDocument(docUri(user), response));
  EXPECT_EQ(-1, c->getDocument(docUri(user), response));
  EXPECT_EQ(before, xcap_.requestCount());
  EXPECT_TRUE(SsoCookieManager::hasCookie("xcap", user));
  EXPECT_TRUE(SsoCookieManager::hasCookie("sso", user));
}
