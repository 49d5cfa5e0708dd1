// The net-disk database rows, on a database of the test's own: the tables as created, names with
// quotes, a task row replaced on insert (never lost), block rows in one transaction, a confirmed
// block booked with its digest in one transaction, the rows of earlier versions read as the
// phase they meant, and the records read back.
#include "TestHome.h"
#include "client/SyncDb.h"
#include "db/LocalDb.h"

#include <gtest/gtest.h>

namespace {

class SyncDbTest : public ::testing::Test {
 protected:
  SyncDbTest() : sync(&db) {}
  void SetUp() override {
    ASSERT_EQ(0, db.open("alice@corp.com"));
    sync.init();
  }
  int count(const std::string& sql) {
    CppSQLite3Query q;
    if (!db.execQuery(sql, q) || q.eof()) return -1;
    return q.intField(q.fieldName(0));
  }
  std::string tableSql(const std::string& table) {
    CppSQLite3Query q;
    if (!db.execQuery("select sql from sqlite_master where name=?", CppSQLite3Params{table}, q) || q.eof())
      return "";
    return q.textField("sql");
  }
  UpFileTaskRecord task(const std::string& name, int64_t size) {
    UpFileTaskRecord r;
    r.relpath = name;
    r.localFile = "/data/" + name;
    r.size = size;
    r.mtime = "1700000000";
    r.blockSize = 524288;
    return r;
  }

