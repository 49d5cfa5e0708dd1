/*
 * Sends XCAP GET, PUT and DELETE requests for documents, elements and attributes, and builds the
 * clients that send them. Each public slot describes its request as a RequestShape and hands it to
 * sendWithRetry, which calls send; send builds the URI with generateUri (plain path, or path plus
 * a single sign-on ticket) and runs the exchange through httpMethodExec, which restores, saves or
 * clears the session cookies. In streamed download mode the client observes its own HTTP client
 * during each call: handleEvent gathers the body chunks into body_, with bodyFailed_ marking an
 * exchange whose body could not be kept, and passes the block to the response on completion.
 * requestLock_ lets one request of a client run at a time, since body_ and bodyFailed_ belong to
 * the exchange in progress. The factory is a process-wide singleton holding the XCAP root under
 * its own lock.
 */
#include "corvane/XcapClient.h"

#include "http/HTTPClient.h"
#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"
#include "log/IM_LogManager.h"
#include "log/IM_Trace.h"
#include "sso/ExchangeRegistry.h"
#include "sso/SsoClient.h"
#include "sso/SsoCookieManager.h"
#include "util/CodingTransform.h"
#include "util/Config.h"
#include "util/StringParser.h"

#include <ace/Guard_T.h>
#include <ace/Message_Block.h>
#include <ace/Singleton.h>

#include <cerrno>
#include <new>

const char* const XcapClient::SYSTEM_ID = "xcap";
const char* const XcapClient::ERROR_RETURN_URL = "http://127.0.0.1/xcap/error";
// Element and attribute PUTs send these fixed types; document PUTs send the type the caller gives.
const char* const XcapClient::ELEMENT_CONTENT_TYPE = "application/xcap-el+xml";
const char* const XcapClient::ATTRIBUTE_CONTENT_TYPE = "application/xcap-att+xml";

namespace {

// The first block of a streamed body is never made larger than this, whatever the server
// announces; it grows by doubling as the data really arrives.
const size_t kMaxInitialBodyBlock = 1024 * 1024;

}  // namespace

// What varies between the slots. Every member points to the caller's objects, which must live
// until sendWithRetry returns. etag is read only when conditionHeader is set, and body only when
// contentType is set, so the unused ones may be null.
struct XcapClient::RequestShape {
  const std::string* method;
  const char* conditionHeader;    // null: none
  const std::string* etag;        // with conditionHeader
  const std::string* contentType; // null: no body
  const std::string* body;
};

// ---- construction ----

XcapClient::XcapClient(const std::string& user, const std::string& password,
                       const std::string& host, int port, const XcapClientFactory& factory,
                       const AuthenticateMode& authenticateMode, const DownloadMode& downloadMode)
    : user_(user), password_(password), hostPort_(host + ":" + std::to_string(port)),
      authenticateMode_(authenticateMode), downloadMode_(downloadMode),
      xcapRoot_(factory.getXcapRoot()), httpClient_(0),
      maxBodySize_(HTTPClient::DEFAULT_MAX_BODY_SIZE), body_(0), bodyFailed_(false) {
  // Receive and send timeouts come from the "XCAP" section of the configuration, 15 and 10 by
  // default.
  httpClient_ = new HTTPClient(host, port);
  httpClient_->setMaxBodySize(maxBodySize_);
  int recvTimeout = Config::instance()->getIntValue("XCAP", "recvTimeout", 15);
  int sendTimeout = Config::instance()->getIntValue("XCAP", "sendTimeout", 10);
  httpClient_->setTimeout(recvTimeout, sendTimeout);
}

// Any body block still gathered from an unfinished exchange is released along with the HTTP
// client.
XcapClient::~XcapClient() {
  delete httpClient_;
  freeBody();
}

// The limit is kept in two places: maxBodySize_ bounds what handleEvent gathers in streamed mode,
// and the HTTP client gets its own copy.
void XcapClient::setMaxBodySize(size_t bytes) {
  maxBodySize_ = bytes;
  httpClient_->setMaxBodySize(bytes);
}

// Only a streamed download is cancelled; in the other mode this does nothing.
void XcapClient::cancel() {
  if (downloadMode_ == DOWNLOAD_STREAMED && httpClient_ != 0) httpClient_->cancel();
}

void XcapClient::stop() {
  if (httpClient_ != 0) httpClient_->stop();
}

