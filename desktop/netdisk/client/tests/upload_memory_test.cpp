// The upload as the engine holds it in memory (UploadMemory.h), walked move by move against its
// table, and the lines of the record's table (UploadRecords.h) that the engine once decided on
// its own: a late answer, a change found at Start, a record that cannot be written, a restart the
// space does not hold, Delete's forgotten upload and what the server counts of the name's file.
#include "client/UploadMemory.h"
#include "client/UploadRecords.h"

#include "RecordCases.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using recordtest::kBlock;
using recordtest::kSize;

// A three-block upload's record with its own file's facts (but no day), a block sent.
UpFileTaskRecord record(int phase) {
  UpFileTaskRecord r = recordtest::withFacts(phase);
  r.xferSize = kBlock;
  r.ownDay.clear();
  return r;
}

UploadMove move(UploadAct act, int purpose = FOR_START) {
  UploadMove m;
  m.act = act;
  m.purpose = purpose;
  return m;
}

std::string schedule(const UploadingFileStatus& u) {
  if (!u.scheduled()) return "-";
  const StepSchedule s = u.stepSchedule();
  return std::to_string(s.running) + "," + std::to_string(s.demand);
}

std::string blocks(const std::list<int>& l) {
  std::string out;
  for (int i : l) out += std::to_string(i);
  return out;
}

// One move of a walk and where it leaves the upload.
struct Line {
  const char* what;
  std::function<void(UploadingFileStatus&)> move;
  std::string schedule;  // "first,second" of stepSchedule_, "-" when not scheduled
  int upStatus;
  const char* pending;
  const char* inFlight;
  int threads;
};

void walk(UploadingFileStatus& u, const std::vector<Line>& lines) {
  for (const Line& l : lines) {
    SCOPED_TRACE(l.what);
    l.move(u);
    EXPECT_EQ(l.schedule, schedule(u));
    EXPECT_EQ(l.upStatus, u.upStatus());
    EXPECT_EQ(l.pending, blocks(u.pending()));
    EXPECT_EQ(l.inFlight, blocks(u.inFlight()));
    EXPECT_EQ(l.threads, u.runningThreads());
  }
}

// What each step's end tells the engine, and the slot each act takes.
auto ended = [](int finishedStep, int blockIndex, UploadMove m, UploadingFileStatus::Report expected,
                std::vector<int> rows = {}) {
  return [=](UploadingFileStatus& u) {
    bool dropped = false;
    EXPECT_EQ(expected, u.stepEnded(finishedStep, blockIndex, m, rows, 3 * kBlock, dropped));
    EXPECT_EQ(dropped, !u.loaded());
  };
};

