/*
 * Fakes a network disk service over HTTP for tests. An SSO ticket becomes a JSESSIONID cookie, and
 * requests under a settable root, checked against that cookie, create a file, upload its blocks as
 * multipart bodies, merge them, list folders as JSON, hand out download links and delete files.
 * File bytes live in sparse data files in a temporary folder. Metadata, sessions, counters and
 * scripted faults sit in maps guarded by one mutex, which the test thread and the HTTP handler
 * threads share. Tests seed files and faults, hold and release uploads or requests through a
 * condition variable, and read counters and file state back. Block writes and merge hashing run
 * without the mutex and then recheck the file's token.
 */
#include "testing/FakeNetDiskServer.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace pwtest {

using nlohmann::json;

// Endpoint names, relative to the root. handle compares the path after the root with these. The
// same texts key counts, scripted faults and holds. SESSION and GET only key counts.
const char* const FakeNetDiskServer::STATUS = "user/services/status";
const char* const FakeNetDiskServer::LISTING = "folder/childfolderAndFiles";
const char* const FakeNetDiskServer::CREATE = "file/createLargeFile";
const char* const FakeNetDiskServer::UPLOAD = "file/uploadBlock";
const char* const FakeNetDiskServer::MERGE = "file/megerLargeFileBlock";
const char* const FakeNetDiskServer::DOWNLOAD = "file/download";
const char* const FakeNetDiskServer::REMOVE = "file/premove";
const char* const FakeNetDiskServer::SESSION = "getSession";
const char* const FakeNetDiskServer::GET = "file/get";

namespace {

// Both paths are matched before the root prefix, so they answer whatever setRoot was given, and
// neither needs a session cookie.
const char* const kSessionPath = "/space/rest/sso/getSession";
const char* const kFilePrefix = "/space/file/get/";
// A held upload or held request waits at most this long for a release or for shutdown, then goes
// on as if it had been released.
const int kHoldLimitMs = 30000;  // a held block gives up by itself

// Each byte is cast to unsigned char first, because tolower on a negative char value is undefined.
std::string lower(std::string s) {
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

// Only spaces and tabs are trimmed. A text made only of them gives an empty string.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Gives the text after the first '@', so "a@b" gives "b". Without an '@' it gives an empty string,
// which never equals a non-empty domainName.
std::string domainOf(const std::string& user) {
  size_t at = user.find('@');
  return at == std::string::npos ? std::string() : user.substr(at + 1);
}

// "/u/transit/x/f" gives "f". A path without a slash is returned whole.
std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Used only when setNamesWithoutCase is on, to find an existing file whose path differs from the
// new one only in letter case.
bool sameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// "/u/transit/x/f" gives "/u/transit/x". A path without a slash gives an empty string, which
// matches no folder.
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Parameters of a header value such as `form-data; name="a"; filename="b"`.
std::map<std::string, std::string> headerParams(const std::string& value) {
  // Everything before the first ';' is skipped. For `form-data; name="a"; filename="b"` the result
  // is {name: a, filename: b}. Names are trimmed and lowercased, and a later duplicate overwrites
  // an earlier one. Parsing stops at a pair without '=' or at an unclosed quote, and keeps the
  // pairs read so far.
  std::map<std::string, std::string> out;
  size_t i = value.find(';');
  while (i != std::string::npos && i < value.size()) {
    ++i;
    size_t eq = value.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = lower(trim(value.substr(i, eq - i)));
    size_t v = eq + 1;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    std::string val;
    size_t next;
    // A quoted value is taken verbatim up to the next quote, with no escapes. An unquoted one is
    // trimmed.
    if (v < value.size() && value[v] == '"') {
      size_t close = value.find('"', v + 1);
      if (close == std::string::npos) break;
      val = value.substr(v + 1, close - v - 1);
      // The next ';' is searched from the closing quote, so any text between the quote and that
      // ';' is ignored.
      next = value.find(';', close);
    } else {
      next = value.find(';', v);
      val = trim(value.substr(v, next == std::string::npos ? std::string::npos : next - v));
    }
    out[name] = val;
    i = next;
  }
  return out;
}

// Reads part headers from `p` up to the blank line, unfolding CR LF + SP/TAB.
// Gives the unfolded lines and moves `p` past the blank line.
bool readHeaders(const std::string& body, size_t& p, std::vector<std::string>& lines, std::string& error) {
  // The part's headers must end with an empty line. Without one, the part is refused rather than
  // read to the end of the body.
  size_t end = body.find("\r\n\r\n", p);
  if (end == std::string::npos) {
    error = "part headers do not end";
    return false;
  }
  std::string block = body.substr(p, end - p);
  std::string unfolded;
  for (size_t i = 0; i < block.size(); ++i) {
    // A line break followed by a blank continues the previous line.
    if (block[i] == '\r' && i + 2 < block.size() && block[i + 1] == '\n' &&
        (block[i + 2] == ' ' || block[i + 2] == '\t')) {
      // The CR is skipped here and the LF by the loop's own increment, so the space or tab stays.
      // "A: x\r\n y" becomes "A: x y".
      ++i;
      continue;
    }
    unfolded += block[i];
  }
  size_t s = 0;
  // Splits the unfolded block at CR LF and drops empty lines. The <= lets a final piece be read
  // even when the block ends exactly at a CR LF.
  while (s <= unfolded.size()) {
    size_t e = unfolded.find("\r\n", s);
    std::string line = unfolded.substr(s, e == std::string::npos ? std::string::npos : e - s);
    if (!line.empty()) lines.push_back(line);
    if (e == std::string::npos) break;
    s = e + 2;
  }
  // p now points at the first byte of the part's content.
  p = end + 4;
  return true;
}

// Gives the trimmed value of the first line whose name matches without regard to case. Gives an
// empty string when no line matches, and headerParams of that is an empty map.
std::string headerValue(const std::vector<std::string>& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon != std::string::npos && lower(trim(lines[i].substr(0, colon))) == lower(name))
      return trim(lines[i].substr(colon + 1));
  }
  return std::string();
}

// Joins with CR LF between lines and none after the last, giving the shape the headers had before
// unfolding.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

