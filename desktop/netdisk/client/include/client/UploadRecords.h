// The transitions of an upload's record: its pw_upfile_task row with its pw_upblock_task rows,
// and the upload's pw_file row. The upload engine changes them only through these operations,
// each of which books one outcome before the server is asked for the next step, so that a step
// that does not finish (the program ends, another user logs in) is taken up again by Start.
//
//   (none) --add--> NEW --createSent--> NEW, ownFile unproven (when none)
//   NEW --bookCreated--> CREATED, ownFile created with the create's answer --bookBlock (each
//   block once)--> CREATED, no block rows (the merge is next) --finish--> (none; the file row
//   reads finished)
//   CREATED, no block rows --bookMergeMd5 (a merge that went unconfirmed)--> CREATED
//   CREATED --restart, same length--> CREATED, every block row again (digests dropped)
//   CREATED --restart, other length--> NEW, ownFile created
//   NEW --restart--> NEW (ownFile kept)
//   NEW --bookCreated--> (a block row not written) NEW, ownFile created
//   CREATED --bookCreated (its own file was gone, made anew)--> CREATED, every block row again
//   NEW --createFailed--> NEW, ownFile as the create step found the server
//   CREATED --createFailed (its own file is not listed as it was made)--> NEW, no block rows
//   any --remove or forget--> (none)
//
// NEW: the create is next. ownFile (SyncDb.h) says what the server may hold of the upload under its
// name. None: no create went out since the server was found to hold nothing of it; deleting the
// upload sends nothing. Unproven: a create went out (booked before it goes) and its answer never
// came or it was refused: the name may hold a file that nothing proves the upload's (another
// client's), which nothing of the upload removes; its create stops with the server's refusal when
// the name is taken, and deleting the upload asks the listing whether the name stays taken.
// Created: the file the upload's create made, known by what the create's answer said of it (link,
// day) and the length it was made at. Every step that acts on it (the create's removal before it
// creates at another length, the blocks sent after a restart or a failed block, Delete's removal,
// the merge) first asks the listing, and acts only when the name holds an unfinished file that
// matches (UploadRecords::isOwnFile; the merge also goes when the listing shows no unfinished file
// there, and its answer decides); any other file stays. CREATED: the server holds the upload's own
// file at the recorded length; the block rows are the blocks it has not confirmed. For an upload
// whose modification time is in whole seconds, the md5 column holds the digest of the confirmed
// blocks (BlockDigest), which the merge step compares with the local file before it merges.
// mergeMd5: the MD5 of the bytes an unconfirmed merge asked to join, by which a listed finished
// file is known as this upload's.
//
// The listing writes the pw_file rows of the files it lists (NetDiskClient::processListFile, and
// an upload's deletion that left the server's file, as its listing showed it); every other
// pw_file write of an upload goes through here.
//
// Thread rule: the net-disk engine thread only (as SyncDb).
#pragma once

#include "client/SyncDb.h"

#include <cstdint>
#include <string>

class UploadRecords {
 public:
  // Block geometry. The block size of a record (`recorded`, its blockSize column; the engine's
  // when the column holds none), the number of blocks of a file of `size` bytes, and the
  // length of one of them (the last one holds the remainder).
  static int blockSizeOf(int recorded);
  static int blockCount(int64_t size, int blockSize);
  static int blockLength(int64_t size, int blockSize, int blockIndex);
  // The server holds a file this upload created (CREATED, or NEW with OWNFILE_CREATED).
  static bool ownsServerFile(const UpFileTaskRecord& row);

  // A new upload: its task row (NEW, the block size the engine uses) and its file row
  // (unfinished, at the file's length). 0, or -1 when the task row could not be written.
  static int add(SyncDb* db, const std::string& name, const std::string& localFile, int64_t size,
                 const std::string& mtime, int blockSize);
  // The upload's name is taken by an unfinished file of `size` bytes (its pw_file row).
  static void reserveName(SyncDb* db, const std::string& name, int64_t size);
  // The file was created on the server: the record keeps what the create's answer said of it
  // (its link and day, and the length it was made at) as the upload's own, writes a block row
  // for each block (none confirmed), then CREATED, and the file row takes the creation date
  // (when given). The block count, or -1 when there is no task row. When a block row cannot be
  // written the record stays NEW with its own file (a resume must not merge) and `booked` is
  // false.
  static int bookCreated(SyncDb* db, const std::string& name, const std::string& date, const std::string& link,
                         bool& booked);
  // A block the server confirmed: its row goes, its bytes are counted and, for a whole-second
  // upload, its MD5 joins the digest, in one transaction; a block booked twice counts once.
  static int bookBlock(SyncDb* db, const std::string& name, int blockIndex, int64_t length, const std::string& md5,
                       bool wholeSecond);
  // The local file changed: blocks and digest are dropped and the record takes the file's new
  // length and time. A CREATED record at the same length stays CREATED with every block row
  // (the blocks go again into the upload's own file); any other goes back to NEW, keeping
  // whether the server holds the upload's own file. `row` is rewritten.
  static int restart(SyncDb* db, UpFileTaskRecord& row, int64_t size, const std::string& mtime);
  // A listed file (finished or not, its length, link and day text) is the upload's own file:
  // unfinished, at the length it was created at, and with the link its create gave (where both
  // have one) or else the same day.
  static bool isOwnFile(const UpFileTaskRecord& row, bool finished, int64_t size, const std::string& link,
                        const std::string& day);
  // A create goes out: a NEW record that proved nothing of the server now says that the name may
  // hold a file it cannot prove its own (OWNFILE_UNPROVEN) until the answer comes.
  static void createSent(SyncDb* db, const std::string& name);
  // The create step failed; `ownFile` (UpFileOwnFile) is what the server may still hold of the
  // upload's own after the step. A CREATED record whose own file is no longer there goes back
  // to NEW without blocks.
  static void createFailed(SyncDb* db, const std::string& name, int ownFile);
  // A merge that went unconfirmed asked the server to join the bytes of this MD5.
  static void bookMergeMd5(SyncDb* db, const std::string& name, const std::string& md5);
  // A NEW record that still has block rows (an earlier run stopped between its writes) is
  // written anew without them.
  static int dropBlocksOfNew(SyncDb* db, UpFileTaskRecord& row);
  // Merged: the task row goes, and the file row reads finished.
  static void finish(SyncDb* db, const std::string& name);
  // The upload is gone (deleted, or never admitted): task and file rows go.
  static void remove(SyncDb* db, const std::string& name);
  // The upload is no longer this client's to go on with: its task row goes, the file row stays.
  static void forget(SyncDb* db, const std::string& name);
};
