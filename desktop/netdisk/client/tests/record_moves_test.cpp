// The record's mover (UploadRecords::next): the table of every move UploadRecords.h draws, walked
// row by row, and the rules every move keeps, checked over all phases, outcomes, verdicts and
// local files.
#include "RecordCases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace recordtest {
namespace {

// What a listing of each verdict looks like for a record with facts (withFacts).
ServerListing listingOf(OwnFileVerdict v) {
  // Every verdict maps to the listing the judge would see for a record made by withFacts: both own
  // kinds list kLink and kTime at kSize and differ only in being finished. NOT_OWN matches the
  // name and length but carries another link and creation time.
  switch (v) {
    case OWN_UNFINISHED: return listed(false, kSize, kLink, kTime);
    case OWN_FINISHED: return listed(true, kSize, kLink, kTime);
    // Only the link and the creation time differ from the record's facts, so this listing can be
    // told apart from the own file only by those two.
    case NOT_OWN: return listed(false, kSize, "file/get/T9", "2026-12-12 09:00:00");
    case NOTHING_THERE: return stateOnly(ServerListing::ABSENT);
    // UNKNOWN has no listing that shows a file; it breaks out of the switch and falls to the
    // failed listing below.
    case UNKNOWN: break;
  }
  // A failed listing stands for UNKNOWN, so every listed outcome with that verdict comes from a
  // listing that did not answer.
  return stateOnly(ServerListing::FAILED);
}

// These are the five states of the local file at the moment an outcome is judged. Their size and
// mtime are set against the record's kSize in localOf.
enum Local { SAME, SAME_LENGTH_CHANGED, OTHER_LENGTH, TOO_LARGE, UNREADABLE };
// Builds the local file's state, which the mover compares with the record to choose between going
// on, restarting and stopping.
LocalFileNow localOf(Local local) {
  LocalFileNow now;
  if (local == UNREADABLE) {
    // Only the unreadable kind leaves readable unset and has size -1; every other kind sets
    // readable to true below.
    now.size = -1;
    return now;
  }
  now.readable = true;
  // OTHER_LENGTH is kSize - 500, the same length removeOwn gives its record, so a remove-own
  // record under OTHER_LENGTH sits at the local file's length. 0x80000000 is 2^31 bytes, the 2 GB
  // that the TOO_LARGE rows name.
  now.size = local == OTHER_LENGTH ? kSize - 500 : local == TOO_LARGE ? 0x80000000LL : kSize;
  // SAME keeps one mtime and the other kinds take a later one. SAME_LENGTH_CHANGED therefore
  // differs from SAME only by its mtime, which is how a rewrite at the same length is told apart.
  now.mtime = local == SAME ? "1700000000.100000000" : "1700000100.100000000";
  return now;
}

// Builds a listing's outcome. purpose is the reason the listing was asked for, and blocksLeft is
// how many blocks the record still lacks; for example, blocksLeft 0 with an own unfinished file
// leads to a merge rather than to blocks.
UploadOutcome listedOutcome(int purpose, OwnFileVerdict v, Local local, int blocksLeft) {
  UploadOutcome o(UploadOutcome::LISTED);
  o.purpose = purpose;
  o.listed = listingOf(v);
  o.local = localOf(local);
  o.blocksLeft = blocksLeft;
  return o;
}

// A field holding A is left unchecked in the loop below, so a row can leave out a value that does
// not matter to it.
const int A = -1;  // "any": not checked
struct Move {
  const char* what;
  UpFileTaskRecord record;
  UploadOutcome outcome;
  // This is compared by phase name, not as a number.
  int phase;  // of the record the move gives
  UploadAct act;
  int error;
  int purpose;
  SyncDb::BlockRows rows;
  // The rows of the table write true or false here, which become 1 or 0; A skips the check.
  int book;  // 0, 1 or A
};

// Makes an outcome that carries no listing. The defaults (no blocks left, FOR_START, no error, the
// local file unchanged) fit most rows, and only what a row needs is passed.
UploadOutcome simple(UploadOutcome::Kind kind, int blocksLeft = 0, int purpose = FOR_START, int error = 0,
                     Local local = SAME) {
  UploadOutcome o(kind);
  o.local = localOf(local);
  o.blocksLeft = blocksLeft;
  o.purpose = purpose;
  o.error = error;
  return o;
}

// A local file found changed; the error given is what the step that noticed the change reported.
UploadOutcome changed(Local local, int error) {
  UploadOutcome o(UploadOutcome::LOCAL_CHANGED);
  o.local = localOf(local);
  o.error = error;
  return o;
}

// The fixed link and creation time set here are checked again after the table as the record's new
// facts.
UploadOutcome answered() {
  UploadOutcome o(UploadOutcome::CREATE_ANSWERED);
  o.link = "file/get/T7";
  o.createdTime = "2026-12-12 10:00:00";
  o.day = "2026-12-28";
  return o;
}

// The merge step stopped because the user took the upload back (Pause, Delete, cancel-all).
UploadOutcome takenBack() {
  // Error 9 comes with takenBack set: the table expects a listing for the merge instead of the
  // stop with 9 that a plain MERGE_NOT_SENT gets.
  UploadOutcome o(UploadOutcome::MERGE_NOT_SENT);
  o.error = 9;
  o.takenBack = true;
  return o;
}

// A remove-own record as the mover writes it: facts kept, size at the local file's changed length.
UpFileTaskRecord removeOwn() {
  UpFileTaskRecord r = withFacts(UPLOAD_REMOVE_OWN);
  r.size = kSize - 500;  // the own file is at the length the local file had
  return r;
}

// The table of UploadRecords.h, row by row.
TEST(RecordMovesTest, EveryMoveOfTheTable) {
  // These are the three expected fates of the block rows: kept, none, or all. The rows field is
  // compared on every row, with no "any".
  const SyncDb::BlockRows K = SyncDb::ROWS_KEPT, N = SyncDb::ROWS_NONE, L = SyncDb::ROWS_ALL;
  // fresh and sent carry no facts of an own file, while remake is a create-sent record that still
  // has the facts of an earlier own file. That difference decides between the rows "create sent,
  // nothing" and "the earlier own file found".
  const UpFileTaskRecord fresh = withoutFacts(UPLOAD_NEW), sent = withoutFacts(UPLOAD_CREATE_SENT),
                         remake = withFacts(UPLOAD_CREATE_SENT), created = withFacts(UPLOAD_CREATED),
                         mergeSent = withFacts(UPLOAD_MERGE_SENT);
  // Each row gives the record, the outcome, and then the expected phase, act, error, purpose,
  // block rows and booking. For example, "created, a block stored" with 1 block left sends blocks
  // again, while the same outcome with 0 left asks for a listing FOR_MERGE.
  const Move moves[] = {
      {"new, Start (block rows of an earlier run go)", fresh, simple(UploadOutcome::START, 2), UPLOAD_CREATE_SENT,
       ACT_CREATE, 0, A, N, true},
      {"new, Start, local file unreadable", fresh, simple(UploadOutcome::START, 0, FOR_START, 0, UNREADABLE),
       UPLOAD_NEW, ACT_STOP, 5, A, K, false},
      {"new, local file changed at Start", fresh, changed(OTHER_LENGTH, 0), UPLOAD_NEW, ACT_NONE, 0, A, N, true},
      {"new, Delete", fresh, simple(UploadOutcome::DELETE), UPLOAD_NEW, ACT_DROP, 0, A, K, false},
      {"created, Start", created, simple(UploadOutcome::START, 2), UPLOAD_CREATED, ACT_LIST, 0, FOR_START, K, false},
      {"merge sent, Delete", mergeSent, simple(UploadOutcome::DELETE), UPLOAD_MERGE_SENT, ACT_LIST, 0, FOR_DELETE, K,
       false},

      {"create sent, answered", sent, answered(), UPLOAD_CREATED, ACT_SEND_BLOCKS, 0, A, L, true},
      {"create sent, failed", remake, simple(UploadOutcome::CREATE_FAILED), UPLOAD_CREATE_SENT, ACT_STOP, 7, A, K, false},
      {"created, a block stored, blocks left", created, simple(UploadOutcome::BLOCK_STORED, 1), UPLOAD_CREATED,
       ACT_SEND_BLOCKS, 0, A, K, false},
      {"created, the last block stored", created, simple(UploadOutcome::BLOCK_STORED, 0), UPLOAD_CREATED, ACT_LIST, 0,
       FOR_MERGE, K, false},
      {"created, a block failed", created, simple(UploadOutcome::BLOCK_FAILED, 2, FOR_START, 5), UPLOAD_CREATED,
       ACT_STOP, 5, A, K, false},
      {"merge sent, merged", mergeSent, simple(UploadOutcome::MERGED), A, ACT_FINISH, 0, A, K, false},
      {"merge sent, refused", mergeSent, simple(UploadOutcome::MERGE_REFUSED), UPLOAD_MERGE_SENT, ACT_LIST, 0,
       FOR_REFUSED_MERGE, K, true},
      {"merge sent, not sent", mergeSent, simple(UploadOutcome::MERGE_NOT_SENT), UPLOAD_MERGE_SENT, ACT_STOP, 9, A, K,
       false},
      {"merge sent, not sent: the user took the upload back", mergeSent, takenBack(), UPLOAD_MERGE_SENT, ACT_LIST, 0,
       FOR_MERGE, K, false},
      {"merge's check: changed at the same length", mergeSent, changed(SAME_LENGTH_CHANGED, 4), UPLOAD_CREATED,
       ACT_STOP, 4, A, L, true},
      {"merge's check: another length", created, changed(OTHER_LENGTH, 4), UPLOAD_REMOVE_OWN, ACT_STOP, 4, A, N, true},
      {"merge's check: 2 GB", created, changed(TOO_LARGE, 4), UPLOAD_CREATED, ACT_STOP, 3, A, K, false},
      {"merge's check: unreadable", mergeSent, changed(UNREADABLE, 4), UPLOAD_MERGE_SENT, ACT_STOP, 5, A, K, false},
      {"remove own, removed", removeOwn(), simple(UploadOutcome::REMOVED), UPLOAD_CREATE_SENT, ACT_CREATE, 0, A, N,
       true},
      {"remove own, removal failed", removeOwn(), simple(UploadOutcome::REMOVE_FAILED), UPLOAD_REMOVE_OWN, ACT_STOP, 7,
       A, K, false},
      {"remove own, removal answered not found", removeOwn(), simple(UploadOutcome::REMOVE_NOT_FOUND),
       UPLOAD_REMOVE_OWN, ACT_LIST, 0, FOR_REMOVAL_CHECK, K, false},
      {"removal's check: nothing", removeOwn(), listedOutcome(FOR_REMOVAL_CHECK, NOTHING_THERE, OTHER_LENGTH, 0),
       UPLOAD_CREATE_SENT, ACT_CREATE, 0, A, N, true},
      {"removal's check: the own file still there", removeOwn(),
       listedOutcome(FOR_REMOVAL_CHECK, OWN_UNFINISHED, OTHER_LENGTH, 0), UPLOAD_REMOVE_OWN, ACT_STOP, 7, A, K, false},
      {"removal's check: unknown", removeOwn(), listedOutcome(FOR_REMOVAL_CHECK, UNKNOWN, OTHER_LENGTH, 0),
       UPLOAD_REMOVE_OWN, ACT_STOP, 7, A, K, false},

      {"Start: created, own unfinished", created, listedOutcome(FOR_START, OWN_UNFINISHED, SAME, 2), UPLOAD_CREATED,
       ACT_SEND_BLOCKS, 0, A, K, A},
      {"Start: created, own unfinished, rewritten at its length", created,
       listedOutcome(FOR_START, OWN_UNFINISHED, SAME_LENGTH_CHANGED, 2), UPLOAD_CREATED, ACT_SEND_BLOCKS, 0, A, L, true},
      {"Start: created, own unfinished, another length", created, listedOutcome(FOR_START, OWN_UNFINISHED, OTHER_LENGTH, 2),
       UPLOAD_REMOVE_OWN, ACT_REMOVE, 0, FOR_START, N, true},
      {"Start: created, no block left, own unfinished", created, listedOutcome(FOR_START, OWN_UNFINISHED, SAME, 0),
       UPLOAD_MERGE_SENT, ACT_MERGE, 0, A, K, true},
      {"Start: created, nothing", created, listedOutcome(FOR_START, NOTHING_THERE, SAME, 2), UPLOAD_CREATE_SENT,
       ACT_CREATE, 0, A, K, true},
      {"Start: created, not own", created, listedOutcome(FOR_START, NOT_OWN, SAME, 2), UPLOAD_CREATED, ACT_STOP, 7, A, K,
       false},
      {"Start: created, unknown", created, listedOutcome(FOR_START, UNKNOWN, SAME_LENGTH_CHANGED, 2), UPLOAD_CREATED,
       ACT_STOP, 8, A, K, false},
      {"Start: created, 2 GB", created, listedOutcome(FOR_START, OWN_UNFINISHED, TOO_LARGE, 2), UPLOAD_CREATED, ACT_STOP,
       3, A, K, false},
      {"Start: merge sent, own finished, whatever the local file", mergeSent,
       listedOutcome(FOR_START, OWN_FINISHED, OTHER_LENGTH, 0), A, ACT_FINISH, 0, A, K, false},
      {"Start: merge sent, own unfinished", mergeSent, listedOutcome(FOR_START, OWN_UNFINISHED, SAME, 0),
       UPLOAD_MERGE_SENT, ACT_MERGE, 0, A, K, A},
      {"Start: merge sent, nothing", mergeSent, listedOutcome(FOR_START, NOTHING_THERE, SAME, 0), UPLOAD_CREATE_SENT,
       ACT_CREATE, 0, A, K, true},
      {"Start: merge sent, not own", mergeSent, listedOutcome(FOR_START, NOT_OWN, SAME, 0), UPLOAD_MERGE_SENT, ACT_STOP,
       9, A, K, false},
      {"Start: merge sent, unknown", mergeSent, listedOutcome(FOR_START, UNKNOWN, SAME, 0), UPLOAD_MERGE_SENT, ACT_STOP,
       9, A, K, false},
      {"Start: create sent, nothing", sent, listedOutcome(FOR_START, NOTHING_THERE, SAME, 0), UPLOAD_CREATE_SENT,
       ACT_CREATE, 0, A, K, false},
      {"Start: create sent, a file nothing proves its own", sent, listedOutcome(FOR_START, NOT_OWN, SAME, 0),
       UPLOAD_CREATE_SENT, ACT_STOP, 7, A, K, false},
      {"Start: create sent, the earlier own file found", remake, listedOutcome(FOR_START, OWN_UNFINISHED, SAME, 2),
       UPLOAD_CREATED, ACT_SEND_BLOCKS, 0, A, K, true},
      {"Start: remove own, own unfinished", removeOwn(), listedOutcome(FOR_START, OWN_UNFINISHED, OTHER_LENGTH, 0),
       UPLOAD_REMOVE_OWN, ACT_REMOVE, 0, FOR_START, N, true},
      {"Start: remove own, nothing (the local file changed since)", removeOwn(),
       listedOutcome(FOR_START, NOTHING_THERE, OTHER_LENGTH, 0), UPLOAD_CREATE_SENT, ACT_CREATE, 0, A, N, true},
      {"Start: remove own, unknown", removeOwn(), listedOutcome(FOR_START, UNKNOWN, OTHER_LENGTH, 0), UPLOAD_REMOVE_OWN,
       ACT_STOP, 7, A, K, false},
      {"Start: an earlier version's remove own at the file's length, no block rows", withFacts(UPLOAD_REMOVE_OWN),
       listedOutcome(FOR_START, OWN_UNFINISHED, SAME, 0), UPLOAD_CREATED, ACT_SEND_BLOCKS, 0, A, L, true},
      {"Start: an earlier version's remove own at the file's length, some block rows", withFacts(UPLOAD_REMOVE_OWN),
       listedOutcome(FOR_START, OWN_UNFINISHED, SAME, 1), UPLOAD_CREATED, ACT_SEND_BLOCKS, 0, A, L, true},
      {"Start: local file unreadable, own unfinished, blocks left", created,
       listedOutcome(FOR_START, OWN_UNFINISHED, UNREADABLE, 2), UPLOAD_CREATED, ACT_STOP, 5, A, K, false},
      {"Start: local file unreadable, every block confirmed: the merge goes (its step reads a whole-second file)",
       mergeSent, listedOutcome(FOR_START, OWN_UNFINISHED, UNREADABLE, 0), UPLOAD_MERGE_SENT, ACT_MERGE, 0, A, K, A},
      {"Start: local file unreadable, nothing", mergeSent, listedOutcome(FOR_START, NOTHING_THERE, UNREADABLE, 0),
       UPLOAD_MERGE_SENT, ACT_STOP, 5, A, K, false},
      {"Start: local file unreadable, own unfinished at another length", removeOwn(),
       listedOutcome(FOR_START, OWN_UNFINISHED, UNREADABLE, 0), UPLOAD_REMOVE_OWN, ACT_STOP, 5, A, K, false},
      {"Start: local file unreadable, own finished", mergeSent, listedOutcome(FOR_START, OWN_FINISHED, UNREADABLE, 0), A,
       ACT_FINISH, 0, A, K, false},

      {"merge: own unfinished", created, listedOutcome(FOR_MERGE, OWN_UNFINISHED, SAME, 0), UPLOAD_MERGE_SENT,
       ACT_MERGE, 0, A, K, true},
      {"merge: own finished", created, listedOutcome(FOR_MERGE, OWN_FINISHED, SAME, 0), A, ACT_FINISH, 0, A, K, false},
      {"merge: unknown", created, listedOutcome(FOR_MERGE, UNKNOWN, SAME, 0), UPLOAD_CREATED, ACT_STOP, 9, A, K, false},
      {"merge: nothing", created, listedOutcome(FOR_MERGE, NOTHING_THERE, SAME, 0), UPLOAD_CREATED, ACT_STOP, 9, A, K,
       false},
      {"refused merge: own finished", mergeSent, listedOutcome(FOR_REFUSED_MERGE, OWN_FINISHED, SAME, 0), A, ACT_FINISH,
       0, A, K, false},
      {"refused merge: own unfinished", mergeSent, listedOutcome(FOR_REFUSED_MERGE, OWN_UNFINISHED, SAME, 0),
       UPLOAD_MERGE_SENT, ACT_STOP, 9, A, K, false},
      {"Delete: nothing", created, listedOutcome(FOR_DELETE, NOTHING_THERE, SAME, 2), A, ACT_DROP, 0, A, K, false},
      {"Delete: own unfinished", created, listedOutcome(FOR_DELETE, OWN_UNFINISHED, SAME, 2), A, ACT_REMOVE, 0,
       FOR_DELETE, K, false},
      {"Delete: own finished", mergeSent, listedOutcome(FOR_DELETE, OWN_FINISHED, SAME, 0), A, ACT_FORGET, 0, A, K,
       false},
      {"Delete: not own", created, listedOutcome(FOR_DELETE, NOT_OWN, SAME, 2), A, ACT_FORGET, 0, A, K, false},
      {"Delete: unknown", created, listedOutcome(FOR_DELETE, UNKNOWN, SAME, 2), A, ACT_STOP, 11, A, K, false},
      {"Delete: removed", created, simple(UploadOutcome::REMOVED, 0, FOR_DELETE), A, ACT_DROP, 0, A, K, false},
      {"Delete: removal failed", created, simple(UploadOutcome::REMOVE_FAILED, 0, FOR_DELETE), A, ACT_STOP, 11, A, K,
       false},
      {"Delete: removal answered not found", created, simple(UploadOutcome::REMOVE_NOT_FOUND, 0, FOR_DELETE), A,
       ACT_LIST, 0, FOR_DELETE_CHECK, K, false},
      {"Delete's check: nothing", created, listedOutcome(FOR_DELETE_CHECK, NOTHING_THERE, SAME, 2), A, ACT_DROP, 0, A,
       K, false},
      {"Delete's check: the own file still there", created, listedOutcome(FOR_DELETE_CHECK, OWN_UNFINISHED, SAME, 2), A,
       ACT_STOP, 11, A, K, false},
      {"Delete's check: unknown", created, listedOutcome(FOR_DELETE_CHECK, UNKNOWN, SAME, 2), A, ACT_STOP, 11, A, K,
       false},
  };
  // Each row is fed to UploadRecords::next on its own, with the row's text as the trace, so a
  // failure names the row.
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    const UploadMove s = UploadRecords::next(m.record, m.outcome);
    EXPECT_EQ(m.act, s.act);
    // The returned error is compared only when the act is a stop; any other act must be expected
    // with error 0. For example, "created, a block failed" passes error 5 in and expects ACT_STOP
    // with 5.
    EXPECT_EQ(m.error, s.act == ACT_STOP ? s.error : 0);
    if (m.phase != A) {
      // Comparing names rather than numbers makes a mismatch print readable phases.
      EXPECT_STREQ(UploadRecords::phaseName(m.phase), UploadRecords::phaseName(s.record.phase));
    }
    if (m.purpose != A) {
      EXPECT_EQ(m.purpose, s.purpose);
    }
    EXPECT_EQ(m.rows, s.rows);
    if (m.book != A) {
      // The int is turned to a bool, so 1 expects the move to book and 0 expects it not to.
      EXPECT_EQ(m.book != 0, s.book);
    }
  }
  // The create's answer's facts are the record's from then on.
  const UploadMove made = UploadRecords::next(sent, answered());
  EXPECT_EQ("file/get/T7", made.record.ownLink);
  EXPECT_EQ("2026-12-12 10:00:00", made.record.ownCreated);
  // answered() sets no size, so the own size of 253 can only come from the record's own size.
  EXPECT_EQ(kSize, made.record.ownSize);
  // A refused merge keeps the MD5 of what it asked to join.
  UploadOutcome refused(UploadOutcome::MERGE_REFUSED);
  // The md5 is set on the outcome alone; the check is that the refused merge copies it into the
  // record's mergeMd5.
  refused.md5 = kMd5;
  EXPECT_EQ(kMd5, UploadRecords::next(mergeSent, refused).record.mergeMd5);
}