// Uppercase hex fails here, so upload counts an uppercase blockhash as an MD5 mismatch.
bool isLowerHex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  return true;
}

bool isDecimal(const std::string& s) {
  // At most 18 digits, so std::stoll on any accepted text cannot overflow int64, whose largest
  // value has 19 digits.
  if (s.empty() || s.size() > 18) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool parseJsonObject(const std::string& text, json& out) {
  // Parses without exceptions. Bad JSON gives a discarded value. Arrays and scalars are refused as
  // well.
  out = json::parse(text, nullptr, false);
  return !out.is_discarded() && out.is_object();
}

}  // namespace

// Gives lowercase hex, two digits per byte: 32 characters for MD5. It matches the hex that merge
// builds from its streamed digest, and the form isLowerHex32 accepts.
std::string FakeNetDiskServer::md5Hex(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex += digits[out[i] >> 4];
    hex += digits[out[i] & 15];
  }
  return hex;
}

// Accepts exactly this shape: an optional preamble, a part named txtPost whose JSON carries
// blocksize, a part named txtFile with a filename, then the closing delimiter at the very end. The
// block's length comes from blocksize, not from a search for the next delimiter, so block bytes
// that look like a delimiter do no harm.
bool FakeNetDiskServer::parseUpload(const std::string& contentType, const std::string& body,
                                    MultipartUpload& out, std::string& error) {
  // Only the media type before any ';' is compared, without regard to case.
  std::string type = lower(trim(contentType.substr(0, contentType.find(';'))));
  if (type != "multipart/form-data") {
    error = "content type is not multipart/form-data";
    return false;
  }
  out.boundary = headerParams(contentType)["boundary"];
  if (out.boundary.empty()) {
    error = "no boundary";
    return false;
  }
  const std::string delim = "--" + out.boundary;
  // Anything before the first delimiter line is preamble.
  size_t p;
  // The body may open directly with the delimiter. Otherwise the preamble must end with CR LF
  // right before it.
  if (body.compare(0, delim.size(), delim) == 0) {
    p = 0;
  } else {
    p = body.find("\r\n" + delim);
    if (p == std::string::npos) {
      error = "no first delimiter";
      return false;
    }
    // Steps over the preamble's CR LF so that p points at the delimiter itself.
    p += 2;
  }
  p += delim.size();
  if (body.compare(p, 2, "\r\n") != 0) {
    error = "first delimiter line does not end";
    return false;
  }
  p += 2;

  std::vector<std::string> lines;
  if (!readHeaders(body, p, lines, error)) return false;
  if (headerParams(headerValue(lines, "Content-Disposition"))["name"] != "txtPost") {
    error = "first part is not txtPost";
    return false;
  }
  out.postHeaders = join(lines);
  // txtPost's content ends at the CR LF before the next delimiter. That CR LF belongs to the
  // delimiter, not to the JSON.
  size_t end = body.find("\r\n" + delim, p);
  if (end == std::string::npos) {
    error = "txtPost does not end";
    return false;
  }
  out.txtPost = body.substr(p, end - p);
  // Moves p past that CR LF and the delimiter. Only the CR LF that ends the delimiter line is then
  // required.
  p = end + 2 + delim.size();
  if (body.compare(p, 2, "\r\n") != 0) {
    error = "second delimiter line does not end";
    return false;
  }
  p += 2;

  lines.clear();
  if (!readHeaders(body, p, lines, error)) return false;
  std::map<std::string, std::string> disposition = headerParams(headerValue(lines, "Content-Disposition"));
  if (disposition["name"] != "txtFile" || disposition.count("filename") == 0) {
    error = "second part is not txtFile with a filename";
    return false;
  }
  out.fileHeaders = join(lines);
  out.fileName = disposition["filename"];

  json post;
  if (!parseJsonObject(out.txtPost, post) || !post.contains("blocksize") ||
      !post["blocksize"].is_number_unsigned()) {
    error = "txtPost has no unsigned blocksize";
    return false;
  }
  uint64_t size = post["blocksize"].get<uint64_t>();
  // readHeaders leaves p no further than body.size(), so this subtraction cannot wrap. A blocksize
  // longer than the bytes left is refused before substr.
  if (size > body.size() - p) {
    error = "the block is shorter than blocksize";
    return false;
  }
  out.data = body.substr(p, static_cast<size_t>(size));
  p += static_cast<size_t>(size);
  // Everything after the block must be exactly CR LF, the delimiter, "--" and CR LF. An epilogue
  // or a missing closing delimiter fails.
  if (body.compare(p, std::string::npos, "\r\n" + delim + "--\r\n") != 0) {
    error = "the body does not end with the closing delimiter right after the block";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

FakeNetDiskServer::FakeNetDiskServer(FakeSsoServer* sso)
    : sso_(sso),
      root_("/space/rest/server/"),
      blockSize_(DEFAULT_BLOCK_SIZE),
      quota_(1073741824.0),
      lostStatus_(302),
      linkForm_(LINK_PLAIN),
      created_(1398902400),  // 2014-05-01 00:00:00 UTC
      hold_(false),
      releases_(0),
      held_(0),
      stopping_(false),
      md5Mismatches_(0),
      lostSessions_(0),
      inFlight_(0),
      maxInFlight_(0),
      maxFilesInFlight_(0),
      serial_(0),
      listingLinks_(true),
      http_([this](const HttpRequestRecord& r) { return handle(r); }) {
  // mkdtemp replaces the X's in place inside the string's own buffer. If it fails, folder_ stays
  // empty and the destructor removes nothing.
  std::string pattern = (std::filesystem::temp_directory_path() / "pwfakedisk-XXXXXX").string();
  char* made = mkdtemp(&pattern[0]);
  folder_ = made != nullptr ? made : "";
}

FakeNetDiskServer::~FakeNetDiskServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  http_.stop();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

// The caller holds mutex_. serial_ also numbers tokens and session ids, so each call gives an
// unused name: with serial_ at 4 it gives ".../f5.data".
std::string FakeNetDiskServer::newDataFile() { return folder_ + "/f" + std::to_string(++serial_) + ".data"; }

// A missing or unreadable file gives an empty string.
std::string FakeNetDiskServer::readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FakeNetDiskServer::setRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ensures a trailing slash: "x" becomes "x/" and an empty root becomes "/". handle uses the root
  // as a plain prefix.
  root_ = root.empty() || root[root.size() - 1] != '/' ? root + "/" : root;
}
void FakeNetDiskServer::setBlockSize(uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero would make every block count divide by zero, so it falls back to the default size.
  blockSize_ = size == 0 ? DEFAULT_BLOCK_SIZE : size;
}
void FakeNetDiskServer::setQuota(double bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  quota_ = bytes;
}
void FakeNetDiskServer::setLostSessionStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  lostStatus_ = status;
}
void FakeNetDiskServer::setLinkForm(LinkForm form) {
  std::lock_guard<std::mutex> lock(mutex_);
  linkForm_ = form;
}
void FakeNetDiskServer::setCreated(int64_t unixTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  created_ = unixTime;
}
void FakeNetDiskServer::setLinkSpelling(const LinkSpelling& inCreate, const LinkSpelling& inListing) {
  std::lock_guard<std::mutex> lock(mutex_);
  createLink_ = inCreate;
  listedLink_ = inListing;
}
// Each call arms one hold. The next request to that endpoint that passes its session check waits
// in handle until releaseRequest, shutdown or kHoldLimitMs.
void FakeNetDiskServer::holdNextRequest(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requestHolds_[endpoint];
}
// True once at least one request to the endpoint is waiting right now, not merely held at some
// earlier time.
bool FakeNetDiskServer::waitRequestHeld(const std::string& endpoint, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    auto it = requestsHeld_.find(endpoint);
    return it != requestsHeld_.end() && it->second > 0;
  });
}
// Releases add up per endpoint. A release given while nothing is held lets the next held request
// go on at once.
void FakeNetDiskServer::releaseRequest(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requestReleases_[endpoint];
  cv_.notify_all();
}
void FakeNetDiskServer::setListingLinks(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  listingLinks_ = on;
}
void FakeNetDiskServer::setListedUserUpperCase(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  listedUserUpper_ = on;
}
void FakeNetDiskServer::setNamesWithoutCase(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  namesWithoutCase_ = on;
}
void FakeNetDiskServer::setCreateAnswerBare(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  createBare_ = on;
}

