#include "client/UploadRecords.h"

#include "client/NetDiskClient.h"
#include "client/NetDiskUploadTask.h"
#include "log/IM_LogManager.h"

#include <sys/stat.h>

#include <vector>

const char* UploadRecords::phaseName(int phase) {
  switch (phase) {
    case UPLOAD_NEW: return "new";
    case UPLOAD_CREATE_SENT: return "create sent";
    case UPLOAD_CREATED: return "created";
    case UPLOAD_MERGE_SENT: return "merge sent";
    case UPLOAD_REMOVE_OWN: return "remove own file";
  }
  return "?";
}

namespace {

// What a create's answer said of the file it made goes.
void dropFacts(UpFileTaskRecord& r) {
  r.ownLink.clear();
  r.ownCreated.clear();
  r.ownDay.clear();
  r.ownSize = 0;
  r.mergeMd5.clear();
}

UploadMove stop(const UpFileTaskRecord& r, int error) {
  UploadMove s;
  s.record = r;
  s.act = ACT_STOP;
  s.error = error;
  return s;
}

UploadMove act(const UpFileTaskRecord& r, UploadAct a, int purpose = FOR_START) {
  UploadMove s;
  s.record = r;
  s.act = a;
  s.purpose = purpose;
  return s;
}

// `s.record` is booked (with `rows`) before `a`.
UploadMove booked(UploadMove s, UploadAct a, SyncDb::BlockRows rows = SyncDb::ROWS_KEPT, int purpose = FOR_START) {
  s.book = true;
  if (rows != SyncDb::ROWS_KEPT) s.rows = rows;
  s.act = a;
  s.purpose = purpose;
  return s;
}

// The blocks a step leaves: every block of the record, none, or the rows as they are.
int blocksAfter(const UploadMove& s, int blocksLeft) {
  if (s.rows == SyncDb::ROWS_ALL)
    return BlockGeometry::count(s.record.size, BlockGeometry::sizeOf(s.record.blockSize));
  if (s.rows == SyncDb::ROWS_NONE) return 0;
  return blocksLeft;
}

// The listing shows the upload's own unfinished file: its blocks go into it at the length of
// the local file; at another length it is removed first.
UploadMove ownFileFound(UploadMove s, int blocksLeft) {
  if (s.record.ownSize != s.record.size) {
    s.record.phase = UPLOAD_REMOVE_OWN;
    return booked(s, ACT_REMOVE, SyncDb::ROWS_NONE, FOR_START);
  }
  if (s.record.phase == UPLOAD_REMOVE_OWN) {
    // Only an earlier version booked this at the file's length, in writes of its own that a kill
    // could cut before its block rows were all written: every block goes again.
    s.record.phase = UPLOAD_CREATED;
    s.record.md5.clear();
    s.record.mergeMd5.clear();
    s.record.xferSize = 0;
    return booked(s, ACT_SEND_BLOCKS, SyncDb::ROWS_ALL);
  }
  if (blocksAfter(s, blocksLeft) > 0) {
    s.record.phase = UPLOAD_CREATED;
    return booked(s, ACT_SEND_BLOCKS);
  }
  s.record.phase = UPLOAD_MERGE_SENT;  // a merge goes out now
  return booked(s, ACT_MERGE);
}

// The own file went (a removal's answer, or a listing after a removal answered "not found"): the
// file is made anew for Start, and Delete's upload goes.
UploadMove removed(const UpFileTaskRecord& r, int purpose) {
  if (purpose == FOR_DELETE || purpose == FOR_DELETE_CHECK) return act(r, ACT_DROP);
  if (r.phase != UPLOAD_REMOVE_OWN) return act(r, ACT_NONE);  // a late answer
  UploadMove s = act(r, ACT_NONE);
  dropFacts(s.record);
  s.record.phase = UPLOAD_CREATE_SENT;  // booked before the create goes out
  s.serverFile = SERVER_FILE_GONE;
  return booked(s, ACT_CREATE, SyncDb::ROWS_NONE);
}

UploadMove listedForStart(const UpFileTaskRecord& r, const UploadOutcome& o, OwnFileVerdict v) {
  if (v == OWN_FINISHED) return act(r, ACT_FINISH);  // whatever became of the local file since
  if (!o.local.readable) {
    // A local file that cannot be read proves no change: nothing is made, removed or sent. The
    // merge of blocks all confirmed needs none of it (a whole-second file's merge step reads it).
    const bool created = r.phase == UPLOAD_CREATED || r.phase == UPLOAD_MERGE_SENT;
    if (v == OWN_UNFINISHED && created && r.ownSize == r.size && o.blocksLeft == 0)
      return ownFileFound(act(r, ACT_NONE), 0);
    return stop(r, NETDISK_ERR_FILE_UNREADABLE);
  }
  // A changed local file restarts the record, unless the upload stops here: a stop books nothing.
  UploadMove s = UploadRecords::changed(r, o.local) ? UploadRecords::restart(r, o.local.size, o.local.mtime)
                                                    : act(r, ACT_NONE);
  s.book = s.restarted;
  if (s.record.size >= NetDiskClient::MAX_FILE_SIZE) return stop(r, NETDISK_ERR_TOO_LARGE);
  switch (v) {
    case OWN_UNFINISHED:
      if (s.record.phase == UPLOAD_NEW) break;  // a new record proves no file its own
      return ownFileFound(s, o.blocksLeft);
    case NOTHING_THERE:
      // The file is made (anew): what the record knows of an earlier own file stays until the
      // create's answer replaces it (a listing that missed the name is contradicted by the
      // server's refusal of the create, and the next Start finds that file again).
      if (s.record.phase != UPLOAD_CREATE_SENT) {
        s.record.phase = UPLOAD_CREATE_SENT;
        s.book = true;
      }
      s.act = ACT_CREATE;
      return s;
    default:
      break;
  }
  // Not the upload's own, or unknown.
  const int left = o.blocksLeft;
  const bool created = r.phase == UPLOAD_CREATED || r.phase == UPLOAD_MERGE_SENT;
  if (created && left == 0) return stop(r, NETDISK_ERR_MERGE_FAILED);
  if (v == UNKNOWN && r.phase == UPLOAD_CREATED) return stop(r, NETDISK_ERR_BLOCK_FAILED);
  return stop(r, NETDISK_ERR_CREATE_FAILED);
}

}  // namespace

