// The steps of an upload and the deletion of a net-disk file. The engine
// builds each task, gives it the current user's id and password and runs it
// on a detached thread of its own (NetDiskTaskThread::spawnDetached). A task
// builds its own CSyncProtocol, reports by posting commands to the engine
// thread, and never touches the engine's state; the only thing it reads from
// outside is the client's stop flag (an atomic).
#pragma once

#include "client/NetDiskTaskThread.h"
#include "client/SyncDb.h"
#include "protocol/SyncProtocolClient.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CSyncProtocol;

// MD5 as 32 lower-case hexadecimal digits.
class FileMd5 {
 public:
  // The MD5 of the next `count` bytes of the file (fewer at its end). `stopped`, when given, is
  // asked between pieces: once it says true the reading ends and the text is empty.
  static std::string compute(FILE* file, int64_t count, const std::function<bool()>& stopped = nullptr);
  static std::string toHex(const unsigned char digest[16]);
  // A listed MD5 that tells the content: 32 hexadecimal digits, of either case, not all zeros
  // (a server may list what a merge request carried, and the client sends 32 zeros there).
  static bool tellsContent(const std::string& text);
  // The same digest, whatever the case of its digits.
  static bool same(const std::string& a, const std::string& b);
};

// The digest of an upload's confirmed blocks: the XOR, over the blocks, of the MD5 of the text
// "<block index>:<block MD5>", as 32 lower-case hexadecimal digits. It does not depend on the
// order in which blocks are added, and "" stands for no block (32 zeros).
class BlockDigest {
 public:
  // `digest` with the block added.
  static std::string add(const std::string& digest, int blockIndex, const std::string& blockMd5);
  static bool same(const std::string& a, const std::string& b);
  // The digest of the local file cut into blocks of `blockSize`, read afresh; `stopped`, when
  // given, is asked between pieces. False when the file cannot be read whole at `length`
  // bytes, or the reading was stopped.
  static bool ofFile(const std::string& path, int64_t length, int blockSize, const std::function<bool()>& stopped,
                     std::string& digest);
};

// The bytes of one block. The buffer comes from a small process-wide pool and goes back to it
// when the task ends, so that a block costs no fresh allocation and no zero-fill: its pages are
// already mapped when the next block is read into them.
class BlockBuffer {
 public:
  BlockBuffer() = default;
  ~BlockBuffer() { release(); }
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;

  // Room for n bytes (size 0; the contents are undefined until written).
  char* reserve(size_t n);
  void setSize(size_t n) { size_ = n; }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  // Gives the buffer back to the pool.
  void release();

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The create step: creates the file on the server and reports CREATE_ANSWERED with what the answer said
// of it (its link, creation day and time to the second), or CREATE_FAILED. Nothing else: what
// comes before and after is the record's (UploadRecords).
class CreateFileTask : public NetDiskTaskBase {
 public:
  CreateFileTask(const std::string& name, int64_t length, int blockCount);
  ~CreateFileTask() override;
  void execute() override;

 private:
  std::string name_;
  int64_t length_;
  int blockCount_;
};

// Lists the user's folder and reports LISTED with what it shows under the name (ServerListing),
// for `purpose` (UploadPurpose).
class ListNameTask : public NetDiskTaskBase {
 public:
  ListNameTask(const std::string& name, int purpose);
  ~ListNameTask() override;
  void execute() override;

 private:
  std::string name_;
  int purpose_;
};

// Removes the upload's own unfinished file, which the listing showed as such, before the file is
// made anew at another length: REMOVED (also when the server finds it gone) or REMOVE_FAILED.
class RemoveOwnFileTask : public NetDiskTaskBase {
 public:
  explicit RemoveOwnFileTask(const std::string& name);
  ~RemoveOwnFileTask() override;
  void execute() override;

 private:
  std::string name_;
};

class UploadFileTask : public NetDiskTaskBase, public CSyncProtocolObserver {
 public:
  static const int PROGRESS_STEP = 0x20000;  // progress is announced per 131,072 bytes
  static const int MAX_SENDS = 5;

  UploadFileTask(const std::string& name, const std::string& localFile, int blockIndex,
                 int64_t offset, int length, int blockCount);
  ~UploadFileTask() override;
  void execute() override;

  void setExpectedFileLength(int64_t length) { expectedLength_ = length; }
  // The modification time text recorded when the upload was added ("" checks nothing).
  void setExpectedMtime(const std::string& mtime) { expectedMtime_ = mtime; }

