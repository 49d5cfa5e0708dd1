// NetDiskClient: the upload engine (admission, step scheduling, booking of
// confirmed blocks) and the upload controls (pause, resume, cancel, delete,
// events of the previous user). Engine thread only.
#include "client/NetDiskClient.h"

#include "client/NetDiskCommands.h"
#include "client/NetDiskEngineThread.h"
#include "client/NetDiskTaskThread.h"
#include "client/NetDiskUploadTask.h"
#include "client/SyncDb.h"
#include "client/UploadRecords.h"
#include "log/IM_LogManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace {

// Fields not passed in, such as flag, date and deleting, keep the defaults of UploadTaskStatus.
UploadTaskStatus makeStatus(const std::string& name, const std::string& localFile, int64_t length,
                            int64_t transferred, int state) {
  UploadTaskStatus s;
  s.relpath = name;
  s.localFile = localFile;
  s.fileLength = length;
  s.transferred = transferred;
  s.state = state;
  return s;
}

}  // namespace

// Finds the size by seeking to the end of the file. The result is -1 when the file cannot be
// opened or the seek fails.
int64_t NetDiskClient::getLocalFileSize(const std::string& path) {
  FILE* f = LocalFileNow::open(path);
  if (f == 0) return -1;
  int64_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = static_cast<int64_t>(ftello(f));
  fclose(f);
  return size;
}

// Formats the modification time as seconds, a dot and nine digits of nanoseconds, e.g. 1700 s and
// 5 ns give "1700.000000005". The seconds are cut to 32 bits before formatting. On a failed stat
// the text is cleared and -1 is returned.
int NetDiskClient::getLocalFileMtime(const std::string& path, std::string& mtime) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    mtime.clear();
    return -1;
  }
  char text[48];
  snprintf(text, sizeof(text), "%lu.%09ld", static_cast<unsigned long>(static_cast<uint32_t>(st.st_mtim.tv_sec)),
           static_cast<long>(st.st_mtim.tv_nsec));
  mtime = text;
  return 0;
}

// Equal texts always match. A record without a dot, e.g. "1700", also matches "1700.000000005",
// because only the text before the dot of now is compared with it.
bool NetDiskClient::sameMtime(const std::string& recorded, const std::string& now) {
  if (recorded == now) return true;
  // A record in whole seconds: only the seconds can be compared.
  return recorded.find('.') == std::string::npos && now.compare(0, now.find('.'), recorded) == 0;
}

// True when there is no fraction or the fraction is all zeros: "1700" and "1700.000000000"
// qualify, "1700.5" does not.
bool NetDiskClient::wholeSecondMtime(const std::string& mtime) {
  std::string::size_type dot = mtime.find('.');
  return dot == std::string::npos || mtime.find_first_not_of('0', dot + 1) == std::string::npos;
}

// ---- Uploads held in memory ----

NetDiskClient::UploadingFileStatus* NetDiskClient::held(const std::string& name) {
  // Returns a pointer into the map, or 0 when absent. Map nodes do not move, so the pointer stays
  // valid until that entry itself is erased.
  std::map<std::string, UploadingFileStatus>::iterator it = uploadingFileStatus_.find(name);
  return it == uploadingFileStatus_.end() ? 0 : &it->second;
}

// The entry is kept unless gone() says it holds nothing more, e.g. a step that is still running
// keeps it alive.
void NetDiskClient::eraseIfGone(const std::string& name) {
  std::map<std::string, UploadingFileStatus>::iterator it = uploadingFileStatus_.find(name);
  if (it != uploadingFileStatus_.end() && it->second.gone()) uploadingFileStatus_.erase(it);
}

// True while any upload, admitted or not, still has a step thread out.
bool NetDiskClient::stepsOut() const {
  for (std::map<std::string, UploadingFileStatus>::const_iterator it = uploadingFileStatus_.begin();
       it != uploadingFileStatus_.end(); ++it)
    if (it->second.runningThreads() > 0) return true;
  return false;
}

bool NetDiskClient::admitted(const std::string& name) const {
  return admittedAs(name) != UploadingFileStatus::NOT_ADMITTED;
}

// An upload with no entry counts as NOT_ADMITTED.
UploadingFileStatus::Admission NetDiskClient::admittedAs(const std::string& name) const {
  std::map<std::string, UploadingFileStatus>::const_iterator it = uploadingFileStatus_.find(name);
  return it == uploadingFileStatus_.end() ? UploadingFileStatus::NOT_ADMITTED : it->second.admission();
}

// Sorts by the admission sequence number, so earlier admissions come first: numbers 7 and 3 give
// the name admitted as 3, then the one admitted as 7.
std::list<std::string> NetDiskClient::admittedList(UploadingFileStatus::Admission admission) const {
  std::map<uint64_t, std::string> inOrder;
  for (std::map<std::string, UploadingFileStatus>::const_iterator it = uploadingFileStatus_.begin();
       it != uploadingFileStatus_.end(); ++it)
    if (it->second.admission() == admission) inOrder[it->second.admittedAs()] = it->first;
  std::list<std::string> names;
  for (std::map<uint64_t, std::string>::const_iterator it = inOrder.begin(); it != inOrder.end(); ++it)
    names.push_back(it->second);
  return names;
}

std::list<std::string> NetDiskClient::waitList() const { return admittedList(UploadingFileStatus::WAITING); }

std::list<std::string> NetDiskClient::processList() const { return admittedList(UploadingFileStatus::PROCESSING); }

bool NetDiskClient::anyAdmitted() const {
  for (std::map<std::string, UploadingFileStatus>::const_iterator it = uploadingFileStatus_.begin();
       it != uploadingFileStatus_.end(); ++it)
    if (it->second.admission() != UploadingFileStatus::NOT_ADMITTED) return true;
  return false;
}

int NetDiskClient::processCount() const {
  int n = 0;
  for (std::map<std::string, UploadingFileStatus>::const_iterator it = uploadingFileStatus_.begin();
       it != uploadingFileStatus_.end(); ++it)
    if (it->second.admission() == UploadingFileStatus::PROCESSING) ++n;
  return n;
}

// The space still reserved: heldApart_ plus what each admitted upload holds. Uploads that are not
// admitted add nothing.
int64_t NetDiskClient::processSpace() const {
  int64_t sum = heldApart_;
  for (std::map<std::string, UploadingFileStatus>::const_iterator it = uploadingFileStatus_.begin();
       it != uploadingFileStatus_.end(); ++it)
    if (it->second.admission() != UploadingFileStatus::NOT_ADMITTED) sum += it->second.held();
  return sum;
}

void NetDiskClient::holdSpace(const std::string& name, int64_t size) {
  UploadingFileStatus* u = held(name);
  if (u != 0) u->hold(size);
}

// Creates the entry if needed. Each admission takes a fresh, increasing number, so an upload
// admitted again goes to the back of its list.
void NetDiskClient::enterList(const std::string& name, UploadingFileStatus::Admission admission) {
  uploadingFileStatus_[name].admit(admission, ++admissions_);
}

void NetDiskClient::dropFromLists(const std::string& name) {
  UploadingFileStatus* u = held(name);
  if (u == 0) return;
  u->leave();
  eraseIfGone(name);
}

