#include "addressbook/ContactDb.h"

#include <ace/Guard_T.h>

#include <limits>
#include <string_view>

#include "addressbook/AddressBookClient.h"
#include "db/LocalDb.h"
#include "log/IM_LogManager.h"
#include "util/CodingTransform.h"
#include "util/StringParser.h"

const char* const ContactDb::TABLE_NAME = "xcapContactsInfo";

namespace {

const std::string kBlanks(21, ' ');
const char* const kRefillTable = "xcapContactsRefill";

// The table's statements; the refill's table is made by the same text under its own name, with
// its indexes named by `indexSuffix` (index names are the database's, not the table's).
std::string creationText(const std::string& table = "xcapContactsInfo", const std::string& indexSuffix = "") {
  std::string sql;
  sql += "create table " + table + "(";
  sql += kBlanks + "userId char(64)";
  sql += kBlanks + ", contactId char(64)";
  sql += kBlanks + ", displayName char(64)";
  sql += kBlanks + ", nickName char(64)";
  sql += kBlanks + ", department char(255)";
  sql += std::string(10, '\t') + " " + ", fullName char(255)";
  sql += kBlanks + ", PRIMARY KEY (userId, fullName));";
  sql += "CREATE INDEX XcapContactIndexUserid" + indexSuffix + " ON " + table + " (userId);";
  sql += "CREATE INDEX XcapContactIndexNickName" + indexSuffix + " ON " + table + " (nickName);";
  sql += "CREATE INDEX XcapContactIndexDisplayName" + indexSuffix + " ON " + table + " (displayName);";
  return sql;
}

// SQLite's secure_delete (on by default in some builds of the library, Debian's among them)
// overwrites every page that a dropped table frees: for the table of a large book that writes
// the whole table once more, about as long as writing its rows (0.7 s at 400,000 people), and
// a stopped refill or the program's end would wait for it. The contact tables hold the
// directory that every fetch brings back whole, so their drops only free the pages ("FAST"
// overwrites what is in memory already) while one of these lives; the connection's own setting
// comes back after.
class FastDrops {
 public:
  FastDrops() {
    CppSQLite3Query q;
    try {
      if (LocalDb::instance()->execQuery("PRAGMA secure_delete;", q) && !q.eof()) setting_ = q.intField(q.fieldName(0));
    } catch (const CppSQLite3Exception&) {
    }
    LocalDb::instance()->execDML("PRAGMA secure_delete=FAST;");
  }
  ~FastDrops() { LocalDb::instance()->execDML("PRAGMA secure_delete=" + std::to_string(setting_) + ";"); }
  FastDrops(const FastDrops&) = delete;
  FastDrops& operator=(const FastDrops&) = delete;

