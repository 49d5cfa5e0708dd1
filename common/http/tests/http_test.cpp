// The HTTP client against the loopback server: what goes on the wire, what
// comes back, streaming through the observer, failures, time-outs and cancel.
#include "http/http.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/PrivateNetwork.h"

#include <ace/Message_Block.h>
#include <gtest/gtest.h>

#include <climits>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using pwtest::HttpReply;
using pwtest::HttpRequestRecord;
using pwtest::LoopbackHttpServer;

namespace {

// A steady clock, so the elapsed-time checks are not thrown off by changes to the wall clock.
typedef std::chrono::steady_clock Clock;

// Fractional seconds, used to prove that a failure or a cancel ended well before the configured
// time-out.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fixed pattern that contains zero bytes and every byte value, so body comparisons prove the
// client passes binary data unchanged. The i / 251 term shifts the pattern every 251 bytes, so the
// pattern does not simply repeat every 256 bytes as i * 7 alone would.
std::string binaryBody(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Records every event; optionally supplies request chunks and consumes body chunks.
class RecordingObserver : public HTTPClientObserver {
 public:
  // Handed out in order, one per nextRequestChunk call. An empty string is still a chunk; only
  // running out ends the stream.
  std::vector<std::string> chunksToSend;
  // When true, each body chunk is emptied after it is copied, so the client has nothing left to
  // keep in the response. Set it to false to check that unread data stays in the response body.
  bool consume = true;
  std::vector<int> events;
  std::string received;
  // Stays -1 until a head event arrives, so a test can tell "no head seen" from a length of 0.
  long long headLength = -1;
  int headStatus = 0;
  // One thread id per event, so a test can check that every event ran on the thread that called
  // invoke.
  std::vector<std::thread::id> threads;
  // Runs after each event has been recorded, on the client's thread. The cancel test uses it to
  // wake the cancelling thread.
  std::function<void(int)> onEvent;

  // The block is owned by the observer and replaced on the next call, so each returned block stays
  // alive until the next chunk is asked for. The + 1 gives even an empty chunk a buffer of at
  // least one byte.
  ACE_Message_Block* nextRequestChunk() override {
    if (next_ >= chunksToSend.size()) return 0;
    const std::string& c = chunksToSend[next_++];
    block_.reset(new ACE_Message_Block(c.size() + 1));
    block_->copy(c.data(), c.size());
    return block_.get();
  }

  int onHttpEvent(int kind, HTTPMessage* msg, ACE_Message_Block* mb) override {
    {
      // Events are appended under the same mutex that eventKinds takes, so a copy of the list is
      // never read in the middle of an update.
      std::lock_guard<std::mutex> lock(mutex_);
      events.push_back(kind);
      threads.push_back(std::this_thread::get_id());
    }
    if (kind == EV_HEAD) {
      // Only a head event carries a response message here, which is why the cast to HTTPResponse
      // is done just for it.
      headLength = msg->getContentLength();
      headStatus = static_cast<HTTPResponse*>(msg)->getStatus();
    }
    if (kind == EV_BODY) {
      received.append(mb->rd_ptr(), mb->length());
      // reset moves the read and write pointers back to the start, leaving the block empty, which
      // is how this observer marks the chunk as consumed.
      if (consume) mb->reset();
    }
    if (onEvent) onEvent(kind);
    return 0;
  }

  // Returns a copy taken under the lock, not a reference to the live list.
  std::vector<int> eventKinds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events;
  }

 private:
  struct Releaser {
    // ACE message blocks are freed through release, so the unique_ptr needs this deleter instead
    // of delete.
    void operator()(ACE_Message_Block* b) const { b->release(); }
  };
  std::unique_ptr<ACE_Message_Block, Releaser> block_;
  size_t next_ = 0;
  std::mutex mutex_;
};

// Collapses runs of EV_BODY: {5,6,6,6,7} -> {5,6,7}.
std::vector<int> collapsed(const std::vector<int>& events) {
  std::vector<int> out;
  for (int e : events)
    if (out.empty() || !(e == 6 && out.back() == 6)) out.push_back(e);
  return out;
}

}  // namespace

// ---- small helpers, no network ----

TEST(HttpHelpers, NameValueCollectionIsCaseInsensitiveAndKeepsOrder) {
  NameValueCollection c;
  c.add("Set-Cookie", "a=1");
  c.set("Location", "/x");
  c.add("set-cookie", "b=2");
  // The name is looked up in a different case from either spelling that was added.
  EXPECT_EQ("/x", c.get("LOCATION"));
  EXPECT_EQ("", c.get("absent"));
  EXPECT_EQ("a=1", c.get("SET-COOKIE"));
  c.set("SET-COOKIE", "c=3");  // replaces both, at the place of the first
  std::vector<std::string> all;
  c.getAll("Set-Cookie", all);
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ("c=3", all[0]);
  // The surviving entry carries the name as spelled in the set call, while keeping the position of
  // the first entry it replaced.
  EXPECT_EQ("SET-COOKIE", c.begin()->first);
  // Two entries remain: Location and the single merged Set-Cookie.
  EXPECT_EQ(2u, c.size());
}