TEST(UploadMemoryTest, ARecordIsLoadedWhereItsStartTakesIt) {
  const struct {
    const char* what;
    int phase;
    std::vector<int> rows;
    int upStatus;
    const char* pending;
  } cases[] = {
      {"new", UPLOAD_NEW, {}, STEP_CREATE, ""},
      {"create sent, rows an earlier run left", UPLOAD_CREATE_SENT, {0, 1}, STEP_CREATE, ""},
      {"created, blocks left", UPLOAD_CREATED, {1, 2}, STEP_CREATE, "12"},
      {"created, every block confirmed", UPLOAD_CREATED, {}, STEP_MERGE, ""},
      {"merge sent", UPLOAD_MERGE_SENT, {}, STEP_MERGE, ""},
      {"remove own", UPLOAD_REMOVE_OWN, {}, STEP_CREATE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UploadingFileStatus u;
    u.admit(UploadingFileStatus::PROCESSING, 4);
    u.hold(7);
    u.load(record(c.phase), "2026-12-28", c.rows);
    EXPECT_TRUE(u.loaded());
    EXPECT_EQ(ACT_NONE, u.act());
    EXPECT_EQ(c.upStatus, u.upStatus());
    EXPECT_EQ(c.pending, blocks(u.pending()));
    EXPECT_EQ("-", schedule(u));
    EXPECT_EQ(kSize, u.fileLength());
    EXPECT_EQ(kBlock, u.transferred());
    EXPECT_EQ(3, u.blockCount());
    EXPECT_EQ("2026-12-28", u.date());
    EXPECT_EQ(UploadingFileStatus::PROCESSING, u.admission());  // where it is admitted stays
    EXPECT_EQ(4u, u.admittedAs());
    EXPECT_EQ(7, u.held());
  }
  const struct {
    int act;
    int purpose;
    int slot;
  } slots[] = {
      {ACT_LIST, FOR_START, STEP_CREATE},   {ACT_CREATE, FOR_START, STEP_CREATE},
      {ACT_REMOVE, FOR_START, STEP_CREATE}, {ACT_LIST, FOR_MERGE, STEP_MERGE},
      {ACT_LIST, FOR_REFUSED_MERGE, STEP_MERGE}, {ACT_MERGE, FOR_START, STEP_MERGE},
      {ACT_LIST, FOR_REMOVAL_CHECK, STEP_CREATE},
  };
  for (const auto& s : slots) EXPECT_EQ(s.slot, UploadingFileStatus::slotOf(s.act, s.purpose)) << s.act << s.purpose;
}

// A created upload from its Start to its finish, with a block that fails on the way.
TEST(UploadMemoryTest, EveryMoveOfTheTableFromStartToFinish) {
  typedef UploadingFileStatus U;
  UploadingFileStatus u;
  u.admit(U::PROCESSING, 1);
  u.load(record(UPLOAD_CREATED), "", {0, 1, 2});
  walk(u, {
              {"its Start waits for a thread", [](U& s) { s.wait(STEP_CREATE, 1); }, "-1,0", STEP_CREATE, "012", "", 0},
              {"its Start's listing runs", [](U& s) { s.actStarts(STEP_CREATE); }, "-1,1", STEP_CREATE, "012", "", 1},
              {"the listing gives the blocks", ended(STEP_CREATE, -1, move(ACT_SEND_BLOCKS), U::REPORT_UPLOADING, {1, 2}),
               "0,2", STEP_BLOCKS, "12", "", 0},
              {"a block goes", [](U& s) { EXPECT_EQ(1, s.blockStarts()); }, "1,2", STEP_BLOCKS, "2", "1", 1},
              {"another goes", [](U& s) { EXPECT_EQ(2, s.blockStarts()); }, "2,2", STEP_BLOCKS, "", "12", 2},
              {"none is left to go", [](U& s) { EXPECT_EQ(-1, s.blockStarts()); }, "2,2", STEP_BLOCKS, "", "12", 2},
              {"a block stored", ended(STEP_BLOCKS, 1, move(ACT_SEND_BLOCKS), U::REPORT_NONE), "1,1", STEP_BLOCKS, "",
               "2", 1},
              {"the last block stored: the merge's listing waits", ended(STEP_BLOCKS, 2, move(ACT_LIST, FOR_MERGE),
                                                                         U::REPORT_NONE),
               "-1,2", STEP_MERGE, "", "", 0},
              {"it runs", [](U& s) { s.actStarts(STEP_MERGE); }, "-1,3", STEP_MERGE, "", "", 1},
              {"the merge waits", ended(STEP_MERGE, -1, move(ACT_MERGE), U::REPORT_NONE), "-1,2", STEP_MERGE, "", "", 0},
              {"it runs", [](U& s) { s.actStarts(STEP_MERGE); }, "-1,3", STEP_MERGE, "", "", 1},
              {"a late answer gives no act", ended(STEP_MERGE, -1, move(ACT_NONE), U::REPORT_NONE), "-1,3", STEP_MERGE,
               "", "", 0},
          });
  EXPECT_TRUE(u.loaded());  // still scheduled: kept
  EXPECT_EQ(ACT_MERGE, u.act());
  u.actStarts(STEP_MERGE);
  bool dropped = false;
  EXPECT_EQ(U::REPORT_FINISHED, u.stepEnded(STEP_MERGE, -1, move(ACT_FINISH), {}, -1, dropped));
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(u.loaded());
  EXPECT_EQ("-", schedule(u));

  // A block that fails stops the upload; its block goes back to the pending ones, and the upload
  // is dropped when its last block thread ends.
  UploadingFileStatus b;
  b.admit(U::PROCESSING, 2);
  b.load(record(UPLOAD_CREATED), "", {0, 1, 2});
  b.actStarts(STEP_CREATE);
  b.stepEnded(STEP_CREATE, -1, move(ACT_SEND_BLOCKS), {0, 1, 2}, -1, dropped);
  b.blockStarts();
  b.blockStarts();
  UploadMove stop = move(ACT_STOP);
  stop.error = 8;
  walk(b, {
              {"a block fails", ended(STEP_BLOCKS, 0, stop, U::REPORT_STOPPED), "-", STEP_BLOCKS, "20", "1", 1},
              {"the other ends: nothing more is told", ended(STEP_BLOCKS, 1, stop, U::REPORT_NONE), "-", STEP_CREATE, "",
               "", 0},
          });
  EXPECT_FALSE(b.loaded());
}

// Admission, pause, resume while a step runs, nothing to start, a restart and cancel.
TEST(UploadMemoryTest, WhereAnUploadIsAdmittedAndWhatItAsksFor) {
  typedef UploadingFileStatus U;
  UploadingFileStatus u;
  u.admit(U::PROCESSING, 1);
  u.hold(kSize);
  u.load(record(UPLOAD_CREATED), "", {0, 1, 2});
  u.actStarts(STEP_CREATE);
  bool dropped = false;
  u.stepEnded(STEP_CREATE, -1, move(ACT_SEND_BLOCKS), {0, 1, 2}, 3 * kBlock, dropped);
  EXPECT_EQ(3 * kBlock, u.transferred());  // the record's bytes sent
  u.blockStarts();
  walk(u, {
              {"paused: it leaves its list, its block runs on", [](U& s) { s.leave(); }, "-", STEP_BLOCKS, "12", "0", 1},
              {"resumed while it runs", [](U& s) { s.resumeRunning(); }, "1,3", STEP_BLOCKS, "12", "0", 1},
              {"nothing could start: it wants only its block in flight", [](U& s) { s.nothingStarted(); }, "1,1",
               STEP_BLOCKS, "12", "0", 1},
          });
  EXPECT_EQ(U::NOT_ADMITTED, u.admission());
  EXPECT_EQ(0, u.held());
  EXPECT_TRUE(u.loaded());
  u.leave();
  EXPECT_TRUE(u.loaded());  // a thread is out
  u.stepEnded(STEP_BLOCKS, 0, move(ACT_SEND_BLOCKS), {}, -1, dropped);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(u.gone());

  // A single act that could not start is not asked for any more.
  UploadingFileStatus single;
  single.admit(U::PROCESSING, 3);
  single.load(record(UPLOAD_NEW), "", {});
  single.wait(STEP_CREATE, 1);
  single.nothingStarted();
  EXPECT_EQ("-", schedule(single));
  single.leave();
  EXPECT_TRUE(single.gone());

  // A restart takes the new length and time; nothing sent, no block.
  UploadingFileStatus r;
  r.admit(U::WAITING, 4);
  r.load(record(UPLOAD_CREATED), "", {0, 1, 2});
  UpFileTaskRecord longer = record(UPLOAD_CREATED);
  longer.size = 5 * kBlock;
  longer.mtime = "1700000001.000000000";
  r.restarted(longer);
  EXPECT_EQ(5 * kBlock, r.fileLength());
  EXPECT_EQ("1700000001.000000000", r.mtime());
  EXPECT_EQ(5, r.blockCount());
  EXPECT_EQ(0, r.transferred());
  EXPECT_EQ("", blocks(r.pending()));
}

// Admission and the space held are moves of their own; progress, the day, a thread of an earlier
// user, and the flag the running merge step reads (taken back by Pause, cleared by Resume, fresh
// for every act).
TEST(UploadMemoryTest, AdmissionHeldBytesProgressAndTheUsersTakingBack) {
  typedef UploadingFileStatus U;
  UploadingFileStatus u;
  u.hold(5);
  EXPECT_EQ(0, u.held()) << "held while not admitted";
  u.admit(U::WAITING, 7);
  EXPECT_EQ(U::WAITING, u.admission());
  EXPECT_EQ(7u, u.admittedAs());
  u.hold(5);
  EXPECT_EQ(5, u.held());
  u.hold(-3);
  EXPECT_EQ(0, u.held()) << "a negative hold";
  u.hold(5);
  u.admit(U::PROCESSING, 8);  // from the wait list into processing: it keeps what it holds
  EXPECT_EQ(5, u.held());
  u.load(record(UPLOAD_MERGE_SENT), "", {});
  u.forgetProgress();
  EXPECT_EQ(U::PROCESSING, u.admission());
  EXPECT_EQ(5, u.held());
  EXPECT_FALSE(u.loaded());

  u.load(record(UPLOAD_MERGE_SENT), "", {});
  u.startsWith(ACT_LIST, FOR_MERGE);
  EXPECT_EQ(ACT_LIST, u.act());
  EXPECT_EQ(FOR_MERGE, u.purpose());
  u.progressed(100);
  EXPECT_EQ(kBlock + 100, u.transferred());
  u.dated("");
  u.dated("2026-12-31");
  EXPECT_EQ("2026-12-31", u.date());

  u.actStarts(STEP_MERGE);
  const std::shared_ptr<std::atomic<bool> > first = u.takenBack();
  EXPECT_FALSE(first->load());
  u.takeBack();
  u.leave();  // Pause: its merge step runs on, taken back
  EXPECT_TRUE(first->load());
  EXPECT_TRUE(u.loaded());
  u.admit(U::PROCESSING, 9);
  u.resumeRunning();  // Resume while it runs: the Pause is taken back
  EXPECT_FALSE(first->load());
  EXPECT_EQ("-1,3", schedule(u));
  u.takeBack();
  bool dropped = false;
  u.stepEnded(STEP_MERGE, -1, move(ACT_MERGE), {}, -1, dropped);  // the read stopped: the merge again
  EXPECT_FALSE(dropped);
  u.actStarts(STEP_MERGE);
  EXPECT_FALSE(u.takenBack()->load()) << "a new act read the Pause of an earlier one";
  EXPECT_TRUE(first->load());

  // Threads of an earlier user end: nothing is booked, progress goes with the last.
  u.actStarts(STEP_MERGE);
  u.leave();
  EXPECT_FALSE(u.threadLost());
  EXPECT_TRUE(u.threadLost());
  EXPECT_TRUE(u.gone());
}

// The lines of the record's table for what the engine decides.
TEST(UploadMemoryTest, TheRecordsTableDecidesWhatTheEngineOnceDid) {
  // A late answer: the record moved on since its step went out.
  const struct {
    const char* what;
    int phase;
    UploadOutcome::Kind kind;
  } late[] = {
      {"create answered, created since", UPLOAD_CREATED, UploadOutcome::CREATE_ANSWERED},
      {"block stored, merge sent since", UPLOAD_MERGE_SENT, UploadOutcome::BLOCK_STORED},
      {"own file removed, created since", UPLOAD_CREATED, UploadOutcome::REMOVED},
      {"removal answered not found, created since", UPLOAD_CREATED, UploadOutcome::REMOVE_NOT_FOUND},
  };
  for (const auto& c : late) {
    SCOPED_TRACE(c.what);
    const UploadMove m = UploadRecords::next(record(c.phase), UploadOutcome(c.kind));
    EXPECT_EQ(ACT_NONE, m.act);
    EXPECT_FALSE(m.book);
    EXPECT_EQ(SERVER_FILE_KEPT, m.serverFile);
  }
  // A change found at Start restarts only a new record; any other lists first.
  UploadOutcome changed(UploadOutcome::LOCAL_CHANGED);
  changed.local.readable = true;
  changed.local.size = kSize + 1;
  changed.local.mtime = "1700000009.000000000";
  for (int phase = UPLOAD_NEW; phase <= UPLOAD_REMOVE_OWN; ++phase) {
    SCOPED_TRACE(UploadRecords::phaseName(phase));
    const UploadMove m = UploadRecords::next(record(phase), changed);
    EXPECT_EQ(phase == UPLOAD_NEW, m.book);
    EXPECT_EQ(phase == UPLOAD_NEW, m.restarted);
    EXPECT_EQ(ACT_NONE, m.act);
  }
  // A record that cannot be written stops the upload, as it was, with the act's code.
  const struct {
    UploadAct act;
    int error;
  } unwritten[] = {{ACT_CREATE, 7}, {ACT_MERGE, 9}, {ACT_SEND_BLOCKS, 8}, {ACT_REMOVE, 8}, {ACT_LIST, 8}};
  const UpFileTaskRecord before = record(UPLOAD_CREATED);
  for (const auto& c : unwritten) {
    UploadMove m = move(c.act);
    m.book = true;
    m.record = record(UPLOAD_MERGE_SENT);
    m.verdict = OWN_UNFINISHED;
    m.serverFile = SERVER_FILE_MADE;
    const UploadMove s = UploadRecords::unwritten(before, m);
    EXPECT_EQ(ACT_STOP, s.act) << c.act;
    EXPECT_EQ(c.error, s.error) << c.act;
    EXPECT_FALSE(s.book);
    EXPECT_EQ(UPLOAD_CREATED, s.record.phase);
    EXPECT_EQ(OWN_UNFINISHED, s.verdict);
    EXPECT_EQ(SERVER_FILE_KEPT, s.serverFile);
  }
  // A restart the space does not hold stops with 6; a stop keeps its own code.
  UploadMove restarted = UploadRecords::restart(before, kSize + 1, "1700000009.000000000");
  restarted.act = ACT_SEND_BLOCKS;
  EXPECT_EQ(ACT_STOP, UploadRecords::withoutSpace(restarted).act);
  EXPECT_EQ(6, UploadRecords::withoutSpace(restarted).error);
  EXPECT_TRUE(UploadRecords::withoutSpace(restarted).book);  // booked as restarted
  restarted.act = ACT_STOP;
  restarted.error = 4;
  EXPECT_EQ(4, UploadRecords::withoutSpace(restarted).error);
  // Delete forgets an upload whose name holds a file not its own: the move carries that file.
  UploadOutcome listed(UploadOutcome::LISTED);
  listed.purpose = FOR_DELETE;
  listed.listed.state = ServerListing::LISTED;
  listed.listed.finished = true;
  listed.listed.size = 42;
  listed.listed.day = "2026-12-30";
  listed.listed.link = "file/get/T9";
  const UploadMove forget = UploadRecords::next(record(UPLOAD_CREATED), listed);
  EXPECT_EQ(ACT_FORGET, forget.act);
  EXPECT_EQ(42, forget.listed.size);
  EXPECT_EQ("2026-12-30", forget.listed.day);
  EXPECT_TRUE(forget.listed.finished);
  const FileEntryRecord row = FileEntryRecord::listed("a.bin", 42, "2026-12-30", true);
  EXPECT_EQ(1, row.status);
  EXPECT_EQ("2026-12-30", row.expireTime);
  // What the server counts of the name's file: made by the create's answer, gone with the own file.
  UploadOutcome answered(UploadOutcome::CREATE_ANSWERED);
  EXPECT_EQ(SERVER_FILE_MADE, UploadRecords::next(record(UPLOAD_CREATE_SENT), answered).serverFile);
  EXPECT_EQ(SERVER_FILE_GONE,
            UploadRecords::next(record(UPLOAD_REMOVE_OWN), UploadOutcome(UploadOutcome::REMOVED)).serverFile);
  UploadOutcome gone(UploadOutcome::LISTED);
  gone.purpose = FOR_REMOVAL_CHECK;
  gone.listed.state = ServerListing::ABSENT;
  EXPECT_EQ(SERVER_FILE_GONE, UploadRecords::next(record(UPLOAD_REMOVE_OWN), gone).serverFile);
  UploadOutcome removedForDelete(UploadOutcome::REMOVED);
  removedForDelete.purpose = FOR_DELETE;
  EXPECT_EQ(SERVER_FILE_KEPT, UploadRecords::next(record(UPLOAD_CREATED), removedForDelete).serverFile);
}

}  // namespace