  // Task thread, from inside the upload: the next piece of the block.
  bool OnUpLoadEvent(int, int) override { return false; }
  bool GetUpLoadData(int maxLength, ACE_Message_Block* block) override;
  bool UpLoadDataInPlace() const override { return true; }
  bool GetUpLoadData(size_t maxLength, const char*& data, size_t& length) override;
  // Starts the block again from its first byte (a resend after a renewed
  // session); the progress announced so far is taken back.
  bool RewindUpLoadData() override;
  // 0, or -1 when the local file does not open. Reads the block into memory (once): the
  // upload sends these bytes.
  int getBlockMd5(std::string& md5);

 private:
  // Posts progress (the delta), or the block's failure before it went (BLOCK_FAILED with
  // `error`; the progress reported is taken back).
  void postProgress(int delta);
  void postFailed(int error);
  void takeBackProgress();

  std::string name_;
  std::string localFile_;
  int blockIndex_;
  int64_t offset_;
  int length_;
  int blockCount_;
  int reported_;        // bytes announced as progress
  int unreported_;      // bytes handed to the upload since the last announcement
  int64_t expectedLength_;
  std::string expectedMtime_;
  // Takes the next at most maxLength bytes of the block (progress announced); 0 at the end.
  size_t advance(size_t maxLength, const char*& data);

  BlockBuffer block_;  // the block's bytes, read once; hashed and sent from here
};

// The merge step of an upload. An upload whose recorded modification time is in whole seconds
// cannot show a rewrite at the same length within that second, so before the merge its local
// file is read again and its block digest compared with the record's: a difference (or a file
// that cannot be read) ends the step with NETDISK_ERR_FILE_CHANGED, the local file's length and
// time now in the result (LOCAL_CHANGED; not readable: the record stays), before anything is
// merged. Then the merge: MERGED, MERGE_NOT_SENT when stopped before it went, or MERGE_REFUSED
// (refused or unanswered) with the MD5 of the bytes it asked to join (read while the blocks'
// check still holds; "" when not known), after which the listing decides
// (UploadRecords). Nothing on the server is removed. The user's Pause or Delete (`cancelled`)
// ends the reading between pieces, and no merge goes out once it came: MERGE_NOT_SENT, marked
// taken back (a Resume since then runs the merge step again).
class MergeFileTask : public NetDiskTaskBase {
 public:
  explicit MergeFileTask(const std::string& name);
  ~MergeFileTask() override;
  void setExpectedFileLength(int64_t length) { expectedLength_ = length; }
  void setLocalFile(const std::string& path) { localFile_ = path; }
  void setExpectedMtime(const std::string& mtime) { expectedMtime_ = mtime; }
  // Compare the local file with the digest of the confirmed blocks before merging.
  void setVerify(int blockSize, const std::string& digest) {
    verify_ = true;
    blockSize_ = blockSize;
    digest_ = digest;
  }
  // Set by the engine when the user pauses or deletes the upload, or cancels every upload.
  void setCancelled(const std::shared_ptr<std::atomic<bool> >& cancelled) { cancelled_ = cancelled; }
  void execute() override;

 private:
  // The client stops, or the user took the upload back; once true, it stays so for this step
  // (a Resume that clears the flag afterwards does not make a stopped read a finished one).
  bool stopped();
  // 0 when the local file still holds what the confirmed blocks held; else the error code.
  int verifyLocalFile();
  // The MD5 of the local file while it still holds the bytes its blocks sent; else "".
  std::string sentContentMd5();

  std::string name_;
  std::string localFile_;
  std::string expectedMtime_;
  int64_t expectedLength_ = -1;
  bool verify_ = false;
  int blockSize_ = 0;
  std::string digest_;
  std::shared_ptr<std::atomic<bool> > cancelled_;
  enum Stop { NOT_STOPPED, CLIENT_STOPS, TAKEN_BACK };
  Stop stop_ = NOT_STOPPED;
};

// Removes a net-disk file: a listed file the user deletes, or the upload's own unfinished file
// when the user deletes the upload and the listing showed it as such. A removal that the server
// answers "not found" failed (11) and proves nothing either way (`notFound` in the result): a
// listing decides whether the file is gone.
class DeleteFileTask : public NetDiskTaskBase {
 public:
  // `tag` is carried back unchanged in the result (the upload's local path).
  DeleteFileTask(const std::string& path, const std::string& tag);
  ~DeleteFileTask() override;
  void execute() override;

 private:
  std::string path_;
  std::string tag_;
};