TEST(HttpHelpers, Base64RoundTripsBinaryAndRejectsGarbage) {
  struct Row {
    std::string plain, encoded;
  } rows[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
              {std::string("\0\xff\x10", 3), "AP8Q"}, {"hello world", "aGVsbG8gd29ybGQ="}};
  for (const Row& r : rows) {
    // false asks for no line breaks, as the check below on the unwrapped 1000-byte encoding
    // confirms.
    EXPECT_EQ(r.encoded, Base64Coder::encode(r.plain, false));
    EXPECT_EQ(r.plain, Base64Coder::decode(r.encoded));
  }
  std::string bin = binaryBody(1000);
  std::string wrapped = Base64Coder::encode(bin, true);
  // With wrapping on, 1000 bytes encode long enough to be broken by CRLF, and decode must skip
  // those breaks.
  EXPECT_NE(std::string::npos, wrapped.find("\r\n"));
  EXPECT_EQ(std::string::npos, Base64Coder::encode(bin, false).find('\n'));
  EXPECT_EQ(bin, Base64Coder::decode(wrapped));
  std::string out;
  // An invalid character fails the checked decode, and so does data after the padding in the next
  // line.
  EXPECT_FALSE(Base64Coder::decode("Zm9v!", out));
  EXPECT_FALSE(Base64Coder::decode("Zg==Zg", out));
  // The one-argument decode gives "" for input that cannot be decoded, here a single character.
  EXPECT_EQ("", Base64Coder::decode("Z"));
}

TEST(HttpHelpers, UriParts) {
  struct Row {
    const char* url;
    bool valid;
    const char* host;
    unsigned short port;
    const char* path;
    const char* query;
  } rows[] = {
      {"http://dl.example.com/files/setup%20x.exe", true, "dl.example.com", 80, "/files/setup%20x.exe", ""},
      {"https://h:8443/a?b=c#frag", true, "h", 8443, "/a", "b=c"},
      {"http://user@10.0.0.1:81", true, "10.0.0.1", 81, "/", ""},
      {"http://[::1]:8080/v6", true, "::1", 8080, "/v6", ""},
      {"https://secure.example/", true, "secure.example", 443, "/", ""},
      {"/no/scheme", false, "", 0, "/", ""},
      {"http://h:99999/", false, "", 0, "/", ""},
      {"http://:80/", false, "", 0, "/", ""},
  };
  // The valid rows cover the default ports 80 and 443, a dropped fragment and user part, brackets
  // removed from an IPv6 host, and "/" as the default path. The invalid rows cover no scheme, a
  // port above 65535 and an empty host, and each gives an empty host, port 0 and path "/".
  for (const Row& r : rows) {
    URI u(r.url);
    SCOPED_TRACE(r.url);
    EXPECT_EQ(r.valid, u.isValid());
    EXPECT_EQ(r.host, u.getHost());
    EXPECT_EQ(r.port, u.getPort());
    EXPECT_EQ(r.path, u.getPath());
    EXPECT_EQ(r.query, u.getQuery());
  }
}

TEST(HttpHelpers, CookieParsesSetCookieAndReplaysNameValue) {
  HTTPCookie c("CASTGC=TGT-1-abc=; Path=/cas; Domain=.example.com; Max-Age=60; Secure; HttpOnly");
  EXPECT_TRUE(c.isValid());
  EXPECT_EQ("CASTGC", c.getName());
  // Only the first '=' splits the pair, so the value keeps its trailing '='.
  EXPECT_EQ("TGT-1-abc=", c.getValue());
  EXPECT_EQ("/cas", c.getPath());
  // The leading dot is gone, while the host name itself is kept.
  EXPECT_EQ("example.com", c.getDomain());
  EXPECT_TRUE(c.hasMaxAge());
  EXPECT_EQ(60, c.getMaxAge());
  EXPECT_TRUE(c.getSecure());
  EXPECT_TRUE(c.getHttpOnly());
  EXPECT_EQ("CASTGC=TGT-1-abc=", c.toString());
  // A part with no '=' and a part with an empty name both make the cookie invalid.
  EXPECT_FALSE(HTTPCookie("novalue").isValid());
  EXPECT_FALSE(HTTPCookie("=x").isValid());
}

// The attributes as RFC 6265 reads them, which is what the cookie store judges by: a Max-Age of 0
// or less (-1 too) ends the cookie and wins over any Expires; a value not of an attribute's form is
// no attribute, and of several valid ones the last counts; a Path that is no path is none; a
// Domain loses its dot and its capitals.
TEST(HttpHelpers, CookieAttributesAreReadOnceAsTheStoreJudgesThem) {
  // A fixed instant after the 1970 dates and before the 2100 date in the cases, so their expiry
  // results do not depend on when the test runs.
  const long long now = 1700000000;
  struct Case {
    const char* header;
    bool maxAge;
    long long seconds;
    bool expired;
    const char* path;
    const char* domain;
  } cases[] = {
      {"a=1", false, 0, false, "", ""},
      {"a=1; Max-Age=-1", true, -1, true, "", ""},
      {"a=1; Max-Age=0", true, 0, true, "", ""},
      {"a=1; Max-Age=60", true, 60, false, "", ""},
      {"a=1; Max-Age=-99999999999999999999", true, -LLONG_MAX, true, "", ""},
      {"a=1; Max-Age=99999999999999999999", true, LLONG_MAX, false, "", ""},
      {"a=1; Max-Age=abc", false, 0, false, "", ""},
      {"a=1; Max-Age=+5", false, 0, false, "", ""},
      {"a=1; Max-Age=-", false, 0, false, "", ""},
      {"a=1; Max-Age=60; Max-Age=0", true, 0, true, "", ""},
      {"a=1; Max-Age=0; Max-Age=x", true, 0, true, "", ""},
      {"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", true, 60, false, "", ""},
      {"a=1; Expires=Thu, 01-Jan-1970 00:00:00 GMT", false, 0, true, "", ""},
      {"a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT", false, 0, false, "", ""},
      {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Expires=yesterday", false, 0, true, "", ""},
      {"a=1; Path=cas; Domain=.Example.COM", false, 0, false, "", "example.com"},
      {"a=1; Path=/cas; Domain=", false, 0, false, "/cas", ""},
  };
  // These cases check saturation to -LLONG_MAX and LLONG_MAX, refusal of "+5" and a lone "-", a
  // malformed later Max-Age keeping the earlier one, and a Max-Age outweighing a past Expires.
  // They also check that a path without '/' reads as none and that an empty Domain reads as none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const HTTPCookie cookie(c.header);
    ASSERT_TRUE(cookie.isValid());
    EXPECT_EQ(c.maxAge, cookie.hasMaxAge());
    EXPECT_EQ(c.seconds, cookie.getMaxAge());
    EXPECT_EQ(c.expired, cookie.expiredAt(now));
    EXPECT_EQ(c.path, cookie.getPath());
    EXPECT_EQ(c.domain, cookie.getDomain());
  }
  long long seconds = 0;
  // The epoch plus ten seconds, so the result must be exactly 10.
  EXPECT_TRUE(HTTPCookie::parseDate("Thu, 01 Jan 1970 00:00:10 GMT", seconds));
  EXPECT_EQ(10, seconds);
  EXPECT_FALSE(HTTPCookie::parseDate("yesterday", seconds));
}