  TestHome home;
  LocalDb db;
  SyncDb sync;
};

TEST_F(SyncDbTest, TablesAreCreatedOnceWithTheirStatements) {
  // SQLite keeps the text after its own upper-case "CREATE TABLE".
  EXPECT_EQ(
      "CREATE TABLE pw_upblock_task(              fileId integer,               blockIndex integer,"
      "               offset integer,               length integer)",
      tableSql("pw_upblock_task"));
  EXPECT_NE(std::string::npos, tableSql("pw_file").find("expireTime char(64),                      status"));
  EXPECT_NE(std::string::npos, tableSql("pw_upfile_task").find("xferSize bigint,"));
  FileEntryRecord f;
  f.relpath = "a.txt";
  ASSERT_EQ(0, sync.insertFile(f));
  sync.init();  // tables exist: nothing is lost
  EXPECT_EQ(1, count("select count(*) from pw_file"));
  // Block rows are found through an index of upload and block (a file made without it gets it).
  EXPECT_EQ(1, count("select count(*) from sqlite_master where type='index' and tbl_name='pw_upblock_task'"));
  ASSERT_TRUE(db.execDML("drop index PwUpBlockTaskIndex;"));
  sync.init();
  EXPECT_EQ(1, count("select count(*) from sqlite_master where type='index' and tbl_name='pw_upblock_task'"));
  CppSQLite3Query plan;
  ASSERT_TRUE(db.execQuery("explain query plan delete from pw_upblock_task where fileId=1 and blockIndex=2", plan));
  EXPECT_NE(std::string::npos, plan.textField("detail").find("PwUpBlockTaskIndex"));
}

TEST_F(SyncDbTest, NamesWithQuotesAreStoredAndFoundAsTheyAre) {
  const std::string names[] = {"it's.doc", "x' or '1'='1", "a''b"};
  for (const std::string& name : names) {
    FileEntryRecord f;
    f.relpath = name;
    f.size = 3000000000LL;  // beyond 32 bits
    f.expireTime = "2026-12-10";
    f.status = 1;
    f.dirFlag = 1;
    ASSERT_EQ(0, sync.insertFile(f)) << name;
    ASSERT_EQ(0, sync.insertUpFileTask(task(name, 10))) << name;
  }
  for (const std::string& name : names) {
    FileEntryRecord f;
    ASSERT_EQ(0, sync.getFile(name, 0, f)) << name;
    EXPECT_EQ(name, f.relpath);
    EXPECT_EQ(3000000000LL, f.size);
    EXPECT_EQ("2026-12-10", f.expireTime);
    EXPECT_EQ(1, f.status);
    EXPECT_EQ(1, f.dirFlag);
    UpFileTaskRecord t;
    ASSERT_EQ(0, sync.getUpFileTask(name, t));
    EXPECT_EQ("/data/" + name, t.localFile);
  }
  EXPECT_EQ(3, count("select count(*) from pw_file"));
  ASSERT_EQ(0, sync.deleteUpFileTask("x' or '1'='1", 0));
  EXPECT_EQ(2, count("select count(*) from pw_upfile_task"));
  EXPECT_EQ(-1, sync.deleteUpFileTask("x' or '1'='1", 0));
  ASSERT_EQ(0, sync.deleteFile("it's.doc", 0));
  EXPECT_EQ(2, count("select count(*) from pw_file"));
}

TEST_F(SyncDbTest, RecordsReadBackWithTheirDefaults) {
  FileEntryRecord f;
  f.relpath = "empty-date.bin";
  ASSERT_EQ(0, sync.insertFile(f));
  FileEntryRecord got;
  ASSERT_EQ(0, sync.getFile("empty-date.bin", 0, got));
  EXPECT_EQ("0", got.expireTime);
  EXPECT_EQ(0, got.dirFlag);
  // Any type but 0 selects type 1.
  FileEntryRecord typed;
  typed.relpath = "typed";
  typed.fileType = 1;
  ASSERT_EQ(0, sync.insertFile(typed));
  EXPECT_EQ(0, sync.getFile("typed", 7, got));
  EXPECT_EQ(-1, sync.getFile("typed", 0, got));
  // Empty names are refused without a statement.
  FileEntryRecord unnamed;
  EXPECT_EQ(-1, sync.insertFile(unnamed));
  EXPECT_EQ(-1, sync.updateFile(unnamed));
  EXPECT_EQ(-1, sync.insertUpFileTask(UpFileTaskRecord()));
  // updateFile writes size, date, status and the flag.
  f.size = 42;
  f.expireTime = "2026-01-02";
  f.dirFlag = 3;
  ASSERT_EQ(0, sync.updateFile(f));
  ASSERT_EQ(0, sync.getFile("empty-date.bin", 0, got));
  EXPECT_EQ(42, got.size);
  EXPECT_EQ("2026-01-02", got.expireTime);
  EXPECT_EQ(1, got.dirFlag);
}

// Rows written before the phase column read as the phase their status, ownFile and merge MD5
// meant; a record written whole keeps its phase, writes status and ownFile from it for earlier
// versions, and its block rows as asked, in one transaction.
TEST_F(SyncDbTest, RowsOfEarlierVersionsReadAsThePhaseTheyMeant) {
  ASSERT_TRUE(db.execDML("drop table pw_upfile_task;"));
  ASSERT_TRUE(db.execDML(
      "create table pw_upfile_task(id integer primary key autoincrement, fileType integer, relpath char(256),"
      " localFile char(256), size bigint, md5 char(64), mtime char(64), blockSize integer, xferSize bigint,"
      " status integer, ownFile integer default 0, ownLink char(256), ownSize bigint default 0, ownDay char(64),"
      " mergeMd5 char(64));"));
  const struct {
    int status;
    int ownFile;
    const char* mergeMd5;
    int phase;
    const char* what;
  } cases[] = {
      {0, 0, "", UPLOAD_NEW, "not created, nothing sent"},
      {0, 2, "", UPLOAD_CREATE_SENT, "a create out, unproven"},
      {0, 1, "", UPLOAD_REMOVE_OWN, "not created, its own file kept (another length, or its blocks not written)"},
      {1, 1, "", UPLOAD_CREATED, "created"},
      {1, 1, "0123456789abcdef0123456789abcdef", UPLOAD_MERGE_SENT, "created, a merge unconfirmed"},
      {1, 0, "", UPLOAD_CREATED, "created, from before the own file's columns"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "old" + std::to_string(n++) + ".bin";
    ASSERT_TRUE(db.execDML("insert into pw_upfile_task(fileType,relpath,localFile,size,md5,mtime,blockSize,xferSize,"
                           "status,ownFile,mergeMd5) values(0,?,'/data/x',1000,'','1700000000',524288,0,?,?,?)",
                           CppSQLite3Params{name, c.status, c.ownFile, std::string(c.mergeMd5)}));
  }
  sync.init();
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpFileTaskRecord got;
    ASSERT_EQ(0, sync.getUpFileTask("old" + std::to_string(n++) + ".bin", got));
    EXPECT_EQ(c.phase, got.phase);
  }
  UpFileTaskRecord r;
  ASSERT_EQ(0, sync.getUpFileTask("old0.bin", r));
  r.phase = UPLOAD_CREATED;
  r.size = 2 * 524288 + 7;
  r.ownCreated = "2026-12-12 08:00:05";
  ASSERT_EQ(0, sync.writeUpFileTask(r, SyncDb::ROWS_ALL));
  UpFileTaskRecord again;
  ASSERT_EQ(0, sync.getUpFileTask("old0.bin", again));
  EXPECT_EQ(UPLOAD_CREATED, again.phase);
  EXPECT_EQ(UPTASK_CREATED, again.status);
  EXPECT_EQ(OWNFILE_CREATED, again.ownFile);
  EXPECT_EQ("2026-12-12 08:00:05", again.ownCreated);
  std::vector<UpBlockTaskRecord> blocks;
  ASSERT_EQ(0, sync.listUpBlockTasks("old0.bin", blocks));
  ASSERT_EQ(3u, blocks.size());
  EXPECT_EQ(7, blocks[2].length);
  EXPECT_EQ(2 * 524288, blocks[2].offset);
  r.phase = UPLOAD_CREATE_SENT;
  ASSERT_EQ(0, sync.writeUpFileTask(r, SyncDb::ROWS_KEPT));
  blocks.clear();
  ASSERT_EQ(0, sync.listUpBlockTasks("old0.bin", blocks));
  EXPECT_EQ(3u, blocks.size());
  ASSERT_EQ(0, sync.getUpFileTask("old0.bin", again));
  EXPECT_EQ(UPTASK_NEW, again.status);
  EXPECT_EQ(OWNFILE_UNPROVEN, again.ownFile);
  // A write that fails writes nothing: the rows stay as they were.
  ASSERT_TRUE(db.execDML("create trigger stuck before insert on pw_upblock_task begin select raise(abort, 'full'); end;"));
  r.phase = UPLOAD_NEW;
  EXPECT_EQ(-1, sync.writeUpFileTask(r, SyncDb::ROWS_ALL));
  ASSERT_EQ(0, sync.getUpFileTask("old0.bin", again));
  EXPECT_EQ(UPLOAD_CREATE_SENT, again.phase);
  blocks.clear();
  ASSERT_EQ(0, sync.listUpBlockTasks("old0.bin", blocks));
  EXPECT_EQ(3u, blocks.size());
}

// A file whose task table has none of the columns of the upload's own file (written by an
// earlier version) gets them at init; its rows stay readable and read as proving nothing on the
// server. The columns then keep each value through insert, update and listing.
TEST_F(SyncDbTest, AnEarlierTaskTableGetsTheOwnFileColumnAndItsRowsProveNothing) {
  ASSERT_TRUE(db.execDML("drop table pw_upfile_task;"));
  ASSERT_TRUE(db.execDML(
      "create table pw_upfile_task(id integer primary key autoincrement, fileType integer, relpath char(256),"
      " localFile char(256), size bigint, md5 char(64), mtime char(64), blockSize integer, xferSize bigint,"
      " status integer);"));
  ASSERT_TRUE(db.execDML("insert into pw_upfile_task(fileType,relpath,localFile,size,md5,mtime,blockSize,xferSize,"
                         "status) values(0,'old.bin','/data/old.bin',1000,'','1700000000',524288,0,0);"));
  sync.init();
  sync.init();  // once only
  UpFileTaskRecord got;
  ASSERT_EQ(0, sync.getUpFileTask("old.bin", got));
  EXPECT_EQ("/data/old.bin", got.localFile);
  EXPECT_EQ(1000, got.size);
  EXPECT_EQ(OWNFILE_NONE, got.ownFile);
  EXPECT_EQ("", got.ownLink);
  EXPECT_EQ(0, got.ownSize);
  EXPECT_EQ("", got.mergeMd5);
  for (int own : {OWNFILE_CREATED, OWNFILE_UNPROVEN, OWNFILE_NONE}) {
    // ownFile is written from the phase.
    got.phase = own == OWNFILE_CREATED ? UPLOAD_CREATED : own == OWNFILE_UNPROVEN ? UPLOAD_CREATE_SENT : UPLOAD_NEW;
    got.ownLink = "http://h/space/file/get/T" + std::to_string(own);
    got.ownSize = 1000 + own;
    got.ownDay = "2026-12-1" + std::to_string(own);
    got.mergeMd5 = std::string(31, 'a') + std::to_string(own);
    ASSERT_EQ(0, sync.updateUpFileTask(got));
    UpFileTaskRecord again;
    ASSERT_EQ(0, sync.getUpFileTask("old.bin", again));
    EXPECT_EQ(own, again.ownFile);
    EXPECT_EQ(got.ownLink, again.ownLink);
    EXPECT_EQ(got.ownSize, again.ownSize);
    EXPECT_EQ(got.ownDay, again.ownDay);
    EXPECT_EQ(got.mergeMd5, again.mergeMd5);
  }
  UpFileTaskRecord fresh = task("new.bin", 10);
  fresh.ownFile = OWNFILE_CREATED;
  ASSERT_EQ(0, sync.insertUpFileTask(fresh));
  std::vector<UpFileTaskRecord> all;
  ASSERT_EQ(0, sync.listUpFileTasks(all));
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ(OWNFILE_NONE, all[0].ownFile);
  EXPECT_EQ(OWNFILE_CREATED, all[1].ownFile);
  // A value no version writes reads as none.
  ASSERT_TRUE(db.execDML("update pw_upfile_task set ownFile=3;"));
  ASSERT_EQ(0, sync.getUpFileTask("new.bin", got));
  EXPECT_EQ(OWNFILE_NONE, got.ownFile);
}

TEST_F(SyncDbTest, TaskRowsAreReplacedListedAndUpdated) {
  ASSERT_EQ(0, sync.insertUpFileTask(task("a.bin", 1048577)));
  int firstId = sync.findUpFileTaskId("a.bin", 0);
  ASSERT_GT(firstId, 0);
  UpBlockTaskRecord b;
  b.fileId = firstId;
  b.length = 524288;
  ASSERT_EQ(0, sync.insertUpBlockTasks(b, 3));
  ASSERT_EQ(0, sync.insertUpFileTask(task("b.bin", 5)));
  // A second task of the same name drops the first with its blocks.
  ASSERT_EQ(0, sync.insertUpFileTask(task("a.bin", 7)));
  EXPECT_NE(firstId, sync.findUpFileTaskId("a.bin", 0));
  EXPECT_EQ(0, count("select count(*) from pw_upblock_task"));

  std::vector<UpFileTaskRecord> rows;
  ASSERT_EQ(0, sync.listUpFileTasks(rows));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("b.bin", rows[0].relpath);
  EXPECT_EQ("/data/b.bin", rows[0].localFile);
  EXPECT_EQ("a.bin", rows[1].relpath);
  EXPECT_EQ(7, rows[1].size);
  EXPECT_EQ(524288, rows[1].blockSize);

  UpFileTaskRecord t = task("a.bin", 7);
  t.xferSize = 2200000000LL;
  t.status = 1;
  ASSERT_EQ(0, sync.updateUpFileTask(t));
  UpFileTaskRecord got;
  ASSERT_EQ(0, sync.getUpFileTask("a.bin", got));
  EXPECT_EQ(2200000000LL, got.xferSize);
  EXPECT_EQ(1, got.status);
  EXPECT_EQ("1700000000", got.mtime);
  EXPECT_EQ(-1, sync.updateUpFileTask(task("missing", 1)));
  EXPECT_EQ(-1, sync.getUpFileTask("missing", got));
}

TEST_F(SyncDbTest, BlockRowsFromATemplateInOneTransaction) {
  ASSERT_EQ(0, sync.insertUpFileTask(task("big.bin", 30000000)));
  int id = sync.findUpFileTaskId("big.bin", 0);
  UpBlockTaskRecord first;
  first.fileId = id;
  first.blockIndex = 50;
  first.offset = 26214400;
  first.length = 524288;
  ASSERT_EQ(0, sync.insertUpBlockTasks(first, 3));
  std::vector<UpBlockTaskRecord> rows;
  ASSERT_EQ(0, sync.listUpBlockTasks("big.bin", rows));
  ASSERT_EQ(3u, rows.size());
  const int64_t offsets[] = {26214400, 26738688, 27262976};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(id, rows[i].fileId);
    EXPECT_EQ(50 + i, rows[i].blockIndex);
    EXPECT_EQ(offsets[i], rows[i].offset);
    EXPECT_EQ(524288, rows[i].length);
  }
  EXPECT_EQ(-1, sync.insertUpBlockTasks(first, 0));
  ASSERT_EQ(0, sync.deleteUpBlockTask("big.bin", 51));
  rows.clear();
  ASSERT_EQ(0, sync.listUpBlockTasks("big.bin", rows));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(52, rows[1].blockIndex);
  EXPECT_EQ(-1, sync.listUpBlockTasks("missing", rows));
  EXPECT_EQ(-1, sync.deleteUpBlockTask("missing", 0));

