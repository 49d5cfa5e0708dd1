// An upload's record and the one function that moves it: where the upload stands (its phase, in
// its pw_upfile_task row, with the block rows of pw_upblock_task and its pw_file row), and, for
// each outcome of a step, the next record and the next act on the server. The engine
// (NetDiskClient) carries out the act that `next` gives and decides nothing of its own about the
// server's files (where the upload is in memory meanwhile is UploadMemory.h's table); every
// record it books is booked before the act that follows it goes out, so a
// step that does not finish (the program ends or is killed, another user logs in) is taken up
// again by Start from what the record says. What a listing proves is the judge's word
// (OwnFileJudge), and nothing else.
//
// The table of `next` (phase, outcome -> phase booked, act). "facts": the own* columns, what the
// answer of the create that made the upload's own file said of it, in the server's own words (its
// link as it gave it, never a URL made of it); a verdict is the judge's of what the listing shows
// under the name; "blocks": the block rows, the blocks not confirmed. A local file that cannot
// be read (missing, closed to the user, a folder or anything but a regular file) is no changed
// file, and one of 2 GB or more none to restart at: either stops the upload with its record as it
// is (5, 3), so the Start after the file is back goes on.
//
//   (none)     add                         -> NEW, file row reserves the name
//   NEW        Start, local file unreadable -> (as it is)                 STOP 5
//   NEW        Start                       -> CREATE_SENT, no block rows  CREATE
//   NEW        local file changed at Start -> NEW (new length and time)
//   any        local file of 2 GB or more at Start -> (as it is)          STOP 3
//   any other  local file changed at Start -> (as it is)                 NONE (Start's listing decides)
//   NEW        Delete                      -> (none)                      DROP
//   any other  Start                       -> (as it is)                  LIST for Start
//   any other  Delete                      -> (as it is)                  LIST for Delete
//
//   CREATE_SENT  create answered           -> CREATED, the answer's facts, every block row, the
//                                             file MADE   SEND_BLOCKS (none: LIST for the merge)
//   CREATE_SENT  create failed or unanswered -> (as it is: facts and blocks kept)  STOP 7
//   CREATED      block stored              -> its row goes (bookBlock)    SEND_BLOCKS (none left: LIST for the merge)
//   CREATED      block failed (e)          -> (as it is)                  STOP e
//   CREATED      LIST for the merge:
//                own unfinished            -> MERGE_SENT                  MERGE
//                own finished              -> (none), file row finished   FINISH
//                anything else             -> (as it is)                  STOP 9
//   MERGE_SENT   merged                    -> (none), file row finished   FINISH
//   MERGE_SENT   merge refused             -> MERGE_SENT, the MD5 it asked to join   LIST after the refusal
//   MERGE_SENT   LIST after the refusal:   own finished -> FINISH; anything else -> STOP 9
//   MERGE_SENT   merge not sent (stopped)  -> (as it is)                  STOP 9
//   MERGE_SENT   merge not sent, the user took the upload back -> (as it is)   LIST for the merge
//                                             (it goes once a Resume has taken the Pause back; else
//                                             nothing runs until the upload is admitted again)
//   CREATED/MERGE_SENT  local file changed at the merge's check -> restart (below)   STOP 4
//   CREATED/MERGE_SENT  local file of 2 GB or more at the merge's check -> (as it is) STOP 3
//   CREATED/MERGE_SENT  local file unreadable (missing, no regular file) at the merge's check
//                       -> (as it is)                                                STOP 5
//   REMOVE_OWN   own file removed          -> CREATE_SENT, no facts, the file GONE   CREATE
//   REMOVE_OWN   removal failed            -> (as it is)                  STOP 7
//   REMOVE_OWN   removal answered "not found" -> (as it is)               LIST for the removal's check:
//                nothing -> CREATE_SENT, no facts, the file GONE, CREATE; anything else or unknown -> STOP 7
//   a late answer (the record moved on since its step went out): create answered but not
//   CREATE_SENT, block stored but not CREATED, own file removed or "not found" but not
//   REMOVE_OWN          -> (as it is)                  NONE
//
//   LIST for Start, by the verdict and, unless the own file is finished, the local file now (a
//   changed file restarts the record first, below, unless the upload stops: a stop books nothing;
//   unreadable: STOP 5, but for the merge of a CREATED or MERGE_SENT record whose blocks are all
//   confirmed; 2 GB or more: STOP 3):
//     own finished (every block confirmed)            -> (none), file row finished      FINISH
//     own unfinished at the length of the local file  -> CREATED (MERGE_SENT with no block)
//                                                        SEND_BLOCKS (MERGE)
//       ... of a REMOVE_OWN record (only an earlier version booked one at the file's length, its
//           block rows not all written)               -> CREATED, every block row       SEND_BLOCKS
//     own unfinished at another length                -> REMOVE_OWN                     REMOVE
//     nothing                                         -> CREATE_SENT, facts and blocks kept   CREATE
//     not own or unknown: CREATED or MERGE_SENT with no block -> STOP 9; CREATED unknown -> STOP 8;
//                         else STOP 7
//   LIST for Delete:
//     nothing -> DROP (a name whose file the upload made stays taken until a fresh listing);
//     own unfinished -> REMOVE for Delete (removed -> DROP; failed -> STOP 11; answered "not
//       found" -> LIST for the deletion's check: nothing -> DROP, anything else or unknown -> STOP 11);
//     own finished or not own -> FORGET (the task row goes; the name's file stays, its file row
//       as listed); unknown -> STOP 11
//
//   Restart (the local file changed: its new length and time; blocks, digest, merge MD5 and
//   bytes sent dropped):
//     NEW -> NEW; CREATE_SENT -> CREATE_SENT (every block row when its facts are of a file at the
//     new length); CREATED, MERGE_SENT, REMOVE_OWN -> CREATED with every block row when the own
//     file has the new length, else REMOVE_OWN without blocks.
//   A restart at a length the user's space left does not hold (the engine's count, in which the
//   own file that a restart at another length removes first gives its bytes back): STOP 6, the
//   record as booked (withoutSpace).
//
//   Any move whose record cannot be written -> (as it was) STOP 7 for a create, 9 for a merge,
//   else 8 (unwritten): no act goes out on a record that does not say so.
//
//   MADE and GONE: the server's count of the name's file changes with the booked move (the used
//   space follows it, and so does what the upload holds).
//
// A STOP leaves the record as it was booked: facts are dropped only when a create's answer brings
// new ones or the own file is removed, and block rows only with them or a changed local file, so
// nothing a failed or contradicted listing says (the folder listed empty, then the create refused
// because the name is taken) throws away what the record proves; the next Start lists again. A
// record and its block rows are written in one transaction (SyncDb::writeUpFileTask).
//
// Thread rule: the net-disk engine thread only (as SyncDb); `next`, `restart`, `unwritten`,
// `withoutSpace`, `changed` and the geometry are pure.
#pragma once

