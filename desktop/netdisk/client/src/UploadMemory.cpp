#include "client/UploadMemory.h"

#include <algorithm>

int UploadingFileStatus::slotOf(int act, int purpose) {
  return act == ACT_MERGE || purpose == FOR_MERGE || purpose == FOR_REFUSED_MERGE ? STEP_MERGE : STEP_CREATE;
}

StepSchedule UploadingFileStatus::stepSchedule() const {
  StepSchedule s;
  if (step == STEP_BLOCKS) {
    s.running = static_cast<int>(inFlight.size());
    s.demand = wanted;
  } else {
    s.demand = step == STEP_MERGE ? (actRunning ? StepSchedule::MERGE_RUNNING : StepSchedule::MERGE_WAITING)
                                  : (actRunning ? StepSchedule::CREATE_RUNNING : StepSchedule::CREATE_WAITING);
  }
  return s;
}

void UploadingFileStatus::forgetProgress() {
  UploadingFileStatus fresh;
  fresh.admission = admission;
  fresh.held = held;
  fresh.scheduled = scheduled;
  *this = fresh;
}

void UploadingFileStatus::load(const UpFileTaskRecord& r, const std::string& day, const std::vector<int>& blockRows) {
  forgetProgress();
  loaded = true;
  localFile = r.localFile;
  date = day;
  mtime = r.mtime;
  fileLength = r.size;
  transferred = r.xferSize;
  blockSize = BlockGeometry::sizeOf(r.blockSize);
  blockCount = BlockGeometry::count(r.size, blockSize);
  if (r.phase == UPLOAD_CREATED) pending.assign(blockRows.begin(), blockRows.end());
  // Its Start turns the record into the first act (UploadRecords::next); one whose blocks are
  // all confirmed waits for the merge's turn.
  const bool mergeNext = (r.phase == UPLOAD_CREATED || r.phase == UPLOAD_MERGE_SENT) && blockRows.empty();
  act = ACT_NONE;
  purpose = mergeNext ? FOR_MERGE : FOR_START;
  step = slotOf(act, purpose);
}

void UploadingFileStatus::wait(int s, int demand) {
  if (s == STEP_BLOCKS) {
    if (scheduled) return;
    wanted = demand;
  } else {
    actRunning = false;
  }
  step = s;
  scheduled = true;
}

void UploadingFileStatus::actStarts(int s) {
  step = s;
  scheduled = true;
  actRunning = true;
  ++runningThreads;
}

int UploadingFileStatus::blockStarts() {
  if (step != STEP_BLOCKS || pending.empty()) return -1;
  const int index = pending.front();
  pending.pop_front();
  inFlight.push_back(index);
  if (!scheduled) wanted = static_cast<int>(pending.size() + inFlight.size());
  scheduled = true;
  ++runningThreads;
  return index;
}

void UploadingFileStatus::resumeRunning() {
  scheduled = true;
  actRunning = true;
  wanted = static_cast<int>(pending.size() + inFlight.size());
}

void UploadingFileStatus::nothingStarted() {
  if (!scheduled) return;
  if (step != STEP_BLOCKS || inFlight.empty())
    scheduled = false;
  else
    wanted = static_cast<int>(inFlight.size());  // only its running blocks remain
}

bool UploadingFileStatus::threadEnded(int s, int blockIndex, bool requeue) {
  if (!loaded) return false;
  step = s;
  --runningThreads;
  if (blockIndex >= 0) {
    std::list<int>::iterator b = std::find(inFlight.begin(), inFlight.end(), blockIndex);
    if (b != inFlight.end()) {
      inFlight.erase(b);
      if (requeue) pending.push_back(blockIndex);
    }
  }
  if (runningThreads <= 0 && !scheduled) {
    forgetProgress();
    return true;
  }
  return false;
}

UploadingFileStatus::Report UploadingFileStatus::stepEnded(int finishedStep, int blockIndex, const UploadMove& m,
                                                           const std::vector<int>& blockRows, int64_t sent,
                                                           bool& dropped) {
  const bool going = scheduled;
  switch (m.act) {
    case ACT_STOP:
      scheduled = false;
      dropped = threadEnded(finishedStep, blockIndex, true);
      return going ? REPORT_STOPPED : REPORT_NONE;
    case ACT_FINISH:
      scheduled = false;
      dropped = threadEnded(STEP_MERGE, -1, false);
      return REPORT_FINISHED;
    case ACT_SEND_BLOCKS:
      if (blockIndex >= 0) {
        dropped = threadEnded(STEP_BLOCKS, blockIndex, false);
        if (going) wanted = std::max(wanted - 1, static_cast<int>(inFlight.size()));
        return REPORT_NONE;
      }
      // From the single act to the blocks: those of the record's block rows.
      step = STEP_BLOCKS;
      if (loaded) {
        act = ACT_NONE;
        pending.assign(blockRows.begin(), blockRows.end());
        inFlight.clear();
        if (sent >= 0) transferred = sent;
      }
      if (going) wanted = static_cast<int>(blockRows.size());
      dropped = threadEnded(STEP_BLOCKS, -1, false);
      return loaded ? REPORT_UPLOADING : REPORT_NONE;
    case ACT_LIST:
    case ACT_CREATE:
    case ACT_REMOVE:
    case ACT_MERGE: {
      const int slot = slotOf(m.act, m.purpose);
      step = slot;
      if (loaded) {
        act = m.act;
        purpose = m.purpose;
        pending.clear();
        inFlight.clear();
      }
      if (going) actRunning = false;
      dropped = threadEnded(slot, blockIndex, false);
      return REPORT_NONE;
    }
    default:
      dropped = threadEnded(finishedStep, blockIndex, false);
      return REPORT_NONE;
  }
}

void UploadingFileStatus::restarted(const UpFileTaskRecord& r) {
  if (!loaded) return;
  fileLength = r.size;
  mtime = r.mtime;
  transferred = 0;
  blockCount = BlockGeometry::count(r.size, blockSize);
  pending.clear();
  inFlight.clear();
}

void UploadingFileStatus::leave() {
  admission = NOT_ADMITTED;
  held = 0;
  scheduled = false;
  if (runningThreads <= 0) forgetProgress();
}
