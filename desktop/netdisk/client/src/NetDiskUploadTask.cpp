/*
 * Uploads a large file to the net disk in blocks, through tasks that each run execute() once, open
 * a CSyncProtocol with the user's id and password, and post exactly one result command naming that
 * user. The tasks cover creating the file on the server, listing a name, removing an unfinished
 * file, sending one block, merging the blocks and deleting a path. A block task reads its block
 * into a pooled buffer and checks that the local file has not changed. The protocol then pulls the
 * block from it piece by piece through GetUpLoadData, while progress goes out in PROGRESS_STEP
 * units and is taken back on a resend or a failure. The merge task can first read the file again
 * and compare a BlockDigest of it with the digest it was given. Helpers compute lowercase MD5 hex
 * strings with OpenSSL EVP.
 */
#include "client/NetDiskUploadTask.h"

#include "client/NetDiskClient.h"
#include "client/INetDiskClientListener.h"
#include "client/NetDiskCommands.h"
#include "client/NetDiskEngineThread.h"
#include "client/SyncDb.h"
#include "client/UploadRecords.h"
#include "log/IM_LogManager.h"
#include "log/IM_Trace.h"
#include "protocol/SyncProtocol.h"
#include "protocol/SyncProtocolClient.h"
#include "sso/ExchangeRegistry.h"
#include "util/ThreadSafety.h"

#include <ace/Message_Block.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <list>
#include <memory>
#include <vector>

namespace {

// Leaves the stream at its end, so callers seek back to 0 before reading; a failed seek gives -1.
int64_t fileLength(FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return static_cast<int64_t>(ftello(f));
}

enum Removal { REMOVAL_DONE, REMOVAL_NOT_FOUND, REMOVAL_FAILED };

// The server's answer to the removal of one file. "Not found" says nothing removed it: whether
// the file is there is the listing's word (a proxy or a node being deployed answers so too).
Removal removeFile(CSyncProtocol& protocol, const std::string& name) {
  // True means the one-path removal was done; any other status, including no answer, other than
  // 404 counts as failed.
  if (protocol.RemoveByPaths(std::list<std::string>(1, name))) return REMOVAL_DONE;
  return protocol.getLastStatus() == 404 ? REMOVAL_NOT_FOUND : REMOVAL_FAILED;
}

enum LocalMd5 { LOCAL_MD5_READ, LOCAL_MD5_UNREADABLE, LOCAL_MD5_STOPPED };

// The MD5 of the whole local file. The reading ends between pieces when the client stops.
LocalMd5 localFileMd5(const std::string& path, const std::function<bool()>& stopped, std::string& md5) {
  // Cleared first, so every result other than LOCAL_MD5_READ leaves md5 empty.
  md5.clear();
  FILE* f = LocalFileNow::open(path);
  if (f == 0) return LOCAL_MD5_UNREADABLE;
  int64_t length = fileLength(f);
  bool ok = length >= 0 && fseeko(f, 0, SEEK_SET) == 0;
  if (ok) md5 = FileMd5::compute(f, length, stopped);
  // A good read needs no stream error, a digest, and the position equal to the length: a file that
  // shrank ends short and fails here.
  ok = ok && !ferror(f) && !md5.empty() && ftello(f) == static_cast<off_t>(length);
  fclose(f);
  if (!ok) md5.clear();
  // Checked after the close, so a stop wins over "unreadable"; compute returns empty when stopped,
  // which also made ok false.
  if (stopped()) return LOCAL_MD5_STOPPED;
  return ok ? LOCAL_MD5_READ : LOCAL_MD5_UNREADABLE;
}

}  // namespace

