// The desktop program's net-disk client: lists the user's files and space,
// uploads local files in resumable blocks of 524,288 bytes, deletes files and
// fetches download links. Public operations only number the request and queue
// a command to the engine thread; the work runs there and on the task threads,
// and outcomes reach the listeners on the engine thread.
//
// Thread rules:
// - Request operations, addListener and removeListener: the UI thread (one
//   thread); requestNumber_ is touched only there.
// - listenerLock_ guards listeners_; the engine thread holds it while it calls
//   the listeners.
// - Every other member: the engine thread only (the process* operations and
//   everything they call), which they check (NetDiskEngineThread::onEngineThread);
//   shutdown touches them only once no engine thread runs.
// - stopUploads_ has two writers, for its two uses: the engine thread sets it when
//   another user logs in while the previous user's uploads run, and clears it once
//   they have ended (processChangeUserInfo, startWaitTasks); shutdown sets it while
//   it ends the client and clears it at its end. The step threads read it
//   (stopRequested) and end early while it is set.
//
// The program stops the client at its end (shutdown, from PostwingShutdown); tests
// also use it to start afresh.
#pragma once

#include "client/INetDiskClientListener.h"
#include "client/ListingPace.h"
#include "client/UploadMemory.h"
#include "client/UploadRecords.h"

#include "util/ThreadSafety.h"

#include <ace/Singleton.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class NetDiskTaskBase;

class NetDiskClient {
 public:
  static const int BLOCK_SIZE = BlockGeometry::DEFAULT_SIZE;
  static const int64_t MAX_FILE_SIZE = 0x80000000LL;  // files this large or larger are refused

  // One upload held in memory, and what it asks of the step threads (UploadMemory.h).
  typedef ::UploadingFileStatus UploadingFileStatus;
  typedef ::StepSchedule StepSchedule;

  static NetDiskClient* instance();

  NetDiskClient();
  virtual ~NetDiskClient();

  // UI thread. Each returns the request number, or -1 when the engine thread
  // is not running. init (at each login) also opens the user's session for the
  // net-disk requests (ExchangeRegistry::openSession), which the user's logout ends.
  int init(const std::string& userId, const std::string& password);
  int listFile();
  int deleteFile(const std::string& name);
  int listUploadTask();
  int addUploadTask(const std::string& localFile, const std::string& name);
  int pauseUploadTask(const std::string& name);
  int resumeUploadTask(const std::string& name);
  int cancelAllUploadTask();
  int getDownloadUrl(const std::vector<std::string>& names);

  void addListener(INetDiskClientListener* listener);
  void removeListener(INetDiskClientListener* listener);

  // The client's end, from any thread but the engine's: the program calls it at
  // its end, tests to start afresh. Stops the engine thread (commands still
  // queued are dropped unrun), ends the upload threads (their bodies end early)
  // and waits for them, stops the task thread (tasks still queued are dropped
  // unrun) and forgets everything held in memory, as a new process would: nothing
  // queued before it runs after it. init starts the client again.
  void shutdown();
  // Step threads: true while the uploads under way must end early (the client's
  // end, or the previous user's uploads after a change of user).
  static bool stopRequested() { return stopUploads_.load(); }

  // ---- Engine thread ----
  const std::string& userId() const { return userId_; }
  const std::string& password() const { return password_; }
  // A listing of the current user is out, or owed (it goes at the pace, ListingPace).
  bool fileListPending() const;
  // A listing's answer came for `user` (whoever is logged in now).
  void listingAnswered(const std::string& user);
  // Asks for a listing of the space and the files (its result reaches the listeners) at the pace
  // of ListingPace: sent now, served by the one out, or owed (sent when due): 0, or -1 when it
  // cannot be queued. The task carries the count of the user's steps that change the server's
  // space as they stood when it went.
  int requestListing(int requestNumber, ListingPace::Reason reason);
  // Sends the current user's owed listing when it is due, or has the engine thread come back
  // to it then.
  void sendOwedListing();
  // The step `step` of `user` that changes the server's space has ended (its result is taken, or
  // it never went): an owed listing of the current user may go.
  void serverStepEnded(const std::string& user, int64_t step);
  // The space a listing gave, as `serverSteps` stood when it was asked for: taken when no step of
  // the user that changes the server's count ran from then on (its two requests, the space and
  // the folder, are one view of the server), with true. Otherwise the used space is the one this
  // client followed, held within what the listing, the steps that ended meanwhile and those
  // still out allow (ListingPace::straddledUsed), and a listing is owed for when no such step is
  // out.
  bool takeListedSpace(int64_t used, int64_t total, int64_t serverSteps);