// A client without an HTTP client reports not stopped.
bool XcapClient::stopped() const { return httpClient_ != 0 && httpClient_->stopped(); }

// Nulls the pointer after releasing, so repeated calls are harmless.
void XcapClient::freeBody() {
  if (body_ != 0) {
    body_->release();
    body_ = 0;
  }
}

// ---- cookies ----

void XcapClient::saveCookies(HTTPResponse& response, ExchangeRegistry::Session session) {
  if (authenticateMode_ != AUTH_SSO) return;
  SsoCookieManager::saveSessionCookies(SYSTEM_ID, user_, session, response);
}

void XcapClient::restoreCookies(HTTPRequest& request) {
  if (authenticateMode_ == AUTH_SSO) SsoCookieManager::restoreCookie(SYSTEM_ID, user_, request);
}

void XcapClient::clearCookies(ExchangeRegistry::Session session) {
  // The XCAP server's own session only: a failure here says nothing of the single sign-on
  // session, which the user's logout must still find and end.
  if (authenticateMode_ != AUTH_SSO) return;
  SsoCookieManager::clearSessionCookies(SYSTEM_ID, user_, session);
}

// Outside single sign-on mode there is never a cookie, so generateUri takes the plain path.
bool XcapClient::hasCookie() {
  return authenticateMode_ == AUTH_SSO && SsoCookieManager::hasCookie(SYSTEM_ID, user_);
}

// ---- requests ----

int XcapClient::generateUri(const std::string& relativePath, ExchangeRegistry::Session session,
                            std::string& requestUri) {
  IM_TRACE("XcapClient::generateUri");
  // The same encoded path goes on the wire in both forms, and the ticket is asked for the
  // service the server will see.
  // relativePath is already encoded (XcapUri::toRequestPath).
  std::string path = CodingTransform::urlencode(xcapRoot_, false, false) + relativePath;
  // Without single sign-on, or with a cookie already held, the path alone is the request URI and
  // no ticket is asked for.
  if (authenticateMode_ != AUTH_SSO || hasCookie()) {
    requestUri = path;
    return 0;
  }
  std::string service = "http://" + hostPort_ + path;
  std::string ticket;
  std::string location;
  // The session was read before the stop is looked at: a client stopped for its user's logout
  // (its job cancelled, then the session ended) either sees the stop here or logs in for the
  // ended session, which sends nothing.
  if (httpClient_->stopped()) return -1;
  SsoClient* sso = SsoClient::instance();
  bool stopped = false;
  // A missing SsoClient counts as a failed login, as does any nonzero result.
  int rc = sso != 0 ? sso->authenticate(user_, password_, service, ERROR_RETURN_URL, SYSTEM_ID,
                                        ticket, location, "", stopped, session)
                    : -1;
  if (rc != 0) {
    IM_LOG_ERROR("Corvane, [userId = %s, xcapUri = %s, reason = SSO Authenticate Failed]",
                 user_.c_str(), service.c_str());
    return -1;
  }
  // In proxy mode the location returned by the login is used as the whole request URI, and the
  // ticket is not appended to the path.
  if (Config::instance()->getBoolValue("XCAP", "enableProxyMode", false)) {
    requestUri = location;
  } else {
    // The ticket joins any query already there: a path with '?' gets "&ticket=...", one without
    // gets "?ticket=...".
    requestUri = path + (path.find('?') == std::string::npos ? "?" : "&") + "ticket=" +
                 CodingTransform::urlencode(ticket, true, false);
  }
  return 0;
}

// Returns -1 when the exchange failed or a streamed body was refused, 0 otherwise, whatever the
// HTTP status.
int XcapClient::httpMethodExec(HTTPRequest& request, HTTPResponse& response,
                               ExchangeRegistry::Session session) {
  IM_TRACE("XcapClient::httpMethodExec");
  restoreCookies(request);
  int rc;
  // The client is the observer only for this one call, so events of other calls never reach
  // handleEvent; body_ and bodyFailed_ are reset first so nothing carries over from an earlier
  // exchange.
  if (downloadMode_ == DOWNLOAD_STREAMED) {
    freeBody();
    bodyFailed_ = false;
    httpClient_->setObserver(this);
    rc = httpClient_->invoke(request, response);
    httpClient_->setObserver(0);
    // A body left over from an aborted exchange must not reach the next one.
    freeBody();
    if (bodyFailed_) {
      // The body could not be kept whole: never hand a truncated document on as complete.
      response.clearBody();
      bodyFailed_ = false;
      return -1;
    }
  } else {
    rc = httpClient_->call(request, response);
  }
  if (rc == -1) {
    response.clearBody();  // what arrived before the failure is no document
    // A cancelled or stopped request says nothing about the session: the cookies stay.
    if (httpClient_->getLastError() != "cancelled") clearCookies(session);
    return -1;
  }
  saveCookies(response, session);
  return 0;
}