bool FileMd5::tellsContent(const std::string& text) {
  // Accepts only exactly 32 hex digits in either case, and refuses a string made only of '0'
  // characters.
  if (text.size() != 32 || text.find_first_not_of('0') == std::string::npos) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Case-insensitive, so "AB" matches "ab"; strings of different lengths never match.
bool FileMd5::same(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// High nibble first, lowercase: byte 0x3F becomes "3f".
std::string FileMd5::toHex(const unsigned char digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return out;
}

std::string FileMd5::compute(FILE* file, int64_t count, const std::function<bool()>& stopped) {
  // The deleter frees the context on every early return.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), 0) != 1) return std::string();
  unsigned char buffer[4096];
  // Reads at most count bytes from the current position in 4096-byte pieces: count 10000 reads
  // 4096, 4096, 1808. A short file ends the loop without error, so callers check ftello
  // themselves.
  while (file != 0 && count > 0 && !feof(file)) {
    // The stop is checked before each piece; an empty result means stopped or failed.
    if (stopped && stopped()) return std::string();
    size_t want = static_cast<size_t>(std::min<int64_t>(count, sizeof(buffer)));
    size_t got = fread(buffer, 1, want, file);
    if (got == 0) break;
    count -= static_cast<int64_t>(got);
    EVP_DigestUpdate(ctx.get(), buffer, got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE] = {0};
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &n) != 1 || n != 16) return std::string();
  return toHex(digest);
}

// ---- BlockDigest ----

std::string BlockDigest::add(const std::string& digest, int blockIndex, const std::string& blockMd5) {
  // Each term is the MD5 of the text "index:blockMd5" (block 3 gives "3:" followed by its hex),
  // XORed into the sum. Blocks may therefore be added in any order, and adding the same block
  // twice cancels it out. An empty digest parses to all-zero bytes.
  char head[16];
  snprintf(head, sizeof(head), "%d:", blockIndex);
  const std::string text = head + blockMd5;
  unsigned char term[EVP_MAX_MD_SIZE] = {0};
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), term, &n, EVP_md5(), 0) != 1 || n != 16) return std::string();
  unsigned char sum[16] = {0};
  // Parses up to 16 hex byte pairs; bytes past a short digest stay zero, and a pair that is not
  // hex gives an empty result.
  for (size_t i = 0; i < 16 && 2 * i + 1 < digest.size(); ++i) {
    unsigned int byte = 0;
    if (sscanf(digest.c_str() + 2 * i, "%2x", &byte) != 1) return std::string();
    sum[i] = static_cast<unsigned char>(byte);
  }
  for (int i = 0; i < 16; ++i) sum[i] ^= term[i];
  return FileMd5::toHex(sum);
}

// An empty side stands for 32 '0' characters; the compare is case-sensitive, unlike FileMd5::same,
// and relies on toHex giving lowercase.
bool BlockDigest::same(const std::string& a, const std::string& b) {
  const std::string zeros(32, '0');
  return (a.empty() ? zeros : a) == (b.empty() ? zeros : b);
}

// Rebuilds the combined digest by reading the file block by block; false if the file's current
// length differs from length, if it cannot be read, or if stopped.
bool BlockDigest::ofFile(const std::string& path, int64_t length, int blockSize,
                         const std::function<bool()>& stopped, std::string& digest) {
  digest.clear();
  if (blockSize <= 0) return false;
  FILE* f = LocalFileNow::open(path);
  if (f == 0) return false;
  bool ok = fileLength(f) == length && fseeko(f, 0, SEEK_SET) == 0;
  // With length 10 and blockSize 4 the blocks are 0, 1 and 2, of 4, 4 and 2 bytes, ending at
  // positions 4, 8 and 10.
  for (int64_t offset = 0, index = 0; ok && offset < length; offset += blockSize, ++index) {
    std::string md5 = FileMd5::compute(f, std::min<int64_t>(blockSize, length - offset), stopped);
    // The position check catches a block that read short.
    ok = !md5.empty() && !ferror(f) && ftello(f) == static_cast<off_t>(std::min<int64_t>(offset + blockSize, length));
    if (ok) digest = add(digest, static_cast<int>(index), md5);
  }
  fclose(f);
  if (!ok) digest.clear();
  return ok;
}

// ---- BlockBuffer ----

namespace {
// Free block buffers, at most kPooledBuffers (enough for the block threads of the uploads at
// once). A leaf lock: held only while the list is read or changed.
const size_t kPooledBuffers = 16;
// The free list holds each buffer with its capacity; buffers move in and out of it, never shared.
struct BufferPool {
  pw::Mutex lock;
  std::vector<std::pair<std::unique_ptr<char[]>, size_t> > free PW_GUARDED_BY(lock);
};
BufferPool& bufferPool() {
  static auto* p = new BufferPool();  // never destroyed: a buffer may come back during the process's end
  return *p;
}
}  // namespace