  void updateSpaceInfo(int64_t used, int64_t total);
  // With `process`: bytes held apart from the admitted uploads (each of which holds its own).
  void updateSpaceInfo(int64_t delta, bool process, bool add);
  // The size fits the user's space; true while the space is not known (no listing gave it since
  // the login): then the server's answer decides.
  bool checkSpace(int64_t size) const;
  int64_t usedSpace() const { return usedSpace_; }
  int64_t totalSpace() const { return totalSpace_; }
  // The space held for uploads: the sum of what the admitted uploads hold (and of what
  // updateSpaceInfo holds apart from them).
  int64_t processSpace() const;
  int maxThread() const { return maxThread_; }
  int maxTask() const { return maxTask_; }
  void notifyUploadStatus(const UploadTaskStatus& task, int second, int error);

  // Listing and links.
  // `facts`: what the listing gives of each listed file (when given), for the judge; `spaceTaken`:
  // its used space was taken (takeListedSpace), so the count of each upload's own file follows it.
  void processListFile(const std::vector<NetDiskFileItem>& files,
                       const std::map<std::string, std::string>& links, int requestNumber, int error,
                       const std::map<std::string, ServerListing>* facts = 0, bool spaceTaken = true);
  void processListUploadFile(int requestNumber);
  void processGetDownloadUrl(const std::vector<std::string>& names, int requestNumber);
  void processGetDownloadUrl(const std::map<std::string, std::string>& fetched,
                             const std::map<std::string, std::string>& known);

  // Upload engine.
  void processAddFileUpload(const std::string& name, const std::string& localFile, int requestNumber);
  int addUploadTask_i(const std::string& name);
  int delUploadTask_i(const std::string& name);
  int startUploadThread(const std::string& name, int upStatus, int demand);
  int getUploadFileStatus(const std::string& name, int& upStatus, int& demand,
                          UploadingFileStatus* out = 0);
  int updateFromDatabase(const std::string& name, UploadingFileStatus& status);
  int getNextUploadTask(std::string& name, int& upStatus, int& demand);
  int startWaitTasks();
  // Hands the upload's next pending block to a thread (UploadingFileStatus::blockStarts): its
  // index, offset, length, the local path and the block count. -1: none (no upload held, not in
  // the block step, no pending block).
  int getUploadBlockInfo(const std::string& name, std::string& localFile, int& blockIndex,
                         int64_t& offset, int& length, int& blockCount);
  // The create step's answer (CREATE_ANSWERED): the file is made (the link as the server gave it,
  // which the record keeps, its day and time to the second); `downUrl` is the URL made of the link.
  void processCreateFileSuccess(const std::string& name, const std::string& downUrl, const UploadOutcome& created);
  // Every step's result ends here: the record moves (UploadRecords::apply), and the engine carries
  // out the act it gives.
  void processUploadThreadComplete(const std::string& name, const UploadOutcome& outcome);
  // Books a confirmed block in the upload's record (UploadRecords::apply): the step that follows.
  UploadMove updateToDatabase(const std::string& name, int blockIndex, const std::string& md5);
  // Adds the delta to the upload's transferred bytes; false when no upload
  // of that name is held.
  bool addTransferred(const std::string& name, int delta, int64_t& transferred, int64_t& fileLength);
  static int64_t getLocalFileSize(const std::string& path);
  // The modification time as "<seconds>.<nine digits of nanoseconds>": a file rewritten within
  // the same second still shows a change.
  static int getLocalFileMtime(const std::string& path, std::string& mtime);
  // The file has the recorded modification time. Records in whole seconds (written before the
  // nanoseconds were kept) compare the seconds only.
  static bool sameMtime(const std::string& recorded, const std::string& now);
  // The time has no fraction of a second (the file system keeps whole seconds, or the record
  // is from before the nanoseconds were kept): a rewrite at the same length within that second
  // does not show in it, so the upload keeps a digest of its blocks and its merge step reads
  // the local file again first.
  static bool wholeSecondMtime(const std::string& mtime);

