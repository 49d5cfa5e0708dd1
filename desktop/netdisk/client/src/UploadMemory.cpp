/*
 * Keeps one upload's in-memory schedule: which step it is in (create, blocks or merge), which
 * blocks wait or run, how many threads run for it, and whether it is admitted. `load` fills it
 * from the stored record and block rows. The threads then report through `actStarts`,
 * `blockStarts`, `stepEnded`, `threadEnded` and `threadLost`. `stepSchedule` turns the same state
 * into the demand a scheduler sees. Once no thread runs and nothing is scheduled, the progress is
 * reset, and admission, order, held bytes and the scheduled flag survive the reset.
 */
#include "client/UploadMemory.h"

#include <algorithm>

int UploadingFileStatus::slotOf(int act, int purpose) {
  // Any merge act, or a purpose that leads to a merge, uses the merge slot; every other single act
  // uses the create slot.
  return act == ACT_MERGE || purpose == FOR_MERGE || purpose == FOR_REFUSED_MERGE ? STEP_MERGE : STEP_CREATE;
}

StepSchedule UploadingFileStatus::stepSchedule() const {
  StepSchedule s;
  if (step_ == STEP_BLOCKS) {
    s.running = static_cast<int>(inFlight_.size());
    // While in blocks, `running` counts the in-flight blocks and `demand` is the number of threads
    // it asked for; other steps report one of four fixed states.
    s.demand = wanted_;
  } else {
    s.demand = step_ == STEP_MERGE ? (actRunning_ ? StepSchedule::MERGE_RUNNING : StepSchedule::MERGE_WAITING)
                                   : (actRunning_ ? StepSchedule::CREATE_RUNNING : StepSchedule::CREATE_WAITING);
  }
  return s;
}

void UploadingFileStatus::admit(Admission where, uint64_t order) {
  admission_ = where;
  order_ = order;
}

void UploadingFileStatus::hold(int64_t bytes) {
  // Ignored until admitted, and a negative byte count holds 0.
  if (admission_ != NOT_ADMITTED) held_ = std::max<int64_t>(0, bytes);
}

void UploadingFileStatus::forgetProgress() {
  UploadingFileStatus fresh;
  fresh.admission_ = admission_;
  fresh.order_ = order_;
  fresh.held_ = held_;
  // The copy resets every other field to its default, progress included.
  fresh.scheduled_ = scheduled_;
  *this = fresh;
}

void UploadingFileStatus::load(const UpFileTaskRecord& r, const std::string& day, const std::vector<int>& blockRows) {
  forgetProgress();
  loaded_ = true;
  localFile_ = r.localFile;
  date_ = day;
  mtime_ = r.mtime;
  fileLength_ = r.size;
  transferred_ = r.xferSize;
  blockSize_ = BlockGeometry::sizeOf(r.blockSize);
  blockCount_ = BlockGeometry::count(r.size, blockSize_);
  // Only a created upload sends blocks, so rows are queued only in that phase.
  if (r.phase == UPLOAD_CREATED) pending_.assign(blockRows.begin(), blockRows.end());
  // Its Start turns the record into the first act (UploadRecords::next); one whose blocks are
  // all confirmed waits for the merge's turn.
  const bool mergeNext = (r.phase == UPLOAD_CREATED || r.phase == UPLOAD_MERGE_SENT) && blockRows.empty();
  act_ = ACT_NONE;
  purpose_ = mergeNext ? FOR_MERGE : FOR_START;
  step_ = slotOf(act_, purpose_);
}

void UploadingFileStatus::startsWith(int act, int purpose) {
  act_ = act;
  purpose_ = purpose;
}

void UploadingFileStatus::wait(int s, int demand) {
  if (s == STEP_BLOCKS) {
    // A blocks step that is already scheduled keeps its step and demand.
    if (scheduled_) return;
    wanted_ = demand;
  } else {
    actRunning_ = false;
  }
  step_ = s;
  scheduled_ = true;
}

void UploadingFileStatus::actStarts(int s) {
  step_ = s;
  scheduled_ = true;
  actRunning_ = true;
  ++runningThreads_;
  // The act that starts now reads a flag of its own: a Pause of an earlier act is not its.
  takenBack_ = std::make_shared<std::atomic<bool> >(false);
}

int UploadingFileStatus::blockStarts() {
  // Gives -1 when not in blocks or nothing waits, so the caller starts no thread.
  if (step_ != STEP_BLOCKS || pending_.empty()) return -1;
  const int index = pending_.front();
  pending_.pop_front();
  inFlight_.push_back(index);
  // Example: 3 pending and none in flight gives 2 pending plus 1 in flight, so the first start
  // asks for 3.
  if (!scheduled_) wanted_ = static_cast<int>(pending_.size() + inFlight_.size());
  scheduled_ = true;
  ++runningThreads_;
  return index;
}