// Keeps its own buffer if it is large enough; otherwise it returns that buffer to the pool and
// takes the first pooled one of at least n bytes, else allocates. The size resets to 0, and the
// contents are not cleared.
char* BlockBuffer::reserve(size_t n) {
  size_ = 0;
  if (capacity_ >= n && data_) return data_.get();
  release();
  {
    BufferPool& pool = bufferPool();
    pw::MutexGuard lock(pool.lock);
    for (size_t i = 0; i < pool.free.size(); ++i) {
      // First fit, not best fit: a small request may take a much larger pooled buffer.
      if (pool.free[i].second < n) continue;
      data_ = std::move(pool.free[i].first);
      capacity_ = pool.free[i].second;
      pool.free.erase(pool.free.begin() + static_cast<long>(i));
      return data_.get();
    }
  }
  data_.reset(new char[n > 0 ? n : 1]);  // uninitialised: the block is read over it
  capacity_ = n;
  return data_.get();
}

void BlockBuffer::release() {
  size_ = 0;
  if (!data_) return;
  BufferPool& pool = bufferPool();
  pw::MutexGuard lock(pool.lock);
  // With 16 buffers already pooled this one is freed by the reset below instead; after a move the
  // reset does nothing.
  if (pool.free.size() < kPooledBuffers) pool.free.emplace_back(std::move(data_), capacity_);
  data_.reset();
  capacity_ = 0;
}

// ---- CreateFileTask ----

CreateFileTask::CreateFileTask(const std::string& name, int64_t length, int blockCount)
    : NetDiskTaskBase(0), name_(name), length_(length), blockCount_(blockCount) {
  IM_TRACE("CreateFileTask::CreateFileTask");
}

CreateFileTask::~CreateFileTask() { IM_TRACE("CreateFileTask::~CreateFileTask"); }

// Asks the server to create name_ with its length and block count. It posts CREATE_ANSWERED with
// the server's day, time, link and URL, or CREATE_FAILED, which carries NETDISK_ERR_NO_SPACE on a
// 413.
void CreateFileTask::execute() {
  IM_TRACE("CreateFileTask::execute");
  CSyncProtocol protocol(userId_, password_);
  IM_LOG_INFO("call createLargeFile,fileName:%s,length:%lld,blockCount:%d.", name_.c_str(),
              static_cast<long long>(length_), blockCount_);
  std::string url, created, createdTime, link;
  bool ok = protocol.CreateLargeFile("", name_, length_, "", blockCount_, url, created, &createdTime, &link);
  IM_LOG_INFO("call createLargeFile,result:%d.", ok ? 1 : 0);
  UploadFileStatusCommand* result = new UploadFileStatusCommand(
      requestNumber_, name_, ok ? UploadOutcome::CREATE_ANSWERED : UploadOutcome::CREATE_FAILED);
  if (ok) {
    result->outcome.day = created;
    result->outcome.createdTime = createdTime;
    result->outcome.link = link;  // the server's own word, not the URL made of it with this client's settings
    result->downUrl = url;
  } else if (protocol.getLastStatus() == 413) {
    // The server's "request entity too large" for a create: the file does not fit the space left.
    result->outcome.error = NETDISK_ERR_NO_SPACE;
  }
  result->setOwnerUserId(userId_);
  postResult(result);
}

// ---- ListNameTask ----

ListNameTask::ListNameTask(const std::string& name, int purpose) : NetDiskTaskBase(0), name_(name), purpose_(purpose) {
  IM_TRACE("ListNameTask::ListNameTask");
}

ListNameTask::~ListNameTask() { IM_TRACE("ListNameTask::~ListNameTask"); }