// The rules every move keeps, over every phase, outcome, verdict, local file and block count.
TEST(RecordMovesTest, EveryMoveKeepsTheRules) {
  // Every phase is built with and without facts, plus one more record, so every phase is checked
  // in both forms. The loop assumes the phases are consecutive numbers from UPLOAD_NEW to
  // UPLOAD_REMOVE_OWN.
  std::vector<UpFileTaskRecord> records;
  for (int phase = UPLOAD_NEW; phase <= UPLOAD_REMOVE_OWN; ++phase) {
    // Remove-own with facts is built at the changed length, as the mover writes it. The next push
    // adds the form at the file's length.
    records.push_back(phase == UPLOAD_REMOVE_OWN ? removeOwn() : withFacts(phase));
    records.push_back(withoutFacts(phase));
  }
  records.push_back(withFacts(UPLOAD_REMOVE_OWN));  // an earlier version's, at the file's length
  std::vector<UploadOutcome> outcomes;
  const OwnFileVerdict verdicts[] = {OWN_UNFINISHED, OWN_FINISHED, NOT_OWN, NOTHING_THERE, UNKNOWN};
  // Listed outcomes: 6 purposes × 5 verdicts × 5 local files × 2 block counts give 300.
  for (int purpose : {FOR_START, FOR_MERGE, FOR_REFUSED_MERGE, FOR_DELETE, FOR_REMOVAL_CHECK, FOR_DELETE_CHECK})
    for (OwnFileVerdict v : verdicts)
      for (Local local : {SAME, SAME_LENGTH_CHANGED, OTHER_LENGTH, TOO_LARGE, UNREADABLE})
        for (int left : {0, 2}) outcomes.push_back(listedOutcome(purpose, v, local, left));
  // Outcomes with no listing: 11 kinds × 2 purposes × 2 block counts × 2 local files give 88.
  // BLOCK_FAILED alone carries error 8, so that its stop has an error to pass on.
  for (UploadOutcome::Kind kind :
       {UploadOutcome::START, UploadOutcome::CREATE_FAILED, UploadOutcome::BLOCK_FAILED, UploadOutcome::MERGED,
        UploadOutcome::MERGE_REFUSED, UploadOutcome::MERGE_NOT_SENT, UploadOutcome::REMOVED,
        UploadOutcome::REMOVE_FAILED, UploadOutcome::REMOVE_NOT_FOUND, UploadOutcome::DELETE,
        UploadOutcome::BLOCK_STORED})
    for (int purpose : {FOR_START, FOR_DELETE})
      for (int left : {0, 2})
        for (Local local : {SAME, UNREADABLE})
          outcomes.push_back(simple(kind, left, purpose, kind == UploadOutcome::BLOCK_FAILED ? 8 : 0, local));
  // Local-change outcomes: 4 local files × 2 errors give 8. With the create's answer and the
  // take-back, the outcomes total 398, each tried against every record.
  for (Local local : {SAME_LENGTH_CHANGED, OTHER_LENGTH, TOO_LARGE, UNREADABLE})
    for (int error : {0, 4}) outcomes.push_back(changed(local, error));
  outcomes.push_back(answered());
  outcomes.push_back(takenBack());

  for (const UpFileTaskRecord& r : records)
    for (const UploadOutcome& o : outcomes) {
      const UploadMove s = UploadRecords::next(r, o);
      // A verdict name is shown only for listed outcomes, since for the other outcomes the move's
      // verdict does not come from a listing.
      SCOPED_TRACE(std::string(UploadRecords::phaseName(r.phase)) + (r.ownLink.empty() ? ", no facts" : ", facts") +
                   ", outcome " + std::to_string(o.kind) + ", purpose " + std::to_string(o.purpose) + ", verdict " +
                   (o.kind == UploadOutcome::LISTED ? OwnFileJudge::name(s.verdict) : "-"));
      // A file on the server is acted on (blocks, merge, removal) only when the listing just
      // showed it the upload's own unfinished file, or the create's answer or a confirmed block
      // just said it is.
      if (s.act == ACT_SEND_BLOCKS || s.act == ACT_MERGE || s.act == ACT_REMOVE) {
        // The own unfinished file counts only when it comes from the verdict of this move's
        // listing, not from a listing seen earlier.
        const bool listedOwn = o.kind == UploadOutcome::LISTED && s.verdict == OWN_UNFINISHED;
        EXPECT_TRUE(listedOwn || o.kind == UploadOutcome::CREATE_ANSWERED || o.kind == UploadOutcome::BLOCK_STORED);
      }
      // Unknown acts on nothing, and a listing that stops the upload books nothing.
      if (o.kind == UploadOutcome::LISTED && s.verdict == UNKNOWN) {
        // No row of the table turns an unknown verdict into anything other than a stop, whatever
        // the purpose, local file or phase.
        EXPECT_EQ(ACT_STOP, s.act);
      }
      if (o.kind == UploadOutcome::LISTED && s.act == ACT_STOP) {
        // A stop that comes from a listing must leave the record unbooked.
        EXPECT_FALSE(s.book);
      }
      // Every act that goes out is booked: the record says so.
      if (s.act == ACT_CREATE) {
        // Each act that goes out is paired with the phase that records it as sent. A record left
        // in an earlier phase would make a restart repeat or lose the act.
        EXPECT_EQ(UPLOAD_CREATE_SENT, s.record.phase);
      }
      if (s.act == ACT_MERGE) {
        EXPECT_EQ(UPLOAD_MERGE_SENT, s.record.phase);
      }
      // Only a removal made for Start moves the record to remove-own; a removal for Delete keeps
      // the record's phase, as the table's Delete rows leave the phase as A.
      if (s.act == ACT_REMOVE && s.purpose == FOR_START) {
        EXPECT_EQ(UPLOAD_REMOVE_OWN, s.record.phase);
      }
      if (s.act == ACT_SEND_BLOCKS) {
        EXPECT_EQ(UPLOAD_CREATED, s.record.phase);
      }
      // A merge goes out only when every block of the record is confirmed: never for a record
      // whose block rows an earlier version may not have written.
      if (s.act == ACT_MERGE && o.kind == UploadOutcome::LISTED && o.purpose == FOR_START) {
        // A Start's listing may merge only with no blocks left, and never from a remove-own
        // record. Such a record may have no block rows, so its blocksLeft of 0 would not prove
        // every block stored.
        EXPECT_EQ(0, o.blocksLeft);
        EXPECT_NE(UPLOAD_REMOVE_OWN, r.phase);
      }
      // A local file that cannot be read restarts, makes and removes nothing.
      if (!o.local.readable && (o.kind == UploadOutcome::START || o.kind == UploadOutcome::LOCAL_CHANGED ||
                                (o.kind == UploadOutcome::LISTED && o.purpose == FOR_START))) {
        // With the local file unreadable, a move may still merge, finish, list or stop. It never
        // restarts and never makes, removes or sends blocks.
        EXPECT_FALSE(s.restarted);
        EXPECT_TRUE(s.act != ACT_CREATE && s.act != ACT_REMOVE && s.act != ACT_SEND_BLOCKS);
      }
      // The facts of the own file go only with a create's answer (new ones) or its removal, or a
      // listing that found it gone after a removal answered "not found".
      const bool removalChecked = o.kind == UploadOutcome::LISTED && o.purpose == FOR_REMOVAL_CHECK;
      // Removal, a create's answer, and a removal check's listing are the only outcomes allowed to
      // change the facts. For every other outcome, link, creation time and own size must come out
      // exactly as they went in.
      if (o.kind != UploadOutcome::CREATE_ANSWERED && o.kind != UploadOutcome::REMOVED && !removalChecked) {
        EXPECT_EQ(r.ownLink, s.record.ownLink);
        EXPECT_EQ(r.ownCreated, s.record.ownCreated);
        EXPECT_EQ(r.ownSize, s.record.ownSize);
      }
      // A local file that cannot be read, or of 2 GB or more, stops the upload with its record as it
      // was: the next Start reads the file again.
      if (s.act == ACT_STOP && (s.error == NETDISK_ERR_FILE_UNREADABLE || s.error == NETDISK_ERR_TOO_LARGE)) {
        // Leaving the record unbooked means the next Start reads the local file again, instead of
        // trusting a state saved while it could not be read.
        EXPECT_FALSE(s.book);
      }
      // Nothing goes out for 2 GB or more.
      if (s.record.size >= NetDiskClient::MAX_FILE_SIZE || (o.local.readable && o.local.size >= NetDiskClient::MAX_FILE_SIZE &&
                                                          o.kind != UploadOutcome::LISTED)) {
        EXPECT_TRUE(s.act != ACT_CREATE && s.act != ACT_SEND_BLOCKS && s.act != ACT_MERGE);
      }
    }
}

}  // namespace
}  // namespace recordtest