  // Control operations.
  void processPauseUpload(const std::string& name, int requestNumber);
  void processResumeUpload(const std::string& name, int requestNumber);
  void processDeleteUpload(const std::string& name, int requestNumber);
  void processCancelAllUpload(int requestNumber);
  int deleteFile_i(const std::string& name, bool onlyIfRequested);
  // A removal's result (`localFile`: the upload's whose own file it removed; "" for a listed file;
  // `notFound`: the server answered "not found", and a listing decides whether the file is gone).
  void processDeleteFileResult(const std::string& name, const std::string& localFile, int error,
                               bool notFound = false);
  // A deletion's listing: what it showed under the name, asked for `purpose` (an upload's, or a
  // listed file's whose removal was answered "not found").
  void processDeleteListing(const std::string& name, int purpose, const ServerListing& listed);
  void processChangeUserInfo(const std::string& userId, const std::string& password);
  void processOldUploadEvent(const std::string& name);

  // The uploads admitted but waiting, and those being processed, each in the order they entered
  // the list (read off the uploads held in memory). Also for tests, on the engine thread (or when
  // no engine thread runs).
  std::list<std::string> waitList() const;
  std::list<std::string> processList() const;
  int processCount() const;  // processList's length
  int runningThreads() const { return runningThreads_; }

 private:
  NetDiskClient(const NetDiskClient&);
  NetDiskClient& operator=(const NetDiskClient&);

  void forEachListener(const std::function<void(INetDiskClientListener*)>& call);
  void readConfig();
  void resetState();  // engine state back to a fresh client's
  void resetUserLists();
  // Carries out what the record's move gave (`step`) after a step's `outcome`.
  void carryOut(const std::string& name, int upStatus, const UploadOutcome& outcome, const UploadMove& step);
  // The record restarted at another length: the held status and the space it holds follow.
  // False when the space left does not hold it.
  bool restartHeld(const std::string& name, const UpFileTaskRecord& row);
  // The upload leaves the wait or process list (UploadingFileStatus::leave): it holds no space.
  void dropFromLists(const std::string& name);
  // Every upload leaves its list; those with no step thread out are forgotten.
  void leaveAll();
  // The upload's status as held in memory (local path, length, bytes sent), in `state`.
  UploadTaskStatus heldStatus(const std::string& name, int state);
  // The upload held in memory under `name`, or null.
  UploadingFileStatus* held(const std::string& name);
  // Forgets the upload when nothing of it is kept any more (UploadingFileStatus::gone).
  void eraseIfGone(const std::string& name);
  // Some step thread of an upload is out.
  bool stepsOut() const;
  // The upload enters a list (admission WAITING or PROCESSING), at its end.
  void enterList(const std::string& name, UploadingFileStatus::Admission admission);
  // Where the upload is admitted (NOT_ADMITTED when it is not held).
  UploadingFileStatus::Admission admittedAs(const std::string& name) const;
  // The uploads admitted so, in the order they entered their list.
  std::list<std::string> admittedList(UploadingFileStatus::Admission admission) const;
  // Some upload waits or is processed.
  bool anyAdmitted() const;
  // A listed name, or an upload's, equals `name` in any case.
  bool nameTaken(const std::string& name) const;
  static std::string lowerCase(const std::string& name);
  // A file the listing showed: its pw_file row, and its name among the finished or unfinished.
  void bookListedFile(const std::string& name, int64_t size, const std::string& day, bool finished);
  // The user took the upload back: its running merge step stops reading and merges nothing.
  void takeBack(const std::string& name);
  // The schedule of an upload whose step still runs from before its admission
  // (UploadingFileStatus::resumeRunning).
  void scheduleRunning(const std::string& name);
  static bool contains(const std::list<std::string>& list, const std::string& name);
  static void removeName(std::list<std::string>& list, const std::string& name);
  // The space an admitted upload holds (UploadingFileStatus::held, summed in processSpace):
  // nothing when it is not admitted.
  void holdSpace(const std::string& name, int64_t size);
  bool admitted(const std::string& name) const;
  // Ends an upload finished (its record is booked so): the name lists, its local path, and what
  // the used space did not count yet of its `length`.
  void finishUpload(const std::string& name, int64_t length);
  // The space an upload asks for: its length, less what the used space counts of its own file
  // (kept at that length, or removed before the file is made anew at another). Below 0 when the
  // upload shrinks; it holds no less than nothing.
  int64_t spaceNeeded(const UpFileTaskRecord& row) const;
  // The server made the name's file of `size` bytes / the name's file is gone: the used space
  // follows (counted_), and so does the space the upload holds.
  void serverFileMade(const std::string& name, int64_t size);
  void serverFileGone(const std::string& name);
  // An upload's deletion: its next step (a listing, the removal), or its end.
  void deletionStep(const std::string& name, const std::string& localFile, const UploadMove& step);
  // `act`: ACT_REMOVE (the task removes a file) or ACT_LIST.
  void spawnDeletion(NetDiskTaskBase* task, const std::string& name, int act);
  // A deleted upload leaves the name lists and the maps.
  void uploadDeleted(const std::string& name, const std::string& localFile);
  // A listed file is gone from the server: its row, its name, its link and its bytes in the used
  // space go.
  void listedFileGone(const std::string& name);
  // A step `act` on `name` of the current user that changes what the server counts of the user's
  // space (changesServerSpace) goes out: its number for serverStepEnded, or 0 when `act` is
  // none of them.
  int64_t serverStepBegins(const std::string& name, int act);
  // What such a step may change of the user's used space on the server: the bytes of the file
  // it makes or finishes that are not counted yet, or those of the file it removes (< 0).
  int64_t spaceEffect(const std::string& name, int act) const;
  // Sends the listing asked for now (ListingPace::sent).
  int sendListing(int requestNumber);
  // The used space as this client follows it changes by `delta` (a step's result).
  void followUsed(int64_t delta);
  // The server refused a create of `need` bytes for want of space: its count was above the quota
  // less the need, so the used space is at least that, beside what the admitted uploads other
  // than the refused one (which holds `heldForIt`) hold.
  void serverRoomBelow(int64_t need, int64_t heldForIt);
  // Hands a step task to a thread of its own; on failure the step is reported failed at once
  // (as `act` failing). Counts it in runningThreads_.
  void spawnStep(NetDiskTaskBase* task, const std::string& name, int act, int purpose, int blockIndex);
  // Starts the held status's single act (a listing, the create, the removal or the merge).
  void spawnAct(const std::string& name, const UploadingFileStatus& status);