// Lets ServerListing::of judge name_ against the folder information for an empty path, telling it
// whether the listing call succeeded; purpose_ is passed back unchanged.
void ListNameTask::execute() {
  IM_TRACE("ListNameTask::execute");
  CSyncProtocol protocol(userId_, password_);
  NodeTree nodes;
  const bool listed = protocol.GetFolderInfo("", nodes);
  UploadFileStatusCommand* result = new UploadFileStatusCommand(requestNumber_, name_, UploadOutcome::LISTED);
  result->outcome.purpose = purpose_;
  result->outcome.listed = ServerListing::of(listed, nodes, name_);
  // The tree holds pointers that are deleted here; clearing it afterwards leaves no dangling
  // entries.
  for (NodeTree::pre_order_iterator it = nodes.begin(); it != nodes.end(); ++it) delete *it;
  nodes.clear();
  result->setOwnerUserId(userId_);
  postResult(result);
}

// ---- RemoveOwnFileTask ----

RemoveOwnFileTask::RemoveOwnFileTask(const std::string& name) : NetDiskTaskBase(0), name_(name) {
  IM_TRACE("RemoveOwnFileTask::RemoveOwnFileTask");
}

RemoveOwnFileTask::~RemoveOwnFileTask() { IM_TRACE("RemoveOwnFileTask::~RemoveOwnFileTask"); }

void RemoveOwnFileTask::execute() {
  IM_TRACE("RemoveOwnFileTask::execute");
  CSyncProtocol protocol(userId_, password_);
  const Removal removal = removeFile(protocol, name_);
  IM_LOG_INFO("RemoveOwnFileTask::execute, [remove unfinished file, fileName = %s, result = %d]", name_.c_str(),
              removal == REMOVAL_DONE ? 1 : 0);
  // A 404 is kept apart from a failure, since it proves nothing about whether the file exists.
  UploadFileStatusCommand* result = new UploadFileStatusCommand(
      requestNumber_, name_,
      removal == REMOVAL_DONE        ? UploadOutcome::REMOVED
      : removal == REMOVAL_NOT_FOUND ? UploadOutcome::REMOVE_NOT_FOUND
                                     : UploadOutcome::REMOVE_FAILED);
  result->outcome.purpose = FOR_START;
  result->setOwnerUserId(userId_);
  postResult(result);
}

// ---- UploadFileTask ----

UploadFileTask::UploadFileTask(const std::string& name, const std::string& localFile, int blockIndex,
                               int64_t offset, int length, int blockCount)
    : NetDiskTaskBase(0),
      name_(name),
      localFile_(localFile),
      blockIndex_(blockIndex),
      offset_(offset),
      length_(length),
      blockCount_(blockCount),
      reported_(0),
      unreported_(0),
      expectedLength_(0) {
  IM_TRACE("UploadFileTask::UploadFileTask");
}

UploadFileTask::~UploadFileTask() { IM_TRACE("UploadFileTask::~UploadFileTask"); }

// delta is negative when progress already shown is taken back.
void UploadFileTask::postProgress(int delta) {
  UploadProgressCommand* command = new UploadProgressCommand(requestNumber_, name_, delta);
  // Every result names its user, so the engine can tell the previous user's.
  command->setOwnerUserId(userId_);
  postResult(command);
}

// Takes back only reported_: bytes counted in unreported_ were never posted.
void UploadFileTask::postFailed(int error) {
  UploadFileStatusCommand* command = new UploadFileStatusCommand(requestNumber_, name_, UploadOutcome::BLOCK_FAILED);
  command->outcome.blockIndex = blockIndex_;
  command->outcome.error = error;
  command->delta = -reported_;
  command->setOwnerUserId(userId_);
  postResult(command);
}

// Resetting both counters also moves advance back to byte 0 of the block, since its position is
// their sum.
void UploadFileTask::takeBackProgress() {
  if (reported_ > 0) postProgress(-reported_);
  reported_ = 0;
  unreported_ = 0;
}