// Scripted replies form a queue per endpoint, and only its front entry is used. Each entry answers
// `times` requests in place of acting on them, then the next entry takes over.
void FakeNetDiskServer::failNext(const std::string& endpoint, const HttpReply& reply, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  Scripted s;
  s.reply = reply;
  s.times = times;
  scripted_[endpoint].push_back(s);
}
void FakeNetDiskServer::failNext(const std::string& endpoint, int status, int times) {
  failNext(endpoint, HttpReply(status, "{}"), times);
}
// The first `after` requests act normally, then `times` requests get the status. With after 2 and
// times 1, the third request fails. Because the entry sits at the front, it delays every entry
// queued behind it.
void FakeNetDiskServer::failLater(const std::string& endpoint, int after, int status, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  Scripted s;
  s.reply = HttpReply(status, "{}");
  s.times = times;
  s.after = after;
  scripted_[endpoint].push_back(s);
}
// The same JSON the listing endpoint gives for the user's top folder, built under the lock.
std::string FakeNetDiskServer::listingBody(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folderJson(user, "/" + user + "/transit");
}
// The caller holds mutex_. Each call gives a creation second one later than the call before.
int64_t FakeNetDiskServer::nextCreated() { return created_++; }
void FakeNetDiskServer::setDropKeptConnections(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropKept_ = on;
}
// The request is still acted on and changes state, but the client receives this reply. This tells
// a lost answer apart from a request that never arrived.
void FakeNetDiskServer::loseAnswer(const std::string& endpoint, int status, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  Scripted s;
  s.reply = HttpReply(status, "{}");
  s.times = times;
  lostAnswers_[endpoint].push_back(s);
}
// Only delayMs is taken from the entry. The acted reply keeps its status and body.
void FakeNetDiskServer::delayAnswer(const std::string& endpoint, int delayMs, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  Scripted s;
  s.reply.delayMs = delayMs;
  s.times = times;
  delayedAnswers_[endpoint].push_back(s);
}
void FakeNetDiskServer::setListedMd5(ListedMd5 form) {
  std::lock_guard<std::mutex> lock(mutex_);
  listedMd5_ = form;
}
void FakeNetDiskServer::failBlock(const std::string& name, int index, int status, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The key is the file's last path component and the block index, e.g. "a.bin#2". Calling again
  // for a key replaces its count and status rather than adding to them.
  std::string key = name + "#" + std::to_string(index);
  blockFaults_times_[key] = times;
  blockFaults_status_[key] = status;
}
void FakeNetDiskServer::expireSessions() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every cookie stops matching, so each request after this gets lostSession until getSession runs
  // again.
  sessions_.clear();
}
void FakeNetDiskServer::holdUploads(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
    // Turning the hold off leaves a huge number of releases, so every waiting upload wakes and
    // passes. Turning it on starts with no releases, so the next upload waits.
    if (!hold) releases_ = 1 << 30;
    else releases_ = 0;
  }
  cv_.notify_all();
}
void FakeNetDiskServer::release(int count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lets `count` waiting uploads pass. Releases beyond the number waiting are kept for uploads
    // that arrive later.
    releases_ += count;
  }
  cv_.notify_all();
}
bool FakeNetDiskServer::waitHeld(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // held_ counts uploads waiting right now, not all uploads that have ever waited.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return held_ >= count; });
}

std::string FakeNetDiskServer::fullPath(const std::string& user, const std::string& name) {
  // For user "u" and name "a/b" this gives "/u/transit/a/b", the key used by files_ and folders_.
  return "/" + user + "/transit/" + name;
}

