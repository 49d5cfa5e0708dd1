// The net-disk tables of the per-user database: the net-disk files the client
// knows of (pw_file), the uploads not yet finished (pw_upfile_task) and the
// blocks of each upload that the server has not confirmed (pw_upblock_task).
// SyncDb holds no data: each operation runs one statement, query or batch on
// LocalDb and converts rows into the records below. Names and paths are
// always bound as parameters, never written into a statement.
//
// Every operation returns 0 on success and -1 on failure (no row, a failed
// statement or query) unless said otherwise. A fileType argument selects 0
// for 0 and 1 for any other value.
//
// Thread rule: net-disk engine thread only. SyncDb takes no lock; LocalDb
// serialises each statement, batch and query.
#pragma once

#include <ace/Singleton.h>
#include <ace/Thread_Mutex.h>

#include <cstdint>
#include <string>
#include <vector>

class LocalDb;

// One pw_file row.
struct FileEntryRecord {
  int fileType = 0;
  std::string relpath;
  int64_t size = 0;
  std::string expireTime;
  int status = 0;
  int dirFlag = 0;
  // The row of a file a listing showed: its size, its day, and finished (status 1) or not.
  static FileEntryRecord listed(const std::string& name, int64_t size, const std::string& day, bool finished) {
    FileEntryRecord r;
    r.relpath = name;
    r.size = size;
    r.expireTime = day;
    r.status = finished ? 1 : 0;
    return r;
  }
};

// pw_upfile_task.status, as earlier versions read it: 1 while the server holds the upload's own
// file and the block rows are the blocks it has not confirmed (UPLOAD_CREATED, UPLOAD_MERGE_SENT),
// else 0. The phase says more; status is written from it.
enum UpFileTaskStatus {
  UPTASK_NEW = 0,
  UPTASK_CREATED = 1
};

// pw_upfile_task.phase: where the upload stands (UploadRecords.h draws the moves between them).
// A row written before the column (or without a phase) reads the phase its status and ownFile
// meant.
enum UploadPhase {
  UPLOAD_NEW = 0,          // nothing of the upload is on the server: the create is next
  UPLOAD_CREATE_SENT = 1,  // a create went out (booked before it goes) and no answer of it is booked;
                           // the facts of a file an earlier create made may still be kept
  UPLOAD_CREATED = 2,      // the upload's own file is on the server (the create's facts); the block
                           // rows are the blocks it has not confirmed, and with none the merge is next
  UPLOAD_MERGE_SENT = 3,   // a merge went out and no answer of it confirmed it
  UPLOAD_REMOVE_OWN = 4    // the own file has a length the local file no longer has: it is removed,
                           // then the file is created anew
};

// pw_upfile_task.ownFile, written from the phase for earlier versions (which read it): whether
// the record keeps the facts of a file the upload's create made. A row written before the
// column reads OWNFILE_NONE.
enum UpFileOwnFile {
  OWNFILE_NONE = 0,     // no create of it went out
  OWNFILE_CREATED = 1,  // the facts of the file its create made are kept (own*)
  OWNFILE_UNPROVEN = 2  // a create went out and no answer of it is booked
};
// One pw_upfile_task row.
struct UpFileTaskRecord {
  int id = 0;
  int fileType = 0;
  std::string relpath;
  std::string localFile;
  int64_t size = 0;
  std::string md5;  // uploads whose mtime is in whole seconds: the digest of the confirmed blocks
                    // (BlockDigest); "" for none
  std::string mtime;
  int blockSize = 0;
  int64_t xferSize = 0;
  int status = 0;   // UpFileTaskStatus, as read (written from the phase)
  int phase = -1;   // UploadPhase; -1 (not said): the phase that status, ownFile and mergeMd5
                    // mean, as for a row of an earlier version
  int ownFile = 0;  // UpFileOwnFile, as read (written from the phase)
  // What the answer of the create that made the upload's own file said of it: its download link
  // ("" when none came), its creation time to the second (NPMP_Response::formatTime; "" when none
  // came), the length it was created at and its day text ("" when none came; shown, never
  // compared).
  std::string ownLink;
  std::string ownCreated;
  int64_t ownSize = 0;
  std::string ownDay;
  std::string mergeMd5;  // the MD5 of the bytes a merge that went unconfirmed was asked to join
                         // ("" when not known)
};