// Returns -1 only when the file cannot be opened or the seek fails. A digest failure returns 0
// with md5 empty, and a short read leaves a shorter block size.
int UploadFileTask::getBlockMd5(std::string& md5) {
  FILE* f = LocalFileNow::open(localFile_);
  if (f == 0) return -1;
  if (fseeko(f, static_cast<off_t>(offset_), SEEK_SET) != 0) {
    fclose(f);
    return -1;
  }
  // A negative length reads nothing.
  const size_t want = static_cast<size_t>(std::max(0, length_));
  char* buffer = block_.reserve(want);
  size_t got = 0;
  while (got < want) {
    size_t n = fread(buffer + got, 1, want - got, f);
    if (n == 0) break;
    got += n;
  }
  fclose(f);
  block_.setSize(got);  // a file that shrank: the length check below stops the block
  unsigned char digest[EVP_MAX_MD_SIZE] = {0};
  unsigned int n = 0;
  if (EVP_Digest(block_.data(), block_.size(), digest, &n, EVP_md5(), 0) != 1 || n != 16) {
    md5.clear();
    return 0;
  }
  md5 = FileMd5::toHex(digest);
  return 0;
}

// Order matters: read the block and its MD5, then check the file against the expected length and
// time, then send with resends.
void UploadFileTask::execute() {
  IM_TRACE("UploadFileTask::execute");
  std::string md5;
  if (getBlockMd5(md5) == -1) {
    IM_LOG_ERROR("UploadFileTask::execute call getBlockMd5 return -1");
    postFailed(NETDISK_ERR_FILE_UNREADABLE);
    return;
  }
  FILE* file = LocalFileNow::open(localFile_);
  if (file == 0) {
    IM_LOG_ERROR("UploadFileTask::execute open file error");
    postFailed(NETDISK_ERR_FILE_UNREADABLE);
    return;
  }
  // Checked after the block was read: a file changed before this point cannot slip through
  // (a file rewritten at the same length shows in its modification time).
  std::string mtime;
  // The time is compared only when expectedMtime_ is set; failing to read the time counts as
  // changed.
  bool changed = fileLength(file) != expectedLength_ ||
                 (!expectedMtime_.empty() && (NetDiskClient::getLocalFileMtime(localFile_, mtime) != 0 ||
                                              !NetDiskClient::sameMtime(expectedMtime_, mtime)));
  fclose(file);
  // A block that read short also counts as a change.
  if (changed || static_cast<int>(block_.size()) != length_) {
    IM_LOG_ERROR("UploadFileTask::execute file length modified.");
    postFailed(NETDISK_ERR_FILE_CHANGED);
    return;
  }
  std::unique_ptr<CSyncProtocol> protocol(new CSyncProtocol(userId_, password_));
  int retries = 0;
  bool ok = false;
  // UpLoadBlockData pulls the bytes through GetUpLoadData; retry says another send may help.
  // Progress is taken back before each resend because the next send restarts at the block's first
  // byte. The loop makes at most MAX_SENDS sends.
  for (;;) {
    IM_LOG_INFO("UploadFileTask::execute call UpLoadBlockData,blockIndex=%d,md5=%s", blockIndex_, md5.c_str());
    bool retry = false;
    ok = protocol->UpLoadBlockData(this, name_, blockIndex_, blockCount_, static_cast<uint32_t>(length_),
                                   static_cast<uint64_t>(offset_), md5, retry);
    if (ok || !retry) break;
    takeBackProgress();
    ++retries;
    // After a logout the ending session sends nothing more.
    if (retries >= MAX_SENDS || NetDiskClient::stopRequested() || !ExchangeRegistry::sessionOpen(userId_)) break;
  }
  protocol.reset();
  IM_LOG_INFO("UploadFileTask::execute call UpLoadBlockData result,retryNumber=%d,result =%d", retries, ok ? 1 : 0);
  UploadFileStatusCommand* result = new UploadFileStatusCommand(
      requestNumber_, name_, ok ? UploadOutcome::BLOCK_STORED : UploadOutcome::BLOCK_FAILED);
  result->outcome.blockIndex = blockIndex_;
  if (ok) result->outcome.md5 = md5;  // the engine adds it to the upload's block digest
  if (!ok) result->outcome.error = NETDISK_ERR_BLOCK_FAILED;
  // On success the unposted remainder goes out here, so the posted deltas add up to the block
  // length; on failure everything shown is taken back.
  result->delta = ok ? unreported_ : -reported_;
  result->setOwnerUserId(userId_);
  postResult(result);
  // The buffer returns to the pool only after the result is posted.
  block_.release();
}