FakeNetDiskServer::File& FakeNetDiskServer::seedFile(const std::string& user, const std::string& relPath,
                                                     int64_t size, const std::string* bytes) {
  // The caller holds mutex_. This replaces any entry at the path and deletes its data file.
  File& f = files_[fullPath(user, relPath)];
  if (!f.data.empty()) ::unlink(f.data.c_str());
  f = File();
  f.size = size;
  // Uses the current block size: size 10 with blocks of 4 gives 3 blocks, and size 0 gives 0. A
  // data file is written only when bytes are given, and the entry starts unfinished.
  f.blockTotal = static_cast<int>((size + blockSize_ - 1) / blockSize_);
  if (bytes != nullptr) {
    f.data = newDataFile();
    std::ofstream(f.data, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  }
  f.token = "T" + std::to_string(++serial_);
  f.owner = user;
  f.created = nextCreated();
  return f;
}
void FakeNetDiskServer::putFile(const std::string& user, const std::string& relPath, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  File& f = seedFile(user, relPath, static_cast<int64_t>(bytes.size()), &bytes);
  // Marked complete with the real MD5, so fileBytes, serveFile and listings all agree with the
  // given bytes.
  f.complete = true;
  f.md5 = md5Hex(bytes);
}
void FakeNetDiskServer::putListedFile(const std::string& user, const std::string& relPath, int64_t size,
                                      const std::string& md5, bool finished) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No data file is made. The file shows in listings with the given size and md5, but serveFile
  // and fileBytes give no bytes.
  File& f = seedFile(user, relPath, size, nullptr);
  f.complete = finished;
  f.md5 = md5;
}
void FakeNetDiskServer::putUnfinishedFile(const std::string& user, const std::string& relPath,
                                          const std::string& bytes, int storedBlocks) {
  std::lock_guard<std::mutex> lock(mutex_);
  File& f = seedFile(user, relPath, static_cast<int64_t>(bytes.size()), &bytes);
  // The bytes are written in full, but only the first storedBlocks indices count as received. With
  // 3 blocks and storedBlocks 2, merge refuses until block 2 is uploaded.
  for (int i = 0; i < storedBlocks && i < f.blockTotal; ++i) f.blocks.insert(i);
}
void FakeNetDiskServer::putUnfinishedZeros(const std::string& user, const std::string& relPath, int64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  File& f = seedFile(user, relPath, size, nullptr);
  f.data = newDataFile();
  // ftruncate makes a sparse file of `size` zero bytes. Every block is marked as received, so
  // merge works without any upload and hashes only zeros.
  int fd = ::open(f.data.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) lastError_ = "seed: no room for the file";
    ::close(fd);
  }
  for (int i = 0; i < f.blockTotal; ++i) f.blocks.insert(i);
}
void FakeNetDiskServer::addFolder(const std::string& user, const std::string& relPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A folder added here is listed even if it holds no files.
  folders_[fullPath(user, relPath)] = user;
}

void FakeNetDiskServer::removeFile(const std::string& user, const std::string& relPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fullPath(user, relPath));
  if (it == files_.end()) return;
  // Deletes the data file with the entry. A path that is not present is ignored.
  if (!it->second.data.empty()) ::unlink(it->second.data.c_str());
  files_.erase(it);
}

bool FakeNetDiskServer::hasFile(const std::string& user, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(fullPath(user, name)) != 0;
}
bool FakeNetDiskServer::isComplete(const std::string& user, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fullPath(user, name));
  return it != files_.end() && it->second.complete;
}
std::string FakeNetDiskServer::fileBytes(const std::string& user, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fullPath(user, name));
  // Unfinished files give an empty string, just as for missing ones.
  return it == files_.end() || !it->second.complete ? std::string() : readAll(it->second.data);
}
std::string FakeNetDiskServer::fileMd5(const std::string& user, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fullPath(user, name));
  return it == files_.end() ? std::string() : it->second.md5;
}
// Indices marked by seeding or by uploads that stored their block.
std::vector<int> FakeNetDiskServer::blocksReceived(const std::string& user, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> out;
  auto it = files_.find(fullPath(user, name));
  if (it != files_.end())
    for (int b : it->second.blocks) out.push_back(b);
  return out;
}
// Counts only uploads that stored the block. Refused, faulted and lost-track uploads are not
// counted.
int FakeNetDiskServer::sends(const std::string& user, const std::string& name, int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fullPath(user, name));
  if (it == files_.end()) return 0;
  auto s = it->second.sends.find(index);
  return s == it->second.sends.end() ? 0 : s->second;
}
std::string FakeNetDiskServer::createdTime(const std::string& user, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fullPath(user, name));
  if (it == files_.end()) return std::string();
  time_t t = static_cast<time_t>(it->second.created);
  struct tm u = tm();
  gmtime_r(&t, &u);
  char text[32];
  // Formatted in UTC from the same second that listings and create replies carry as a dateJson.
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &u);
  return text;
}

std::string FakeNetDiskServer::linkToken(const std::string& user, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fullPath(user, name));
  return it == files_.end() ? std::string() : it->second.token;
}
int FakeNetDiskServer::md5Mismatches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return md5Mismatches_;
}
int64_t FakeNetDiskServer::usedSpace(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t used = 0;
  // Sums the declared size of every file the user owns, unfinished ones included, as create's
  // quota check does.
  for (auto& f : files_)
    if (f.second.owner == user) used += f.second.size;
  return used;
}

int FakeNetDiskServer::loginCount(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = logins_.find(user);
  return it == logins_.end() ? 0 : it->second;
}
int FakeNetDiskServer::lostSessionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lostSessions_;
}
// Counts every request that passed the session check, scripted faults included. acted counts only
// the requests that went on past the scripted check, which includes lost answers and 404s for a
// wrong method.
int FakeNetDiskServer::count(const std::string& endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(endpoint);
  return it == counts_.end() ? 0 : it->second;
}
int FakeNetDiskServer::acted(const std::string& endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = acted_.find(endpoint);
  return it == acted_.end() ? 0 : it->second;
}
int FakeNetDiskServer::maxInFlight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxInFlight_;
}
int FakeNetDiskServer::maxFilesInFlight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxFilesInFlight_;
}
std::string FakeNetDiskServer::lastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

// ---------------------------------------------------------------------------

HttpReply FakeNetDiskServer::refuse(int status, const std::string& why) {
  // Every caller holds mutex_ here. The reason is kept for lastError and sent as a plain text
  // body.
  lastError_ = why;
  return HttpReply(status, why, "text/plain");
}