// A quoted value is kept whole, its ';' included; an unclosed quote ends at the first ';'.
TEST(HttpHelpers, CookieKeepsAQuotedValueWhole) {
  struct Case {
    const char* header;
    const char* pair;
    const char* path;
  } cases[] = {
      {"semi=\"a;b\"", "semi=\"a;b\"", ""},
      {"semi=\"a;b\"; Path=/p", "semi=\"a;b\"", "/p"},
      {"semi= \"a; b;\" ;Path=/p", "semi=\"a; b;\"", "/p"},
      {"semi=\"a;b\"c; Path=/p", "semi=\"a;b\"c", "/p"},
      {"semi=\"a;b; Path=/p", "semi=\"a", "/p"},
      {"plain=x\"y;z\"; Path=/p", "plain=x\"y", "/p"},
      {"novalue; a=\"1;2\"", "", ""},
  };
  // The cases cover a blank before the opening quote being skipped, a character after the closing
  // quote being kept, and an unclosed quote ending at the first ';'. They also cover a quote that
  // is not the value's first character being no quoting, and a quoted part of an attribute after
  // an invalid first part being ignored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    HTTPCookie cookie(c.header);
    EXPECT_EQ(c.pair[0] != '\0', cookie.isValid());
    if (!cookie.isValid()) continue;
    EXPECT_EQ(c.pair, cookie.toString());
    EXPECT_EQ(c.path, cookie.getPath());
    // Feeding a cookie's own output back in must give the same pair, quotes included.
    EXPECT_EQ(cookie.toString(), HTTPCookie(cookie.toString()).toString()) << "replayed as it came";
  }
}

TEST(HttpHelpers, MessageDefaultsAndBodyOwnership) {
  HTTPRequest get;
  EXPECT_EQ("GET", get.getMethod());
  EXPECT_EQ("HTTP/1.1", get.getVersion());
  EXPECT_EQ(0, get.getContentLength());
  EXPECT_EQ(nullptr, get.getBody());
  HTTPResponse r;
  EXPECT_EQ(0, r.getStatus());
  r.setBody("abc", 3);
  ACE_Message_Block* mine = new ACE_Message_Block(8);
  mine->copy("xyz", 3);
  // The response now owns `mine`, so the test must not release it.
  r.setBody(mine);  // takes it, frees "abc"
  EXPECT_EQ(mine, r.getBody());
  EXPECT_EQ("xyz", r.getBodyText());
  HTTPResponse copy(r);
  // A copied response gets its own block holding the same bytes.
  EXPECT_NE(mine, copy.getBody());
  EXPECT_EQ("xyz", copy.getBodyText());
  r.set("Content-Length", "12x");
  // A malformed Content-Length reads as 0, not as 12.
  EXPECT_EQ(0, r.getContentLength());
}

TEST(HttpHelpers, ClientServerTextParses) {
  struct Row {
    const char* text;
    const char* host;
    int port;
  } rows[] = {{"127.0.0.1:8080", "127.0.0.1", 8080}, {"space.example", "space.example", 0},
              {"[::1]:81", "::1", 81}, {"h:abc", "h", -1}, {"h:70000", "h", -1}};
  // Port 0 means no port was written, so the scheme's default applies. -1 means the text after ':'
  // was no port, either non-numeric or above 65535.
  for (const Row& r : rows) {
    HTTPClient c(r.text);
    EXPECT_EQ(r.host, c.getHost()) << r.text;
    EXPECT_EQ(r.port, c.getPort()) << r.text;
  }
  // The host and port form takes an IPv6 address bracketed or bare alike.
  EXPECT_EQ("::1", HTTPClient("[::1]", 81).getHost());
  EXPECT_EQ("::1", HTTPClient("::1", 81).getHost());
  HTTPClient bad("h:abc");
  HTTPRequest req;
  HTTPResponse resp;
  // A client whose text held no valid port fails every call with -1.
  EXPECT_EQ(-1, bad.call(req, resp));
}

// ---- call against the loopback server ----

class HttpClientTest : public ::testing::Test {
 protected:
  // Declared before the client so that server.port() is valid when the client member is built.
  LoopbackHttpServer server;
  HTTPClient client{"127.0.0.1", server.port()};
  void SetUp() override {
    ASSERT_TRUE(server.isListening());
    // Short time-outs keep failing cases quick; tests that measure time set their own.
    client.setTimeout(2, 2);
  }
};

