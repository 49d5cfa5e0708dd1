// An upload as the engine holds it in memory: one UploadingFileStatus per name, from its
// admission until it leaves the lists and no step thread of it is out. Its record
// (UploadRecords.h) says where the upload stands on the server and survives the process; this
// says what the engine asks of the step threads for it now, and the bytes of the user's space it
// holds. upStatus, stepSchedule_ and the space held for uploads (processSpace) are read off it,
// never kept beside it.
//
// What it holds:
//   admission      NOT_ADMITTED, WAITING or PROCESSING, and its place in the order of admissions:
//                  the wait list and the process list are the uploads admitted so, in that order
//   held           the bytes of the user's space it holds while admitted; processSpace is their sum
//   scheduled      PROCESSING and asking the step threads for its next step (stepSchedule_ shows it)
//   step           upStatus: the slot of its single act (STEP_CREATE or STEP_MERGE, from slotOf) or
//                  STEP_BLOCKS
//   act, purpose   the single act (a listing, the create, the removal of the own file, the merge)
//                  and why; ACT_NONE: its Start, which turns the record into the first act, is next
//   actRunning     the single act runs (else it waits for a step thread)
//   pending        the block step's blocks not handed to a thread yet, in the record's order
//   inFlight       the blocks handed to running block steps (their number: its block threads)
//   wanted         the blocks it still asks threads for: pending and in flight
//   runningThreads its step threads out (those of a paused upload run on until they end)
//   taken back     the flag its running single act reads: set while the user has taken the upload
//                  back (Pause, Delete, cancel-all), so that its merge step stops reading and
//                  merges nothing; a Resume clears it
//   loaded         what it is was read from its record (local file, length, time, bytes sent,
//                  block geometry); forgotten with its last thread once it is not scheduled
//
// stepSchedule (first, second): the create waits (-1, 0) or runs (-1, 1); the merge waits
// (-1, 2) or runs (-1, 3); blocks (inFlight, wanted); nothing while not scheduled. A listing or
// a removal takes the create's slot, but for the merge (FOR_MERGE, FOR_REFUSED_MERGE); the
// Start of a record whose blocks are all confirmed takes the merge's.
//
// The moves (each a function below; they are its only writers, and the engine carries out what
// they give and decides nothing of its own about where an upload is):
//   admit           (it enters the wait or the process list) -> admitted there, at the end of the
//                   order; what it holds stays (nothing, unless it moves from one list to the other)
//   hold            (while admitted) -> holds that many bytes of the user's space
//   load            (its record read) -> what it is; a CREATED record's block rows pending; act
//                   NONE (its Start), for the merge (FOR_MERGE, the merge's slot) when a CREATED
//                   or MERGE_SENT record has no block row left, else in the create's slot
//   startsWith      (its Start's move gave the first act) -> that act and purpose
//   wait            (its step finds no free thread) -> scheduled, its single act waiting; blocks:
//                   scheduled with what it wants (kept when already scheduled)
//   actStarts       -> its single act running in `step`, one thread more, not taken back
//   blockStarts     -> the first pending block in flight, one thread more
//   resumeRunning   (admitted while a step of it still runs) -> scheduled as its step stands, no
//                   longer taken back (the Pause is taken back: its merge step reads on)
//   nothingStarted  (no step of it could start) -> not scheduled when no block of it is in
//                   flight, else it wants only the blocks in flight
//   progressed      (a block's progress) -> bytes sent
//   dated           (the create's answer gave its own file's day) -> that day
//   stepEnded, by the act the record's move gave (`m`):
//     ACT_STOP                 -> not scheduled; a failed block back to pending   REPORT_STOPPED
//                                 (the engine takes it off its list)
//     ACT_FINISH               -> not scheduled, in the merge's slot              REPORT_FINISHED
//     ACT_SEND_BLOCKS, a block -> wants one block less (never fewer than in flight)
//     ACT_SEND_BLOCKS, its single act -> BLOCKS: the record's block rows pending, all wanted,
//                                 the record's bytes sent                          REPORT_UPLOADING
//     ACT_LIST, ACT_CREATE, ACT_REMOVE, ACT_MERGE -> its single act waiting in slotOf(act, purpose),
//                                 no block
//     anything else (a late answer: ACT_NONE; Delete's ACT_DROP, ACT_FORGET) -> as it is
//     every step's end: one thread fewer, its block out of inFlight; with no thread out and not
//     scheduled its progress is forgotten (dropped: a deletion asked for meanwhile goes on)
//   threadLost      (a step of it that an earlier user started ended; nothing of it is booked) ->
//                   one thread fewer; progress forgotten with the last
//   restarted       (the record took the local file's new length and time) -> that length, time,
//                   block count; nothing sent, no block
//   forgetProgress  (no thread out, or its record restarted at Start) -> what it is forgotten;
//                   where it is admitted and what it holds stay
//   leave           (taken off its list: pause, stop, finish, deletion, cancel, another user) ->
//                   not admitted, holding nothing, not scheduled; progress forgotten when no
//                   thread is out
//   takeBack        (the user paused or deleted it, or cancelled every upload) -> taken back
//
// Thread rule: the net-disk engine thread only; everything here is pure.
#pragma once