// Length, transferred bytes and local file stay zero or empty unless the upload's status is
// loaded.
UploadTaskStatus NetDiskClient::heldStatus(const std::string& name, int state) {
  UploadTaskStatus status = makeStatus(name, std::string(), 0, 0, state);
  const UploadingFileStatus* u = held(name);
  if (u != 0 && u->loaded()) {
    status.localFile = u->localFile();
    status.fileLength = u->fileLength();
    status.transferred = u->transferred();
  }
  return status;
}

// The post-increment erase keeps the iterator valid while entries that are gone after leaving are
// removed.
void NetDiskClient::leaveAll() {
  for (std::map<std::string, UploadingFileStatus>::iterator it = uploadingFileStatus_.begin();
       it != uploadingFileStatus_.end();) {
    it->second.leave();
    if (it->second.gone())
      uploadingFileStatus_.erase(it++);
    else
      ++it;
  }
}

// ---- Adding a file ----

bool NetDiskClient::nameTaken(const std::string& name) const {
  // Compares case-folded names against finished and unfinished names alike, so "A.txt" is taken
  // when "a.TXT" is listed.
  const std::string key = lowerCase(name);
  for (const std::list<std::string>* names : {&finishedNames_, &unfinishedNames_})
    for (std::list<std::string>::const_iterator it = names->begin(); it != names->end(); ++it)
      if (lowerCase(*it) == key) return true;
  return false;
}

void NetDiskClient::bookListedFile(const std::string& name, int64_t size, const std::string& day, bool finished) {
  SyncDb::instance()->insertFile(FileEntryRecord::listed(name, size, day, finished));
  (finished ? finishedNames_ : unfinishedNames_).push_back(name);
}

// Lowers only ASCII A–Z. A byte from 0x81 to 0xFE that has a following byte is treated as a lead
// byte, and the pair is skipped unchanged, so a trail byte in the letter range is not altered:
// "AB" becomes "ab".
std::string NetDiskClient::lowerCase(const std::string& name) {
  std::string out(name);
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < out.size())
      ++i;  // the trail byte of a double-byte character may look like a letter
    else if (c >= 'A' && c <= 'Z')
      out[i] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The checks run in order, and the first one that fails is reported to listeners with refused:
// path already uploading, empty name or unreadable file, size at or above MAX_FILE_SIZE, not
// enough space. On success a free name is picked, the upload record written, and the task admitted
// and announced.
void NetDiskClient::processAddFileUpload(const std::string& name, const std::string& localFile,
                                         int requestNumber) {
  PW_ENGINE_THREAD_ONLY();
  IM_LOG_INFO("NetDiskClient::processAddFileUpload,relpath is %s,localFile is %s, taskId is %d.", name.c_str(),
              localFile.c_str(), requestNumber);
  UploadTaskStatus refused;
  refused.localFile = localFile;
  int error = 0;
  // The file's own name, after the last separator of either kind.
  std::string::size_type cut = localFile.find_last_of("\\/");
  std::string fileName = cut == std::string::npos ? localFile : localFile.substr(cut + 1);
  int64_t size = -1;
  // localFiles_ maps a local path to its upload name, so one local file can feed at most one
  // upload at a time.
  if (localFiles_.count(localFile) != 0) {
    IM_LOG_INFO("NetDiskClient::processAddFileUpload,localFile is uploadding.");
    error = NETDISK_ERR_UPLOAD_EXISTS;
  } else if (fileName.empty() || (size = getLocalFileSize(localFile)) < 0) {
    IM_LOG_ERROR("NetDiskClient::processAddFileUpload, [status = local file unreadable, localFile = %s]",
                 localFile.c_str());
    error = NETDISK_ERR_FILE_UNREADABLE;
  } else if (size >= MAX_FILE_SIZE) {
    IM_LOG_INFO("NetDiskClient::processAddFileUpload,localFile's maxsize is 2G.");
    error = NETDISK_ERR_TOO_LARGE;
  } else if (!checkSpace(size)) {
    IM_LOG_INFO("NetDiskClient::processAddFileUpload,user's space is not enough.");
    error = NETDISK_ERR_NO_SPACE;
  }
  if (error != 0) {
    forEachListener([&](INetDiskClientListener* l) { l->onAddUploadTask(refused, error); });
    return;
  }

  std::string relpath = fileName;
  // A name is taken when a listed one equals it in any case: the server may keep names so.
  for (int attempt = 0; nameTaken(relpath); ++attempt) {
    if (attempt == 0) {
      relpath = "copyof" + fileName;
    } else {
      char prefix[32];
      snprintf(prefix, sizeof(prefix), "copyof%d", attempt);
      relpath = prefix + fileName;
    }
  }
  IM_LOG_INFO("NetDiskClient::processAddFileUpload,created filename is %s.", relpath.c_str());
  std::string mtime;
  // When stat fails, mtime is left empty and the upload goes on with it.
  getLocalFileMtime(localFile, mtime);

  SyncDb* db = SyncDb::instance();
  // The record is written before admission because addUploadTask_i reads it back from the
  // database.
  UploadRecords::add(db, relpath, localFile, size, mtime, BLOCK_SIZE);

  unfinishedNames_.push_back(relpath);
  localFiles_[localFile] = relpath;
  // 1 means processing, 2 means waiting, and -1 means the record could not be read back, in which
  // case each step taken above is undone.
  int r = addUploadTask_i(relpath);
  if (r == -1) {
    // The task row could not be read back: nothing was admitted.
    removeName(unfinishedNames_, relpath);
    localFiles_.erase(localFile);
    UploadRecords::remove(db, relpath);
    forEachListener([&](INetDiskClientListener* l) { l->onAddUploadTask(refused, NETDISK_ERR_NO_TASK); });
    return;
  }
  // Held only after admission, since holdSpace does nothing for a name without an entry.
  holdSpace(relpath, size);
  UploadTaskStatus added = makeStatus(relpath, localFile, size, 0, r);
  added.flag = true;
  forEachListener([&](INetDiskClientListener* l) { l->onAddUploadTask(added, 0); });
}

// ---- Admission and scheduling ----

int NetDiskClient::addUploadTask_i(const std::string& name) {
  IM_LOG_INFO("NetDiskClient::addUploadTask_i,relpath is %s.", name.c_str());
  if (holdNewTasks_ || processCount() >= maxTask_) {
    enterList(name, UploadingFileStatus::WAITING);
    IM_LOG_INFO("NetDiskClient::addUploadTask_i,uploadTask enter wait list.");
    return 2;
  }
  IM_LOG_INFO("NetDiskClient::addUploadTask_i,uploadTask enter process list.");
  int step = STEP_CREATE, demand = 0;
  int r = getUploadFileStatus(name, step, demand);
  if (r == -1) return -1;
  enterList(name, UploadingFileStatus::PROCESSING);
  if (r == 1) {
    // Still running from before: record its need; the next result starts it.
    scheduleRunning(name);
  } else {
    startUploadThread(name, step, demand);
  }
  return 1;
}