// The Content-Type header, Content-Length and body are sent only when the shape has a content
// type; the condition header, when set, carries the caller's etag as its value.
int XcapClient::send(const XcapUri& uri, const RequestShape& shape, ExchangeRegistry::Session session,
                     HTTPResponse& response) {
  std::string requestUri;
  if (generateUri(uri.toRequestPath(), session, requestUri) == -1) return -1;
  HTTPRequest request(*shape.method, requestUri, HTTPMessage::HTTP_1_1);
  request.setHost(hostPort_);
  if (shape.contentType != 0) request.setContentType(*shape.contentType);
  if (shape.conditionHeader != 0) request.set(shape.conditionHeader, *shape.etag);
  if (shape.contentType != 0) {
    request.setContentLength(static_cast<long long>(shape.body->size()));
    request.setBody(shape.body->data(), shape.body->size());
  }
  return httpMethodExec(request, response, session);
}

// A 302 in single sign-on mode leads to exactly one more send, into the same response; any other
// status, or a failure, is returned as it is. An exception from either send frees any gathered
// body and becomes -1.
int XcapClient::sendWithRetry(const XcapUri& uri, const RequestShape& shape,
                              HTTPResponse& response) {
  pw::MutexGuard guard(requestLock_);
  try {
    // Both sends belong to the user's session of now: what they bring after a logout is not kept.
    const ExchangeRegistry::Session session = ExchangeRegistry::session(user_);
    int rc = send(uri, shape, session, response);
    if (rc != -1 && authenticateMode_ == AUTH_SSO && response.getStatus() == 302) {
      // The session is gone: forget the cookies so that a fresh ticket is fetched.
      clearCookies(session);
      rc = send(uri, shape, session, response);
    }
    return rc;
  } catch (...) {
    freeBody();
    return -1;
  }
}

// ---- the slots ----

#define XCAP_SHAPE(var, method, cond, etag, ctype, body) \
  RequestShape var = {&(method), (cond), (etag), (ctype), (body)}

// A GET with neither condition nor body; the other GET slots differ only in the kind of URI.
int XcapClient::getDocument(const DocumentUri& uri, HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_GET, 0, 0, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::getElement(const ElementUri& uri, HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_GET, 0, 0, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::getAttribute(const AttributeUri& uri, HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_GET, 0, 0, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::putDocument(const DocumentUri& uri, const std::string& contentType,
                            const std::string& body, HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_PUT, 0, 0, &contentType, &body);
  return sendWithRetry(uri, s, response);
}

// The If-Match header name is taken as a C string from a static string, so it stays valid for the
// whole send.
int XcapClient::putDocumentIfMatch(const DocumentUri& uri, const std::string& etag,
                                   const std::string& contentType, const std::string& body,
                                   HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_PUT, HTTPMessage::IF_MATCH.c_str(), &etag, &contentType, &body);
  return sendWithRetry(uri, s, response);
}

int XcapClient::putDocumentIfNoneMatch(const DocumentUri& uri, const std::string& etag,
                                       const std::string& contentType, const std::string& body,
                                       HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_PUT, HTTPMessage::IF_NONE_MATCH.c_str(), &etag, &contentType,
             &body);
  return sendWithRetry(uri, s, response);
}

int XcapClient::putElement(const ElementUri& uri, const std::string& body,
                           HTTPResponse& response) {
  // The local content type lives until sendWithRetry returns, which is as long as the shape points
  // to it.
  const std::string type(ELEMENT_CONTENT_TYPE);
  XCAP_SHAPE(s, HTTPRequest::HTTP_PUT, 0, 0, &type, &body);
  return sendWithRetry(uri, s, response);
}

int XcapClient::putElementIfMatch(const ElementUri& uri, const std::string& etag,
                                  const std::string& body, HTTPResponse& response) {
  const std::string type(ELEMENT_CONTENT_TYPE);
  XCAP_SHAPE(s, HTTPRequest::HTTP_PUT, HTTPMessage::IF_MATCH.c_str(), &etag, &type, &body);
  return sendWithRetry(uri, s, response);
}