TEST_F(HttpClientTest, CallSendsRequestLineHeadersMergedCookiesAndBodyAsGiven) {
  HTTPRequest req(HTTPRequest::HTTP_POST, "/cas/login?service=http%3A%2F%2Fx%2F&a=b", HTTPMessage::HTTP_1_1);
  req.setHost("sso.example.com:8443");
  req.set("ajaxRequest", "true");
  req.set("User-Agent", "vasto");
  req.add(HTTPRequest::COOKIE, "JSESSIONID=s1");
  req.add(HTTPRequest::COOKIE, "CASTGC=t2");
  req.setCredentials("Accept", "text/html, image/gif, image/jpeg, *; q=.2, */*; q=.2");
  req.setCredentials("Accept-Encoding", "identity");
  req.setContentType("application/x-www-form-urlencoded");
  std::string body = "username=alice&password=%D5%C5";
  req.setContentLength(body.size());
  req.setBody(body.data(), body.size());
  HTTPResponse resp;
  // The first Host entry is the one set on the request. The two Cookie entries must reach the wire
  // as one line, and the setCredentials entries go out as plain header lines in the order they
  // were set.
  ASSERT_EQ(0, client.call(req, resp)) << client.getLastError();

  ASSERT_EQ(1u, server.requestCount());
  HttpRequestRecord rec = server.lastRequest();
  EXPECT_EQ(
      "POST /cas/login?service=http%3A%2F%2Fx%2F&a=b HTTP/1.1\r\n"
      "Host: sso.example.com:8443\r\n"
      "ajaxRequest: true\r\n"
      "User-Agent: vasto\r\n"
      "Cookie: JSESSIONID=s1; CASTGC=t2\r\n"
      "Accept: text/html, image/gif, image/jpeg, *; q=.2, */*; q=.2\r\n"
      "Accept-Encoding: identity\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 30\r\n"
      "\r\n",
      rec.rawHead);
  EXPECT_EQ(body, rec.body);
  EXPECT_EQ("service=http%3A%2F%2Fx%2F&a=b", rec.query);
  // The server decodes the percent-encoded service parameter.
  EXPECT_EQ("http://x/", rec.queryParam("service"));
}

TEST_F(HttpClientTest, DefaultRequestIsGetWithoutBodyOrDefaultHeaders) {
  HTTPRequest req;
  req.setURI("/files/a%20b.txt");
  req.setHost("dl.example.com");
  req.setKeepAlive(false);
  HTTPResponse resp;
  ASSERT_EQ(0, client.call(req, resp)) << client.getLastError();
  // No User-Agent, Accept or other default header is added; setKeepAlive(false) becomes
  // "Connection: close".
  EXPECT_EQ(
      "GET /files/a%20b.txt HTTP/1.1\r\n"
      "Host: dl.example.com\r\n"
      "Connection: close\r\n"
      "\r\n",
      server.lastRequest().rawHead);

  // A length set on a GET goes out as given; HTTP/1.0 is honoured.
  HTTPRequest empty(HTTPRequest::HTTP_GET, "/list", HTTPMessage::HTTP_1_0);
  empty.setContentLength(0);
  ASSERT_EQ(0, client.call(empty, resp)) << client.getLastError();
  // The version given to the request is kept on the request line.
  EXPECT_EQ(0u, server.lastRequest().rawHead.find("GET /list HTTP/1.0\r\n"));
  EXPECT_EQ("0", server.lastRequest().header("Content-Length"));
}

TEST_F(HttpClientTest, AbsoluteUrlTargetGoesVerbatimToTheClientsServer) {
  HTTPRequest req(HTTPRequest::HTTP_GET, "http://space.example:9000/root/file/list?uid=u1", HTTPMessage::HTTP_1_1);
  req.setHost("space.example:9000");
  HTTPResponse resp;
  ASSERT_EQ(0, client.call(req, resp)) << client.getLastError();
  HttpRequestRecord rec = server.lastRequest();
  EXPECT_EQ("http://space.example:9000/root/file/list?uid=u1", rec.target);
  EXPECT_EQ("/root/file/list", rec.path);
  EXPECT_EQ("u1", rec.queryParam("uid"));
  EXPECT_EQ("space.example:9000", rec.authority);
}

TEST_F(HttpClientTest, PutAndDeleteCarryTheirHeaders) {
  std::string doc = "<resource-lists/>";
  HTTPRequest put(HTTPRequest::HTTP_PUT, "/xcap/resource-lists/users/alice/index", HTTPMessage::HTTP_1_1);
  put.setHost(server.hostPort());
  put.setContentType("application/resource-lists+xml");
  put.set(HTTPMessage::IF_MATCH, "\"etag-1\"");
  put.setContentLength(doc.size());
  put.setBody(doc.data(), doc.size());
  HTTPResponse resp;
  ASSERT_EQ(0, client.call(put, resp));
  HTTPRequest del(HTTPRequest::HTTP_DELETE, "/xcap/x", HTTPMessage::HTTP_1_1);
  del.set(HTTPMessage::IF_NONE_MATCH, "*");
  ASSERT_EQ(0, client.call(del, resp));

  std::vector<HttpRequestRecord> recs = server.requests();
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ("PUT", recs[0].method);
  EXPECT_EQ(doc, recs[0].body);
  EXPECT_EQ("\"etag-1\"", recs[0].header("If-Match"));
  EXPECT_EQ("application/resource-lists+xml", recs[0].header("Content-Type"));
  EXPECT_EQ("DELETE", recs[1].method);
  EXPECT_EQ("*", recs[1].header("If-None-Match"));
  // A DELETE with no body and no length set gets no Content-Length header.
  EXPECT_FALSE(recs[1].hasHeader("Content-Length"));
  EXPECT_EQ(1, server.connectionCount());  // the connection is kept between exchanges
}