void UploadingFileStatus::resumeRunning() {
  scheduled_ = true;
  actRunning_ = true;
  wanted_ = static_cast<int>(pending_.size() + inFlight_.size());
  // Clears a Pause on the current act's flag.
  takenBack_->store(false);
}

void UploadingFileStatus::nothingStarted() {
  if (!scheduled_) return;
  if (step_ != STEP_BLOCKS || inFlight_.empty())
    scheduled_ = false;
  else
    wanted_ = static_cast<int>(inFlight_.size());  // only its running blocks remain
}

void UploadingFileStatus::progressed(int64_t delta) {
  if (loaded_) transferred_ += delta;
}

void UploadingFileStatus::dated(const std::string& day) {
  if (loaded_ && !day.empty()) date_ = day;
}

bool UploadingFileStatus::threadEnded(int s, int blockIndex, bool requeue) {
  if (!loaded_) return false;
  step_ = s;
  --runningThreads_;
  if (blockIndex >= 0) {
    std::list<int>::iterator b = std::find(inFlight_.begin(), inFlight_.end(), blockIndex);
    if (b != inFlight_.end()) {
      inFlight_.erase(b);
      // With `requeue`, a stopped block goes back to the end of the queue to be sent again.
      if (requeue) pending_.push_back(blockIndex);
    }
  }
  // Progress is dropped only when the last thread ends and nothing is scheduled.
  if (runningThreads_ <= 0 && !scheduled_) {
    forgetProgress();
    return true;
  }
  return false;
}

bool UploadingFileStatus::threadLost() {
  if (!loaded_) return false;
  if (--runningThreads_ > 0) return false;
  forgetProgress();
  return true;
}

UploadingFileStatus::Report UploadingFileStatus::stepEnded(int finishedStep, int blockIndex, const UploadMove& m,
                                                           const std::vector<int>& blockRows, int64_t sent,
                                                           bool& dropped) {
  // Read before any case clears it: a stop reports STOPPED only if the upload was still scheduled.
  const bool going = scheduled_;
  switch (m.act) {
    case ACT_STOP:
      scheduled_ = false;
      dropped = threadEnded(finishedStep, blockIndex, true);
      return going ? REPORT_STOPPED : REPORT_NONE;
    case ACT_FINISH:
      scheduled_ = false;
      dropped = threadEnded(STEP_MERGE, -1, false);
      return REPORT_FINISHED;
    case ACT_SEND_BLOCKS:
      if (blockIndex >= 0) {
        dropped = threadEnded(STEP_BLOCKS, blockIndex, false);
        // Example: wanted 4 with 2 blocks still in flight becomes 3; it never falls below the
        // in-flight count.
        if (going) wanted_ = std::max(wanted_ - 1, static_cast<int>(inFlight_.size()));
        return REPORT_NONE;
      }
      // From the single act to the blocks: those of the record's block rows.
      step_ = STEP_BLOCKS;
      if (loaded_) {
        act_ = ACT_NONE;
        pending_.assign(blockRows.begin(), blockRows.end());
        inFlight_.clear();
        // A negative `sent` keeps the current byte count.
        if (sent >= 0) transferred_ = sent;
      }
      if (going) wanted_ = static_cast<int>(blockRows.size());
      dropped = threadEnded(STEP_BLOCKS, -1, false);
      return loaded_ ? REPORT_UPLOADING : REPORT_NONE;
    case ACT_LIST:
    case ACT_CREATE:
    case ACT_REMOVE:
    case ACT_MERGE: {
      const int slot = slotOf(m.act, m.purpose);
      step_ = slot;
      if (loaded_) {
        act_ = m.act;
        purpose_ = m.purpose;
        pending_.clear();
        inFlight_.clear();
      }
      if (going) actRunning_ = false;
      dropped = threadEnded(slot, blockIndex, false);
      return REPORT_NONE;
    }
    default:
      dropped = threadEnded(finishedStep, blockIndex, false);
      return REPORT_NONE;
  }
}

void UploadingFileStatus::restarted(const UpFileTaskRecord& r) {
  if (!loaded_) return;
  fileLength_ = r.size;
  mtime_ = r.mtime;
  transferred_ = 0;
  blockCount_ = BlockGeometry::count(r.size, blockSize_);
  // The block size stays, so the count follows the new length.
  pending_.clear();
  inFlight_.clear();
}

void UploadingFileStatus::leave() {
  admission_ = NOT_ADMITTED;
  held_ = 0;
  scheduled_ = false;
  // Running threads still end through `threadEnded`, which resets the progress once they are done.
  if (runningThreads_ <= 0) forgetProgress();
}

// Only the flag of the act running now is set; `actStarts` gives the next act a new one.
void UploadingFileStatus::takeBack() { takenBack_->store(true); }