HttpReply FakeNetDiskServer::lostSession() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++lostSessions_;
  // With 302 the client is redirected to the SSO login page on the SSO server's port, or port 0
  // without one. Any other status is sent bare.
  if (lostStatus_ == 302) {
    std::string login = "http://127.0.0.1:" + std::to_string(sso_ ? sso_->port() : 0) +
                        "/casserver/login?service=";
    return HttpReply::redirect(302, login);
  }
  return HttpReply(lostStatus_);
}

bool FakeNetDiskServer::sessionUser(const HttpRequestRecord& request, std::string& user) {
  user = request.queryParam("userId");
  std::string domain = request.queryParam("domainName");
  // userId and domainName must both be present, and the domain must be the part of userId after
  // '@'.
  if (user.empty() || domain.empty() || domainOf(user) != domain) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> cookies = request.headerValues("Cookie");
  // Every Cookie header is split at ';'. For "a=1; JSESSIONID=S-3" the pair "JSESSIONID=S-3" is
  // found. Its id must be a live session of this same user, so one user's cookie never serves
  // another.
  for (const std::string& header : cookies) {
    size_t s = 0;
    while (s < header.size()) {
      size_t e = header.find(';', s);
      std::string pair = trim(header.substr(s, e == std::string::npos ? std::string::npos : e - s));
      if (pair.compare(0, 11, "JSESSIONID=") == 0) {
        auto it = sessions_.find(pair.substr(11));
        if (it != sessions_.end() && it->second == user) return true;
      }
      if (e == std::string::npos) break;
      s = e + 1;
    }
  }
  return false;
}

HttpReply FakeNetDiskServer::handle(const HttpRequestRecord& request) {
  std::string path = urlDecode(request.path, false);
  if (path == kSessionPath) return getSession(request);
  if (path.compare(0, std::char_traits<char>::length(kFilePrefix), kFilePrefix) == 0) return serveFile(request);
  std::string root;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    root = root_;
  }
  // Anything outside the root is a 404 with no session check. For root "/space/rest/server/", the
  // path "/space/rest/server/file/download" gives op "file/download".
  if (path.compare(0, root.size(), root) != 0) return HttpReply(404);
  std::string op = path.substr(root.size());
  std::string user;
  // A missing or foreign session is answered before counting, so lostSessionCount and count stay
  // separate.
  if (!sessionUser(request, user)) return lostSession();
  // What this request's answer becomes is taken when it arrives, with its count: a request that
  // comes while an earlier one is still being acted on never takes a fault meant for that one.
  bool lose = false, delay = false;
  HttpReply lostReply;
  int delayMs = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[op];
    auto it = scripted_.find(op);
    // A front entry that still has `after` left counts this request down and lets it go on
    // normally.
    if (it != scripted_.end() && !it->second.empty() && it->second.front().after > 0) {
      --it->second.front().after;
    } else if (it != scripted_.end() && !it->second.empty()) {
      Scripted& s = it->second.front();
      HttpReply reply = s.reply;
      // times of 0 or less still fires once, because the entry is removed after its first use.
      if (--s.times <= 0) it->second.erase(it->second.begin());
      return reply;
    }
    auto lost = lostAnswers_.find(op);
    if (lost != lostAnswers_.end() && !lost->second.empty()) {
      Scripted& s = lost->second.front();
      lose = true;
      lostReply = s.reply;
      // A lost answer and a delay can both apply to one request, each taken from the front of its
      // own queue.
      if (--s.times <= 0) lost->second.erase(lost->second.begin());
    }
    auto delayed = delayedAnswers_.find(op);
    if (delayed != delayedAnswers_.end() && !delayed->second.empty()) {
      Scripted& s = delayed->second.front();
      delay = true;
      delayMs = s.reply.delayMs;
      if (--s.times <= 0) delayed->second.erase(delayed->second.begin());
    }
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto hold = requestHolds_.find(op);
    // Held after the faults have been taken, so a held request keeps the fault chosen when it
    // arrived.
    if (hold != requestHolds_.end() && hold->second > 0) {
      --hold->second;
      ++requestsHeld_[op];
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::milliseconds(kHoldLimitMs),
                   [&] { return requestReleases_[op] > 0 || stopping_; });
      // A release is used up only if one was given. A hold that ended by timeout or shutdown
      // leaves none behind.
      if (requestReleases_[op] > 0) --requestReleases_[op];
      --requestsHeld_[op];
    }
  }
  // An op that is not known, or a known one with the wrong method, gets 404 but still counts as
  // acted.
  HttpReply reply(404);
  if (op == STATUS && request.method == "GET") reply = status(user);
  else if (op == LISTING && request.method == "GET") reply = listing(user, request.queryParam("path"));
  else if (op == CREATE && request.method == "POST") reply = create(user, request.body);
  else if (op == UPLOAD && request.method == "POST") reply = upload(user, request);
  else if (op == MERGE && request.method == "POST") reply = merge(user, request.body);
  else if (op == DOWNLOAD && request.method == "POST") reply = download(user, request.body);
  else if (op == REMOVE && request.method == "POST") reply = remove(user, request.body);
  // Replaced after the action ran, so the server's state has changed even though the client sees
  // failure.
  if (lose) reply = lostReply;
  if (delay) reply.delayMs = delayMs;
  std::lock_guard<std::mutex> lock(mutex_);
  ++acted_[op];
  // Marks every reply while setDropKeptConnections is on.
  reply.closeSilently = reply.closeSilently || dropKept_;
  return reply;
}

HttpReply FakeNetDiskServer::getSession(const HttpRequestRecord& request) {
  std::string ticket = request.queryParam("ticket");
  std::string domain = request.queryParam("domainName");
  std::string user;
  // The SSO ticket is consumed, so it works once. The ticket's user must belong to the domainName
  // given. Refusals are counted under SESSION as well.
  if (sso_ == 0 || ticket.empty() || !sso_->consumeTicket(ticket, "", &user) || domainOf(user) != domain) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[SESSION];
    return refuse(403, "bad ticket");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_[SESSION];
  // Ids share serial_ with files, so "S-1", "S-2" and so on never repeat within one server.
  std::string id = "S-" + std::to_string(++serial_);
  sessions_[id] = user;
  ++logins_[user];
  HttpReply reply(200, "{}");
  // The cookie path is /space, so it covers both the REST root and the file paths.
  reply.header("Set-Cookie", "JSESSIONID=" + id + "; Path=/space");
  return reply;
}