FILE* LocalFileNow::open(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == 0) return 0;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    return 0;
  }
  return f;
}

LocalFileNow LocalFileNow::of(const std::string& path) {
  LocalFileNow now;
  now.readable =
      NetDiskClient::getLocalFileMtime(path, now.mtime) == 0 && (now.size = NetDiskClient::getLocalFileSize(path)) >= 0;
  return now;
}

bool LocalFileNow::is(int64_t expectedSize, const std::string& expectedMtime) const {
  return readable && size == expectedSize && NetDiskClient::sameMtime(expectedMtime, mtime);
}

bool UploadRecords::hasCreateFacts(const UpFileTaskRecord& r) {
  return r.ownSize > 0 || !r.ownLink.empty() || !r.ownCreated.empty();
}

bool UploadRecords::changed(const UpFileTaskRecord& r, const LocalFileNow& local) {
  return local.readable && !local.is(r.size, r.mtime);
}

UploadMove UploadRecords::restart(const UpFileTaskRecord& r, int64_t size, const std::string& mtime) {
  UploadMove s;
  s.book = true;
  s.restarted = true;
  s.record = r;
  UpFileTaskRecord& n = s.record;
  n.size = size;
  n.mtime = mtime;
  n.md5.clear();
  n.mergeMd5.clear();
  n.xferSize = 0;
  const bool ownAtLength = n.ownSize == size && hasCreateFacts(n);
  switch (r.phase) {
    case UPLOAD_NEW:
      s.rows = SyncDb::ROWS_NONE;
      break;
    case UPLOAD_CREATE_SENT:
      s.rows = ownAtLength ? SyncDb::ROWS_ALL : SyncDb::ROWS_NONE;
      break;
    default:
      n.phase = ownAtLength ? UPLOAD_CREATED : UPLOAD_REMOVE_OWN;
      s.rows = ownAtLength ? SyncDb::ROWS_ALL : SyncDb::ROWS_NONE;
      break;
  }
  return s;
}