#include "client/OwnFileJudge.h"
#include "client/SyncDb.h"

#include <cstdint>
#include <cstdio>
#include <string>

// What the engine does next for an upload.
enum UploadAct {
  ACT_NONE,         // nothing now
  ACT_LIST,         // list the user's folder; its word under the name comes back as LISTED
  ACT_CREATE,       // create the file on the server at the record's length
  ACT_REMOVE,       // remove the upload's own unfinished file
  ACT_SEND_BLOCKS,  // send the blocks of the block rows
  ACT_MERGE,        // merge the blocks (the merge step reads a whole-second local file again first)
  ACT_FINISH,       // the upload is finished: its task row went, its file row reads finished
  ACT_STOP,         // the upload stops with `error`
  ACT_DROP,         // Delete: the task and file rows went
  ACT_FORGET        // Delete: the task row went; the name's server file stays (its row as listed)
};

// Why a listing or a removal was asked for. The checks follow a removal answered "not found"
// (Start's, and Delete's): the listing says whether the file went.
// The steps that change what the server counts of the user's space: a create, a removal and a
// merge. The engine counts them out per user (ListingPace), from their start to their result.
inline bool changesServerSpace(int act) { return act == ACT_CREATE || act == ACT_REMOVE || act == ACT_MERGE; }

enum UploadPurpose { FOR_START, FOR_MERGE, FOR_REFUSED_MERGE, FOR_DELETE, FOR_REMOVAL_CHECK, FOR_DELETE_CHECK };

// The local file as it is now.
struct LocalFileNow {
  bool readable = false;  // false: its length and time could not be read (the file is missing,
                          // closed to this user, or not a regular file: a folder, a device):
                          // nothing is known of its bytes
  int64_t size = 0;
  std::string mtime;
  // The file at `path` read now: its length and modification time (meaningless when not readable).
  static LocalFileNow of(const std::string& path);
  // The file at `path` opened for binary reading; null when it does not open or is no regular
  // file (a folder opens, but holds no bytes of an upload).
  static FILE* open(const std::string& path);
  // Read, and at `size` bytes with the modification time `mtime` (a time in whole seconds
  // compares its seconds only).
  bool is(int64_t size, const std::string& mtime) const;
};