HttpReply FakeNetDiskServer::serveFile(const HttpRequestRecord& request) {
  // The token is the decoded path after "/space/file/get/". No session cookie is checked here:
  // userId, domainName and the token must all match a complete file.
  std::string token = urlDecode(request.path, false).substr(std::char_traits<char>::length(kFilePrefix));
  std::string user = request.queryParam("userId");
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_[GET];
  for (auto& f : files_) {
    if (f.second.token == token && f.second.complete && f.second.owner == user &&
        domainOf(user) == request.queryParam("domainName"))
      return HttpReply(200, readAll(f.second.data), "application/octet-stream");
  }
  return HttpReply(404);
}

std::string FakeNetDiskServer::dateJson(int64_t unixTime) {
  time_t t = static_cast<time_t>(unixTime);
  struct tm u = tm();
  gmtime_r(&t, &u);
  json d;
  // Fields copied as struct tm gives them: the year counts from 1900 and the month counts from 0.
  d["year"] = u.tm_year;
  d["month"] = u.tm_mon;
  d["date"] = u.tm_mday;
  d["hours"] = u.tm_hour;
  d["minutes"] = u.tm_min;
  d["seconds"] = u.tm_sec;
  return d.dump();
}

HttpReply FakeNetDiskServer::status(const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  double used = 0;
  // Sizes are summed as doubles to match spaceQuota, which is also sent as a double.
  for (auto& f : files_)
    if (f.second.owner == user) used += static_cast<double>(f.second.size);
  json j;
  j["spaceUsed"] = used;
  j["spaceQuota"] = quota_;
  return HttpReply(200, j.dump(), "application/json");
}

// The caller holds mutex_. Gives one folder node, with its subfolders nested recursively and its
// files as children.
std::string FakeNetDiskServer::folderJson(const std::string& user, const std::string& path) const {
  // Every folder under the user's folder: the added ones and the parents of files.
  std::set<std::string> folders;
  std::string top = "/" + user + "/transit";
  for (auto& f : folders_)
    if (f.second == user) folders.insert(f.first);
  for (auto& f : files_) {
    if (f.second.owner != user) continue;
    // Adds every ancestor strictly below the user's top folder: "/u/transit/a/b/f" adds
    // "/u/transit/a/b" and "/u/transit/a".
    for (std::string p = parentOf(f.first); p.size() > top.size(); p = parentOf(p)) folders.insert(p);
  }
  // The user's folder as the listing spells it.
  auto listed = [&](const std::string& full) {
    // With listedUserUpper_ on, only the user part right after the leading slash is uppercased.
    // The text that follows is left as it is.
    if (!listedUserUpper_ || full.compare(0, user.size() + 1, "/" + user) != 0) return full;
    std::string out = full;
    for (size_t i = 1; i <= user.size(); ++i) out[i] = static_cast<char>(toupper(static_cast<unsigned char>(out[i])));
    return out;
  };
  json node;
  node["isFolder"] = true;
  node["path"] = listed(path);
  node["name"] = lastComponent(path);
  // The id comes from std::hash of the path, so the same folder gets the same id within one run.
  node["id"] = "F" + std::to_string(std::hash<std::string>()(path) % 100000);
  node["owner"] = user;
  node["creator"] = user;
  node["txnid"] = 0;
  node["created"] = json::parse(dateJson(created_));
  json children = json::array();
  for (const std::string& sub : folders)
    if (parentOf(sub) == path) children.push_back(json::parse(folderJson(user, sub)));
  for (auto& f : files_) {
    if (f.second.owner != user || parentOf(f.first) != path) continue;
    json file;
    file["isFolder"] = false;
    file["path"] = listed(f.first);
    file["name"] = lastComponent(f.first);
    file["id"] = f.second.token;
    file["owner"] = user;
    file["creator"] = user;
    file["txnid"] = 7;
    file["created"] = json::parse(dateJson(f.second.created));
    // The digest form lets tests feed the client a true, uppercased, client-reported, empty,
    // space-padded or missing md5hash.
    switch (listedMd5_) {
      case MD5_OF_CONTENT: file["md5hash"] = f.second.md5; break;
      case MD5_UPPER_CASE: {
        std::string upper = f.second.md5;
        for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        file["md5hash"] = upper;
        break;
      }
      case MD5_AS_TOLD: file["md5hash"] = f.second.toldMd5; break;
      case MD5_EMPTY: file["md5hash"] = ""; break;
      case MD5_PADDED: file["md5hash"] = " " + f.second.md5; break;
      case MD5_MISSING: break;
    }
    file["size"] = f.second.size;
    file["nocomplete"] = f.second.complete;  // the client reads true as finished
    if (listingLinks_) {
      const std::string link = "file/get/" + f.second.token;
      // listedLink_, when set, rewrites the link as listings spell it, apart from what create
      // returns.
      file["downloadLink"] = listedLink_ ? listedLink_(link) : link;
    }
    children.push_back(file);
  }
  node["children"] = children;
  return node.dump();
}

HttpReply FakeNetDiskServer::listing(const std::string& user, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string top = "/" + user + "/transit";
  // Only the user's top folder or a path under it. Other users' folders get 404.
  if (path != top && path.compare(0, top.size() + 1, top + "/") != 0) return refuse(404, "no such folder");
  return HttpReply(200, folderJson(user, path), "application/json");
}

