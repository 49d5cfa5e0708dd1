#include "protocol/SyncProtocolClient.h"

#include "http/HTTPClient.h"
#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"
#include "log/IM_LogManager.h"
#include "protocol/NPMP_Request.h"
#include "protocol/NPMP_Response.h"
#include "sso/ExchangeRegistry.h"
#include "sso/SsoClient.h"
#include "sso/SsoCookieManager.h"
#include "util/Config.h"
#include "util/ThreadSafety.h"
#include "util/StringParser.h"

#include <ace/Guard_T.h>
#include <ace/Message_Block.h>
#include <ace/Thread_Mutex.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

const char* const kSystemId = "npmp";
const size_t kChunkSize = 4096;  // the smallest head buffer
const size_t kIdleClientsPerServer = 16;

// HTTP clients (each with its kept connection) that no exchange uses now, all of one server.
// Step tasks run on threads of their own, each with fresh transports: they take a client here
// and give it back, so consecutive blocks reuse connections. The pool is emptied at logout and
// when the server changes; a client taken before that is not given back (its generation is
// past).
struct IdlePool {
  pw::Mutex lock;
  std::string server PW_GUARDED_BY(lock);
  unsigned long generation PW_GUARDED_BY(lock) = 0;
  std::vector<Sptr<HTTPClient> > clients PW_GUARDED_BY(lock);
};
IdlePool& idlePool() {
  static IdlePool* p = new IdlePool();
  return *p;
}

// Empties the pool. The clients (and their connections) go when the caller drops the returned
// vector, outside the lock.
std::vector<Sptr<HTTPClient> > emptyPool(IdlePool& pool) PW_REQUIRES(pool.lock) {
  std::vector<Sptr<HTTPClient> > gone;
  gone.swap(pool.clients);
  ++pool.generation;
  return gone;
}

Sptr<HTTPClient> takeIdle(const std::string& server, unsigned long& generation) {
  std::vector<Sptr<HTTPClient> > gone;
  {
    IdlePool& pool = idlePool();
    pw::MutexGuard g(pool.lock);
    if (pool.server != server) {
      gone = emptyPool(pool);
      pool.server = server;
    }
    generation = pool.generation;
    if (!pool.clients.empty()) {
      Sptr<HTTPClient> c = pool.clients.back();
      pool.clients.pop_back();
      return c;
    }
  }
  return Sptr<HTTPClient>(new HTTPClient(server));
}

void giveBack(const std::string& server, unsigned long generation, const Sptr<HTTPClient>& client) {
  IdlePool& pool = idlePool();
  pw::MutexGuard g(pool.lock);
  if (pool.server == server && pool.generation == generation && pool.clients.size() < kIdleClientsPerServer)
    pool.clients.push_back(client);
}

// Copies `text` into `block` (grown when too small), positions reset.
ACE_Message_Block* fill(ACE_Message_Block*& block, const char* data, size_t length) {
  if (block == 0 || block->size() < length) {
    delete block;
    block = new ACE_Message_Block(length > kChunkSize ? length : kChunkSize);
  }
  block->reset();
  if (length > 0) block->copy(data, length);
  return block;
}

}  // namespace

CSyncProtocolClient* CSyncProtocolClient::create(int kind, const std::string& spaceServer,
                                                 const std::string& ssoServer,
                                                 const std::string& userId,
                                                 const std::string& password,
                                                 CSyncProtocolObserver* task) {
  if (kind == PLAIN)
    return new (std::nothrow) CSyncProtocolClient(spaceServer, ssoServer, userId, password);
  if (kind == UPLOAD && task != 0)
    return new (std::nothrow) CSyncProtocolUpLoadClient(spaceServer, ssoServer, userId, password, task);
  return 0;
}

CSyncProtocolClient::CSyncProtocolClient(const std::string& spaceServer, const std::string& ssoServer,
                                         const std::string& userId, const std::string& password)
    : timeout_(Config::instance()->getIntValue("VASTO", "httpTimeout", 60)),
      userId_(userId),
      password_(password),
      ssoServer_(ssoServer),
      spaceServer_(spaceServer),
      session_(ExchangeRegistry::session(userId)) {
  if (timeout_ < 1) timeout_ = 60;
  std::vector<std::string> pieces;
  StringParser::tokenize(userId, "@", pieces);
  if (pieces.size() > 1) domain_ = pieces[1];
  SsoClient::instance()->setServer(ssoServer_);
}

CSyncProtocolClient::~CSyncProtocolClient() {}

int CSyncProtocolClient::mapStatus(int status) {
  switch (status) {
    case 200:
    case 204:
      return 200;
    case 302:
    case 401:
    case 402:
    case 404:
    case 405:
    case 408:
    case 409:
    case 413:
    case 500:
    case 501:
      return status;
    case 403:
      return RESULT_FORBIDDEN;
    default:
      return 400;
  }
}