// The position is every byte already handed out. Returns up to maxLength bytes from there as a
// pointer into block_, not a copy, valid until block_ is reserved again or released. Progress goes
// out only in whole PROGRESS_STEP units, and the remainder waits in unreported_.
size_t UploadFileTask::advance(size_t maxLength, const char*& data) {
  size_t at = static_cast<size_t>(reported_ + unreported_);
  size_t want = std::min(at < block_.size() ? block_.size() - at : 0, maxLength);
  // Zero once the whole block has been handed out, or when the block is empty.
  if (want == 0) {
    IM_LOG_DEBUG("UploadFileTask::GetUpLoadData .transferLength_ = %d.", reported_ + unreported_);
    return 0;
  }
  data = block_.data() + at;
  unreported_ += static_cast<int>(want);
  while (unreported_ >= PROGRESS_STEP) {
    unreported_ -= PROGRESS_STEP;
    reported_ += PROGRESS_STEP;
    postProgress(PROGRESS_STEP);
  }
  return want;
}

bool UploadFileTask::GetUpLoadData(int maxLength, ACE_Message_Block* block) {
  if (block == 0) return false;
  // Reset empties the message block so its whole space can take data.
  block->reset();
  const char* data = 0;
  size_t n = advance(std::min(static_cast<size_t>(std::max(0, maxLength)), block->space()), data);
  if (n == 0) return false;
  block->copy(data, n);
  // A client stop returns false after the copy, which ends the send in the middle of the block.
  return !NetDiskClient::stopRequested();
}

bool UploadFileTask::GetUpLoadData(size_t maxLength, const char*& data, size_t& length) {
  length = advance(maxLength, data);
  return length > 0 && !NetDiskClient::stopRequested();
}

// Refused when the block read short, since a resend could not send the whole block; otherwise the
// next read starts again at byte 0.
bool UploadFileTask::RewindUpLoadData() {
  if (static_cast<int>(block_.size()) != length_) return false;
  takeBackProgress();
  return true;
}

// ---- MergeFileTask ----

MergeFileTask::MergeFileTask(const std::string& name) : NetDiskTaskBase(0), name_(name) {
  IM_TRACE("MergeFileTask::MergeFileTask");
}

MergeFileTask::~MergeFileTask() { IM_TRACE("MergeFileTask::~MergeFileTask"); }

// stop_ is sticky once set. A client stop wins over a cancel seen at the same time, and cancelled_
// may be null.
bool MergeFileTask::stopped() {
  if (stop_ == NOT_STOPPED) {
    if (NetDiskClient::stopRequested())
      stop_ = CLIENT_STOPS;
    else if (cancelled_ && cancelled_->load())
      stop_ = TAKEN_BACK;
  }
  return stop_ != NOT_STOPPED;
}

void MergeFileTask::execute() {
  IM_TRACE("MergeFileTask::execute");
  int error = verify_ ? verifyLocalFile() : 0;
  if (error == 0 && stopped()) {
    // The user took the upload back before its merge went out: nothing is merged.
    IM_LOG_INFO("MergeFileTask::execute, [status = stopped before the merge, fileName = %s]", name_.c_str());
    error = NETDISK_ERR_MERGE_FAILED;
  }
  bool sent = false;
  if (error == 0) {
    CSyncProtocol protocol(userId_, password_);
    sent = true;
    IM_LOG_INFO("MergeFileTask::execute call MegerLargeFileBlock,fileName is:%s", name_.c_str());
    bool ok = protocol.MegerLargeFileBlock(name_, std::string(32, '0'));
    IM_LOG_INFO("MergeFileTask::execute MegerLargeFileBlock result is:%d", ok ? 1 : 0);
    if (!ok) error = NETDISK_ERR_MERGE_FAILED;
  }
  // A merge refused or unanswered may yet have been done; one that did not go out was not.
  UploadOutcome::Kind kind = UploadOutcome::MERGED;
  // Only the local check gives FILE_CHANGED. Other errors split on whether the merge went out: a
  // verify stopped by the user, for example, gives MERGE_NOT_SENT.
  if (error == NETDISK_ERR_FILE_CHANGED)
    kind = UploadOutcome::LOCAL_CHANGED;
  else if (error != 0)
    kind = sent ? UploadOutcome::MERGE_REFUSED : UploadOutcome::MERGE_NOT_SENT;
  UploadFileStatusCommand* result = new UploadFileStatusCommand(requestNumber_, name_, kind);
  result->outcome.error = error;
  // Set only when nothing was sent and the stop came from the cancel flag rather than a client
  // stop.
  result->outcome.takenBack = kind == UploadOutcome::MERGE_NOT_SENT && stop_ == TAKEN_BACK;
  if (kind == UploadOutcome::LOCAL_CHANGED) result->outcome.local = LocalFileNow::of(localFile_);
  // The merge may yet have been done: the record keeps what it would have joined, by which a
  // listed finished file may be known as this upload's.
  if (kind == UploadOutcome::MERGE_REFUSED && !stopped()) result->outcome.md5 = sentContentMd5();
  result->setOwnerUserId(userId_);
  postResult(result);
}