  // One failing row undoes the whole group.
  ASSERT_TRUE(db.execDML("create trigger no61 before insert on pw_upblock_task when new.blockIndex=61 "
                         "begin select raise(abort,'refused'); end;"));
  first.blockIndex = 60;
  EXPECT_EQ(-1, sync.insertUpBlockTasks(first, 3));
  EXPECT_EQ(0, count("select count(*) from pw_upblock_task where blockIndex>=60"));
}

// A confirmed block leaves its row exactly when its bytes are counted: a failure in between
// changes neither, and a block booked twice is counted once.
TEST_F(SyncDbTest, ConfirmedBlockIsBookedInOneTransaction) {
  UpFileTaskRecord r = task("t.bin", 3 * 524288);
  r.status = 1;
  ASSERT_EQ(0, sync.insertUpFileTask(r));
  int id = sync.findUpFileTaskId("t.bin", 0);
  UpBlockTaskRecord first;
  first.fileId = id;
  first.blockIndex = 0;
  first.offset = 0;
  first.length = 524288;
  ASSERT_EQ(0, sync.insertUpBlockTasks(first, 3));

  // The task row cannot be written (as a full disk would have it).
  ASSERT_TRUE(db.execDML("create trigger stuck before update on pw_upfile_task begin select raise(abort, 'full'); end;"));
  EXPECT_EQ(-1, sync.bookConfirmedBlock("t.bin", 1, 524288));
  EXPECT_EQ(3, count("select count(*) from pw_upblock_task"));
  EXPECT_EQ(0, count("select xferSize from pw_upfile_task"));

  ASSERT_TRUE(db.execDML("drop trigger stuck;"));
  EXPECT_EQ(0, sync.bookConfirmedBlock("t.bin", 1, 524288));
  EXPECT_EQ(0, sync.bookConfirmedBlock("t.bin", 1, 524288));  // again: nothing more is counted
  EXPECT_EQ(2, count("select count(*) from pw_upblock_task"));
  EXPECT_EQ(524288, count("select xferSize from pw_upfile_task"));
  EXPECT_EQ(-1, sync.bookConfirmedBlock("nobody.bin", 0, 10));
}