// runningThreads_ and the server step are counted before the spawn. If no thread starts, a failure
// result of the matching kind is posted, and the normal result path undoes the counts. Only when
// that post is refused as well are they undone here.
void NetDiskClient::spawnStep(NetDiskTaskBase* task, const std::string& name, int act, int purpose, int blockIndex) {
  task->setUser(userId_, password_);
  ++runningThreads_;
  const int64_t spaceStep = serverStepBegins(name, act);
  task->setSpaceStep(spaceStep);
  if (NetDiskTaskThread::spawnDetached(task) == 0) return;
  // No thread: the step failed unsent; its result arrives like any other.
  UploadOutcome::Kind kind = UploadOutcome::BLOCK_FAILED;
  if (act == ACT_CREATE) kind = UploadOutcome::CREATE_FAILED;
  if (act == ACT_MERGE) kind = UploadOutcome::MERGE_NOT_SENT;
  if (act == ACT_LIST) kind = UploadOutcome::LISTED;  // a listing that failed
  if (act == ACT_REMOVE) kind = UploadOutcome::REMOVE_FAILED;
  UploadFileStatusCommand* failed = new UploadFileStatusCommand(0, name, kind);
  if (kind == UploadOutcome::BLOCK_FAILED) {
    failed->outcome.blockIndex = blockIndex;
    failed->outcome.error = NETDISK_ERR_BLOCK_FAILED;
  }
  if (kind == UploadOutcome::MERGE_NOT_SENT) failed->outcome.error = NETDISK_ERR_MERGE_FAILED;
  if (kind == UploadOutcome::LISTED || kind == UploadOutcome::REMOVE_FAILED) failed->outcome.purpose = purpose;
  failed->setOwnerUserId(userId_);
  failed->setSpaceStep(spaceStep);
  if (NetDiskEngineThread::instance()->postCommand(failed) != 0) {
    delete failed;
    --runningThreads_;
    if (spaceStep != 0) serverStepEnded(userId_, spaceStep);
  }
}

// Builds the task for the upload's single act: listing, create, removal of its own file, or merge.
// Any other act returns without spawning or counting anything.
void NetDiskClient::spawnAct(const std::string& name, const UploadingFileStatus& s) {
  NetDiskTaskBase* task = 0;
  switch (s.act()) {
    case ACT_LIST:
      task = new ListNameTask(name, s.purpose());
      break;
    case ACT_CREATE:
      task = new CreateFileTask(name, s.fileLength(), s.blockCount());
      break;
    case ACT_REMOVE:
      task = new RemoveOwnFileTask(name);
      break;
    case ACT_MERGE: {
      MergeFileTask* merge = new MergeFileTask(name);
      merge->setCancelled(s.takenBack());
      merge->setExpectedFileLength(s.fileLength());
      merge->setLocalFile(s.localFile());
      merge->setExpectedMtime(s.mtime());
      UpFileTaskRecord row;
      // The record's digest of the confirmed blocks, against which the local file is read.
      if (wholeSecondMtime(s.mtime()) && SyncDb::instance()->getUpFileTask(name, row) == 0)
        merge->setVerify(s.blockSize(), row.md5);
      task = merge;
      break;
    }
    default:
      return;
  }
  spawnStep(task, name, s.act(), s.purpose(), -1);
}

// Always returns 0. At the thread limit a known step is only remembered on the entry for later. An
// upload with no act yet is first run through START on its record, and only a listing or create
// goes ahead; any other first act drops and stops it. A block step starts exactly one block per
// call.
int NetDiskClient::startUploadThread(const std::string& name, int upStatus, int demand) {
  PW_ENGINE_THREAD_ONLY();
  // "maxThread is" here and in the scheduling logs below names the upload's thread demand.
  IM_LOG_INFO("NetDiskClient::startUploadThread,relpath is %s, upStatus is %d, maxThread is %d", name.c_str(),
              upStatus, demand);
  UploadingFileStatus* u = held(name);
  // Only the create, merge and block steps are remembered while the thread limit is reached.
  const bool known = upStatus == STEP_CREATE || upStatus == STEP_MERGE || upStatus == STEP_BLOCKS;
  if (runningThreads_ >= maxThread_) {
    if (u != 0 && known) u->wait(upStatus, demand);
    return 0;
  }
  if (u == 0 || !u->loaded()) return 0;
  UploadingFileStatus& s = *u;
  if (upStatus == STEP_CREATE || upStatus == STEP_MERGE) {
    if (s.act() == ACT_NONE) {
      // The upload is taken up: its record says what comes first (and books a create as sent).
      UploadOutcome start(UploadOutcome::START);
      start.local = LocalFileNow::of(s.localFile());
      UploadMove first = UploadRecords::apply(SyncDb::instance(), name, start);
      s.startsWith(first.act, first.purpose);
      if (first.act != ACT_LIST && first.act != ACT_CREATE) {
        if (first.act != ACT_STOP)
          IM_LOG_ERROR("NetDiskClient::startUploadThread, [status = no record, relpath = %s]", name.c_str());
        UploadTaskStatus status = heldStatus(name, UploadTaskStatus::STOPPED);
        delUploadTask_i(name);
        notifyUploadStatus(status, 0, first.act == ACT_STOP ? first.error : NETDISK_ERR_NO_TASK);
        return 0;
      }
    }
    s.actStarts(upStatus);
    spawnAct(name, s);
  } else if (upStatus == STEP_BLOCKS) {
    std::string localFile;
    int index = 0, length = 0, count = 0;
    int64_t offset = 0;
    // Nothing starts when the status is not loaded or no block is left to send.
    if (getUploadBlockInfo(name, localFile, index, offset, length, count) != 0) return 0;
    UploadFileTask* task = new UploadFileTask(name, localFile, index, offset, length, count);
    task->setExpectedFileLength(s.fileLength());
    task->setExpectedMtime(s.mtime());
    spawnStep(task, name, ACT_SEND_BLOCKS, FOR_START, index);
  }
  return 0;
}

void NetDiskClient::scheduleRunning(const std::string& name) {
  UploadingFileStatus* u = held(name);
  if (u != 0) u->resumeRunning();
}

// When steps are running, the live in-memory status is returned with 1 and is not reloaded, so the
// database cannot overwrite it. Otherwise the entry is created if needed and loaded from the
// database, and 0 is returned. On failure the created entry is erased if it is gone, and -1 is
// returned.
int NetDiskClient::getUploadFileStatus(const std::string& name, int& upStatus, int& demand,
                                       UploadingFileStatus* out) {
  const UploadingFileStatus* running = held(name);
  if (running != 0 && running->loaded() && running->runningThreads() > 0) {
    upStatus = running->upStatus();
    demand = running->demand();
    IM_LOG_INFO("NetDiskClient::getUploadFileStatus,relpath is %s, upStatus is %d, maxThread is %d.",
                name.c_str(), upStatus, demand);
    if (out != 0) *out = *running;
    return 1;
  }
  UploadingFileStatus& s = uploadingFileStatus_[name];
  // updateFromDatabase returns only 1 or -1, so on this path the demand is always 1.
  int d = updateFromDatabase(name, s);
  if (d < 0) {
    eraseIfGone(name);
    return -1;
  }
  upStatus = s.upStatus();
  demand = d;
  if (out != 0) *out = s;
  return 0;
}

