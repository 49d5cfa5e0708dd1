// The contact table xcapContactsInfo in the per-user database: the searchable copy of the
// current user's address book, one row per contact placed under a group. Its content lives for
// one login: init recreates it empty, every successful fetch refills it.
//
// Every value (user id, names, keyword) is bound as a statement parameter, never written into
// the SQL text; texts are GB2312 on this side and stored as UTF-8.
//
// Threads: init and search on the UI thread; the refill, deleteAll, insertContact and flush on
// the job thread that installs a fetched address book. userMutex_ guards userId_ (a leaf lock); the
// database's own lock is taken inside LocalDb.
#pragma once

#include <ace/Singleton.h>
#include "util/ThreadSafety.h"

#include <ace/Thread_Mutex.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addressbook/ContactHits.h"
#include "addressbook/ContactModel.h"
#include "addressbook/ContactSearchCopy.h"
#include "db/CppSQLite3.h"

class ContactDb {
 public:
  static const char* const TABLE_NAME;  // "xcapContactsInfo"

  ContactDb();
  virtual ~ContactDb();

  static ContactDb* instance() { return ACE_Singleton<ContactDb, ACE_Thread_Mutex>::instance(); }

  // Stores the user id, drops the table and creates it empty with its three indexes; true when
  // the creation succeeded (or the table survived the drop).
  bool init(const std::string& userId);
  // Deletes every row of the stored user; false when the table could not be written.
  bool deleteAll();
  // A refill: its rows go to a table of their own (xcapContactsRefill, made empty by
  // beginRefill), and finishRefill replaces the stored user's rows by them in one transaction
  // and drops that table; abandonRefill drops it, the contact table left as it was. Searches
  // meanwhile see the book being replaced. False when the table could not be written.
  bool beginRefill();
  CppSQLite3Command refillContact(Sptr<INode> contact, Sptr<INode> group);
  // Reads the refill's rows of the user back into the copy that searches will read once
  // finishRefill has put them in place (ContactSearchCopy); false when `stopAsked` said yes.
  // Without a copy (the rows could not be read or copied exactly) searches run the statement.
  bool copyRefillForSearch(const std::function<bool()>& stopAsked);
  bool finishRefill();
  void abandonRefill();
  // The INSERT for one contact under its parent group (values bound, UTF-8); a command with an
  // empty text when either pointer is empty.
  CppSQLite3Command insertContact(Sptr<INode> contact, Sptr<INode> group);
  // Runs the commands as one batch (one transaction; a failing row is passed over). The list
  // is left to the caller. False when a row was not stored (true for an empty list); a row
  // that the table's key refuses (the same contact twice at one path) is stored already.
  bool flush(std::vector<CppSQLite3Command>& commands);
  // Appends the model's contacts whose row matches the keyword (GB2312, as typed): display
  // name or nick name containing it, or a contact id containing it and, for a keyword without
  // a character "@", ending with the user's own domain after it (matched as written). The match
  // is SQL LIKE's: ASCII letters without regard to case, "%" and "_" in the keyword are
  // wildcards (any run, any one character); quotes and "\\" are plain characters (the keyword
  // is a bound value). One hit
  // per contact id, by display name. A query that fails is logged and appends nothing (or the
  // hits read before a failing step). The table's copy in memory answers when there is one for
  // the user and it takes the keyword; otherwise the statement runs over the table.
  void search(const std::string& keyword, std::vector<Sptr<INode>>& result);
  // The same search's hits, in the same order, as contact ids: each becomes the model's contact
  // only when asked for (ContactHits::contacts), so that the picker makes nothing for a hit it
  // does not show. Never null (a failed query gives no hit).
  std::shared_ptr<const ContactHits> findHits(const std::string& keyword);
  // The statement that search runs over the table for a keyword (GB2312, as typed) of a user:
  // its text and bound values, the hits' contact ids in its first column, in the search's
  // order. The copy in memory answers as it does.
  static CppSQLite3Command searchStatement(const std::string& user, const std::string& keyword);

  std::string userId();
  // The rows of the copy in memory that searches read now (0: none, the statement answers).
  size_t searchCopyRows();

 private:
  ContactDb(const ContactDb&) = delete;
  ContactDb& operator=(const ContactDb&) = delete;

  // The INSERT of one contact's row into the table named.
  CppSQLite3Command rowInto(const char* table, Sptr<INode> contact, Sptr<INode> group);

  // The copy of the table for searches, and the one made from a refill that is not yet in
  // place. A row written to the table any other way (insertContact, deleteAll, init) drops the
  // copy: the statement answers until the next refill.
  void dropSearchCopy();
  std::shared_ptr<const ContactSearchCopy> searchCopy();

  pw::Mutex userMutex_;
  std::string userId_ PW_GUARDED_BY(userMutex_);
  pw::Mutex copyMutex_;
  std::shared_ptr<const ContactSearchCopy> copy_ PW_GUARDED_BY(copyMutex_);
  std::shared_ptr<const ContactSearchCopy> refillCopy_ PW_GUARDED_BY(copyMutex_);
};