#include "client/UploadRecords.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

// The step an upload is at (or runs): upStatus.
enum UploadStep { STEP_CREATE = 0, STEP_MERGE = 1, STEP_BLOCKS = 2 };

// What an admitted upload asks of the step threads (an entry of stepSchedule_). A create or a
// merge is one step, waiting for a thread or running; blocks run on up to `demand` threads.
struct StepSchedule {
  enum Single { CREATE_WAITING = 0, CREATE_RUNNING = 1, MERGE_WAITING = 2, MERGE_RUNNING = 3 };
  static const int SINGLE = -1;
  int running = SINGLE;  // block threads running, or SINGLE for a create or merge step
  int demand = 0;        // SINGLE: Single; blocks: the blocks still to be sent, running ones included
  bool is(Single s) const { return running == SINGLE && demand == s; }
};

class UploadingFileStatus {
 public:
  enum Admission { NOT_ADMITTED, WAITING, PROCESSING };
  // What the engine does after a step's end, besides its move (see the table above).
  enum Report { REPORT_NONE, REPORT_STOPPED, REPORT_FINISHED, REPORT_UPLOADING };

  // Where it is.
  Admission admission() const { return admission_; }
  uint64_t admittedAs() const { return order_; }  // its place in the order of admissions
  int64_t held() const { return held_; }
  bool scheduled() const { return scheduled_; }
  int act() const { return act_; }
  int purpose() const { return purpose_; }
  bool actRunning() const { return actRunning_; }
  const std::list<int>& pending() const { return pending_; }
  const std::list<int>& inFlight() const { return inFlight_; }
  int wanted() const { return wanted_; }
  int runningThreads() const { return runningThreads_; }
  // The flag its running merge step reads: true while the user has taken the upload back.
  const std::shared_ptr<std::atomic<bool> >& takenBack() const { return takenBack_; }

  // What it is.
  bool loaded() const { return loaded_; }
  const std::string& localFile() const { return localFile_; }
  const std::string& date() const { return date_; }
  const std::string& mtime() const { return mtime_; }  // the local file's modification time as the record has it
  int64_t fileLength() const { return fileLength_; }
  int64_t transferred() const { return transferred_; }
  int blockSize() const { return blockSize_; }
  int blockCount() const { return blockCount_; }

  // The slot an act takes: the merge's for the merge and the listings that decide it, else the
  // create's.
  static int slotOf(int act, int purpose);

  int upStatus() const { return step_; }
  StepSchedule stepSchedule() const;
  // The threads its step asks for now: one for a single act, else the blocks it wants.
  int demand() const { return step_ == STEP_BLOCKS ? static_cast<int>(pending_.size() + inFlight_.size()) : 1; }
  // Nothing of it is kept: not admitted and not loaded.
  bool gone() const { return admission_ == NOT_ADMITTED && !loaded_; }

  // The moves of the table above.
  void admit(Admission where, uint64_t order);
  void hold(int64_t bytes);
  // `blockRows`: the record's block rows, in order; `date`: its file row's day.
  void load(const UpFileTaskRecord& record, const std::string& date, const std::vector<int>& blockRows);
  void startsWith(int act, int purpose);
  void wait(int step, int demand);
  void actStarts(int step);
  // The block handed to a thread (-1 when none is pending in the block step).
  int blockStarts();
  void resumeRunning();
  void nothingStarted();
  void progressed(int64_t delta);
  void dated(const std::string& day);
  // `finishedStep`: the step that ended; `blockIndex`: its block, or -1; `blockRows` and
  // `transferred`: the record's after the move, when it gave the blocks to its single act.
  // `dropped` tells whether its progress was forgotten.
  Report stepEnded(int finishedStep, int blockIndex, const UploadMove& m, const std::vector<int>& blockRows,
                   int64_t transferred, bool& dropped);
  // True when its progress was forgotten with it.
  bool threadLost();
  void restarted(const UpFileTaskRecord& record);
  void forgetProgress();
  void leave();
  void takeBack();

 private:
  // One thread of it ended in `step`: its block leaves inFlight (back to pending on `requeue`).
  // True when its progress was forgotten.
  bool threadEnded(int step, int blockIndex, bool requeue);

  // Where it is.
  Admission admission_ = NOT_ADMITTED;
  uint64_t order_ = 0;
  int64_t held_ = 0;
  bool scheduled_ = false;
  int step_ = STEP_CREATE;
  int act_ = ACT_NONE;
  int purpose_ = FOR_START;
  bool actRunning_ = false;
  std::list<int> pending_;
  std::list<int> inFlight_;
  int wanted_ = 0;
  int runningThreads_ = 0;
  std::shared_ptr<std::atomic<bool> > takenBack_ = std::make_shared<std::atomic<bool> >(false);

  // What it is.
  bool loaded_ = false;
  std::string localFile_;
  std::string date_;
  std::string mtime_;
  int64_t fileLength_ = 0;
  int64_t transferred_ = 0;
  int blockSize_ = BlockGeometry::DEFAULT_SIZE;
  int blockCount_ = 0;
};