// The outcome of a step, or a request of the user.
struct UploadOutcome {
  enum Kind {
    START,            // a Start (or the admission of an added upload) takes the upload up; the
                      // local file now (`local`)
    LOCAL_CHANGED,    // the local file changed (`local`): at the Start of a NEW upload, or found by
                      // the merge step's check (`error` 4), which may find it unreadable
    LISTED,           // the listing's word under the name (`listed`), asked for `purpose`; for
                      // Start also the local file now (`local`)
    CREATE_ANSWERED,  // the create made the file: `link` (as the server gave it), `createdTime`, `day`
    CREATE_FAILED,    // refused or unanswered
    BLOCK_STORED,     // block `blockIndex` confirmed, with its MD5 `md5`
    BLOCK_FAILED,     // `error`: 4, 5 or 8
    MERGED,
    MERGE_REFUSED,    // `md5`: the MD5 of the bytes the merge asked to join ("" when not known)
    MERGE_NOT_SENT,   // stopped before it went: `error`
    REMOVED,          // the own file was removed (`purpose`)
    REMOVE_FAILED,    // (`purpose`)
    REMOVE_NOT_FOUND, // the removal was answered "not found" (`purpose`): nothing proves the file went
    DELETE            // the user deletes the upload
  };
  explicit UploadOutcome(Kind k) : kind(k) {}
  Kind kind;
  int purpose = FOR_START;
  ServerListing listed;
  LocalFileNow local;
  std::string link, createdTime, day;
  int blockIndex = -1;
  std::string md5;
  int error = 0;
  bool takenBack = false;  // MERGE_NOT_SENT: the user's Pause, Delete or cancel-all stopped it
  int blocksLeft = 0;  // the record's block rows (after a BLOCK_STORED is booked)
};

// What a booked move did to the name's file on the server, as the used space counts it.
enum ServerFileChange {
  SERVER_FILE_KEPT,  // nothing
  SERVER_FILE_MADE,  // the create made the upload's own file (at the record's length)
  SERVER_FILE_GONE   // the upload's own file went (removed, or listed gone after a removal)
};

// What `next` gives: the record to book (when `book`) with its block rows, and the act.
struct UploadMove {
  bool book = false;
  UpFileTaskRecord record;
  SyncDb::BlockRows rows = SyncDb::ROWS_KEPT;
  UploadAct act = ACT_NONE;
  int purpose = FOR_START;  // ACT_LIST, ACT_REMOVE
  int error = 0;            // ACT_STOP
  OwnFileVerdict verdict = UNKNOWN;  // LISTED: the judge's word
  bool restarted = false;   // the record took the local file's new length and time
  int serverFile = SERVER_FILE_KEPT;  // ServerFileChange, once the record is booked
  ServerListing listed;     // ACT_FORGET: the file the listing showed, whose row the name keeps
};

class UploadRecords {
 public:
  // The move of the table above: the record `r` and an outcome give the next record and act.
  static UploadMove next(const UpFileTaskRecord& r, const UploadOutcome& outcome);
  // Reads the upload's record, books a confirmed block first (BLOCK_STORED; when the record's
  // local time has no fraction, the block joins its digest), asks `next` and books what it
  // gives. ACT_NONE when there is no record.
  static UploadMove apply(SyncDb* db, const std::string& name, UploadOutcome outcome);
  // The step's record restarted for a local file of `size` bytes at `mtime` (see the table).
  static UploadMove restart(const UpFileTaskRecord& r, int64_t size, const std::string& mtime);
  // The move `s` from the record `r` could not be written: the upload stops, its record as it was.
  static UploadMove unwritten(const UpFileTaskRecord& r, const UploadMove& s);
  // The record `s` restarted at a length the user's space left does not hold: the upload stops.
  static UploadMove withoutSpace(const UploadMove& s);
  // The local file differs from the record (length or time); a file that cannot be read is no
  // changed file.
  static bool changed(const UpFileTaskRecord& r, const LocalFileNow& local);
  // The record holds what a create's answer said of the upload's own file (some of its facts).
  static bool hasCreateFacts(const UpFileTaskRecord& r);
  // Phase names for logs.
  static const char* phaseName(int phase);

  // A new upload: its task row (NEW, the block size the engine uses) and its file row
  // (unfinished, at the file's length). 0, or -1 when the task row could not be written.
  static int add(SyncDb* db, const std::string& name, const std::string& localFile, int64_t size,
                 const std::string& mtime, int blockSize);
  // The upload's name is taken by an unfinished file of `size` bytes (its pw_file row).
  static void reserveName(SyncDb* db, const std::string& name, int64_t size);
  // A block the server confirmed: its row goes, its bytes are counted and, for a whole-second
  // upload, its MD5 joins the digest, in one transaction; a block booked twice counts once.
  static int bookBlock(SyncDb* db, const std::string& name, int blockIndex, int64_t length, const std::string& md5,
                       bool wholeSecond);
  // The upload's block rows (the blocks not confirmed), or -1 when it has no record.
  static int blocksLeft(SyncDb* db, const std::string& name);
  // Merged: the task row goes, and the file row reads finished.
  static void finish(SyncDb* db, const std::string& name);
  // The upload is gone (deleted, or never admitted): task and file rows go.
  static void remove(SyncDb* db, const std::string& name);
  // The upload is no longer this client's to go on with: its task row goes, and the name's file
  // row is the file the listing showed (`listed`).
  static void forget(SyncDb* db, const std::string& name, const ServerListing& listed);
};
