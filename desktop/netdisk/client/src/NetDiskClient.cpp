// NetDiskClient: public operations, listeners, space, listings, links and the
// change of user. The upload engine and its controls are in NetDiskUpload.cpp.
#include "client/NetDiskClient.h"

#include "client/NetDiskCommands.h"
#include "client/NetDiskEngineThread.h"
#include "client/NetDiskTaskThread.h"
#include "client/SyncDb.h"
#include "client/UploadRecords.h"
#include "db/LocalDb.h"
#include "log/IM_LogManager.h"
#include "log/IM_Trace.h"
#include "protocol/SyncProtocolClient.h"
#include "sso/ExchangeRegistry.h"
#include "util/Config.h"

#include <ace/Guard_T.h>

#include <algorithm>
#include <set>

std::atomic<bool> NetDiskClient::stopUploads_(false);

NetDiskClient* NetDiskClient::instance() { return NetDiskClientSingleton::instance(); }

NetDiskClient::NetDiskClient() : requestNumber_(0) {
  IM_TRACE("NetDiskClient::NetDiskClient");
  resetState();
}

NetDiskClient::~NetDiskClient() { IM_TRACE("NetDiskClient::~NetDiskClient"); }

void NetDiskClient::readConfig() {
  Config* config = Config::instance();
  maxThread_ = config->getIntValue("VASTO", "maxThread", 10);
  if (maxThread_ < 1 || maxThread_ > 10) maxThread_ = 10;
  maxTask_ = config->getIntValue("VASTO", "maxTask", 5);
  if (maxTask_ < 1 || maxTask_ > 10) maxTask_ = 5;
}

void NetDiskClient::resetUserLists() {
  downloadUrls_.clear();
  counted_.clear();
  fileListLoaded_ = false;
  // No upload is admitted any more: what each held goes; those with a step out stay until it ends.
  leaveAll();
  localFiles_.clear();
  finishedNames_.clear();
  unfinishedNames_.clear();
  deleteRequests_.clear();
  heldApart_ = 0;
}

void NetDiskClient::resetState() {
  userId_.clear();
  password_.clear();
  resetUserLists();
  totalSpace_ = 0;
  usedSpace_ = 0;
  spaceKnown_ = false;
  pace_.clear();
  runningThreads_ = 0;
  uploadingFileStatus_.clear();
  holdNewTasks_ = false;
  readConfig();
}

// ---- UI thread ----

int NetDiskClient::init(const std::string& userId, const std::string& password) {
  IM_TRACE("NetDiskClient::init");
  // The user's net-disk session opens with this login (a logout of the user had ended it).
  ExchangeRegistry::openSession(userId);
  NetDiskTaskThread::instance()->start();
  NetDiskEngineThread::instance()->start();
  int number = ++requestNumber_;
  ChangeUserInfoCommand* command = new ChangeUserInfoCommand(number, userId, password);
  int r = NetDiskEngineThread::instance()->postCommand(command);
  if (r != 0) {
    delete command;
    return r;
  }
  return number;
}

namespace {

int postRequest(NetDiskCommandBase* command, int number) {
  int r = NetDiskEngineThread::instance()->postCommand(command);
  if (r != 0) {
    delete command;
    return r;
  }
  return number;
}

}  // namespace

int NetDiskClient::listFile() {
  int n = ++requestNumber_;
  return postRequest(new ListFileCommand(n), n);
}

int NetDiskClient::deleteFile(const std::string& name) {
  int n = ++requestNumber_;
  return postRequest(new DeleteFileCommand(n, name), n);
}

int NetDiskClient::listUploadTask() {
  int n = ++requestNumber_;
  return postRequest(new ListUploadFileCommand(n), n);
}

int NetDiskClient::addUploadTask(const std::string& localFile, const std::string& name) {
  int n = ++requestNumber_;
  return postRequest(new UploadFileCommand(n, name, localFile), n);
}