int XcapClient::putElementIfNoneMatch(const ElementUri& uri, const std::string& etag,
                                      const std::string& body, HTTPResponse& response) {
  const std::string type(ELEMENT_CONTENT_TYPE);
  XCAP_SHAPE(s, HTTPRequest::HTTP_PUT, HTTPMessage::IF_NONE_MATCH.c_str(), &etag, &type, &body);
  return sendWithRetry(uri, s, response);
}

int XcapClient::putAttribute(const AttributeUri& uri, const std::string& body,
                             HTTPResponse& response) {
  const std::string type(ATTRIBUTE_CONTENT_TYPE);
  XCAP_SHAPE(s, HTTPRequest::HTTP_PUT, 0, 0, &type, &body);
  return sendWithRetry(uri, s, response);
}

int XcapClient::putAttributeIfMatch(const AttributeUri& uri, const std::string& etag,
                                    const std::string& body, HTTPResponse& response) {
  const std::string type(ATTRIBUTE_CONTENT_TYPE);
  XCAP_SHAPE(s, HTTPRequest::HTTP_PUT, HTTPMessage::IF_MATCH.c_str(), &etag, &type, &body);
  return sendWithRetry(uri, s, response);
}

int XcapClient::putAttributeIfNoneMatch(const AttributeUri& uri, const std::string& etag,
                                        const std::string& body, HTTPResponse& response) {
  const std::string type(ATTRIBUTE_CONTENT_TYPE);
  XCAP_SHAPE(s, HTTPRequest::HTTP_PUT, HTTPMessage::IF_NONE_MATCH.c_str(), &etag, &type, &body);
  return sendWithRetry(uri, s, response);
}