// Loads the task row, the file entry's expire time as the date (empty when there is no entry), and
// the indices of the pending block rows. Only a missing task row fails; it returns -1.
int NetDiskClient::updateFromDatabase(const std::string& name, UploadingFileStatus& status) {
  IM_LOG_INFO("NetDiskClient::updateFromDatabase,load data from database ,relpath is %s.", name.c_str());
  SyncDb* db = SyncDb::instance();
  UpFileTaskRecord row;
  if (db->getUpFileTask(name, row) != 0) return -1;
  FileEntryRecord file;
  const std::string date = db->getFile(name, 0, file) == 0 ? file.expireTime : std::string();
  std::vector<UpBlockTaskRecord> blocks;
  db->listUpBlockTasks(name, blocks);
  std::vector<int> rows;
  for (size_t i = 0; i < blocks.size(); ++i) rows.push_back(blocks[i].blockIndex);
  status.load(row, date, rows);
  IM_LOG_INFO("NetDiskClient::updateFromDatabase,fileInfo (fileLength:%lld,xferLength:%lld,status:%d,blockCount:%d.",
              static_cast<long long>(status.fileLength()), static_cast<long long>(status.transferred()),
              status.upStatus(), static_cast<int>(status.pending().size()));
  return 1;
}

// First promotes waiting uploads in admission order while fewer than maxTask_ are processing. Each
// promoted one is reported UPLOADING; one whose rows are gone is dropped and reported stopped; one
// whose step still runs is only rescheduled. The first that needs a new step is returned. After
// that, scheduled uploads are searched for the next step.
int NetDiskClient::getNextUploadTask(std::string& name, int& upStatus, int& demand) {
  PW_ENGINE_THREAD_ONLY();
  // Works on a snapshot of the wait list; enterList moves each name to processing, which raises
  // processCount for the loop test.
  for (std::list<std::string> waiting = waitList();
       processCount() < maxTask_ && !waiting.empty(); waiting.pop_front()) {
    const std::string next = waiting.front();
    enterList(next, UploadingFileStatus::PROCESSING);
    UploadingFileStatus info;
    int step = 0, need = 0;
    int r = getUploadFileStatus(next, step, need, &info);
    if (r == -1) {
      // Its rows are gone: it cannot go on.
      dropFromLists(next);
      notifyUploadStatus(makeStatus(next, std::string(), 0, 0, UploadTaskStatus::STOPPED), 0,
                         NETDISK_ERR_NO_TASK);
      continue;
    }
    IM_LOG_INFO("NetDiskClient::getNextUploadTask(get it in wait list), relpath is %s, upStatus is %d, maxThread is %d.",
                next.c_str(), step, need);
    notifyUploadStatus(makeStatus(next, info.localFile(), info.fileLength(), info.transferred(),
                                  UploadTaskStatus::UPLOADING),
                       0, 0);
    if (r == 1) {
      // Its step still runs: only record the need.
      scheduleRunning(next);
      continue;
    }
    name = next;
    upStatus = step;
    demand = need;
    return 0;
  }
  bool found = false;
  int bound = maxThread_;
  upStatus = STEP_BLOCKS;
  demand = 0;
  // A create or merge waiting for a thread goes first; else the upload with the fewest block
  // threads that wants more.
  for (std::map<std::string, UploadingFileStatus>::const_iterator it = uploadingFileStatus_.begin();
       it != uploadingFileStatus_.end(); ++it) {
    if (!it->second.scheduled()) continue;
    const StepSchedule e = it->second.stepSchedule();
    if (e.running == StepSchedule::SINGLE) {
      if (e.is(StepSchedule::CREATE_WAITING) || e.is(StepSchedule::MERGE_WAITING)) {
        name = it->first;
        upStatus = e.is(StepSchedule::CREATE_WAITING) ? STEP_CREATE : STEP_MERGE;
        demand = 1;
        found = true;
        break;
      }
      continue;
    }
    if (e.demand > e.running && e.running < bound) {
      name = it->first;
      upStatus = STEP_BLOCKS;
      demand = e.demand;
      bound = e.running;
      found = true;
    }
  }
  if (!found) {
    IM_LOG_DEBUG("NetDiskClient::getNextUploadTask,not found next task.");
    return -1;
  }
  IM_LOG_INFO("NetDiskClient::getNextUploadTask,relpath is %s, upStatus is %d, maxThread is %d.", name.c_str(),
              upStatus, demand);
  return 0;
}

// While new tasks are held, the hold is lifted only once no steps are out; until then, or when
// nothing is admitted, -1 is returned. At the thread limit a single next step is looked up, which
// startUploadThread only records. Below the limit, steps are started until the limit is reached or
// none is left.
int NetDiskClient::startWaitTasks() {
  PW_ENGINE_THREAD_ONLY();
  if (holdNewTasks_) {
    if (stepsOut()) return -1;
    holdNewTasks_ = false;
    stopUploads_ = false;
  }
  if (!anyAdmitted()) return -1;
  std::string name;
  int step = 0, demand = 0;
  if (runningThreads_ >= maxThread_) {
    if (getNextUploadTask(name, step, demand) == 0) {
      IM_LOG_INFO("NetDiskClient::startWaitTasks(thread number is max.),relpath is %s, upStatus is %d, maxThread is %d.",
                  name.c_str(), step, demand);
      startUploadThread(name, step, demand);
    }
    return 0;
  }
  while (runningThreads_ < maxThread_) {
    if (getNextUploadTask(name, step, demand) != 0) break;
    IM_LOG_INFO("NetDiskClient::startWaitTasks(thread number less than max.),relpath is %s, upStatus is %d, maxThread is %d.",
                name.c_str(), step, demand);
    int before = runningThreads_;
    startUploadThread(name, step, demand);
    // If the thread count did not move, the upload's need is cleared; otherwise getNextUploadTask
    // would pick the same upload again and the loop would never end.
    if (runningThreads_ == before) {
      // Nothing could start for it: forget that need rather than ask again.
      UploadingFileStatus* u = held(name);
      if (u != 0) u->nothingStarted();
    }
  }
  return 0;
}

// blockStarts hands out the next block index and returns a negative value when none is left. The
// offset and length follow from the block size, the file length and the index.
int NetDiskClient::getUploadBlockInfo(const std::string& name, std::string& localFile, int& blockIndex,
                                      int64_t& offset, int& length, int& blockCount) {
  PW_ENGINE_THREAD_ONLY();
  UploadingFileStatus* u = held(name);
  if (u == 0 || !u->loaded()) return -1;
  UploadingFileStatus& s = *u;
  blockIndex = s.blockStarts();
  if (blockIndex < 0) return -1;
  offset = BlockGeometry::offset(s.blockSize(), blockIndex);
  length = BlockGeometry::length(s.fileLength(), s.blockSize(), blockIndex);
  localFile = s.localFile();
  blockCount = s.blockCount();
  return 0;
}

// ---- Step results ----