int NetDiskClient::pauseUploadTask(const std::string& name) {
  int n = ++requestNumber_;
  return postRequest(new PauseUploadFileCommand(n, name), n);
}

int NetDiskClient::resumeUploadTask(const std::string& name) {
  int n = ++requestNumber_;
  return postRequest(new ResumeUploadFileCommand(n, name), n);
}

int NetDiskClient::cancelAllUploadTask() {
  int n = ++requestNumber_;
  return postRequest(new CancelAllUploadCommand(n), n);
}

int NetDiskClient::getDownloadUrl(const std::vector<std::string>& names) {
  int n = ++requestNumber_;
  return postRequest(new GetDownUrlCommand(n, names), n);
}

void NetDiskClient::addListener(INetDiskClientListener* listener) {
  pw::MutexGuard guard(listenerLock_);
  listeners_.push_back(listener);
}

void NetDiskClient::removeListener(INetDiskClientListener* listener) {
  pw::MutexGuard guard(listenerLock_);
  listeners_.remove(listener);
}

void NetDiskClient::shutdown() {
  IM_TRACE("NetDiskClient::shutdown");
  stopUploads_ = true;
  // The engine books nothing more: a step's result that comes from here on is dropped, and its
  // upload's record stays as it was booked (Start takes the upload up again from there).
  NetDiskEngineThread::instance()->stop();
  // Every request a step or the task thread has out ends now, answered or not, so the waits
  // below take no longer than the steps' local work.
  ExchangeRegistry::stop();
  NetDiskTaskThread::waitDetached();
  NetDiskTaskThread::instance()->stop();
  ExchangeRegistry::allow();
  // No thread touches the engine state any more.
  resetState();
  stopUploads_ = false;
}

// ---- Engine thread ----

void NetDiskClient::forEachListener(const std::function<void(INetDiskClientListener*)>& f) {
  pw::MutexGuard guard(listenerLock_);
  for (std::list<INetDiskClientListener*>::iterator it = listeners_.begin(); it != listeners_.end(); ++it)
    f(*it);
}

void NetDiskClient::updateSpaceInfo(int64_t used, int64_t total) {
  PW_ENGINE_THREAD_ONLY();
  usedSpace_ = used;
  totalSpace_ = total;
  spaceKnown_ = true;
}

void NetDiskClient::updateSpaceInfo(int64_t delta, bool process, bool add) {
  PW_ENGINE_THREAD_ONLY();
  int64_t& target = process ? heldApart_ : usedSpace_;
  target += add ? delta : -delta;
}

bool NetDiskClient::checkSpace(int64_t size) const {
  PW_ENGINE_THREAD_ONLY();
  return !spaceKnown_ || usedSpace_ + processSpace() + size <= totalSpace_;
}

void NetDiskClient::notifyUploadStatus(const UploadTaskStatus& task, int second, int error) {
  PW_ENGINE_THREAD_ONLY();
  if (task.state == UploadTaskStatus::UPLOADING && admittedAs(task.relpath) != UploadingFileStatus::PROCESSING) return;
  forEachListener([&](INetDiskClientListener* l) {
    if (task.state == UploadTaskStatus::STOPPED && second != 0 && error == 0)
      l->onPauseUpload(task, 0);
    else if (task.state != UploadTaskStatus::STOPPED && second == 0)
      l->onResumeUpload(task, error);
    else
      l->onUploadStatus(task, error);
  });
}