UploadMove UploadRecords::unwritten(const UpFileTaskRecord& r, const UploadMove& s) {
  // Nothing of it was written: no act may go out on a record that does not say so.
  UploadMove failed = stop(r, s.act == ACT_CREATE  ? NETDISK_ERR_CREATE_FAILED
                              : s.act == ACT_MERGE ? NETDISK_ERR_MERGE_FAILED
                                                   : NETDISK_ERR_BLOCK_FAILED);
  failed.verdict = s.verdict;
  return failed;
}

UploadMove UploadRecords::withoutSpace(const UploadMove& s) {
  if (s.act == ACT_STOP) return s;
  UploadMove stopped = s;
  stopped.act = ACT_STOP;
  stopped.error = NETDISK_ERR_NO_SPACE;
  return stopped;
}

UploadMove UploadRecords::next(const UpFileTaskRecord& r, const UploadOutcome& o) {
  const int phase = r.phase;
  switch (o.kind) {
    case UploadOutcome::START:
      if (phase != UPLOAD_NEW) return act(r, ACT_LIST, FOR_START);
      if (!o.local.readable) return stop(r, NETDISK_ERR_FILE_UNREADABLE);
      {
        // Booked before the create goes out; block rows of a new record (an earlier run stopped
        // between its writes) go with it.
        UploadMove s = act(r, ACT_NONE);
        s.record.phase = UPLOAD_CREATE_SENT;
        return booked(s, ACT_CREATE, SyncDb::ROWS_NONE);
      }

    case UploadOutcome::LOCAL_CHANGED: {
      // A file that cannot be read, or that is too large, books nothing: the record stays as it
      // is, and the next Start reads the file again.
      if (!o.local.readable) return stop(r, NETDISK_ERR_FILE_UNREADABLE);
      if (o.local.size >= NetDiskClient::MAX_FILE_SIZE) return stop(r, NETDISK_ERR_TOO_LARGE);
      // At Start only a new record restarts here: any other lists first, and its listing decides
      // what the change means.
      if (o.error == 0 && phase != UPLOAD_NEW) return act(r, ACT_NONE);
      UploadMove s = restart(r, o.local.size, o.local.mtime);
      if (o.error == 0) return s;  // a NEW upload at its Start: the create that follows takes the new length
      s.act = ACT_STOP;
      s.error = o.error;
      return s;
    }

    case UploadOutcome::DELETE:
      return phase == UPLOAD_NEW ? act(r, ACT_DROP) : act(r, ACT_LIST, FOR_DELETE);

    case UploadOutcome::LISTED: {
      const OwnFileVerdict v = OwnFileJudge::judge(r, o.blocksLeft, o.listed);
      UploadMove s;
      switch (o.purpose) {
        case FOR_START:
          s = listedForStart(r, o, v);
          break;
        case FOR_MERGE:
          if (v == OWN_UNFINISHED) {
            s = act(r, ACT_NONE);
            s.record.phase = UPLOAD_MERGE_SENT;
            s = booked(s, ACT_MERGE);
          } else {
            s = v == OWN_FINISHED ? act(r, ACT_FINISH) : stop(r, NETDISK_ERR_MERGE_FAILED);
          }
          break;
        case FOR_REFUSED_MERGE:
          s = v == OWN_FINISHED ? act(r, ACT_FINISH) : stop(r, NETDISK_ERR_MERGE_FAILED);
          break;
        case FOR_REMOVAL_CHECK:
          s = v == NOTHING_THERE ? removed(r, o.purpose) : stop(r, NETDISK_ERR_CREATE_FAILED);
          break;
        case FOR_DELETE_CHECK:
          s = v == NOTHING_THERE ? removed(r, o.purpose) : stop(r, NETDISK_ERR_DELETE_FAILED);
          break;
        case FOR_DELETE:
          if (v == NOTHING_THERE)
            s = act(r, ACT_DROP);
          else if (v == OWN_UNFINISHED)
            s = act(r, ACT_REMOVE, FOR_DELETE);
          else if (v == UNKNOWN)
            s = stop(r, NETDISK_ERR_DELETE_FAILED);
          else
            s = act(r, ACT_FORGET);
          s.listed = o.listed;
          break;
      }
      s.verdict = v;
      return s;
    }

    case UploadOutcome::CREATE_ANSWERED: {
      if (phase != UPLOAD_CREATE_SENT) return act(r, ACT_NONE);  // a late answer
      UploadMove s = act(r, ACT_NONE);
      UpFileTaskRecord& n = s.record;
      dropFacts(n);
      n.ownLink = o.link;
      n.ownCreated = o.createdTime;
      n.ownDay = o.day;
      n.ownSize = r.size;
      n.md5.clear();
      n.xferSize = 0;
      n.phase = UPLOAD_CREATED;
      s.serverFile = SERVER_FILE_MADE;
      s = booked(s, ACT_SEND_BLOCKS, SyncDb::ROWS_ALL);
      if (blocksAfter(s, 0) == 0) {
        s.act = ACT_LIST;
        s.purpose = FOR_MERGE;
      }
      return s;
    }
    case UploadOutcome::CREATE_FAILED:
      // Refused for want of space, or failed otherwise.
      return stop(r, o.error == NETDISK_ERR_NO_SPACE ? NETDISK_ERR_NO_SPACE : NETDISK_ERR_CREATE_FAILED);

    case UploadOutcome::BLOCK_STORED:
      if (phase != UPLOAD_CREATED) return act(r, ACT_NONE);  // a late answer
      return o.blocksLeft > 0 ? act(r, ACT_SEND_BLOCKS) : act(r, ACT_LIST, FOR_MERGE);
    case UploadOutcome::BLOCK_FAILED:
      return stop(r, o.error != 0 ? o.error : NETDISK_ERR_BLOCK_FAILED);

    case UploadOutcome::MERGED:
      return act(r, ACT_FINISH);
    case UploadOutcome::MERGE_REFUSED: {
      UploadMove s = act(r, ACT_NONE);
      s.record.phase = UPLOAD_MERGE_SENT;
      if (!o.md5.empty()) s.record.mergeMd5 = o.md5;
      return booked(s, ACT_LIST, SyncDb::ROWS_KEPT, FOR_REFUSED_MERGE);
    }
    case UploadOutcome::MERGE_NOT_SENT:
      // Stopped because the user took the upload back: nothing went out, and the merge's listing
      // is what comes next (the engine runs it only while the upload is admitted again).
      if (o.takenBack && phase == UPLOAD_MERGE_SENT) return act(r, ACT_LIST, FOR_MERGE);
      return stop(r, o.error != 0 ? o.error : NETDISK_ERR_MERGE_FAILED);

    case UploadOutcome::REMOVED:
      return removed(r, o.purpose);
    case UploadOutcome::REMOVE_NOT_FOUND:
      if (o.purpose == FOR_DELETE) return act(r, ACT_LIST, FOR_DELETE_CHECK);
      return phase == UPLOAD_REMOVE_OWN ? act(r, ACT_LIST, FOR_REMOVAL_CHECK) : act(r, ACT_NONE);  // late
    case UploadOutcome::REMOVE_FAILED:
      return stop(r, o.purpose == FOR_DELETE ? NETDISK_ERR_DELETE_FAILED : NETDISK_ERR_CREATE_FAILED);
  }
  return act(r, ACT_NONE);
}