void NetDiskClient::processCreateFileSuccess(const std::string& name, const std::string& downUrl,
                                             const UploadOutcome& created) {
  PW_ENGINE_THREAD_ONLY();
  IM_LOG_INFO("NetDiskClient::processCreateFileSuccess,relpath is %s, downUrl is %s, created is %s.", name.c_str(),
              downUrl.c_str(), created.day.c_str());
  if (!downUrl.empty()) downloadUrls_[name] = downUrl;
  processUploadThreadComplete(name, created);
}

// Derives which step ended from the outcome kind; any step other than a block takes the held
// upStatus. Then it frees a thread slot, updates the record (a stored block through
// updateToDatabase, every other kind through UploadRecords::apply), and acts on the resulting
// move.
void NetDiskClient::processUploadThreadComplete(const std::string& name, const UploadOutcome& result) {
  PW_ENGINE_THREAD_ONLY();
  // The step that ran: a block step, the merge's, or the create step's.
  int upStatus = STEP_CREATE;
  if (result.kind == UploadOutcome::BLOCK_STORED || result.kind == UploadOutcome::BLOCK_FAILED) upStatus = STEP_BLOCKS;
  if (result.kind == UploadOutcome::MERGED || result.kind == UploadOutcome::MERGE_REFUSED ||
      result.kind == UploadOutcome::MERGE_NOT_SENT || result.kind == UploadOutcome::LOCAL_CHANGED)
    upStatus = STEP_MERGE;
  const bool blockStep = result.kind == UploadOutcome::BLOCK_STORED || result.kind == UploadOutcome::BLOCK_FAILED;
  const UploadingFileStatus* u = held(name);
  // A create, merge, listing or removal ran in the upload's single step: the slot it held.
  if (!blockStep && u != 0 && u->loaded()) upStatus = u->upStatus();
  IM_LOG_INFO("NetDiskClient::processUploadThreadComplete,relpath is %s, upStatus is %d, blockIndex is %d, error is %d.",
              name.c_str(), upStatus, result.blockIndex, result.error);
  --runningThreads_;
  // The server refused the create for want of space: the used space this client follows is
  // behind the server's (another client's files). The refusal bounds it at once; a listing
  // shows it.
  if (result.kind == UploadOutcome::CREATE_FAILED && result.error == NETDISK_ERR_NO_SPACE) {
    // A create refused for space bounds the server's free room by what this create asked for, and
    // a listing is requested to learn the real usage.
    serverRoomBelow(spaceEffect(name, ACT_CREATE), u != 0 ? u->held() : 0);
    requestListing(0, ListingPace::ASKED);
  }
  SyncDb* db = SyncDb::instance();
  UploadOutcome outcome = result;
  UpFileTaskRecord before;
  if (outcome.kind == UploadOutcome::LISTED && outcome.purpose == FOR_START && db->getUpFileTask(name, before) == 0) {
    // Start's listing: what the local file is now decides whether the upload starts again.
    outcome.local = LocalFileNow::of(before.localFile);
  }
  UploadMove step = outcome.kind == UploadOutcome::BLOCK_STORED
                        ? updateToDatabase(name, outcome.blockIndex, outcome.md5)
                        : UploadRecords::apply(db, name, outcome);
  carryOut(name, upStatus, outcome, step);
}

// Applies one move: it updates the server-side counts, re-reserves space on a restart, asks the
// status what to report, then drops, finishes or reports progress. Last, it removes a status that
// is gone, carries out a Delete that was waiting on the steps, and starts waiting work.
void NetDiskClient::carryOut(const std::string& name, int upStatus, const UploadOutcome& outcome,
                             const UploadMove& step) {
  const bool blockStep = outcome.kind == UploadOutcome::BLOCK_STORED || outcome.kind == UploadOutcome::BLOCK_FAILED;
  const int blockIndex = blockStep ? outcome.blockIndex : -1;
  // What the server counts of the name's file changed.
  if (step.serverFile == SERVER_FILE_MADE) {
    serverFileMade(name, step.record.size);
    UploadingFileStatus* made = held(name);
    if (made != 0) made->dated(step.record.ownDay);
  }
  if (step.serverFile == SERVER_FILE_GONE) serverFileGone(name);
  UploadMove s = step;
  // A restart that cannot get its space again goes on with the move stripped of its space, as
  // given by withoutSpace.
  if (s.restarted && !restartHeld(name, s.record)) s = UploadRecords::withoutSpace(s);
  // Taken before stepEnded changes the entry, so a stopped or finished report still carries the
  // old length and progress.
  const UploadTaskStatus before =
      heldStatus(name, s.act == ACT_FINISH ? UploadTaskStatus::FINISHED : UploadTaskStatus::STOPPED);
  // Blocks after the single act: the record's block rows.
  std::vector<int> rows;
  int64_t sent = -1;
  // Block rows and the sent byte count are read only when a single act is followed by block
  // sending; for a block step the status already has them.
  if (s.act == ACT_SEND_BLOCKS && !blockStep) {
    std::vector<UpBlockTaskRecord> blocks;
    SyncDb::instance()->listUpBlockTasks(name, blocks);
    for (size_t i = 0; i < blocks.size(); ++i) rows.push_back(blocks[i].blockIndex);
    UpFileTaskRecord row;
    if (SyncDb::instance()->getUpFileTask(name, row) == 0) sent = row.xferSize;
  }
  UploadingFileStatus* u = held(name);
  if (u == 0 || !u->loaded())
    IM_LOG_DEBUG("NetDiskClient::updateThreadState, [relpath = %s, status = absent]", name.c_str());
  UploadingFileStatus none;
  bool dropped = false;
  // When no loaded status exists, stepEnded runs on an empty temporary, so the switch below still
  // runs.
  switch ((u != 0 ? *u : none).stepEnded(upStatus, blockIndex, s, rows, sent, dropped)) {
    case UploadingFileStatus::REPORT_STOPPED:
      delUploadTask_i(name);
      notifyUploadStatus(before, 0, s.error);
      break;
    case UploadingFileStatus::REPORT_FINISHED: {
      UploadTaskStatus status = before;
      if (status.localFile.empty()) {
        status.localFile = s.record.localFile;
        status.fileLength = s.record.size;
      }
      status.transferred = status.fileLength;
      // Checked because the upload may already have left both lists before its merge result came
      // back.
      if (admitted(name)) delUploadTask_i(name);
      finishUpload(name, s.record.size);
      // Its Delete, asked while the merge was out, goes on with the file: it is not told finished.
      if (!contains(deleteRequests_, name)) notifyUploadStatus(status, 0, 0);
      break;
    }
    case UploadingFileStatus::REPORT_UPLOADING: {
      UploadTaskStatus status =
          makeStatus(name, u->localFile(), u->fileLength(), u->transferred(), UploadTaskStatus::UPLOADING);
      status.date = u->date();
      notifyUploadStatus(status, 0, 0);
      break;
    }
    default:
      break;
  }
  if (dropped) IM_LOG_DEBUG("NetDiskClient::updateThreadState, [relpath = %s, status = dropped]", name.c_str());
  eraseIfGone(name);
  // A Delete asked while steps were out is carried out only once stepEnded has dropped the upload.
  if (dropped && contains(deleteRequests_, name)) deleteFile_i(name, true);
  startWaitTasks();
}