 private:
  int setting_ = 1;
};

bool isAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// ASCII is the same in GB2312 and UTF-8: only other text goes through the converter.
std::string utf8(const std::string& gb) { return isAscii(gb) ? gb : CodingTransform::gb2312_to_utf8(gb); }

// The department of consecutive contacts is mostly the same group's name: its UTF-8 form is
// kept for the next row (per thread; only the installing job thread builds rows).
const std::string& departmentUtf8(const std::string& gb) {
  thread_local std::string lastGb, lastUtf8;
  thread_local bool valid = false;
  if (!valid || gb != lastGb) {
    lastUtf8 = utf8(gb);
    lastGb = gb;
    valid = true;
  }
  return lastUtf8;
}

// The suffix a contact id must end with after a keyword without "@": "@" and the user id's
// domain, or "" when the user id does not hold exactly one "@" (UTF-8, where a byte "@" is
// always the character).
std::string ownDomainOf(const std::string& user) {
  std::vector<std::string> parts;
  StringParser::tokenize(user, "@", parts);
  return parts.size() == 2 ? "@" + parts[1] : std::string();
}

// LIKE's escape character in the search's patterns is the backslash: a text matched as written
// has one before each backslash, "%" and "_"; the keyword has one before each backslash only, so
// that its "%" and "_" stay wildcards and a backslash is a plain character.
std::string likeLiteral(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string likeKeyword(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

ContactDb::ContactDb() {}
ContactDb::~ContactDb() {}

std::string ContactDb::userId() {
  pw::MutexGuard g(userMutex_);
  return userId_;
}

void ContactDb::dropSearchCopy() {
  pw::MutexGuard g(copyMutex_);
  copy_.reset();
  refillCopy_.reset();
}

std::shared_ptr<const ContactSearchCopy> ContactDb::searchCopy() {
  pw::MutexGuard g(copyMutex_);
  return copy_;
}

size_t ContactDb::searchCopyRows() {
  std::shared_ptr<const ContactSearchCopy> copy = searchCopy();
  return copy ? copy->rows() : 0;
}

bool ContactDb::init(const std::string& user) {
  {
    pw::MutexGuard g(userMutex_);
    userId_ = user;
  }
  dropSearchCopy();
  LocalDb* db = LocalDb::instance();
  {
    const FastDrops fast;
    db->execDML("DROP TABLE xcapContactsInfo;");  // fails harmlessly when there is none
    db->execDML(std::string("drop table if exists ") + kRefillTable + ";");  // a refill left by a crash
  }
  try {
    return db->createTable(TABLE_NAME, creationText());
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

namespace {

// Whether the table holds a row whose user is not the bound one: NULL, or any value ordered
// before or after it (numbers come before text, blobs after). Each probe is a seek in the
// user-id index. A failing query counts as yes.
bool othersHaveRows(const CppSQLite3Params& user) {
  const char* sql =
      "select exists(select 1 from xcapContactsInfo where userId < ?1) "
      "or exists(select 1 from xcapContactsInfo where userId > ?1) "
      "or exists(select 1 from xcapContactsInfo where userId is null) as others;";
  CppSQLite3Query rows;
  if (!LocalDb::instance()->execQuery(sql, user, rows)) return true;
  try {
    return rows.eof() || rows.intField("others") != 0;
  } catch (const CppSQLite3Exception&) {
    return true;
  }
}

}  // namespace

bool ContactDb::deleteAll() {
  dropSearchCopy();
  CppSQLite3Params params;
  params.push_back(utf8(userId()));
  // The table is made anew at every login and filled with that user's rows only, so the user's
  // rows are nearly always all of them: then the table is emptied without a condition, which
  // SQLite does by releasing its pages and those of its indexes at once instead of removing
  // row after row and entry after entry (a refill of 50,000 rows: a few times faster). Only
  // the thread that installs a fetched book writes to the table, so nothing can add another
  // user's row between the check and the deletion.
  bool deleted = othersHaveRows(params)
                     ? LocalDb::instance()->execDML("delete from xcapContactsInfo where userId=?;", params)
                     : LocalDb::instance()->execDML("delete from xcapContactsInfo;");
  if (!deleted) IM_LOG_ERROR("ContactDb::deleteAll, the user's rows could not be deleted");
  return deleted;
}

CppSQLite3Command ContactDb::insertContact(Sptr<INode> contact, Sptr<INode> group) {
  dropSearchCopy();
  return rowInto("xcapContactsInfo", contact, group);
}

CppSQLite3Command ContactDb::refillContact(Sptr<INode> contact, Sptr<INode> group) {
  return rowInto(kRefillTable, contact, group);
}

CppSQLite3Command ContactDb::rowInto(const char* tableName, Sptr<INode> contact, Sptr<INode> group) {
  CppSQLite3Command command;
  if (!contact || !group) return command;
  IContact* c = static_cast<IContact*>(contact.get());
  std::string fullName = c->getPath();
  std::string department = group->getDisplayName();
  std::string nickName = c->getNickName();
  std::string displayName = c->getDisplayName();
  std::string name = c->getName();
  command.sql = std::string("insert into ") + tableName +
                " (userId, contactId, displayName, nickName, department, fullName) values (?,?,?,?,?,?);";
  command.params.reserve(6);
  command.params.push_back(utf8(userId()));
  command.params.push_back(utf8(name));
  command.params.push_back(utf8(displayName));
  command.params.push_back(utf8(nickName));
  command.params.push_back(departmentUtf8(department));
  command.params.push_back(utf8(fullName));
  return command;
}

bool ContactDb::beginRefill() {
  {
    pw::MutexGuard g(copyMutex_);
    refillCopy_.reset();
  }
  LocalDb* db = LocalDb::instance();
  {
    const FastDrops fast;
    db->execDML(std::string("drop table if exists ") + kRefillTable + ";");
  }
  // The refill's indexes take the names that the contact table's do not have: the table they
  // replace goes with its indexes, and the names stay free for the refill after.
  CppSQLite3Query named;
  bool plainNamesTaken = true;
  if (db->execQuery("select count(*) from sqlite_master where type='index' and name='XcapContactIndexUserid';", named) &&
      !named.eof())
    plainNamesTaken = named.intField(named.fieldName(0)) != 0;
  bool made = db->execDML(creationText(kRefillTable, plainNamesTaken ? "Refill" : ""));
  if (!made) IM_LOG_ERROR("ContactDb::beginRefill, the refill's table could not be made");
  return made;
}

bool ContactDb::copyRefillForSearch(const std::function<bool()>& stopAsked) {
  const std::string user = userId();
  ContactSearchCopy::Builder copy(user, ownDomainOf(utf8(user)));
  CppSQLite3Params params;
  params.push_back(utf8(user));
  CppSQLite3Query rows;
  bool read = LocalDb::instance()->execQuery(
      std::string("select contactId, displayName, nickName from ") + kRefillTable + " where userId = ?;", params, rows);
  try {
    for (size_t n = 0; read && !rows.eof(); rows.nextRow()) {
      if (++n % 8192 == 0 && stopAsked()) return false;
      size_t bytes[3] = {0, 0, 0};
      const char* text[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        if (rows.fieldDataType(i) != SQLITE_TEXT) copy.spoil();  // LIKE would read it otherwise
        text[i] = rows.textFieldAt(i, &bytes[i]);
      }
      copy.add(std::string_view(text[0] ? text[0] : "", bytes[0]), std::string_view(text[1] ? text[1] : "", bytes[1]),
               std::string_view(text[2] ? text[2] : "", bytes[2]));
    }
  } catch (const CppSQLite3Exception& e) {
    IM_LOG_ERROR("ContactDb::copyRefillForSearch, reading the rows failed: %s", e.errorMessage());
    read = false;
  }
  std::shared_ptr<const ContactSearchCopy> made;
  if (read) {
    made = copy.seal(stopAsked);
    if (!made && stopAsked()) return false;
  }
  pw::MutexGuard g(copyMutex_);
  refillCopy_ = made;
  return true;
}

bool ContactDb::finishRefill() {
  CppSQLite3Params user;
  user.push_back(utf8(userId()));
  std::vector<CppSQLite3Command> swap;
  // Rows of other users (nearly never any: the table is made anew at every login) move over.
  if (othersHaveRows(user)) {
    swap.push_back(CppSQLite3Command());
    swap.back().sql = std::string("insert into ") + kRefillTable +
                      " (userId, contactId, displayName, nickName, department, fullName) select userId, contactId, "
                      "displayName, nickName, department, fullName from xcapContactsInfo where userId is not ?;";
    swap.back().params = user;
  }
  // The table with its indexes goes at once, and the refill's takes its name: no row is copied.
  swap.push_back(CppSQLite3Command());
  swap.back().sql = "drop table xcapContactsInfo;";
  swap.push_back(CppSQLite3Command());
  swap.back().sql = std::string("alter table ") + kRefillTable + " rename to xcapContactsInfo;";
  bool swapped;
  {
    const FastDrops fast;
    swapped = LocalDb::instance()->execBatch(swap, true);
  }
  if (swapped) {
    pw::MutexGuard g(copyMutex_);
    copy_ = std::move(refillCopy_);
    refillCopy_.reset();
    return true;
  }
  IM_LOG_ERROR("ContactDb::finishRefill, the user's rows could not be replaced");
  abandonRefill();
  return false;
}

void ContactDb::abandonRefill() {
  {
    pw::MutexGuard g(copyMutex_);
    refillCopy_.reset();
  }
  const FastDrops fast;
  LocalDb::instance()->execDML(std::string("drop table if exists ") + kRefillTable + ";");
}

bool ContactDb::flush(std::vector<CppSQLite3Command>& commands) {
  if (commands.empty()) return true;
  LocalDb::BatchOutcome outcome;
  if (LocalDb::instance()->execBatch(commands, false, outcome)) return true;  // it logs what failed
  // A row that the table's key refuses is a contact listed twice at one place of the book (one
  // path): its row is there already, so nothing of the book is lost by it.
  return outcome.committed && outcome.failed == outcome.refusedByConstraint;
}

CppSQLite3Command ContactDb::searchStatement(const std::string& user, const std::string& keyword) {
  // Both decided on the UTF-8 texts: in GBK the byte of "@" is also the second byte of many
  // characters (丂 is 81 40), in UTF-8 it is only ever "@".
  const std::string typed = utf8(keyword);
  const std::string suffix = typed.find('@') == std::string::npos ? ownDomainOf(utf8(user)) : std::string();
  // The keyword's "%" and "_" are LIKE's wildcards; the own domain is matched as written. The
  // values are bound, never SQL text.
  const std::string contains = "%" + likeKeyword(typed) + "%";
  CppSQLite3Command statement;
  statement.params.reserve(4);
  statement.params.push_back(utf8(user));
  statement.params.push_back(contains);
  statement.params.push_back(contains);
  statement.params.push_back(contains + likeLiteral(suffix));
  // "+userId": the LIKE tests need every row of the user anyway, and a plain scan of the table
  // is cheaper than reaching each row through the user-id index.
  statement.sql =
      "select contactId from xcapContactsInfo where +userId = ? and (displayName like ? escape '\\' "
      "or nickName like ? escape '\\' or contactId like ? escape '\\') group by contactId order by displayName "
      "asc ;";
  return statement;
}

void ContactDb::search(const std::string& keyword, std::vector<Sptr<INode>>& result) {
  const std::shared_ptr<const ContactHits> hits = findHits(keyword);
  hits->contacts(0, hits->size(), result);
}

std::shared_ptr<const ContactHits> ContactDb::findHits(const std::string& keyword) {
  std::string user = userId();
  std::shared_ptr<const ContactSearchCopy> copy = searchCopy();
  if (copy && copy->user() == user) {
    std::vector<uint32_t> rows;
    if (copy->findRows(utf8(keyword), rows)) return std::make_shared<const ContactHits>(copy, std::move(rows));
  }
  const CppSQLite3Command statement = searchStatement(user, keyword);
  CppSQLite3Query rows;
  if (!LocalDb::instance()->execQuery(statement.sql, statement.params, rows)) {
    // Told apart from a search without hits: the picker shows none either way.
    IM_LOG_ERROR("ContactDb::search, the query failed");
    return std::make_shared<const ContactHits>();
  }
  // The hits' ids one after the other in one buffer (a wide keyword finds tens of thousands):
  // no string of its own per hit, and only an id that is not ASCII goes through the converter.
  std::string idText;
  std::vector<uint32_t> ends;  // where each id ends in idText
  try {
    while (!rows.eof()) {
      size_t bytes = 0;
      const char* id = rows.textFieldAt(0, &bytes);
      bool ascii = true;
      for (size_t i = 0; i < bytes && ascii; ++i) ascii = static_cast<unsigned char>(id[i]) < 0x80;
      const size_t before = idText.size();
      if (ascii)
        idText.append(id, bytes);
      else
        idText += CodingTransform::utf8_to_gb2312(std::string(id, bytes));
      if (idText.size() > std::numeric_limits<uint32_t>::max()) {  // the offsets are 32 bits wide
        idText.resize(before);
        IM_LOG_ERROR("ContactDb::search, the hits' ids are too long: the first %u are kept", (unsigned)ends.size());
        break;
      }
      ends.push_back(static_cast<uint32_t>(idText.size()));
      rows.nextRow();
    }
  } catch (const CppSQLite3Exception& e) {
    // A step that fails ends the search with the hits found so far.
    IM_LOG_ERROR("ContactDb::search, reading the hits failed: %s", e.errorMessage());
  }
  return std::make_shared<const ContactHits>(std::move(idText), std::move(ends));
}