// Replacing a task row is one transaction: when the new row cannot be written, the old row and
// its block rows stay. The digest of a whole-second upload moves with its booked block, once.
TEST_F(SyncDbTest, AReplacedTaskRowIsNeverLostAndTheDigestMovesWithItsBlock) {
  UpFileTaskRecord r = task("t.bin", 2 * 524288);
  r.status = 1;
  ASSERT_EQ(0, sync.insertUpFileTask(r));
  UpBlockTaskRecord first;
  first.fileId = sync.findUpFileTaskId("t.bin", 0);
  first.length = 524288;
  ASSERT_EQ(0, sync.insertUpBlockTasks(first, 2));

  ASSERT_TRUE(db.execDML("create trigger stuck before insert on pw_upfile_task begin select raise(abort, 'full'); end;"));
  UpFileTaskRecord fresh = task("t.bin", 5);
  EXPECT_EQ(-1, sync.insertUpFileTask(fresh));
  UpFileTaskRecord kept;
  ASSERT_EQ(0, sync.getUpFileTask("t.bin", kept));
  EXPECT_EQ(2 * 524288, kept.size);
  EXPECT_EQ(1, kept.status);
  EXPECT_EQ(2, count("select count(*) from pw_upblock_task"));
  ASSERT_TRUE(db.execDML("drop trigger stuck;"));

  const std::string digest(32, 'a');
  EXPECT_EQ(0, sync.bookConfirmedBlock("t.bin", 0, 524288, &digest));
  const std::string other(32, 'b');
  EXPECT_EQ(0, sync.bookConfirmedBlock("t.bin", 0, 524288, &other));  // booked already: nothing changes
  ASSERT_EQ(0, sync.getUpFileTask("t.bin", kept));
  EXPECT_EQ(digest, kept.md5);
  EXPECT_EQ(524288, kept.xferSize);
}

}  // namespace