// 0 when the digest of the file read again equals digest_; MERGE_FAILED when stopped; FILE_CHANGED
// otherwise, including a file that is unreadable or of another length.
int MergeFileTask::verifyLocalFile() {
  IM_LOG_INFO("MergeFileTask::execute, [status = reading the local file again, fileName = %s]", name_.c_str());
  std::string digest;
  const std::function<bool()> stop = [this] { return stopped(); };
  if (BlockDigest::ofFile(localFile_, expectedLength_, blockSize_, stop, digest) && BlockDigest::same(digest, digest_))
    return 0;
  if (stopped()) {
    // Not finished: nothing was merged, and the record still says so.
    IM_LOG_INFO("MergeFileTask::execute, [status = check of the local file stopped, fileName = %s]", name_.c_str());
    return NETDISK_ERR_MERGE_FAILED;
  }
  IM_LOG_WARN("MergeFileTask::execute, [status = local file changed since its blocks were sent, not merged, "
              "fileName = %s, localFile = %s]",
              name_.c_str(), localFile_.c_str());
  return NETDISK_ERR_FILE_CHANGED;
}

// The MD5 of the whole local file, given only when the file still matches what was sent; empty
// otherwise, or when stopped or unreadable.
std::string MergeFileTask::sentContentMd5() {
  std::string md5, digest;
  const std::function<bool()> stop = [this] { return stopped(); };
  if (localFileMd5(localFile_, stop, md5) != LOCAL_MD5_READ) return std::string();
  // The blocks' own check (length and time) holds, or for a whole-second file the digest of
  // the blocks read again.
  bool same = LocalFileNow::of(localFile_).is(expectedLength_, expectedMtime_);
  if (same && verify_)
    same = BlockDigest::ofFile(localFile_, expectedLength_, blockSize_, stop, digest) &&
           BlockDigest::same(digest, digest_);
  return same ? md5 : std::string();
}

// ---- DeleteFileTask ----

DeleteFileTask::DeleteFileTask(const std::string& path, const std::string& tag)
    : NetDiskTaskBase(-1), path_(path), tag_(tag) {
  IM_TRACE("DeleteFileTask::DeleteFileTask");
}

DeleteFileTask::~DeleteFileTask() { IM_TRACE("DeleteFileTask::~DeleteFileTask"); }

// A 404 still reports NETDISK_ERR_DELETE_FAILED, with notFound set so the caller can tell it
// apart.
void DeleteFileTask::execute() {
  IM_TRACE("DeleteFileTask::execute");
  CSyncProtocol protocol(userId_, password_);
  const Removal removal = removeFile(protocol, path_);
  // "Not found" removed nothing that the answer proves: whether the file is gone is the listing's word.
  DeleteFileResultCommand* result =
      new DeleteFileResultCommand(path_, tag_, removal == REMOVAL_DONE ? 0 : NETDISK_ERR_DELETE_FAILED);
  result->notFound = removal == REMOVAL_NOT_FOUND;
  result->setOwnerUserId(userId_);
  postResult(result);
}