// The DELETE slots, like the GETs, never send a body or content type.
int XcapClient::deleteDocument(const DocumentUri& uri, HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_DELETE, 0, 0, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::deleteDocumentIfMatch(const DocumentUri& uri, const std::string& etag,
                                      HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_DELETE, HTTPMessage::IF_MATCH.c_str(), &etag, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::deleteDocumentIfNoneMatch(const DocumentUri& uri, const std::string& etag,
                                          HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_DELETE, HTTPMessage::IF_NONE_MATCH.c_str(), &etag, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::deleteElement(const ElementUri& uri, HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_DELETE, 0, 0, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::deleteElementIfMatch(const ElementUri& uri, const std::string& etag,
                                     HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_DELETE, HTTPMessage::IF_MATCH.c_str(), &etag, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::deleteElementIfNoneMatch(const ElementUri& uri, const std::string& etag,
                                         HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_DELETE, HTTPMessage::IF_NONE_MATCH.c_str(), &etag, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::deleteAttribute(const AttributeUri& uri, HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_DELETE, 0, 0, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::deleteAttributeIfMatch(const AttributeUri& uri, const std::string& etag,
                                       HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_DELETE, HTTPMessage::IF_MATCH.c_str(), &etag, 0, 0);
  return sendWithRetry(uri, s, response);
}

int XcapClient::deleteAttributeIfNoneMatch(const AttributeUri& uri, const std::string& etag,
                                           HTTPResponse& response) {
  XCAP_SHAPE(s, HTTPRequest::HTTP_DELETE, HTTPMessage::IF_NONE_MATCH.c_str(), &etag, 0, 0);
  return sendWithRetry(uri, s, response);
}

#undef XCAP_SHAPE

// ---- streamed body ----

int XcapClient::onHttpEvent(int kind, HTTPMessage* msg, ACE_Message_Block* mb) {
  // An exception thrown while handling an event marks the exchange failed and consumes the chunk,
  // and 0 is returned as on success; httpMethodExec then sees bodyFailed_ and returns -1.
  try {
    return handleEvent(kind, msg, mb);
  } catch (...) {
    // Nothing may escape into the HTTP library: the exchange fails instead.
    freeBody();
    bodyFailed_ = true;
    if (mb != 0) mb->reset();
    return 0;
  }
}

// Always returns 0; a failure is recorded in bodyFailed_ rather than returned.
int XcapClient::handleEvent(int kind, HTTPMessage* msg, ACE_Message_Block* mb) {
  switch (kind) {
    case HTTPClientObserver::EV_HEAD: {
      freeBody();
      bodyFailed_ = false;
      long long announced = msg != 0 ? msg->getContentLength() : 0;
      // The first block is sized from Content-Length, capped at kMaxInitialBodyBlock: 300
      // announced gives 300 bytes, 5,000,000 gives 1,048,576. With no length, or 0, no block
      // exists until the first chunk.
      if (announced > 0) {
        size_t size = announced > static_cast<long long>(kMaxInitialBodyBlock)
                          ? kMaxInitialBodyBlock
                          : static_cast<size_t>(announced);
        body_ = new (std::nothrow) ACE_Message_Block(size);
        // A block whose base is null got no data buffer, and is treated like a failed allocation.
        if (body_ != 0 && body_->base() == 0) freeBody();
        if (body_ == 0) {
          errno = ENOMEM;
          bodyFailed_ = true;
        }
      }
      break;
    }
    case HTTPClientObserver::EV_BODY: {
      if (mb == 0) break;
      size_t len = mb->length();
      if (len == 0) break;  // nothing to keep; an empty chunk must not grow the block
      if (bodyFailed_) {
        mb->reset();  // the exchange already failed; drop what follows
        break;
      }
      size_t kept = body_ != 0 ? body_->length() : 0;
      // Testing len first keeps maxBodySize_ - len from wrapping. Example with a limit of 10 MiB:
      // 9 MiB kept and a 2 MiB chunk gives 9 > 8, so the transfer is cancelled.
      if (len > maxBodySize_ || kept > maxBodySize_ - len) {
        // Larger than any document we accept: stop the transfer instead of growing without end.
        freeBody();
        bodyFailed_ = true;
        mb->reset();
        httpClient_->cancel();
        break;
      }
      if (body_ == 0) {
        // One spare byte leaves space above len, so the loop below does not grow a block made for
        // exactly this chunk.
        body_ = new (std::nothrow) ACE_Message_Block(len + 1);
        if (body_ != 0 && body_->base() == 0) freeBody();
      }
      // Doubles until the chunk fits with room to spare: a 300-byte block holding 300 bytes, given
      // a 500-byte chunk, grows to 600 (300 free) and then to 1200 (900 free). A failed resize
      // frees the block, which ends the loop.
      while (body_ != 0 && len >= body_->space()) {
        if (body_->size(body_->size() * 2) == -1) freeBody();
      }
      if (body_ == 0) {
        errno = ENOMEM;
        bodyFailed_ = true;
        mb->reset();
        break;
      }
      // Appends at the block's write position; resetting the chunk afterwards marks it consumed
      // for the HTTP client.
      body_->copy(mb->rd_ptr(), len);
      mb->reset();
      break;
    }
    case HTTPClientObserver::EV_COMPLETE:
      // Ownership of the block passes to the message; body_ is nulled so freeBody will not release
      // it. A failed body is never handed on, and the block is freed later by httpMethodExec.
      if (body_ != 0 && msg != 0 && !bodyFailed_) {
        msg->setBody(body_);
        body_ = 0;
      }
      break;
    default:
      break;
  }
  return 0;
}

// ---- factory ----

XcapClientFactory::XcapClientFactory() : xcapRoot_("/xcap") {}

XcapClientFactory* XcapClientFactory::instance() {
  return ACE_Singleton<XcapClientFactory, ACE_Thread_Mutex>::instance();
}

IXcapClient* XcapClientFactory::createXcapClient(const std::string& user,
                                                 const std::string& address,
                                                 const AuthenticateMode& authenticateMode,
                                                 const DownloadMode& downloadMode,
                                                 const std::string& password) {
  std::string host;
  int port = 0;
  // An address that does not parse as a host and port gives no client.
  if (!StringParser::parseAddr(address, host, port)) return 0;
  try {
    // The nothrow allocation returns null when memory runs out, while an exception thrown by the
    // constructor is caught below; both cases return null with errno set to ENOMEM.
    XcapClient* client = new (std::nothrow)
        XcapClient(user, password, host, port, *this, authenticateMode, downloadMode);
    if (client == 0) errno = ENOMEM;
    return client;
  } catch (...) {
    errno = ENOMEM;
    return 0;
  }
}

// Each client copies the root when it is constructed, so a new root applies only to clients
// created afterwards.
void XcapClientFactory::setXcapRoot(const std::string& root) {
  pw::MutexGuard guard(lock_);
  xcapRoot_ = root;
}

std::string XcapClientFactory::getXcapRoot() const {
  pw::MutexGuard guard(lock_);
  return xcapRoot_;
}