UploadMove UploadRecords::apply(SyncDb* db, const std::string& name, UploadOutcome outcome) {
  UpFileTaskRecord r;
  if (db->getUpFileTask(name, r) != 0) return UploadMove();
  if (outcome.kind == UploadOutcome::BLOCK_STORED && r.phase == UPLOAD_CREATED) {
    const int blockSize = BlockGeometry::sizeOf(r.blockSize);
    if (bookBlock(db, name, outcome.blockIndex, BlockGeometry::length(r.size, blockSize, outcome.blockIndex), outcome.md5,
                  NetDiskClient::wholeSecondMtime(r.mtime)) != 0)
      IM_LOG_ERROR("UploadRecords, [status = block not booked, relpath = %s, blockIndex = %d]", name.c_str(),
                   outcome.blockIndex);
    db->getUpFileTask(name, r);
  }
  const int left = blocksLeft(db, name);
  outcome.blocksLeft = left < 0 ? 0 : left;
  UploadMove s = next(r, outcome);
  if (outcome.kind == UploadOutcome::LISTED)
    IM_LOG_INFO("UploadRecords, [relpath = %s, listed = %s]", name.c_str(), OwnFileJudge::name(s.verdict));
  if (s.book) {
    s.record.relpath = name;
    if (db->writeUpFileTask(s.record, s.rows) != 0) {
      IM_LOG_ERROR("UploadRecords, [status = record not written, relpath = %s, phase = %s]", name.c_str(),
                   phaseName(s.record.phase));
      return unwritten(r, s);
    }
    if (s.record.phase != r.phase)
      IM_LOG_INFO("UploadRecords, [relpath = %s, phase = %s -> %s]", name.c_str(), phaseName(r.phase),
                  phaseName(s.record.phase));
  }
  if (outcome.kind == UploadOutcome::CREATE_ANSWERED && s.book && !outcome.day.empty()) {
    // The file row shows the day the create's answer gave.
    FileEntryRecord file;
    if (db->getFile(name, 0, file) == 0) {
      file.expireTime = outcome.day;
      db->updateFile(file);
    }
  }
  switch (s.act) {
    case ACT_FINISH:
      finish(db, name);
      break;
    case ACT_DROP:
      remove(db, name);
      break;
    case ACT_FORGET:
      forget(db, name, s.listed);
      break;
    default:
      break;
  }
  return s;
}

