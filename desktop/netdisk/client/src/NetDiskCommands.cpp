/*
 * Gives the execute bodies of the commands that the engine thread runs, each of which hands its
 * work to a NetDiskClient process method. Each command carries an ACE message block whose base is
 * the command's own address, so fromBlock() turns a dequeued block back into the command and
 * release() deletes it. Result commands first end any space step they carry and then drop
 * themselves when they belong to a user other than the one now logged in. Upload progress and
 * status results become UploadTaskStatus reports to the listeners.
 */
#include "client/NetDiskCommands.h"

#include "client/NetDiskClient.h"
#include "client/NetDiskTaskThread.h"
#include "log/IM_LogManager.h"

#include <cmath>
#include <limits>

// The block wraps this object's address with a length of 0, so it carries only the pointer and no
// copied payload; fromBlock() reverses this.
NetDiskCommandBase::NetDiskCommandBase(int requestNumber)
    : block_(reinterpret_cast<const char*>(this), 0), requestNumber_(requestNumber) {}

NetDiskCommandBase::~NetDiskCommandBase() {}

// Deleting the command also ends the block it owns, so neither may be used afterwards.
void NetDiskCommandBase::release() { delete this; }

NetDiskCommandBase* NetDiskCommandBase::fromBlock(ACE_Message_Block* block) {
  // A null block or data block yields null, which the engine loop treats as a reason to stop.
  if (block == 0 || block->data_block() == 0) return 0;
  return reinterpret_cast<NetDiskCommandBase*>(block->data_block()->base());
}

bool NetDiskCommandBase::isOldSession() const {
  // A command with no recorded owner counts as belonging to the current session.
  if (ownerUserId_.empty()) return false;
  std::string current = NetDiskClient::instance()->userId();
  return ownerUserId_ != current;
}

void NetDiskCommandBase::endSpaceStep() const {
  // A step number of 0 means there is no step. A command without an owner books its step to the
  // current user, and ending the step may send an owed listing.
  if (spaceStep_ == 0) return;
  NetDiskClient* client = NetDiskClient::instance();
  client->serverStepEnded(ownerUserId_.empty() ? client->userId() : ownerUserId_, spaceStep_);
}

int ListFileCommand::execute() {
  NetDiskClient* client = NetDiskClient::instance();
  if (client->fileListPending()) {
    IM_LOG_INFO("ListFileCommand::execute, ListFileTask has been posted,please wait.");
    // One owed goes at the pace from now on, whatever steps are out: the user waits for it.
    client->requestListing(requestNumber(), ListingPace::ASKED);
    return 0;
  }
  return client->requestListing(requestNumber(), ListingPace::ASKED);
}

namespace {

// Space values of the server, truncated toward zero; out-of-range values
// (or NaN) read as 0.
int64_t toBytes(double v) {
  // The negated comparison also rejects NaN, because every comparison with NaN is false. For
  // example, 1500.9 reads as 1500 and -2.7 reads as -2.
  if (!(v > -9.0e18 && v < 9.0e18)) return 0;
  return static_cast<int64_t>(std::trunc(v));
}

}  // namespace

int ListFileResultCommand::execute() {
  NetDiskClient* client = NetDiskClient::instance();
  // Its user's listing is no longer out, whoever is logged in now.
  client->listingAnswered(ownerUserId());
  if (isOldSession()) return 0;
  // A failed listing carries no space values: the last known ones stay.
  const bool spaceTaken =
      error == 0 && client->takeListedSpace(toBytes(usedSpace), toBytes(totalSpace), serverSteps);
  client->processListFile(files, links, requestNumber(), error, &facts, spaceTaken);
  return 0;
}

int DeleteFileCommand::execute() {
  NetDiskClient::instance()->processDeleteUpload(path_, requestNumber());
  return 0;
}

int DeleteFileResultCommand::execute() {
  // The step ends before the session check so that the old user's pace still sees it close.
  endSpaceStep();
  if (isOldSession()) return 0;
  NetDiskClient::instance()->processDeleteFileResult(path_, tag_, error_, notFound);
  return 0;
}

int ListUploadFileCommand::execute() {
  NetDiskClient::instance()->processListUploadFile(requestNumber());
  return 0;
}

int UploadFileCommand::execute() {
  NetDiskClient::instance()->processAddFileUpload(name_, localFile_, requestNumber());
  return 0;
}

int PauseUploadFileCommand::execute() {
  NetDiskClient::instance()->processPauseUpload(relpath_, requestNumber());
  return 0;
}

int ResumeUploadFileCommand::execute() {
  NetDiskClient::instance()->processResumeUpload(relpath_, requestNumber());
  return 0;
}

namespace {

// A change of an upload's transferred bytes, told to the listeners.
void progress(const std::string& relpath, int delta) {
  NetDiskClient* client = NetDiskClient::instance();
  UploadTaskStatus status;
  status.relpath = relpath;
  status.state = UploadTaskStatus::UPLOADING;
  int64_t transferred = -1, length = 0;
  // When addTransferred() reports false, the listeners get transferred -1 and length 0.
  if (client->addTransferred(relpath, delta, transferred, length)) {
    status.transferred = transferred;
    status.fileLength = length;
  } else {
    status.transferred = -1;
    status.fileLength = 0;
  }
  // With second = -1 this reaches onUploadStatus, and notifyUploadStatus() drops it unless the
  // upload is admitted as PROCESSING.
  client->notifyUploadStatus(status, -1, 0);
}

}  // namespace

int UploadProgressCommand::execute() {
  if (!isOldSession()) progress(relpath_, delta_);
  return 0;
}

int UploadFileStatusCommand::execute() {
  NetDiskClient* client = NetDiskClient::instance();
  endSpaceStep();
  // Deletion listings are picked out before the session check because the old-session path must
  // not treat them as the end of a step thread.
  const bool forDelete = outcome.kind == UploadOutcome::LISTED &&
                         (outcome.purpose == FOR_DELETE || outcome.purpose == FOR_DELETE_CHECK);
  if (isOldSession()) {
    // A deletion's listing is not the end of one of the previous user's step threads (deletions
    // are not counted among them).
    if (!forDelete) client->processOldUploadEvent(relpath);
    return 0;
  }
  if (forDelete) {
    client->processDeleteListing(relpath, outcome.purpose, outcome.listed);
    return 0;
  }
  // Progress carried in a status result is reported before its outcome is handled.
  if (delta != 0) progress(relpath, delta);
  if (outcome.kind == UploadOutcome::CREATE_ANSWERED)
    client->processCreateFileSuccess(relpath, downUrl, outcome);
  else
    client->processUploadThreadComplete(relpath, outcome);
  return 0;
}

int CancelAllUploadCommand::execute() {
  NetDiskClient::instance()->processCancelAllUpload(requestNumber());
  return 0;
}

int GetDownUrlCommand::execute() {
  NetDiskClient::instance()->processGetDownloadUrl(names_, requestNumber());
  return 0;
}

int GetDownUrlResultCommand::execute() {
  if (isOldSession()) return 0;
  NetDiskClient::instance()->processGetDownloadUrl(fetched, known);
  return 0;
}

int ChangeUserInfoCommand::execute() {
  NetDiskClient::instance()->processChangeUserInfo(userId_, password_);
  return 0;
}