UploadMove NetDiskClient::updateToDatabase(const std::string& name, int blockIndex, const std::string& md5) {
  PW_ENGINE_THREAD_ONLY();
  IM_LOG_INFO("NetDiskClient::updateToDatabase,update database after send block,relpath is%s, blockIndex is %d.",
              name.c_str(), blockIndex);
  UploadOutcome stored(UploadOutcome::BLOCK_STORED);
  stored.blockIndex = blockIndex;
  stored.md5 = md5;
  return UploadRecords::apply(SyncDb::instance(), name, stored);
}

// Always records the restarted row on the status. An upload that is not admitted returns true
// without reserving anything. Otherwise its hold is cleared, the need is checked, and on failure
// the hold stays 0 and false is returned.
bool NetDiskClient::restartHeld(const std::string& name, const UpFileTaskRecord& row) {
  UploadingFileStatus* u = held(name);
  if (u != 0) u->restarted(row);
  if (!admitted(name)) return true;  // not admitted: its Start checks the space
  u->hold(0);
  const int64_t need = spaceNeeded(row);
  if (!checkSpace(need)) return false;
  u->hold(need);
  return true;
}

// Row size 100 with 40 already counted for the name asks for 60; with nothing counted it asks for
// 100.
int64_t NetDiskClient::spaceNeeded(const UpFileTaskRecord& row) const {
  // The server counts the upload's own file once it is made: only what it does not count yet of
  // the upload's length is asked for. An own file of another length is removed before the file
  // is made anew at this one, and gives its bytes back first.
  std::map<std::string, int64_t>::const_iterator c = counted_.find(row.relpath);
  return row.size - (c != counted_.end() ? c->second : 0);
}

// Used space grows by the difference from any earlier count: 40 counted and a new file of 100 add
// 60. The hold drops to 0 because the server now counts the file.
void NetDiskClient::serverFileMade(const std::string& name, int64_t size) {
  std::map<std::string, int64_t>::iterator c = counted_.find(name);
  // The name was free for the create: a file of it counted before is gone.
  followUsed(size - (c != counted_.end() ? c->second : 0));
  counted_[name] = size;
  holdSpace(name, 0);
}

// Gives back what was counted. An upload that is still admitted holds its full need again, since
// its file must be made anew.
void NetDiskClient::serverFileGone(const std::string& name) {
  std::map<std::string, int64_t>::iterator c = counted_.find(name);
  if (c == counted_.end()) return;
  followUsed(-c->second);
  counted_.erase(c);
  UpFileTaskRecord row;
  if (admitted(name) && SyncDb::instance()->getUpFileTask(name, row) == 0) holdSpace(name, spaceNeeded(row));
}

// Used space grows by what was not yet counted: a counted 100 and a length of 100 add 0, while
// nothing counted adds 100. The name moves to the finished names, and every local path that mapped
// to it is freed.
void NetDiskClient::finishUpload(const std::string& name, int64_t length) {
  // The server counts the finished file: what was not counted of it yet joins the used space.
  std::map<std::string, int64_t>::iterator c = counted_.find(name);
  followUsed(length - (c != counted_.end() ? c->second : 0));
  if (c != counted_.end()) counted_.erase(c);
  removeName(unfinishedNames_, name);
  if (!contains(finishedNames_, name)) finishedNames_.push_back(name);
  for (std::map<std::string, std::string>::iterator l = localFiles_.begin(); l != localFiles_.end();) {
    if (l->second == name)
      localFiles_.erase(l++);
    else
      ++l;
  }
}

// Returns false when the status is not loaded; otherwise it adds delta and reports the new
// progress and length.
bool NetDiskClient::addTransferred(const std::string& name, int delta, int64_t& transferred, int64_t& fileLength) {
  PW_ENGINE_THREAD_ONLY();
  UploadingFileStatus* u = held(name);
  if (u == 0 || !u->loaded()) return false;
  u->progressed(delta);
  transferred = u->transferred();
  fileLength = u->fileLength();
  return true;
}

// Returns 2 for a waiting upload and 1 for a processing one, after leaving the list, and -1 when
// it is in neither.
int NetDiskClient::delUploadTask_i(const std::string& name) {
  IM_LOG_INFO("NetDiskClient::delUploadTask_i,relpath is %s.", name.c_str());
  const UploadingFileStatus::Admission admission = admittedAs(name);
  if (admission == UploadingFileStatus::WAITING) {
    IM_LOG_INFO("NetDiskClient::delUploadTask_i,remove task:%s in wait list.", name.c_str());
    dropFromLists(name);
    return 2;
  }
  if (admission == UploadingFileStatus::PROCESSING) {
    IM_LOG_INFO("NetDiskClient::delUploadTask_i,remove task:%s in process list.", name.c_str());
    dropFromLists(name);
    return 1;
  }
  IM_LOG_ERROR("NetDiskClient::delUploadTask_i,not found relpath:%s in waitlist and process list.", name.c_str());
  return -1;
}

// ---- Controls ----

void NetDiskClient::takeBack(const std::string& name) {
  UploadingFileStatus* u = held(name);
  if (u != 0) u->takeBack();
}

// The upload is taken back before it leaves its list, and the status is captured before the drop,
// so the report keeps its progress; r says which list it left.
void NetDiskClient::processPauseUpload(const std::string& name, int requestNumber) {
  PW_ENGINE_THREAD_ONLY();
  IM_LOG_INFO("NetDiskClient::processPauseUpload,relpath is %s,taskId is %d.", name.c_str(), requestNumber);
  takeBack(name);
  UploadTaskStatus status = heldStatus(name, UploadTaskStatus::STOPPED);
  int r = delUploadTask_i(name);
  notifyUploadStatus(status, r, 0);
  startWaitTasks();
}