HttpReply FakeNetDiskServer::create(const std::string& user, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  json j;
  if (!parseJsonObject(body, j)) return refuse(400, "create: body is not a JSON object");
  if (!j.contains("path") || !j["path"].is_string() || !j.contains("name") || !j["name"].is_string() ||
      !j.contains("hash") || !j["hash"].is_string() || !j.contains("size") || !j["size"].is_string() ||
      !j.contains("blocktotal") || !j["blocktotal"].is_number_integer())
    return refuse(400, "create: a field is missing or of the wrong type");
  std::string folder = j["path"].get<std::string>();
  std::string name = j["name"].get<std::string>();
  std::string sizeText = j["size"].get<std::string>();
  std::string top = "/" + user + "/transit/";
  // The folder must be the user's top folder, with or without a trailing slash, or a path under
  // it.
  if (folder.compare(0, top.size(), top) != 0 && folder + "/" != top) return refuse(400, "create: foreign path");
  if (name.empty() || name.find('/') != std::string::npos) return refuse(400, "create: bad name");
  if (!isDecimal(sizeText)) return refuse(400, "create: size is not a decimal text");
  int64_t size = std::stoll(sizeText);
  // Blocks are rounded up: size 10 with blocks of 4 gives 3, and size 0 gives 0. The client's
  // blocktotal must be the same number.
  int64_t blocks = (size + blockSize_ - 1) / blockSize_;
  if (j["blocktotal"].get<int64_t>() != blocks) return refuse(400, "create: blocktotal does not fit the size");
  std::string full = folder + (folder[folder.size() - 1] == '/' ? "" : "/") + name;
  auto it = files_.find(full);
  // If the exact path is absent, any existing path equal to it without regard to case counts as
  // the same file.
  if (namesWithoutCase_)
    for (auto f = files_.begin(); it == files_.end() && f != files_.end(); ++f)
      if (sameNoCase(f->first, full)) it = f;
  if (it != files_.end() && it->second.complete) return refuse(409, "create: the file exists");
  // A second create keeps nothing silently: the unfinished file and its blocks stay.
  if (it != files_.end()) return refuse(409, "create: an unfinished file of that name exists");
  double used = 0;
  // Quota counts the user's other files, unfinished ones included. With quota 100 and 60 used, a
  // create of size 50 gets 413.
  for (auto& f : files_)
    if (f.second.owner == user && f.first != full) used += static_cast<double>(f.second.size);
  if (used + static_cast<double>(size) > quota_) return refuse(413, "create: over quota");
  File& f = files_[full];
  f = File();
  f.size = size;
  f.blockTotal = static_cast<int>(blocks);
  f.owner = user;
  f.token = "T" + std::to_string(++serial_);
  f.created = nextCreated();
  f.data = newDataFile();
  {
    // The data file is made at its full size, sparse, so each block can later be written at its
    // offset with pwrite.
    int fd = ::open(f.data.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      if (fd >= 0) ::close(fd);
      // On failure the entry is removed again, so no file without a data file is left behind.
      files_.erase(full);
      return refuse(500, "create: no room for the file");
    }
    ::close(fd);
  }
  json reply = json::object();
  // With createBare_ on, the reply is "{}", with no link and no creation date.
  if (!createBare_) {
    const std::string link = "file/get/" + f.token;
    reply["downloadLink"] = createLink_ ? createLink_(link) : link;
    reply["created"] = json::parse(dateJson(f.created));
  }
  return HttpReply(200, reply.dump(), "application/json");
}

HttpReply FakeNetDiskServer::upload(const std::string& user, const HttpRequestRecord& request) {
  MultipartUpload part;
  std::string error;
  // Parsed before taking the lock, so a large body does not block other requests while it is read.
  if (!parseUpload(request.header("Content-Type"), request.body, part, error)) {
    std::lock_guard<std::mutex> lock(mutex_);
    return refuse(400, "upload: " + error);
  }
  json post;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!parseJsonObject(part.txtPost, post)) return refuse(400, "upload: txtPost is not JSON");
  if (!post.contains("filepath") || !post["filepath"].is_string() || !post.contains("blockhash") ||
      !post["blockhash"].is_string() || !post.contains("blockid") || !post["blockid"].is_string() ||
      !post.contains("blocktotal") || !post["blocktotal"].is_number_integer() || !post.contains("offset") ||
      !post["offset"].is_number_unsigned())
    return refuse(400, "upload: a field is missing or of the wrong type");
  std::string full = post["filepath"].get<std::string>();
  std::string hash = post["blockhash"].get<std::string>();
  std::string id = post["blockid"].get<std::string>();
  uint64_t offset = post["offset"].get<uint64_t>();
  auto it = files_.find(full);
  // Only an existing file of this user that is not yet merged takes blocks.
  if (it == files_.end() || it->second.owner != user || it->second.complete)
    return refuse(400, "upload: no unmerged file " + full);
  File& f = it->second;
  if (part.fileName != lastComponent(full)) return refuse(400, "upload: filename is not the file's name");
  if (!isDecimal(id)) return refuse(400, "upload: blockid is not a decimal text");
  int64_t index = std::stoll(id);
  if (index < 0 || index >= f.blockTotal) return refuse(400, "upload: blockid out of range");
  if (post["blocktotal"].get<int64_t>() != f.blockTotal) return refuse(400, "upload: wrong blocktotal");
  // For block 2 with blocks of 4, offset must be 8. For a file of size 10 the expected length is
  // then min(4, 10-8) = 2 bytes.
  if (offset != static_cast<uint64_t>(index) * blockSize_) return refuse(400, "upload: wrong offset");
  uint64_t expected = std::min<uint64_t>(blockSize_, static_cast<uint64_t>(f.size) - offset);
  if (part.data.size() != expected) return refuse(400, "upload: wrong blocksize");
  // A malformed hash and a wrong hash both count as mismatches.
  if (!isLowerHex32(hash) || hash != md5Hex(part.data)) {
    ++md5Mismatches_;
    return refuse(400, "upload: blockhash does not match the bytes");
  }
  std::string key = lastComponent(full) + "#" + id;
  // Block faults apply only after all checks pass, and the block is not stored.
  auto fault = blockFaults_times_.find(key);
  if (fault != blockFaults_times_.end() && fault->second > 0) {
    --fault->second;
    return HttpReply(blockFaults_status_[key], "{}");
  }

  // Counts only uploads that passed validation, with any hold time included. maxFilesInFlight
  // counts distinct files with a block in progress.
  ++inFlight_;
  maxInFlight_ = std::max(maxInFlight_, inFlight_);
  ++filesInFlight_[full];
  maxFilesInFlight_ = std::max(maxFilesInFlight_, static_cast<int>(filesInFlight_.size()));
  if (hold_) {
    ++held_;
    cv_.notify_all();
    // wait_for releases the mutex while waiting, so other requests and the test go on meanwhile.
    cv_.wait_for(lock, std::chrono::milliseconds(kHoldLimitMs), [&] { return releases_ > 0 || stopping_; });
    if (releases_ > 0) --releases_;
    --held_;
  }
  --inFlight_;
  if (--filesInFlight_[full] == 0) filesInFlight_.erase(full);

  it = files_.find(full);  // a deletion may have come while the block waited
  if (it == files_.end() || it->second.complete || it->second.merging)
    return refuse(404, "upload: the file went away");
  const std::string data = it->second.data;
  const std::string token = it->second.token;
  // pwrite at the block's own offset needs no lock, since blocks of one file never overlap.
  lock.unlock();
  // The block goes to its place in the data file, without the lock.
  bool written = false;
  int fd = ::open(data.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    written = ::pwrite(fd, part.data.data(), part.data.size(), static_cast<off_t>(offset)) ==
              static_cast<ssize_t>(part.data.size());
    ::close(fd);
  }
  lock.lock();
  it = files_.find(full);
  // The token catches a file that was removed and created again under the same path while the
  // block was written. A merge in progress also refuses the block.
  if (it == files_.end() || it->second.token != token || it->second.complete || it->second.merging)
    return refuse(404, "upload: the file went away");
  if (!written) return refuse(500, "upload: the block could not be stored");
  // Only now does the block count as received, so a failed write leaves merge refusing the file.
  it->second.blocks.insert(static_cast<int>(index));
  ++it->second.sends[static_cast<int>(index)];
  return HttpReply(200, "{}", "application/json");
}