// The block geometry of an upload: blocks of its record's blockSize (DEFAULT_SIZE, the engine's,
// when the column holds none), the last one holding the remainder. The block rows, the block
// steps and the merge step's check all cut the file by it.
struct BlockGeometry {
  static const int DEFAULT_SIZE = 0x80000;
  static int sizeOf(int recorded) { return recorded > 0 ? recorded : DEFAULT_SIZE; }
  // The number of blocks of a file of `size` bytes.
  static int count(int64_t size, int blockSize) {
    if (blockSize <= 0 || size <= 0) return 0;
    return static_cast<int>(size / blockSize + (size % blockSize != 0 ? 1 : 0));
  }
  static int64_t offset(int blockSize, int blockIndex) { return static_cast<int64_t>(blockIndex) * blockSize; }
  static int length(int64_t size, int blockSize, int blockIndex) {
    if (blockIndex == count(size, blockSize) - 1 && size % blockSize != 0) return static_cast<int>(size % blockSize);
    return blockSize;
  }
};

// One pw_upblock_task row.
struct UpBlockTaskRecord {
  int fileId = 0;
  int blockIndex = 0;
  int64_t offset = 0;
  int length = 0;
};

class SyncDb {
 public:
  static SyncDb* instance();

  // The program uses the per-user database (LocalDb::instance()); a test may
  // hand in a database of its own.
  explicit SyncDb(LocalDb* db = 0);

  // Creates the three tables when missing (pw_file, pw_upfile_task,
  // pw_upblock_task, in that order). Run after each open of a user's database.
  void init();
  // A confirmed block: its row goes and the task's xferSize grows by `length` (and its md5
  // becomes *md5 when given), in one transaction; nothing changes when the block row is already
  // gone. 0 / -1.
  int bookConfirmedBlock(const std::string& name, int blockIndex, int64_t length, const std::string* md5 = 0);
  int createFileTable();
  int createUpFileTaskTable();
  int createUpBlockTaskTable();

  // pw_file. insertFile replaces a row of the same name and type.
  int insertFile(const FileEntryRecord& record);
  int deleteFile(const std::string& name, int fileType);
  int deleteFilesOfType();  // every row of type 0
  int updateFile(const FileEntryRecord& record);
  // An empty expireTime reads as "0"; relpath is the name given.
  int getFile(const std::string& name, int fileType, FileEntryRecord& record);

  // pw_upfile_task and its blocks.
  // The id of the task row of that name, or -1 when none.
  int findUpFileTaskId(const std::string& name, int fileType);
  // Replaces the task of the same name (and drops its block rows), in one transaction.
  int insertUpFileTask(const UpFileTaskRecord& record);
  // Removes the task row and its block rows in one transaction; nothing is
  // removed when either statement fails.
  int deleteUpFileTask(const std::string& name, int fileType);
  // Writes xferSize, phase, ownLink, ownCreated, ownSize, ownDay and mergeMd5 of the task of the
  // record's name.
  int updateUpFileTask(const UpFileTaskRecord& record);
  // What becomes of a task's block rows when it is written whole.
  enum BlockRows { ROWS_KEPT, ROWS_NONE, ROWS_ALL };
  // Writes every column of the task of the record's name but its name, local path and block
  // size, and its block rows as `rows` says (ROWS_ALL: a row for every block of `size`), in one
  // transaction. 0 / -1 (nothing written).
  //
  // Every task write stores status and ownFile from the record's phase; a record that says no
  // phase (-1) is taken at the phase its status, ownFile and merge MD5 mean, as a row of an
  // earlier version reads.
  int writeUpFileTask(const UpFileTaskRecord& record, BlockRows rows);
  int getUpFileTask(const std::string& name, UpFileTaskRecord& record);
  // Appends every task of type 0 in id order.
  int listUpFileTasks(std::vector<UpFileTaskRecord>& records);

  int insertUpBlockTask(const UpBlockTaskRecord& record);
  // count rows from the template: blockIndex + i, offset + length * i, all in
  // one transaction that is undone when any row fails. -1 for count 0.
  int insertUpBlockTasks(const UpBlockTaskRecord& first, int count);
  // Appends the block rows of the task of that name.
  int listUpBlockTasks(const std::string& name, std::vector<UpBlockTaskRecord>& records);
  int deleteUpBlockTask(const std::string& name, int blockIndex);

 private:
  LocalDb* db() const;

  LocalDb* db_;  // not owned; null means LocalDb::instance(); set at construction
};

typedef ACE_Singleton<SyncDb, ACE_Thread_Mutex> SyncDbSingleton;