// Checks run in order: a pending Delete refuses, a missing record reports finished or stopped, an
// upload already admitted only reports its state, and a local file that is too large stops it. A
// changed file restarts, missing space stops it, and when maxTask_ uploads are processing the
// oldest is demoted before this one is admitted.
void NetDiskClient::processResumeUpload(const std::string& name, int requestNumber) {
  PW_ENGINE_THREAD_ONLY();
  IM_LOG_INFO("NetDiskClient::processResumeUpload,relpath is %s,taskId is %d.", name.c_str(), requestNumber);
  if (contains(deleteRequests_, name)) {
    // A Delete, once asked, wins: the upload is not taken up while it is out.
    IM_LOG_INFO("NetDiskClient::processResumeUpload, [status = refused, delete is processing, relpath = %s]",
                name.c_str());
    UploadTaskStatus refused = heldStatus(name, UploadTaskStatus::STOPPED);
    refused.deleting = true;
    notifyUploadStatus(refused, 0, NETDISK_ERR_NO_TASK);
    return;
  }
  SyncDb* db = SyncDb::instance();
  UpFileTaskRecord row;
  if (db->getUpFileTask(name, row) != 0) {
    FileEntryRecord file;
    if (contains(finishedNames_, name) && db->getFile(name, 0, file) == 0) {
      notifyUploadStatus(makeStatus(name, std::string(), file.size, file.size, UploadTaskStatus::FINISHED), 0, 0);
    } else {
      notifyUploadStatus(makeStatus(name, std::string(), 0, 0, UploadTaskStatus::STOPPED), 0, NETDISK_ERR_NO_TASK);
    }
    return;
  }
  if (admitted(name)) {
    // Already admitted: admitting it twice would run it twice.
    int state = admittedAs(name) == UploadingFileStatus::PROCESSING ? UploadTaskStatus::UPLOADING
                                                                     : UploadTaskStatus::WAITING;
    notifyUploadStatus(makeStatus(name, row.localFile, row.size, row.xferSize, state), 0, 0);
    return;
  }
  const UploadingFileStatus* running = held(name);
  const bool stepsOut = running != 0 && running->runningThreads() > 0;
  int64_t shownTransferred = row.xferSize;
  // The local file now decides the length the upload asks for: a file too large stops it and
  // books nothing, so the Start after the file is back goes on.
  const LocalFileNow local = LocalFileNow::of(row.localFile);
  if (local.readable && local.size >= MAX_FILE_SIZE) {
    notifyUploadStatus(makeStatus(name, row.localFile, local.size, 0, UploadTaskStatus::STOPPED), 0,
                       NETDISK_ERR_TOO_LARGE);
    return;
  }
  // With no step out and a changed local file, the record restarts and the in-memory progress is
  // dropped.
  if (!stepsOut && UploadRecords::changed(row, local)) {
    IM_LOG_WARN("NetDiskClient::processResumeUpload, [status = local file changed, upload starts again, relpath = %s, "
                "size = %lld -> %lld]",
                name.c_str(), static_cast<long long>(row.size), static_cast<long long>(local.size));
    shownTransferred = 0;  // whatever the listing decides, nothing sent before counts
    UploadOutcome now(UploadOutcome::LOCAL_CHANGED);
    now.local = local;
    UploadMove restarted = UploadRecords::apply(db, name, now);
    if (restarted.book) row = restarted.record;
    UploadingFileStatus* u = held(name);
    if (u != 0) {
      u->forgetProgress();
      eraseIfGone(name);
    }
  }
  // The room it asks: at the length of the local file, which its Start's listing restarts it at.
  UpFileTaskRecord asked = row;
  if (local.readable) asked.size = local.size;
  const int64_t demand = spaceNeeded(asked);
  if (!checkSpace(demand)) {
    notifyUploadStatus(makeStatus(name, row.localFile, row.size, row.xferSize, UploadTaskStatus::STOPPED), 0,
                       NETDISK_ERR_NO_SPACE);
    return;
  }
  // When new tasks are held, the upload would wait anyway, so nothing is demoted for it.
  if (!holdNewTasks_ && processCount() >= maxTask_) {
    std::string oldest = processList().front();
    const UploadingFileStatus* demotedUpload = held(oldest);
    const int64_t oldestHeld = demotedUpload != 0 ? demotedUpload->held() : 0;
    delUploadTask_i(oldest);
    enterList(oldest, UploadingFileStatus::WAITING);
    // The held amount is read before the drop, which may erase the entry, and restored once the
    // upload is re-entered as waiting.
    holdSpace(oldest, oldestHeld);  // it still holds its space while waiting
    UpFileTaskRecord o;
    UploadTaskStatus demoted = makeStatus(oldest, std::string(), 0, 0, UploadTaskStatus::WAITING);
    if (db->getUpFileTask(oldest, o) == 0) {
      demoted.localFile = o.localFile;
      demoted.fileLength = o.size;
      demoted.transferred = o.xferSize;
    }
    notifyUploadStatus(demoted, 0, 0);
  }
  int r = addUploadTask_i(name);
  if (r == 1 || r == 2) {
    holdSpace(name, demand);
    localFiles_[row.localFile] = name;
    if (!contains(unfinishedNames_, name) && !contains(finishedNames_, name)) unfinishedNames_.push_back(name);
    int state = r == 1 ? UploadTaskStatus::UPLOADING : UploadTaskStatus::WAITING;
    notifyUploadStatus(makeStatus(name, row.localFile, row.size, shownTransferred, state), 0, 0);
  } else {
    notifyUploadStatus(makeStatus(name, row.localFile, row.size, row.xferSize, UploadTaskStatus::STOPPED), 0,
                       NETDISK_ERR_NO_TASK);
  }
}

// Names are collected and their list is read before leaveAll, so each report carries 1 for
// processing or 2 for waiting. Every status is taken back, including those not admitted.
void NetDiskClient::processCancelAllUpload(int requestNumber) {
  PW_ENGINE_THREAD_ONLY();
  IM_LOG_INFO("NetDiskClient::processCancelAllUpload,taskId is %d.", requestNumber);
  // Each cancelled upload ends now, as a pause ends it, and says so.
  std::list<std::string> cancelled = processList();
  cancelled.splice(cancelled.end(), waitList());
  for (std::map<std::string, UploadingFileStatus>::iterator it = uploadingFileStatus_.begin();
       it != uploadingFileStatus_.end(); ++it)
    it->second.takeBack();
  for (std::list<std::string>::const_iterator it = cancelled.begin(); it != cancelled.end(); ++it)
    notifyUploadStatus(heldStatus(*it, UploadTaskStatus::STOPPED),
                       admittedAs(*it) == UploadingFileStatus::PROCESSING ? 1 : 2, 0);
  // The cancelled uploads give back the space they held; statuses without a running thread go.
  heldApart_ = 0;
  leaveAll();
  fileListLoaded_ = false;
}

// A second Delete for the same name is ignored. While a loaded status remains, for example with
// steps still running, the deletion waits for carryOut to call deleteFile_i once the upload has
// been dropped.
void NetDiskClient::processDeleteUpload(const std::string& name, int requestNumber) {
  PW_ENGINE_THREAD_ONLY();
  if (contains(deleteRequests_, name)) {
    IM_LOG_INFO("NetDiskClient::processDeleteUpload,delete is  processing, relpath: %s,taskId is:%d.", name.c_str(),
                requestNumber);
    return;
  }
  deleteRequests_.push_back(name);
  takeBack(name);
  delUploadTask_i(name);
  const UploadingFileStatus* u = held(name);
  if (u != 0 && u->loaded()) {
    IM_LOG_INFO("NetDiskClient::processDeleteUpload,file is uploading, wait a short time.");
    return;
  }
  deleteFile_i(name, false);
}

// With onlyIfRequested, nothing happens unless a Delete is pending. A name without a task row is a
// listed file and is removed directly; an upload's record decides its deletion step through the
// DELETE outcome.
int NetDiskClient::deleteFile_i(const std::string& name, bool onlyIfRequested) {
  if (onlyIfRequested && !contains(deleteRequests_, name)) return -1;
  IM_LOG_INFO("NetDiskClient::deleteFile_i,relpath:%s require to be deleted", name.c_str());
  SyncDb* db = SyncDb::instance();
  UpFileTaskRecord row;
  if (db->getUpFileTask(name, row) != 0) {
    // A listed file: it is removed.
    spawnDeletion(new DeleteFileTask(name, std::string()), name, ACT_REMOVE);
    return 0;
  }
  // An upload: its record says what may be on the server, and the listing what is.
  deletionStep(name, row.localFile, UploadRecords::apply(db, name, UploadOutcome(UploadOutcome::DELETE)));
  return 0;
}