HttpReply FakeNetDiskServer::merge(const std::string& user, const std::string& body) {
  std::unique_lock<std::mutex> lock(mutex_);
  json j;
  if (!parseJsonObject(body, j) || !j.contains("path") || !j["path"].is_string() || !j.contains("md5") ||
      !j["md5"].is_string())
    return refuse(400, "merge: bad body");
  const std::string full = j["path"].get<std::string>();
  auto it = files_.find(full);
  if (it == files_.end() || it->second.owner != user) return refuse(404, "merge: no such file");
  File& f = it->second;
  if (f.complete || f.merging) return refuse(409, "merge: the file is already merged");
  // Every index up to blockTotal must be stored. The first missing one is named in the refusal.
  for (int i = 0; i < f.blockTotal; ++i)
    if (f.blocks.count(i) == 0) return refuse(409, "merge: block " + std::to_string(i) + " is missing");
  // merging refuses a second merge and any upload that finishes while the hash is computed without
  // the lock.
  f.merging = true;
  const std::string data = f.data;
  const std::string token = f.token;
  const int64_t size = f.size;
  lock.unlock();
  // The MD5 of the joined blocks, streamed from the data file without the lock.
  std::string md5;
  int64_t read = 0;
  {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    int fd = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
    if (ctx && fd >= 0 && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1) {
      std::vector<char> buffer(1 << 20);
      ssize_t n;
      // Reads stop at the declared size, and a short file leaves read below size.
      while (read < size && (n = ::read(fd, buffer.data(), buffer.size())) > 0) {
        n = static_cast<ssize_t>(std::min<int64_t>(n, size - read));
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
        read += n;
      }
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      if (EVP_DigestFinal_ex(ctx.get(), digest, &len) == 1) {
        static const char* digits = "0123456789abcdef";
        for (unsigned int i = 0; i < len; ++i) {
          md5 += digits[digest[i] >> 4];
          md5 += digits[digest[i] & 15];
        }
      }
    }
    if (fd >= 0) ::close(fd);
  }
  lock.lock();
  it = files_.find(full);
  // A token change means the file was replaced while it was hashed, so this merge does not touch
  // the new one.
  if (it == files_.end() || it->second.token != token) return refuse(404, "merge: the file went away");
  it->second.merging = false;
  // merging is cleared before the failure reply, so the client can merge again later.
  if (read != size || md5.empty()) return refuse(500, "merge: the data file could not be read");
  it->second.md5 = md5;
  // The client's md5 is kept as it was sent, not compared. The stored md5 is always the server's
  // own digest, and toldMd5 shows only in MD5_AS_TOLD listings.
  it->second.toldMd5 = j["md5"].get<std::string>();
  it->second.complete = true;
  return HttpReply(200, "{}");
}

HttpReply FakeNetDiskServer::download(const std::string& user, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  json j;
  if (!parseJsonObject(body, j) || !j.contains("path") || !j["path"].is_string())
    return refuse(400, "download: bad body");
  auto it = files_.find(j["path"].get<std::string>());
  if (it == files_.end() || it->second.owner != user) return refuse(404, "download: no such file");
  // Any file of the user gets a link, finished or not. serveFile answers only for finished ones.
  std::string link = "file/get/" + it->second.token;
  if (linkForm_ == LINK_SLASH) link = "/" + link;
  if (linkForm_ == LINK_CRLF) link += "\r\n";
  return HttpReply(200, link, "text/plain");
}

HttpReply FakeNetDiskServer::remove(const std::string& user, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  json j;
  if (!parseJsonObject(body, j) || !j.contains("path")) return refuse(400, "premove: bad body");
  std::vector<std::string> paths;
  if (j["path"].is_string()) {
    paths.push_back(j["path"].get<std::string>());
  } else if (j["path"].is_array()) {
    for (auto& p : j["path"]) {
      if (!p.is_string()) return refuse(400, "premove: a path is not a text");
      paths.push_back(p.get<std::string>());
    }
  } else {
    return refuse(400, "premove: path is neither text nor array");
  }
  // Every path is checked before any is deleted, so one bad path leaves all files in place.
  for (const std::string& p : paths) {
    auto it = files_.find(p);
    if (it == files_.end() || it->second.owner != user) return refuse(404, "premove: no such file " + p);
  }
  for (const std::string& p : paths) {
    auto it = files_.find(p);
    if (it == files_.end()) continue;  // named twice
    if (!it->second.data.empty()) ::unlink(it->second.data.c_str());
    files_.erase(it);
  }
  return HttpReply(200, "{}");
}

}  // namespace pwtest