int CSyncProtocolClient::call(CSyncProtocolClient& transport, NPMP_Request& request,
                              NPMP_Response& response) {
  HTTPRequest httpRequest;
  HTTPResponse httpResponse;
  request.encode(httpRequest);
  transport.takeRequest(request);

  bool exchanged = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      // A lost session: drop the user's net-disk cookies and send once more,
      // which logs in again (by the single sign-on session's cookies while it
      // holds). The request is encoded afresh so that no cookie of the old
      // session stays on it.
      SsoCookieManager::clearCookie(kSystemId, transport.userId_);
      httpRequest = HTTPRequest();
      request.encode(httpRequest);
      transport.takeRequest(request);
    }
    httpResponse.reset();
    int status = 200;
    if (!transport.prepare(httpRequest, status)) {
      exchanged = status != 200;
      if (exchanged) httpResponse.setStatus(status);
    } else {
      exchanged = transport.httpCall(httpRequest, httpResponse) == 0;
    }
    if (!exchanged) break;
    int got = httpResponse.getStatus();
    if (got != 206 && got != 302) break;
  }

  int result;
  const char* word = 0;
  bool mapped = false;
  if (!exchanged) {
    result = RESULT_CALL_FAIL;
    word = "NPMP_HTTP_CALL_FAIL";
  } else if (response.decode(httpResponse) == -1) {
    result = RESULT_DECODE_FAIL;
    word = "NPMP_HTTP_DECODE_FAIL";
  } else {
    result = mapStatus(httpResponse.getStatus());
    word = "NPMP_INTERFACE_CALL_FAIL";
    mapped = true;
  }
  if (result != RESULT_OK) {
    IM_LOG_ERROR("CSyncProtocolClient::CSyncProtocolClient is %s", word);
    ACE_Message_Block* body = httpRequest.getBody();
    if (body != 0 && body->length() > 0)
      IM_LOG_DEBUG("CSyncProtocolClient::URL is [%s], body is [%s]", httpRequest.getURI().c_str(),
                   httpRequest.getBodyText().c_str());
    else
      IM_LOG_DEBUG("CSyncProtocolClient::URL is [%s]", httpRequest.getURI().c_str());
    if (mapped && httpResponse.getBody() != 0)
      IM_LOG_DEBUG("CSyncProtocolClient::body is [%s]", httpResponse.getBodyText().c_str());
  }
  return result;
}

bool CSyncProtocolClient::prepare(HTTPRequest& request, int& status) {
  // Not even a single sign-on login once the exchanges are stopped or the user's session has
  // ended. What follows belongs to the session open now: a logout from here on ends it.
  if (!ExchangeRegistry::sessionOpen(userId_, &session_) || ExchangeRegistry::stopped()) return false;
  std::vector<std::string> pieces;
  StringParser::tokenize(spaceServer_, ":", pieces);
  if (pieces.empty()) return false;
  request.setHost(pieces[0]);
  std::string url = "http://" + spaceServer_ + request.getURI();
  if (!SsoCookieManager::hasCookie(kSystemId, userId_)) {
    if (!sso(status)) return false;
  }
  SsoCookieManager::restoreCookie(kSystemId, userId_, request);
  request.setURI(url);
  return true;
}

bool CSyncProtocolClient::sso(int& status) {
  std::vector<std::string> pieces;
  StringParser::tokenize(spaceServer_, ":", pieces);
  std::string host = pieces.empty() ? std::string() : pieces[0];
  std::string service = "http://" + host + "/space/rest/sso/getSession?domainName=" + domain_;
  std::string ticket;
  std::string location;
  bool stopped = false;
  int r = SsoClient::instance()->authenticate(userId_, password_, service, "http://127.0.0.1/", kSystemId,
                                              ticket, location, "", stopped, session_);
  if (r != 0) {
    // A login that a stop or the end of the session ended was not refused: the request failed
    // unanswered (1).
    if (!stopped) status = 403;
    return false;
  }
  HTTPRequest fetch;
  fetch.setMethod(HTTPRequest::HTTP_GET);
  fetch.setVersion(HTTPRequest::HTTP_1_1);
  fetch.setHost(spaceServer_);
  fetch.setCredentials("Accept-Encoding", "identity");
  fetch.setURI(location);
  HTTPResponse answer;
  if (plainCall(fetch, answer) != 0) return false;
  status = answer.getStatus();
  return status == 200 || status == 204;
}

ExchangeRegistry::Owner CSyncProtocolClient::owner() const {
  return ExchangeRegistry::Owner(userId_, session_, true);
}

int CSyncProtocolClient::httpCall(HTTPRequest& request, HTTPResponse& response) {
  return plainCall(request, response);
}