  // UI thread.
  int requestNumber_;

  pw::Mutex listenerLock_;
  std::list<INetDiskClientListener*> listeners_ PW_GUARDED_BY(listenerLock_);

  // Engine thread only.
  std::string userId_;
  std::string password_;
  std::map<std::string, std::string> downloadUrls_;
  // For each upload's name: the bytes of its own file that usedSpace_ counts (the last listing's
  // word on it, as the judge read it, followed by the files this client made and removed since).
  std::map<std::string, int64_t> counted_;
  bool fileListLoaded_;
  int64_t totalSpace_;
  int64_t usedSpace_;
  bool spaceKnown_ = false;  // a listing gave the quota and the used space since the login
  // Each user's listings in flight and owed, and steps that change the server's space out.
  ListingPace pace_;
  int64_t heldApart_ = 0;  // updateSpaceInfo's held bytes of no admitted upload

  int maxTask_;
  int runningThreads_;
  int maxThread_;
  // Every upload held in memory (UploadMemory.h): where each is admitted (the wait and process
  // lists, in the order of admissions_), stepSchedule_ and the space held are read off them.
  std::map<std::string, UploadingFileStatus> uploadingFileStatus_;
  uint64_t admissions_ = 0;
  std::map<std::string, std::string> localFiles_;  // local path -> name
  std::list<std::string> finishedNames_;
  std::list<std::string> unfinishedNames_;
  std::list<std::string> deleteRequests_;
  bool holdNewTasks_;

  static std::atomic<bool> stopUploads_;
};

typedef ACE_Singleton<NetDiskClient, ACE_Thread_Mutex> NetDiskClientSingleton;