TEST_F(HttpClientTest, CallReadsStatusReasonHeadersCookiesAndBody) {
  server.setHandler([](const HttpRequestRecord&) {
    HttpReply r(201, "made it", "text/plain");
    r.reason = "Created Here";
    r.header("ETag", "\"v2\"").header("Set-Cookie", "a=1; Path=/").header("Set-Cookie", "b=2=3; HttpOnly");
    // A Set-Cookie with no '=' is invalid, so getCookies below returns only two cookies.
    r.header("Set-Cookie", "broken");
    return r;
  });
  HTTPRequest req;
  HTTPResponse resp;
  ASSERT_EQ(0, client.call(req, resp));
  EXPECT_EQ(201, resp.getStatus());
  EXPECT_EQ("Created Here", resp.getReason());
  EXPECT_EQ("\"v2\"", resp.get("etag"));
  EXPECT_EQ("\"v2\"", resp.get(HTTPMessage::ETAG));
  // 7 is the length of "made it".
  EXPECT_EQ(7, resp.getContentLength());
  EXPECT_EQ("made it", resp.getBodyText());
  std::vector<HTTPCookie> cookies;
  resp.getCookies(cookies);
  ASSERT_EQ(2u, cookies.size());
  EXPECT_EQ("a=1", cookies[0].toString());
  EXPECT_EQ("b", cookies[1].getName());
  EXPECT_EQ("2=3", cookies[1].getValue());
}

TEST_F(HttpClientTest, RedirectIsReturnedNotFollowed) {
  server.setHandler([&](const HttpRequestRecord& r) {
    if (r.path == "/login") return HttpReply::redirect(302, "http://127.0.0.1:" + std::to_string(server.port()) + "/next?ticket=ST-1");
    return HttpReply(200, "followed");
  });
  HTTPRequest req(HTTPRequest::HTTP_GET, "/login", HTTPMessage::HTTP_1_1);
  HTTPResponse resp;
  ASSERT_EQ(0, client.call(req, resp));
  EXPECT_EQ(302, resp.getStatus());
  EXPECT_NE(std::string::npos, resp.get("location").find("ticket=ST-1"));
  // A single request on the server proves the Location was not followed.
  EXPECT_EQ(1u, server.requestCount());
}