int CSyncProtocolClient::plainCall(HTTPRequest& request, HTTPResponse& response) {
  if (!client_) client_ = Sptr<HTTPClient>(new HTTPClient(spaceServer_));
  client_->setTimeout(timeout_, timeout_);
  ExchangeRegistry::Exchange exchange(*client_, owner());
  if (!exchange.admitted()) {
    IM_LOG_WARN("CSyncProtocolClient, [status = exchanges stopped, url is %s]", request.getURI().c_str());
    return -1;
  }
  int r = client_->call(request, response) == 0 ? 0 : -1;
  if (r != 0)
    IM_LOG_DEBUG("CSyncProtocolClient, [status = exchange failed, reason = %s]", client_->getLastError().c_str());
  // A stopped exchange changes no cookie: the stop says nothing of the session.
  if (exchange.leave()) return -1;
  // An answer that comes for an ended session (the store decides in one step with the logout)
  // or while the exchanges are stopped keeps and drops nothing. The net-disk session is kept or
  // dropped by the answer; the single sign-on session it came from is not this server's to drop.
  if (!ExchangeRegistry::stopped()) {
    if (r == 0 && mapStatus(response.getStatus()) == 200)
      SsoCookieManager::saveSessionCookies(kSystemId, userId_, session_, response);
    else
      SsoCookieManager::clearSessionCookies(kSystemId, userId_, session_);
  }
  return r;
}

// ---------------------------------------------------------------------------

CSyncProtocolUpLoadClient::CSyncProtocolUpLoadClient(const std::string& spaceServer,
                                                     const std::string& ssoServer,
                                                     const std::string& userId,
                                                     const std::string& password,
                                                     CSyncProtocolObserver* task)
    : CSyncProtocolClient(spaceServer, ssoServer, userId, password),
      task_(task),
      request_(0),
      headSent_(false),
      closingSent_(false),
      pulled_(false),
      chunk_(0),
      view_(new ACE_Message_Block(static_cast<const char*>(""), 0)),
      head_(0),
      reusable_(false),
      generation_(0) {}

void CSyncProtocolUpLoadClient::dropIdleConnections() {
  std::vector<Sptr<HTTPClient> > gone;
  IdlePool& pool = idlePool();
  pw::MutexGuard g(pool.lock);
  gone = emptyPool(pool);
}

size_t CSyncProtocolUpLoadClient::idleConnections() {
  IdlePool& pool = idlePool();
  pw::MutexGuard g(pool.lock);
  return pool.clients.size();
}

CSyncProtocolUpLoadClient::~CSyncProtocolUpLoadClient() {
  if (uploadClient_ && reusable_) giveBack(spaceServer_, generation_, uploadClient_);
  delete chunk_;
  delete view_;
  delete head_;
}

void CSyncProtocolUpLoadClient::takeRequest(NPMP_Request& request) {
  NPMP_UploadFileReq* upload = dynamic_cast<NPMP_UploadFileReq*>(&request);
  closingDelimiter_ = upload != 0 ? upload->getClosingDelimiter() : std::string();
}

int CSyncProtocolUpLoadClient::httpCall(HTTPRequest& request, HTTPResponse& response) {
  // The block's bytes were pulled by the first sending; a resend must start
  // them again, never send what is left of a consumed stream.
  if (pulled_ && !task_->RewindUpLoadData()) {
    IM_LOG_ERROR("CSyncProtocolUpLoadClient, [the block cannot be sent again, url is %s]",
                 request.getURI().c_str());
    return -1;
  }
  pulled_ = false;
  if (!uploadClient_) uploadClient_ = takeIdle(spaceServer_, generation_);
  uploadClient_->setTimeout(timeout_, timeout_);
  uploadClient_->setObserver(this);
  request_ = &request;
  headSent_ = false;
  closingSent_ = false;
  int r = -1;
  {
    ExchangeRegistry::Exchange exchange(*uploadClient_, owner());
    if (exchange.admitted()) {
      r = uploadClient_->invoke(request, response) == 0 ? 0 : -1;
      if (exchange.leave()) r = -1;
    } else {
      IM_LOG_WARN("CSyncProtocolUpLoadClient, [status = exchanges stopped, url is %s]", request.getURI().c_str());
    }
  }
  uploadClient_->setObserver(0);
  request_ = 0;
  if (r != 0) uploadClient_ = Sptr<HTTPClient>();  // its connection is not trusted again
  reusable_ = r == 0;
  return r;
}

ACE_Message_Block* CSyncProtocolUpLoadClient::nextRequestChunk() {
  if (!headSent_) {
    headSent_ = true;
    ACE_Message_Block* body = request_ != 0 ? request_->getBody() : 0;
    if (body != 0 && body->length() > 0) return fill(head_, body->rd_ptr(), body->length());
  }
  if (closingSent_) return 0;
  pulled_ = true;
  if (task_->UpLoadDataInPlace()) {
    const char* data = 0;
    size_t length = 0;
    if (task_->GetUpLoadData(CHUNK_SIZE, data, length)) {
      view_->base(const_cast<char*>(data), length, ACE_Message_Block::DONT_DELETE);
      view_->wr_ptr(length);
      return view_;
    }
  } else {
    if (chunk_ == 0) chunk_ = new ACE_Message_Block(CHUNK_SIZE);
    chunk_->reset();
    if (task_->GetUpLoadData(static_cast<int>(CHUNK_SIZE), chunk_)) return chunk_;
  }
  closingSent_ = true;
  return fill(head_, closingDelimiter_.data(), closingDelimiter_.size());
}

int CSyncProtocolUpLoadClient::onHttpEvent(int, http::HTTPMessage*, ACE_Message_Block*) { return 0; }