// Unlike spawnStep, this does not touch runningThreads_. On a failed spawn the server step is
// ended, the pending Delete removed, and the failure reported.
void NetDiskClient::spawnDeletion(NetDiskTaskBase* task, const std::string& name, int act) {
  task->setUser(userId_, password_);
  // Its result comes on this thread, after this: the step is counted before it goes.
  const int64_t spaceStep = serverStepBegins(name, act);
  task->setSpaceStep(spaceStep);
  if (NetDiskTaskThread::spawnDetached(task) == 0) return;
  if (spaceStep != 0) serverStepEnded(userId_, spaceStep);
  removeName(deleteRequests_, name);
  forEachListener([&](INetDiskClientListener* l) { l->onDeleteFile(name, NETDISK_ERR_DELETE_FAILED); });
}

// Turns the record's move into the next deletion action: list, remove, drop the upload, forget it
// while keeping the server's file, or end the Delete with an error.
void NetDiskClient::deletionStep(const std::string& name, const std::string& localFile, const UploadMove& step) {
  switch (step.act) {
    case ACT_LIST:
      spawnDeletion(new ListNameTask(name, step.purpose), name, ACT_LIST);
      return;
    case ACT_REMOVE:
      spawnDeletion(new DeleteFileTask(name, localFile), name, ACT_REMOVE);
      return;
    case ACT_DROP: {
      serverFileGone(name);
      // A listing that showed nothing under the name of a file the upload made may have missed
      // it: the name stays taken until a fresh listing says what the server holds.
      const UpFileTaskRecord& r = step.record;
      const bool madeOne = r.phase != UPLOAD_NEW && UploadRecords::hasCreateFacts(r);
      uploadDeleted(name, localFile);
      if (madeOne && !contains(unfinishedNames_, name) && !contains(finishedNames_, name))
        unfinishedNames_.push_back(name);
      removeName(deleteRequests_, name);
      forEachListener([&](INetDiskClientListener* l) { l->onDeleteFile(name, 0); });
      if (madeOne) requestListing(0, ListingPace::ASKED);
      return;
    }
    case ACT_FORGET:
      // The upload is forgotten; the server's file of its name stays, as the listing showed it,
      // and a fresh listing shows it in the file list (where the user may delete it).
      IM_LOG_WARN("NetDiskClient::processDeleteFileResult, [status = upload deleted, the server's file was left, "
                  "relpath = %s, listed = %s]",
                  name.c_str(), OwnFileJudge::name(step.verdict));
      // The name's file stays: the move booked its row as the listing showed it.
      removeName(unfinishedNames_, name);
      removeName(finishedNames_, name);
      (step.listed.finished ? finishedNames_ : unfinishedNames_).push_back(name);
      counted_.erase(name);
      localFiles_.erase(localFile);
      removeName(deleteRequests_, name);
      forEachListener([&](INetDiskClientListener* l) { l->onDeleteFile(name, 0); });
      requestListing(0, ListingPace::ASKED);
      return;
    default:
      removeName(deleteRequests_, name);
      forEachListener([&](INetDiskClientListener* l) {
        l->onDeleteFile(name, step.act == ACT_STOP ? step.error : NETDISK_ERR_NO_TASK);
      });
      return;
  }
}

// Without a task row, the name was a listed file answered "not found"; it counts as deleted only
// when the listing shows nothing under it. Otherwise the listing is applied to the upload's
// record.
void NetDiskClient::processDeleteListing(const std::string& name, int purpose, const ServerListing& listed) {
  PW_ENGINE_THREAD_ONLY();
  SyncDb* db = SyncDb::instance();
  UpFileTaskRecord row;
  if (db->getUpFileTask(name, row) != 0) {
    // A listed file whose removal was answered "not found": gone only when the listing shows
    // nothing under its name.
    const int error = listed.state == ServerListing::ABSENT ? 0 : NETDISK_ERR_DELETE_FAILED;
    if (error == 0) listedFileGone(name);
    removeName(deleteRequests_, name);
    forEachListener([&](INetDiskClientListener* l) { l->onDeleteFile(name, error); });
    return;
  }
  const std::string localFile = row.localFile;
  UploadOutcome outcome(UploadOutcome::LISTED);
  outcome.purpose = purpose;
  outcome.listed = listed;
  deletionStep(name, localFile, UploadRecords::apply(db, name, outcome));
}

void NetDiskClient::uploadDeleted(const std::string& name, const std::string& localFile) {
  removeName(unfinishedNames_, name);
  if (!localFile.empty()) localFiles_.erase(localFile);
  downloadUrls_.erase(name);
  counted_.erase(name);
}

// A non-empty localFile marks the removal of an upload's own file, whose result goes through its
// record. A listed file that was not found is checked with a listing; any other result ends the
// Delete.
void NetDiskClient::processDeleteFileResult(const std::string& name, const std::string& localFile, int error,
                                            bool notFound) {
  PW_ENGINE_THREAD_ONLY();
  IM_LOG_INFO("NetDiskClient::processDeleteFileResult, [relpath = %s, error = %d]", name.c_str(), error);
  SyncDb* db = SyncDb::instance();
  if (!localFile.empty()) {
    // The removal of an upload's own unfinished file.
    UploadOutcome outcome(error == 0 ? UploadOutcome::REMOVED
                          : notFound ? UploadOutcome::REMOVE_NOT_FOUND
                                     : UploadOutcome::REMOVE_FAILED);
    outcome.purpose = FOR_DELETE;
    deletionStep(name, localFile, UploadRecords::apply(db, name, outcome));
    return;
  }
  if (error != 0 && notFound) {
    // A listed file the server did not find: a listing says whether it is gone.
    spawnDeletion(new ListNameTask(name, FOR_DELETE_CHECK), name, ACT_LIST);
    return;
  }
  if (error == 0) listedFileGone(name);
  removeName(deleteRequests_, name);
  forEachListener([&](INetDiskClientListener* l) { l->onDeleteFile(name, error); });
}

// Gives back the listed size from the file row, removes that row, and clears every name list, link
// and count for the name.
void NetDiskClient::listedFileGone(const std::string& name) {
  // The server counted it, finished or not.
  SyncDb* db = SyncDb::instance();
  FileEntryRecord file;
  if (db->getFile(name, 0, file) == 0) followUsed(-file.size);
  db->deleteFile(name, 0);
  removeName(unfinishedNames_, name);
  removeName(finishedNames_, name);
  downloadUrls_.erase(name);
  counted_.erase(name);
}

// A step of the previous user's upload has ended: its thread slot is freed, the status is erased
// when threadLost leaves it gone, and waiting work starts.
void NetDiskClient::processOldUploadEvent(const std::string& name) {
  PW_ENGINE_THREAD_ONLY();
  --runningThreads_;
  UploadingFileStatus* u = held(name);
  if (u == 0 || !u->loaded()) {
    IM_LOG_ERROR("NetDiskClient::processOldUploadEvent,relpath:%s is not in uploadingFileStatus_.", name.c_str());
  } else if (u->threadLost()) {
    eraseIfGone(name);
  }
  startWaitTasks();
}