TEST_F(HttpClientTest, BodiesByContentLengthChunkedAndClose) {
  const std::string body = binaryBody(100000);
  struct Row {
    const char* name;
    HttpReply::Framing framing;
    size_t chunkSize;
  } rows[] = {{"content-length", HttpReply::CONTENT_LENGTH, 0},
              {"chunked", HttpReply::CHUNKED, 3001},
              {"close-delimited", HttpReply::CLOSE_DELIMITED, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.setHandler([&](const HttpRequestRecord&) {
      HttpReply r(200, body);
      r.framing = row.framing;
      r.chunkSize = row.chunkSize;
      return r;
    });
    HTTPRequest req;
    HTTPResponse resp;
    ASSERT_EQ(0, client.call(req, resp)) << client.getLastError();
    EXPECT_EQ(body, resp.getBodyText());
    // The same framing through invoke: chunks arrive as events, none kept.
    RecordingObserver obs;
    client.setObserver(&obs);
    ASSERT_EQ(0, client.invoke(req, resp)) << client.getLastError();
    client.setObserver(nullptr);
    EXPECT_EQ(body, obs.received);
    // The observer consumed every chunk, so the response keeps no body.
    EXPECT_EQ(nullptr, resp.getBody());
    EXPECT_EQ((std::vector<int>{5, 6, 7}), collapsed(obs.eventKinds()));
  }
}

TEST_F(HttpClientTest, ReusedResponseIsResetFirst) {
  int n = 0;
  server.setHandler([&](const HttpRequestRecord&) {
    if (n++ == 0) return HttpReply(200, "first body").header("X-Only-First", "1").header("Set-Cookie", "s=1");
    return HttpReply(204);
  });
  HTTPRequest req;
  HTTPResponse resp;
  ASSERT_EQ(0, client.call(req, resp));
  ASSERT_EQ("first body", resp.getBodyText());
  // A stale status planted so that the next call has to overwrite it.
  resp.setStatus(599);
  ASSERT_EQ(0, client.call(req, resp));
  EXPECT_EQ(204, resp.getStatus());
  EXPECT_EQ("No Content", resp.getReason());
  // Nothing from the first response (header, body or cookie) may survive the reset.
  EXPECT_FALSE(resp.has("X-Only-First"));
  EXPECT_EQ(nullptr, resp.getBody());
  std::vector<HTTPCookie> cookies;
  resp.getCookies(cookies);
  EXPECT_TRUE(cookies.empty());
}

TEST_F(HttpClientTest, ShortBodyFailsAtOnce) {
  struct Row {
    const char* name;
    HttpReply::Framing framing;
  } rows[] = {{"content-length", HttpReply::CONTENT_LENGTH}, {"chunked", HttpReply::CHUNKED}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.setHandler([&](const HttpRequestRecord&) {
      HttpReply r(200, std::string(5000, 'x'));
      r.framing = row.framing;
      // The server sends 1000 of the 5000 announced bytes and then closes.
      r.cutAfter = 1000;  // then the connection closes
      return r;
    });
    // With a 10 s time-out, finishing under 5 s shows that the short body ended the call, not the
    // clock.
    client.setTimeout(10, 10);
    HTTPRequest req;
    HTTPResponse resp;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(-1, client.call(req, resp));
    EXPECT_LT(secondsSince(start), 5.0);  // well before the 10 s time-out
    RecordingObserver obs;
    client.setObserver(&obs);
    EXPECT_EQ(-1, client.invoke(req, resp));
    client.setObserver(nullptr);
    // In invoke, the head and some body chunks still arrive before the failure event.
    EXPECT_EQ((std::vector<int>{5, 6, 0}), collapsed(obs.eventKinds()));
  }
}

TEST_F(HttpClientTest, SilentServerHitsTheTimeout) {
  server.setHandler([](const HttpRequestRecord&) {
    HttpReply r(200);
    // -1 makes the server never answer, leaving the client in a silent wait.
    r.delayMs = -1;
    return r;
  });
  client.setTimeout(1, 1);
  HTTPRequest req;
  HTTPResponse resp;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(-1, client.call(req, resp));
  double took = secondsSince(start);
  // A little slack below 1 s allows for timer granularity.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 5.0);
  EXPECT_NE(std::string::npos, client.getLastError().find("time-out")) << client.getLastError();
}

TEST_F(HttpClientTest, SlowButSteadyBodyIsNotCutByTheTimeout) {
  // The time-out bounds silence, not the whole transfer: about 2 s of steady
  // data pass a 1 s time-out.
  server.setHandler([](const HttpRequestRecord&) {
    HttpReply r(200, "abcdef");
    // One byte per chunk with 400 ms pauses, so the whole transfer takes longer than the 1 s
    // time-out while no single silence does.
    r.chunkSize = 1;
    r.pauseMs = 400;
    return r;
  });
  client.setTimeout(1, 1);
  HTTPRequest req;
  HTTPResponse resp;
  Clock::time_point start = Clock::now();
  ASSERT_EQ(0, client.call(req, resp)) << client.getLastError();
  EXPECT_GT(secondsSince(start), 1.5);
  EXPECT_EQ("abcdef", resp.getBodyText());
}

TEST_F(HttpClientTest, RefusedConnectionAndHttpsToAPlainServerFail) {
  unsigned short port;
  {
    // The server is destroyed at the end of this scope, so its port no longer accepts connections.
    LoopbackHttpServer gone;
    port = gone.port();
  }
  HTTPClient c("127.0.0.1:" + std::to_string(port));
  c.setTimeout(1, 1);
  HTTPRequest req;
  HTTPResponse resp;
  RecordingObserver obs;
  c.setObserver(&obs);
  EXPECT_EQ(-1, c.invoke(req, resp));
  // A refused connection gives only the single failure event, with no head.
  EXPECT_EQ(std::vector<int>{0}, obs.eventKinds());

  // HTTPS against a plain HTTP server fails instead of falling back.
  HTTPClient tls("127.0.0.1", server.port());
  tls.setTimeout(1, 1);
  tls.useSSL(true);
  EXPECT_EQ(-1, tls.call(req, resp));
  // The TLS handshake never yields a request that the plain server can parse.
  EXPECT_EQ(0u, server.requestCount());
}

TEST_F(HttpClientTest, OversizedHeadAndBodyFail) {
  server.setHandler([](const HttpRequestRecord& r) {
    // A 70 KiB header, above MAX_HEAD_SIZE of 64 KiB.
    if (r.path == "/head") return HttpReply(200).header("X-Big", std::string(70 * 1024, 'h'));
    return HttpReply(200, std::string(5000, 'b'));
  });
  HTTPRequest req(HTTPRequest::HTTP_GET, "/head", HTTPMessage::HTTP_1_1);
  HTTPResponse resp;
  EXPECT_EQ(-1, client.call(req, resp));
  EXPECT_NE(std::string::npos, client.getLastError().find("head")) << client.getLastError();
  client.setMaxBodySize(1000);
  req.setURI("/body");
  // The 5000-byte body now exceeds the 1000-byte limit.
  EXPECT_EQ(-1, client.call(req, resp));
}

// A status line without a three-digit status of 100 or more is a malformed answer, not a
// response with status 0 (found by fuzz/http_response_fuzz.cpp).
TEST_F(HttpClientTest, StatusLineWithoutAValidStatusFails) {
  const struct {
    const char* statusLine;
    int result;
  } rows[] = {{"HTTP/1.1 000 Continue", -1}, {"HTTP/'.1 000 Continue", -1}, {"HTTP/1.1 099 Low", -1},
              {"HTTP/1.1 20 Short", -1},     {"HTTP/1.1 2000 Long", -1},     {"HTTP/1.1 20x Bad", -1},
              {"hTTP/1.1 1:00 Cone", -1},    {"HTTP/1.1 200 OK", 0},         {"http/1.1 201 Made", 0},
              {"HTTP/1.1 599 Odd", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.statusLine);
    server.setHandler([&](const HttpRequestRecord&) {
      HttpReply r;
      // A raw reply lets the test send status lines that a normal reply builder would not produce.
      r.raw = std::string(row.statusLine) + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      return r;
    });
    HTTPRequest req(HTTPRequest::HTTP_GET, "/status", HTTPMessage::HTTP_1_1);
    HTTPResponse resp;
    EXPECT_EQ(row.result, client.call(req, resp)) << client.getLastError();
    if (row.result == 0) {
      // Skips the nine characters of "HTTP/1.1 ", so for "http/1.1 201 Made" atoi reads 201.
      EXPECT_EQ(std::atoi(row.statusLine + 9), resp.getStatus());
    }
  }
}

TEST_F(HttpClientTest, HeaderInjectionIsRefusedBeforeSending) {
  HTTPRequest req;
  req.set("X-Evil", "a\r\nInjected: yes");
  HTTPResponse resp;
  EXPECT_EQ(-1, client.call(req, resp));
  HTTPRequest spaced(HTTPRequest::HTTP_GET, "/a b", HTTPMessage::HTTP_1_1);
  EXPECT_EQ(-1, client.call(spaced, resp));
  // Both requests are refused before any connection is opened.
  EXPECT_EQ(0, server.connectionCount());
}

// ---- invoke with an observer ----

TEST_F(HttpClientTest, StreamedUploadSendsExactlyTheObserversChunks) {
  RecordingObserver obs;
  obs.consume = false;
  // The empty string in the middle checks that an empty chunk does not end the upload.
  obs.chunksToSend = {"--head\r\n", binaryBody(10000), "", binaryBody(4096), "\r\n--end--\r\n"};
  std::string all;
  for (const std::string& c : obs.chunksToSend) all += c;
  server.setHandler([](const HttpRequestRecord&) { return HttpReply(200, "{\"result\":0}"); });
  HTTPRequest req(HTTPRequest::HTTP_POST, "/file/uploadBlock?blockid=1", HTTPMessage::HTTP_1_1);
  req.setContentType("multipart/form-data; boundary=b");
  std::string ignored = "--head\r\n";  // the request's own body is not sent when the observer supplies
  req.setBody(ignored.data(), ignored.size());
  req.setContentLength(all.size());
  client.setObserver(&obs);
  HTTPResponse resp;
  ASSERT_EQ(0, client.invoke(req, resp)) << client.getLastError();
  EXPECT_EQ(all, server.lastRequest().body);
  // The length on the wire is the one set on the request, which matches the chunks' total.
  EXPECT_EQ(std::to_string(all.size()), server.lastRequest().header("Content-Length"));
  // The observer did not consume the answer: it stays in the response.
  EXPECT_EQ("{\"result\":0}", resp.getBodyText());
  EXPECT_EQ(200, obs.headStatus);
  // 12 is the length of {"result":0}.
  EXPECT_EQ(12, obs.headLength);
  EXPECT_EQ((std::vector<int>{5, 6, 7}), collapsed(obs.eventKinds()));
  // Every event ran on the calling thread, as the header promises for invoke.
  for (std::thread::id t : obs.threads) EXPECT_EQ(std::this_thread::get_id(), t);
}

TEST_F(HttpClientTest, StreamedUploadWithoutLengthIsChunked) {
  RecordingObserver obs;
  obs.chunksToSend = {"abc", binaryBody(20000), "xyz"};
  HTTPRequest req(HTTPRequest::HTTP_PUT, "/up", HTTPMessage::HTTP_1_1);
  client.setObserver(&obs);
  HTTPResponse resp;
  ASSERT_EQ(0, client.invoke(req, resp)) << client.getLastError();
  HttpRequestRecord rec = server.lastRequest();
  // With no Content-Length set, the streamed upload goes out in chunked framing.
  EXPECT_TRUE(rec.chunked);
  EXPECT_EQ("abc" + binaryBody(20000) + "xyz", rec.body);
}

TEST_F(HttpClientTest, ObserverWithoutChunksSendsTheRequestsOwnBody) {
  RecordingObserver obs;  // supplies nothing, as a streamed XCAP PUT
  std::string doc = "<doc/>";
  HTTPRequest req(HTTPRequest::HTTP_PUT, "/xcap/doc", HTTPMessage::HTTP_1_1);
  req.setContentLength(doc.size());
  req.setBody(doc.data(), doc.size());
  client.setObserver(&obs);
  HTTPResponse resp;
  ASSERT_EQ(0, client.invoke(req, resp)) << client.getLastError();
  // An observer that supplies no chunk at all makes the client send the request's own body.
  EXPECT_EQ(doc, server.lastRequest().body);
}

TEST_F(HttpClientTest, ObserverEndingBeforeContentLengthAbortsAtOnce) {
  RecordingObserver obs;
  obs.chunksToSend = {"only part"};
  HTTPRequest req(HTTPRequest::HTTP_POST, "/up", HTTPMessage::HTTP_1_1);
  req.setContentLength(100000);
  client.setTimeout(10, 10);
  client.setObserver(&obs);
  HTTPResponse resp;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(-1, client.invoke(req, resp));
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_EQ(std::vector<int>{0}, obs.eventKinds());
  // 9 is the length of "only part", the only chunk that was supplied.
  EXPECT_NE(std::string::npos, client.getLastError().find("ended after 9 of 100000")) << client.getLastError();

  RecordingObserver over;  // and one that runs past the announced length
  // 14 bytes against an announced 12 must also fail before any response event.
  over.chunksToSend = {"0123456789", "more"};
  req.setContentLength(12);
  client.setObserver(&over);
  EXPECT_EQ(-1, client.invoke(req, resp));
  EXPECT_EQ(std::vector<int>{0}, over.eventKinds());
}

TEST_F(HttpClientTest, CancelFromAnotherThreadEndsARunningInvoke) {
  server.setHandler([](const HttpRequestRecord& r) {
    if (r.path == "/after") return HttpReply(200, "ok");
    HttpReply reply(200, std::string(100000, 'd'));
    // The server sends 1000 bytes and then goes silent, so only the cancel can end the download
    // quickly.
    reply.cutAfter = 1000;
    reply.afterCut = HttpReply::STALL;  // then silence until the server stops
    return reply;
  });
  // 30 s time-outs, so finishing in under 5 s can only come from the cancel.
  client.setTimeout(30, 30);
  RecordingObserver obs;
  std::mutex m;
  std::condition_variable cv;
  bool gotChunk = false;
  obs.onEvent = [&](int kind) {
    if (kind == HTTPClientObserver::EV_BODY) {
      std::lock_guard<std::mutex> lock(m);
      gotChunk = true;
      cv.notify_all();
    }
  };
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(m);
    // Waits for the first body chunk, so the cancel lands during the transfer. The 10 s bound lets
    // the thread end even if no chunk arrives.
    if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return gotChunk; })) client.cancel();
  });
  client.setObserver(&obs);
  HTTPRequest req(HTTPRequest::HTTP_GET, "/download", HTTPMessage::HTTP_1_1);
  HTTPResponse resp;
  Clock::time_point start = Clock::now();
  int rc = client.invoke(req, resp);
  double took = secondsSince(start);
  canceller.join();
  EXPECT_EQ(-1, rc);
  EXPECT_LT(took, 5.0);
  EXPECT_EQ("cancelled", client.getLastError());
  EXPECT_EQ((std::vector<int>{5, 6}), collapsed(obs.eventKinds()));  // no failure event for a cancel
  // A cancel is spent when its exchange ends and does not leave the client stopped.
  EXPECT_FALSE(client.stopped());

  // The flag is spent: the client works again.
  client.setObserver(nullptr);
  req.setURI("/after");
  EXPECT_EQ(0, client.call(req, resp)) << client.getLastError();
  EXPECT_EQ("ok", resp.getBodyText());

  // A cancel with nothing running changes nothing for the next exchange.
  size_t before = server.requestCount();
  client.cancel();
  EXPECT_FALSE(client.stopped());
  EXPECT_EQ(0, client.call(req, resp)) << client.getLastError();
  EXPECT_EQ("ok", resp.getBodyText());
  // The cancel with nothing running let exactly one more request through.
  EXPECT_EQ(before + 1, server.requestCount());

  // A stopped client (a job cancelled just before its transfer starts) sends
  // nothing, now or later.
  client.stop();
  EXPECT_TRUE(client.stopped());
  EXPECT_EQ(-1, client.call(req, resp));
  EXPECT_EQ(-1, client.call(req, resp));
  EXPECT_EQ(before + 1, server.requestCount());
}