bool NetDiskClient::contains(const std::list<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

void NetDiskClient::removeName(std::list<std::string>& list, const std::string& name) { list.remove(name); }

// ---- Listings and links ----

bool NetDiskClient::takeListedSpace(int64_t used, int64_t total, int64_t serverSteps) {
  PW_ENGINE_THREAD_ONLY();
  if (serverSteps >= 0 && serverSteps == pace_.stepsBegun(userId_) && pace_.stepsOut(userId_) == 0) {
    updateSpaceInfo(used, total);
    return true;
  }
  // A step of the user ended, or may have, between the listing's two requests, or is still out:
  // the space it gave and the files it showed may not be of one moment. The used space is the
  // one followed since, held within what the listing, the steps that ended meanwhile and those
  // still out allow (another client's bytes show at once). The listing is taken again once the
  // steps settle.
  IM_LOG_INFO("NetDiskClient::takeListedSpace, [status = a step changed the space while it was listed, used space "
              "held within the listing's bounds, listed again]");
  updateSpaceInfo(pace_.straddledUsed(userId_, used, usedSpace_), total);
  pace_.owe(userId_, ListingPace::Clock::now());
  return false;
}

int64_t NetDiskClient::serverStepBegins(const std::string& name, int act) {
  return changesServerSpace(act) ? pace_.stepBegins(userId_, spaceEffect(name, act)) : 0;
}

int64_t NetDiskClient::spaceEffect(const std::string& name, int act) const {
  std::map<std::string, int64_t>::const_iterator c = counted_.find(name);
  const int64_t counted = c != counted_.end() ? c->second : 0;
  if (act == ACT_REMOVE) {
    // An upload's own file as counted, or a listed file as its row gives it.
    FileEntryRecord file;
    if (c == counted_.end() && SyncDb::instance()->getFile(name, 0, file) == 0) return ListingPace::negated(file.size);
    return ListingPace::negated(counted);
  }
  // A create or a merge: the upload's length, of which the server may count what it did not yet.
  std::map<std::string, UploadingFileStatus>::const_iterator u = uploadingFileStatus_.find(name);
  int64_t length = u != uploadingFileStatus_.end() ? u->second.fileLength() : 0;
  UpFileTaskRecord row;
  if (length == 0 && SyncDb::instance()->getUpFileTask(name, row) == 0) length = row.size;
  return ListingPace::sum(length, ListingPace::negated(counted));
}

void NetDiskClient::serverStepEnded(const std::string& user, int64_t step) {
  PW_ENGINE_THREAD_ONLY();
  pace_.stepEnded(user, step);
  if (user == userId_) sendOwedListing();
}

void NetDiskClient::followUsed(int64_t delta) {
  usedSpace_ += delta;
  pace_.followed(userId_, delta);
}

void NetDiskClient::serverRoomBelow(int64_t need, int64_t heldForIt) {
  PW_ENGINE_THREAD_ONLY();
  if (!spaceKnown_ || need <= 0) return;
  // The quota is the server's figure: the sums are held within range.
  const int64_t others = ListingPace::sum(processSpace(), ListingPace::negated(heldForIt));
  const int64_t floor =
      ListingPace::sum(ListingPace::sum(ListingPace::sum(totalSpace_, ListingPace::negated(need)), 1),
                       ListingPace::negated(others));
  if (usedSpace_ < floor) followUsed(ListingPace::sum(floor, ListingPace::negated(usedSpace_)));
}

void NetDiskClient::processListFile(const std::vector<NetDiskFileItem>& files,
                                    const std::map<std::string, std::string>& links, int requestNumber,
                                    int error, const std::map<std::string, ServerListing>* facts, bool spaceTaken) {
  PW_ENGINE_THREAD_ONLY();
  IM_LOG_DEBUG("NetDiskClient::processListFile, [taskId = %d, files = %d, error = %d]", requestNumber,
               static_cast<int>(files.size()), error);
  SyncDb* db = SyncDb::instance();
  db->deleteFilesOfType();
  finishedNames_.clear();
  unfinishedNames_.clear();
  downloadUrls_.clear();
  downloadUrls_.insert(links.begin(), links.end());
  for (size_t i = 0; i < files.size(); ++i)
    bookListedFile(files[i].name, files[i].size, files[i].created, files[i].nocomplete);
  if (error == 0 && spaceTaken) {
    // The used space the server gave counts each upload's own file the listing shows (the judge
    // says which it is); what an upload asks for beyond that follows.
    counted_.clear();
    std::vector<UpFileTaskRecord> rows;
    db->listUpFileTasks(rows);
    for (size_t i = 0; i < rows.size(); ++i) {
      const UpFileTaskRecord& row = rows[i];
      if (row.phase == UPLOAD_NEW) continue;
      ServerListing listed;
      listed.state = ServerListing::ABSENT;
      if (facts != 0 && facts->count(row.relpath) != 0) listed = facts->find(row.relpath)->second;
      const int left = UploadRecords::blocksLeft(db, row.relpath);
      const OwnFileVerdict v = OwnFileJudge::judge(row, left < 0 ? 0 : left, listed);
      if (v == OWN_UNFINISHED || v == OWN_FINISHED) counted_[row.relpath] = listed.size;
      holdSpace(row.relpath, spaceNeeded(row));
    }
  }
  // Uploads still held in memory keep their names, so a new file cannot take
  // a name an unfinished upload will merge into.
  for (std::map<std::string, std::string>::const_iterator it = localFiles_.begin(); it != localFiles_.end(); ++it)
    if (!contains(finishedNames_, it->second) && !contains(unfinishedNames_, it->second))
      unfinishedNames_.push_back(it->second);
  fileListLoaded_ = true;
  // A name whose deletion is out shows as being deleted.
  std::vector<NetDiskFileItem> shown(files);
  for (size_t i = 0; i < shown.size(); ++i) shown[i].deleting = contains(deleteRequests_, shown[i].name);
  forEachListener([&](INetDiskClientListener* l) { l->onListFile(shown, error); });
  sendOwedListing();
}

bool NetDiskClient::fileListPending() const { return pace_.inFlight(userId_) || pace_.owed(userId_); }

void NetDiskClient::listingAnswered(const std::string& user) {
  PW_ENGINE_THREAD_ONLY();
  pace_.answered(user);
}

int NetDiskClient::requestListing(int requestNumber, ListingPace::Reason reason) {
  PW_ENGINE_THREAD_ONLY();
  switch (pace_.ask(userId_, reason, ListingPace::Clock::now())) {
    case ListingPace::IN_FLIGHT:
      return 0;
    case ListingPace::OWED:
      IM_LOG_DEBUG("NetDiskClient::requestListing, [status = listing owed, taskId = %d]", requestNumber);
      sendOwedListing();
      return 0;
    case ListingPace::SEND:
      break;
  }
  return sendListing(requestNumber);
}

int NetDiskClient::sendListing(int requestNumber) {
  ListFileTask* task = new ListFileTask(requestNumber);
  task->setUser(userId_, password_);
  task->serverSteps = pace_.stepsOut(userId_) == 0 ? pace_.stepsBegun(userId_) : -1;
  if (NetDiskTaskThread::instance()->postTask(task) != 0) {
    delete task;
    return -1;
  }
  pace_.sent(userId_, ListingPace::Clock::now());
  return 0;
}

void NetDiskClient::sendOwedListing() {
  PW_ENGINE_THREAD_ONLY();
  ListingPace::Clock::time_point when;
  if (!pace_.due(userId_, when)) return;
  if (when <= ListingPace::Clock::now()) {
    sendListing(0);
    return;
  }
  // Not yet: the engine thread comes back to it then (or sooner, at a step's end or an answer).
  NetDiskEngineThread::instance()->wakeAt(when, [] { NetDiskClient::instance()->sendOwedListing(); });
}

void NetDiskClient::processListUploadFile(int requestNumber) {
  PW_ENGINE_THREAD_ONLY();
  IM_LOG_DEBUG("NetDiskClient::processListUploadFile, [taskId = %d]", requestNumber);
  SyncDb* db = SyncDb::instance();
  std::vector<UpFileTaskRecord> rows;
  if (db->listUpFileTasks(rows) != 0) {
    IM_LOG_ERROR("NetDiskClient::processListUploadFile,SyncDb::listUpFileTask return error.");
    rows.clear();
  }
  localFiles_.clear();
  std::vector<UploadTaskStatus> reported;
  for (size_t i = 0; i < rows.size(); ++i) {
    const UpFileTaskRecord& row = rows[i];
    // Every record is kept: what the server holds of it is the judge's word when the user starts
    // or deletes it, never a listing's that may have missed the name. Its name stays taken.
    if (!contains(unfinishedNames_, row.relpath) && !contains(finishedNames_, row.relpath)) {
      UploadRecords::reserveName(db, row.relpath, row.size);
      unfinishedNames_.push_back(row.relpath);
    }
    UploadTaskStatus s;
    s.relpath = row.relpath;
    s.localFile = row.localFile;
    s.fileLength = row.size;
    s.transferred = row.xferSize;
    s.state = UploadTaskStatus::STOPPED;
    s.flag = true;
    s.deleting = contains(deleteRequests_, row.relpath);
    reported.push_back(s);
    localFiles_[row.localFile] = row.relpath;
  }
  forEachListener([&](INetDiskClientListener* l) { l->onListUploadTask(reported, 0); });
}

void NetDiskClient::processGetDownloadUrl(const std::vector<std::string>& names, int requestNumber) {
  PW_ENGINE_THREAD_ONLY();
  std::map<std::string, std::string> known;
  std::vector<std::string> missing;
  for (size_t i = 0; i < names.size(); ++i) {
    std::map<std::string, std::string>::const_iterator it = downloadUrls_.find(names[i]);
    if (it != downloadUrls_.end())
      known[names[i]] = it->second;
    else
      missing.push_back(names[i]);
  }
  if (!missing.empty()) {
    GetDownUrlTask* task = new GetDownUrlTask(requestNumber, missing);
    task->knownLinks = known;
    task->setUser(userId_, password_);
    if (NetDiskTaskThread::instance()->postTask(task) == 0) return;
    delete task;
  }
  forEachListener([&](INetDiskClientListener* l) { l->onDownloadUrl(known); });
}

void NetDiskClient::processGetDownloadUrl(const std::map<std::string, std::string>& fetched,
                                          const std::map<std::string, std::string>& known) {
  PW_ENGINE_THREAD_ONLY();
  if (!fileListLoaded_) {
    IM_LOG_ERROR("NetDiskClient::processGetDownloadUrl callback must after listFile.");
    return;
  }
  std::map<std::string, std::string> links(known);
  for (std::map<std::string, std::string>::const_iterator it = fetched.begin(); it != fetched.end(); ++it) {
    links.insert(*it);
    if (!it->second.empty()) downloadUrls_[it->first] = it->second;
  }
  forEachListener([&](INetDiskClientListener* l) { l->onDownloadUrl(links); });
}

// ---- Change of user ----

void NetDiskClient::processChangeUserInfo(const std::string& userId, const std::string& password) {
  PW_ENGINE_THREAD_ONLY();
  IM_LOG_INFO("NetDiskClient::processChangeUserInfo, [userId = %s]", userId.c_str());
  bool otherUser = !userId_.empty() && userId != userId_;
  if (otherUser) {
    // The previous user's uploads end; their threads report as old events.
    // Nothing of that user's lists may act for the new one.
    resetUserLists();
    holdNewTasks_ = stepsOut();
    stopUploads_ = holdNewTasks_;
    usedSpace_ = 0;
    totalSpace_ = 0;
    spaceKnown_ = false;
    // The previous user's steps out stay counted as that user's (ListingPace), for a return.
  }
  userId_ = userId;
  password_ = password;
  if (LocalDb::instance()->open(userId) != 0)
    IM_LOG_ERROR("NetDiskClient::processChangeUserInfo, [status = database not opened, userId = %s]",
                 userId.c_str());
  SyncDb::instance()->init();
}