int UploadRecords::add(SyncDb* db, const std::string& name, const std::string& localFile, int64_t size,
                       const std::string& mtime, int blockSize) {
  UpFileTaskRecord task;
  task.fileType = 0;
  task.relpath = name;
  task.localFile = localFile;
  task.size = size;
  task.mtime = mtime;
  task.blockSize = blockSize;
  task.xferSize = 0;
  task.status = UPTASK_NEW;
  task.phase = UPLOAD_NEW;
  int r = db->insertUpFileTask(task);
  reserveName(db, name, size);
  return r;
}

void UploadRecords::reserveName(SyncDb* db, const std::string& name, int64_t size) {
  FileEntryRecord file;
  file.fileType = 0;
  file.relpath = name;
  file.size = size;
  file.status = 0;
  file.dirFlag = 0;
  db->insertFile(file);
}

int UploadRecords::bookBlock(SyncDb* db, const std::string& name, int blockIndex, int64_t length,
                             const std::string& md5, bool wholeSecond) {
  if (!wholeSecond) return db->bookConfirmedBlock(name, blockIndex, length);
  // Read and written on this one thread: no other write comes between.
  UpFileTaskRecord row;
  if (db->getUpFileTask(name, row) != 0) return -1;
  const std::string digest = BlockDigest::add(row.md5, blockIndex, md5);
  return db->bookConfirmedBlock(name, blockIndex, length, &digest);
}

int UploadRecords::blocksLeft(SyncDb* db, const std::string& name) {
  std::vector<UpBlockTaskRecord> rows;
  if (db->listUpBlockTasks(name, rows) != 0) return -1;
  return static_cast<int>(rows.size());
}

void UploadRecords::finish(SyncDb* db, const std::string& name) {
  db->deleteUpFileTask(name, 0);
  // Its row now reads as a listed finished file: deleting it gives the space back.
  FileEntryRecord file;
  if (db->getFile(name, 0, file) == 0) {
    file.status = 1;
    db->updateFile(file);
  }
}

void UploadRecords::remove(SyncDb* db, const std::string& name) {
  db->deleteUpFileTask(name, 0);
  db->deleteFile(name, 0);
}

void UploadRecords::forget(SyncDb* db, const std::string& name, const ServerListing& listed) {
  db->deleteUpFileTask(name, 0);
  db->insertFile(FileEntryRecord::listed(name, listed.size, listed.day, listed.finished));
}