TEST_F(HttpClientTest, StopDuringASilentWaitEndsItPromptly) {
  server.setHandler([](const HttpRequestRecord&) {
    HttpReply r(200);
    r.delayMs = -1;
    return r;
  });
  client.setTimeout(30, 30);
  std::thread stopper([&] {
    // Stops only after the server has seen the request, so the stop hits the silent wait and not
    // the setup.
    if (server.waitForRequests(1, 10000)) client.stop();
  });
  HTTPRequest req;
  HTTPResponse resp;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(-1, client.call(req, resp));
  stopper.join();
  EXPECT_LT(secondsSince(start), 5.0);
}

// A server known by a host name whose lookup never gets an answer (the name server's packets
// are lost): a stop or a cancel from another thread ends the exchange at once, and so does the
// time-out, none of them waiting for the lookup, which holds half a minute. A name that is
// answered reaches its server, with the same client.
TEST(HttpClientNameLookup, AHeldLookupEndsAtAStopACancelOrTheTimeOut) {
  pwtest::PrivateNetwork net;
  // The test needs a private network namespace and is skipped where one cannot be made.
  if (!net.available()) GTEST_SKIP() << "no private network namespace can be made here: " << net.why();
  std::unique_ptr<LoopbackHttpServer> server;
  ASSERT_TRUE(net.run([&] { server.reset(new LoopbackHttpServer); }));
  server->setHandler([](const HttpRequestRecord&) { return HttpReply(200, "here"); });
  // Only this name gets answers; the held names used below never do.
  net.answer("answered.postwing.test");

  enum End { STOP, CANCEL, TIME_OUT };
  for (End end : {STOP, CANCEL, TIME_OUT}) {
    SCOPED_TRACE(end == STOP ? "stop" : end == CANCEL ? "cancel" : "time-out");
    // A different name for each ending, so the lookup counts of one case do not leak into the
    // next.
    const std::string held = "held-" + std::to_string(end) + ".postwing.test";
    HTTPClient client(held + ":" + std::to_string(server->port()));
    // Only the time-out case gets 1 s; for stop and cancel, 30 s ensures that only they can end
    // the call within 5 s.
    client.setTimeout(end == TIME_OUT ? 1 : 30, end == TIME_OUT ? 1 : 30);
    std::thread stopper([&] {
      // Acts only once the name server has been asked, so the stop or cancel lands during the held
      // lookup.
      if (end == TIME_OUT || !net.waitLookups(held, 1, 30000)) return;
      if (end == STOP) client.stop();
      if (end == CANCEL) client.cancel();
    });
    HTTPRequest req;
    HTTPResponse resp;
    int rc = 0;
    double took = 0;
    // The call runs inside the private network, where the held names are resolved.
    ASSERT_TRUE(net.run([&] {
      Clock::time_point start = Clock::now();
      rc = client.call(req, resp);
      took = secondsSince(start);
    }));
    stopper.join();
    EXPECT_EQ(-1, rc);
    EXPECT_LT(took, 5.0) << client.getLastError();
    EXPECT_GE(net.lookups(held), 1) << "the name server was asked";
    EXPECT_EQ(0u, server->requestCount());
    if (end == TIME_OUT) {
      // The fragment "imeout" matches the error text whatever the case of its first letter.
      EXPECT_NE(std::string::npos, client.getLastError().find("imeout")) << client.getLastError();
    }
  }

  HTTPClient answered("answered.postwing.test:" + std::to_string(server->port()));
  HTTPRequest req;
  HTTPResponse resp;
  int rc = -1;
  ASSERT_TRUE(net.run([&] { rc = answered.call(req, resp); }));
  // The same server is reached by the answered name, which shows that the held cases failed only
  // at the lookup.
  EXPECT_EQ(0, rc) << answered.getLastError();
  EXPECT_EQ("here", resp.getBodyText());
}

TEST_F(HttpClientTest, DroppedConnectionGivesFailureEvent) {
  server.setHandler([](const HttpRequestRecord&) {
    HttpReply r(200);
    // The server drops the connection without answering.
    r.drop = true;
    return r;
  });
  RecordingObserver obs;
  client.setObserver(&obs);
  HTTPRequest req;
  HTTPResponse resp;
  EXPECT_EQ(-1, client.invoke(req, resp));
  // A drop before any head gives only the failure event.
  EXPECT_EQ(std::vector<int>{0}, obs.eventKinds());
}
