// The contact table: creation, rows stored as UTF-8 through bound values, and the keyword
// search mapped back to the model of the address-book client (installed by hand here).
#include "AddressBookTestSupport.h"

#include <random>

#include "addressbook/ContactDb.h"
#include "addressbook/ContactSearchCopy.h"
#include "log/IM_LogManager.h"
#include "util/CodingTransform.h"

#include <sys/stat.h>

#include <functional>

using namespace abtest;

namespace {

class ContactDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, LocalDb::instance()->open(user_));
    ASSERT_TRUE(db()->init(user_));
  }
  void TearDown() override { AddressBookClient::instance()->clear(); }

  static ContactDb* db() { return ContactDb::instance(); }

  int count(const std::string& sql) {
    CppSQLite3Query q;
    if (!LocalDb::instance()->execQuery(sql, q) || q.eof()) return -1;
    return q.intField(q.fieldName(0));
  }

  // A model of the given contacts (name, display name, nick name, and the unit when not
  // "organization/rd"), installed in the client and written to the table: by rows of their own,
  // or (viaRefill_) by a refill, whose rows are then also copied into memory for the search.
  void install(const std::vector<std::vector<std::string>>& people) {
    std::vector<Sptr<INode>> roots;
    std::map<std::string, Sptr<INode>> groups, contacts;
    std::vector<CppSQLite3Command> batch;
    if (viaRefill_) {
      ASSERT_TRUE(db()->beginRefill());
    }
    for (const auto& p : people) {
      const std::string path = p.size() > 3 ? p[3] : "organization/rd";
      Sptr<INode>& unit = groups[path];
      if (!unit) {
        unit = Sptr<INode>(new Group(path, "研发部", Sptr<INode>(), 3));
        roots.push_back(unit);
      }
      Sptr<INode> c(new Contact(p[0], 2, p[1], p[2], path + "/" + p[0]));
      asGroup(unit)->addContact(c);
      asContact(c)->addParent(unit);
      contacts[p[0]] = c;
      batch.push_back(viaRefill_ ? db()->refillContact(c, unit) : db()->insertContact(c, unit));
    }
    db()->flush(batch);
    if (viaRefill_) {
      ASSERT_TRUE(db()->copyRefillForSearch([] { return false; }));
      ASSERT_TRUE(db()->finishRefill());
      ASSERT_EQ(expectCopy_ ? people.size() : 0u, db()->searchCopyRows());
    }
    AddressBookClient::instance()->setModel(roots, groups, contacts);
  }

  // The search's own statement run over the table: the contact ids it gives, in its order.
  std::vector<std::string> statement(const std::string& keyword) {
    const CppSQLite3Command command = ContactDb::searchStatement(db()->userId(), keyword);
    CppSQLite3Query q;
    std::vector<std::string> ids;
    if (!LocalDb::instance()->execQuery(command.sql, command.params, q)) return {"the statement failed"};
    for (; !q.eof(); q.nextRow()) ids.push_back(CodingTransform::utf8_to_gb2312(q.textField(q.fieldName(0))));
    return ids;
  }

  std::vector<std::string> search(const std::string& keyword) {
    std::vector<Sptr<INode>> hits;
    db()->search(keyword, hits);
    return namesOf(hits);
  }

  TempHome home_;
  std::string user_ = "li.lei@corp.example";
  bool viaRefill_ = false;
  bool expectCopy_ = true;  // a refill's rows are copied into memory
};

// The search's rules hold on both of its roads: the statement over the table, and the copy in
// memory that a refill makes (which leaves to the statement only what it cannot answer).
class ContactDbSearchRoads : public ContactDbTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    viaRefill_ = GetParam();
    ContactDbTest::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Roads, ContactDbSearchRoads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Copy" : "Table"; });

TEST_F(ContactDbTest, InitCreatesTheTableWithItsIndexesAndEmptiesItAgain) {
  EXPECT_EQ(1, count("select count(*) from sqlite_master where type='table' and "
                     "name='xcapContactsInfo'"));
  EXPECT_EQ(3, count("select count(*) from sqlite_master where type='index' and "
                     "name like 'XcapContactIndex%'"));
  install({{"a@corp.example", "A", ""}});
  EXPECT_EQ(1, count("select count(*) from xcapContactsInfo"));
  EXPECT_TRUE(db()->init(user_));  // a second login of the same user
  EXPECT_EQ(0, count("select count(*) from xcapContactsInfo"));
}

TEST_F(ContactDbTest, RowsHoldUtf8ValuesAndQuotesStayData) {
  install({{"frank@corp.example", "Frank O'Neil", "f'); drop table xcapContactsInfo; --"},
           {"zhangwei@corp.example", "张伟", ""}});
  CppSQLite3Query q;
  ASSERT_TRUE(LocalDb::instance()->execQuery(
      "select * from xcapContactsInfo order by contactId", q));
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(user_, q.textField("userId"));
  EXPECT_EQ("Frank O'Neil", q.textField("displayName"));
  EXPECT_EQ("f'); drop table xcapContactsInfo; --", q.textField("nickName"));
  EXPECT_EQ(u8"研发部", q.textField("department"));
  EXPECT_EQ("organization/rd/frank@corp.example", q.textField("fullName"));
  q.nextRow();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(u8"张伟", q.textField("displayName"));
  EXPECT_EQ(2, count("select count(*) from xcapContactsInfo"));

  // Empty pointers give no statement.
  Sptr<INode> c(new Contact("x@corp.example", 2, "X", "", "organization/x@corp.example"));
  EXPECT_TRUE(db()->insertContact(c, Sptr<INode>()).sql.empty());
  EXPECT_TRUE(db()->insertContact(Sptr<INode>(), c).sql.empty());
}

TEST_P(ContactDbSearchRoads, SearchRules) {
  install({{"wang.fang@corp.example", "王芳", "fang"},
           {"bob@corp.example", "Bob", ""},
           {"corp.bot@corp.example", "Robot", ""},
           {"gina@partner.example", "Gina", ""},
           {"ann@partner.example", "Partner Ann", ""},
           {"pct@corp.example", "满分100%", ""},
           {"under_score@corp.example", "Under", "o'brien"},
           {"ghost@corp.example", "Ghost", ""}});
  // A row whose contact the model does not have adds nothing.
  std::vector<Sptr<INode>> roots;
  std::map<std::string, Sptr<INode>> groups, contacts;
  AddressBookClient::instance()->getModel(roots, groups, contacts);
  contacts.erase("ghost@corp.example");
  AddressBookClient::instance()->setModel(roots, groups, contacts);

  struct {
    const char* keyword;
    std::vector<std::string> hits;  // in the query's order (display name, UTF-8 bytes)
  } cases[] = {
      {"王", {"wang.fang@corp.example"}},             // display name
      {"FANG", {"wang.fang@corp.example"}},           // nick name and id, ASCII case ignored
      {"bob", {"bob@corp.example"}},                  // local part of an own-domain id
      {"corp", {"corp.bot@corp.example"}},            // the own domain itself never matches
      {"gina", {"gina@partner.example"}},             // another domain: by display name only
      {"partner", {"ann@partner.example"}},           // ... never through its id
      {"gina@partner", {"gina@partner.example"}},     // with "@": the id just contains it
      {"o'brien", {"under_score@corp.example"}},      // a quote is a plain character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(c.hits, search(c.keyword));
  }
  // Every row of the user for an empty keyword, by the display name's UTF-8 bytes ("满" E6 BB
  // before "王" E7 8E); hits are appended.
  std::vector<Sptr<INode>> hits;
  hits.push_back(Sptr<INode>());
  db()->search("", hits);
  ASSERT_EQ(8u, hits.size());
  EXPECT_FALSE(hits[0]);
  hits.erase(hits.begin());
  EXPECT_EQ((std::vector<std::string>{"bob@corp.example", "gina@partner.example",
                                      "ann@partner.example", "corp.bot@corp.example",
                                      "under_score@corp.example", "pct@corp.example",
                                      "wang.fang@corp.example"}),
            namesOf(hits));
  EXPECT_EQ(8, count("select count(*) from xcapContactsInfo"));
}

// The hits and their order are those of the grouped statement over the table: one per contact
// id, by display name (UTF-8 bytes), equal names by contact id; a contact in two units once.
TEST_P(ContactDbSearchRoads, HitsAreOnePerContactInDisplayNameThenIdOrder) {
  install({{"lee.c@corp.example", "Lee", "x"},
           {"lee.a@corp.example", "Lee", "x"},
           {"lee.b@corp.example", "Lee", ""},
           {"zed@corp.example", "zed", "x"},
           {"Zed@corp.example", "Zed", ""},
           {"amy@corp.example", "amy", "lee"},
           {"chen@corp.example", "陈", ""},
           {"an@corp.example", "安", "lee"},
           {"lee.b@corp.example", "Lee", "", "organization/qa"}});  // lee.b in a second unit: a second row
  ASSERT_EQ(9, count("select count(*) from xcapContactsInfo"));
  for (const char* keyword : {"", "lee", "e", "z", "x", "陈"}) {
    SCOPED_TRACE(keyword);
    std::vector<std::string> expected = statement(keyword);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, search(keyword));
  }
  EXPECT_EQ((std::vector<std::string>{"lee.a@corp.example", "lee.b@corp.example", "lee.c@corp.example",
                                      "amy@corp.example", "an@corp.example"}),
            search("lee"));
}

// Books of every shape the copy must get right, against the statement over the same rows: ASCII
// letters in both cases, Chinese, spaces, dots and "@" in names, ids of the user's own domain in
// any case, of another domain and of one that merely begins like it, a contact in two units,
// equal display names, empty nick names, characters whose GBK form holds the byte of "@", users
// whose own domain holds a LIKE wildcard; keywords cut from the rows' own texts (also with "_"
// for their first character and a "%" inside them) and a few fixed ones, LIKE's wildcards in
// every place among them.
TEST_F(ContactDbTest, TheCopyAnswersAsTheStatementOnRandomBooks) {
  viaRefill_ = true;
  const char* const pieces[] = {"a", "B", "z", "Lee", u8"李", u8"张", u8"王伟", "@", ".", " ", "ab", "AB", "e",
                                u8"丂", u8"顯"};
  const char* const locals[] = {"a", "b", "Lee", "x.y", "Z", "corp", u8"张", u8"丂"};
  const char* const domains[] = {"@corp.example", "@CORP.Example", "@partner.example", "@corp.example.cn", "",
                                 "@corp_x.example", "@corpYx.example"};
  std::mt19937 random(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int book = 0; book < 8; ++book) {
    SCOPED_TRACE(book);
    // Half the books belong to a user whose own domain holds a LIKE wildcard.
    ASSERT_TRUE(db()->init(book % 2 == 0 ? user_ : "u@corp_x.example"));
    std::vector<std::vector<std::string>> people;
    std::vector<std::string> texts;  // UTF-8
    for (int i = 0; i < 150; ++i) {
      std::string id, display, nick;
      for (size_t k = 0, n = 1 + pick(2); k < n; ++k) id += locals[pick(8)];
      id += std::to_string(i) + domains[pick(7)];
      for (size_t k = 0, n = pick(4); k < n; ++k) display += pieces[pick(15)];
      for (size_t k = 0, n = pick(3); k < n; ++k) nick += pieces[pick(15)];
      texts.insert(texts.end(), {id, display, nick});
      people.push_back({CodingTransform::utf8_to_gb2312(id), CodingTransform::utf8_to_gb2312(display),
                        CodingTransform::utf8_to_gb2312(nick)});
      if (i % 10 == 3) people.push_back({people.back()[0], people.back()[1], people.back()[2], "organization/qa"});
    }
    install(people);
    std::vector<std::string> keywords = {"", "@", ".", " ", "corp", "CORP.EXAMPLE", "@corp", "a@", "e@corp.example",
                                         "example.cn", u8"张", u8"王伟", "lee", "LEE", "x.y", "nobody", u8"丂", u8"顯",
                                         "x.example", "a\\b", "%", "_", "__", "%%", "a_", "_@", "%@", "l_e", "%e%x",
                                         "e%", u8"张_", u8"_张", u8"王_", "a%b", "x_y", "@corp_", "corp_x", "a\\_",
                                         "_.example", "e_corp", "%example", "example%", "_%_", u8"丂%", "b_@"};
    for (int k = 0; k < 60; ++k) {
      const std::string& text = texts[pick(texts.size())];
      if (text.empty()) continue;
      auto continuation = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
      size_t from = pick(text.size());  // whole characters, one to four of them
      while (from > 0 && continuation(from)) --from;
      size_t to = from;
      for (size_t n = 1 + pick(4); n > 0 && to < text.size(); --n)
        for (++to; to < text.size() && continuation(to);) ++to;
      const std::string cut = text.substr(from, to - from);
      keywords.push_back(cut);
      // The same with LIKE's wildcards: its first character as "_", and a "%" inside it.
      size_t second = 1;
      while (second < cut.size() && (static_cast<unsigned char>(cut[second]) & 0xC0) == 0x80) ++second;
      keywords.push_back("_" + cut.substr(second));
      keywords.push_back(cut.substr(0, second) + "%" + cut.substr(second));
    }
    for (const std::string& keyword : keywords) {
      SCOPED_TRACE(keyword);
      const std::string typed = CodingTransform::utf8_to_gb2312(keyword);
      EXPECT_EQ(statement(typed), search(typed));
    }
  }
}

// What the copy does not model goes to the statement: a contact id under two display names has
// no one place in the statement's order, so no copy is made and the statement answers.
TEST_F(ContactDbTest, AnIdUnderTwoDisplayNamesLeavesTheSearchToTheStatement) {
  viaRefill_ = true;
  expectCopy_ = false;
  install({{"x@corp.example", "Xavier", ""}, {"x@corp.example", "Ada", "", "organization/qa"},
           {"b@corp.example", "Bea", ""}});
  EXPECT_EQ(statement("a"), search("a"));
  EXPECT_EQ(2u, search("a").size());
}

// The copy in place follows the table: a refill stopped while it is copied leaves the book it
// would have replaced (table and copy); a row written to the table by itself drops the copy,
// and a new login drops it too.
TEST_F(ContactDbTest, TheCopyFollowsTheTable) {
  viaRefill_ = true;
  install({{"bob@corp.example", "Bob", ""}, {"ann@corp.example", "Ann", ""}});
  ASSERT_EQ(2u, db()->searchCopyRows());

  ASSERT_TRUE(db()->beginRefill());
  Sptr<INode> unit(new Group("organization/rd", "rd", Sptr<INode>(), 3));
  Sptr<INode> eve(new Contact("eve@corp.example", 2, "Eve", "", "organization/rd/eve@corp.example"));
  std::vector<CppSQLite3Command> batch{db()->refillContact(eve, unit)};
  ASSERT_TRUE(db()->flush(batch));
  EXPECT_FALSE(db()->copyRefillForSearch([] { return true; }));
  db()->abandonRefill();
  EXPECT_EQ(2u, db()->searchCopyRows());
  EXPECT_EQ(std::vector<std::string>{"bob@corp.example"}, search("bob"));
  EXPECT_TRUE(search("eve").empty());

  batch = {db()->insertContact(eve, unit)};
  EXPECT_EQ(0u, db()->searchCopyRows());
  ASSERT_TRUE(db()->flush(batch));
  EXPECT_EQ(3, count("select count(*) from xcapContactsInfo"));

  install({{"bob@corp.example", "Bob", ""}});
  ASSERT_EQ(1u, db()->searchCopyRows());
  ASSERT_TRUE(db()->init(user_));
  EXPECT_EQ(0u, db()->searchCopyRows());
  EXPECT_TRUE(search("bob").empty());
}

// "%" and "_" in the keyword are LIKE's wildcards (any run of characters, any one character);
// a backslash is a plain character (there is no escape character). Values stay bound, so a
// quote never ends the pattern.
TEST_P(ContactDbSearchRoads, PercentAndUnderscoreAreWildcards) {
  install({{"wang.fang@corp.example", "王芳", "fang"},
           {"bob@corp.example", "Bob", ""},
           {"corp.bot@corp.example", "Robot", ""},
           {"gina@partner.example", "Gina", ""},
           {"pct@corp.example", "满分100%", ""},
           {"under_score@corp.example", "Under", "a\\b"}});
  const std::vector<std::string> everyone = {"bob@corp.example", "gina@partner.example", "corp.bot@corp.example",
                                             "under_score@corp.example", "pct@corp.example",
                                             "wang.fang@corp.example"};
  struct {
    const char* keyword;
    std::vector<std::string> hits;  // in the query's order (display name, UTF-8 bytes)
  } cases[] = {
      {"%", everyone},                                             // any run: every row
      {"_", everyone},                                             // any one character
      {"100%", {"pct@corp.example"}},                              // "100" then anything
      {"b_b", {"bob@corp.example"}},                               // "Bob", case ignored
      {"r_b", {"corp.bot@corp.example"}},                          // "Rob"ot
      {"g%a", {"gina@partner.example", "wang.fang@corp.example"}}, // "Gina"; "wang.fa"ng@own domain
      {"%@partner", {"gina@partner.example"}},                     // with "@": no domain suffix
      {"under_", {"under_score@corp.example"}},                    // the id's local part
      {"un%re", {"under_score@corp.example"}},
      {"满分_", {"pct@corp.example"}},                              // "_" is one character, not one byte
      {"满_100", {"pct@corp.example"}},
      {"a\\b", {"under_score@corp.example"}},                       // a backslash matches itself
      {"a\\%", {"under_score@corp.example"}},                       // ... and escapes nothing
      {"b_b_", {}},
      {"' or '1'='1", {}},
      {"nobody", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(c.hits, search(c.keyword));
  }
}

// "Has an @" is a character "@" of the keyword: in GBK the byte 0x40 is also the second byte of
// characters such as "丂" (81 40), which have no "@". The user's own domain is matched as
// written: a "_" or "%" in it is that character, never a wildcard. Both hold on both roads.
TEST_P(ContactDbSearchRoads, TheKeywordsAtAndTheOwnDomainAreReadAsWritten) {
  const std::string q = CodingTransform::utf8_to_gb2312(u8"丂");
  const std::string yuan = CodingTransform::utf8_to_gb2312(u8"園");
  struct {
    const char* user;
    std::vector<std::vector<std::string>> people;  // id, display name, nick name
    std::string keyword;
    std::vector<std::string> hits;
  } cases[] = {
      {"u@corp_x.example",
       {{"bob@corpYx.example", "Y", ""}, {"bob@corp_x.example", "X", ""}, {q + "@partner.example", "Q", ""},
        {q + "x@corp_x.example", "R", ""}},
       "bob", {"bob@corp_x.example"}},
      {"u@corp_x.example",
       {{"bob@corpYx.example", "Y", ""}, {"bob@corp_x.example", "X", ""}, {q + "@partner.example", "Q", ""},
        {q + "x@corp_x.example", "R", ""}},
       q, {q + "x@corp_x.example"}},
      {"u@c%p.example", {{"ann@corp.example", "C", ""}, {"ann@c%p.example", "P", ""}}, "ann",
       {"ann@c%p.example"}},
      {"u@c\\p.example", {{"ann@cp.example", "C", ""}, {"ann@c\\p.example", "P", ""}}, "ann",
       {"ann@c\\p.example"}},
      {"li.lei@corp.example", {{yuan + "@partner.example", "Y", ""}, {"a@corp.example", yuan, ""}}, yuan,
       {"a@corp.example"}},
      {"li.lei@corp.example", {{yuan + "@partner.example", "Y", ""}}, yuan + "@", {yuan + "@partner.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + CodingTransform::gb2312_to_utf8(c.keyword));
    ASSERT_TRUE(db()->init(c.user));
    install(c.people);
    EXPECT_EQ(c.hits, search(c.keyword));
    EXPECT_EQ(statement(c.keyword), search(c.keyword));
  }
}

TEST_P(ContactDbSearchRoads, UserIdWithoutOneAtGivesNoSuffix) {
  for (const char* user : {"plainuser", "a@b@c"}) {
    SCOPED_TRACE(user);
    ASSERT_TRUE(db()->init(user));
    install({{"corp.bot@corp.example", "Robot", ""}, {"x@y.example", "X", ""}});
    EXPECT_EQ(std::vector<std::string>{"x@y.example"}, search("y.ex"));
    EXPECT_EQ(std::vector<std::string>{"corp.bot@corp.example"}, search("corp.b"));
  }
}

TEST_F(ContactDbTest, DeleteAllEmptiesTheUsersRowsAndSearchWithoutTableFindsNothing) {
  install({{"bob@corp.example", "Bob", ""}});
  EXPECT_TRUE(db()->deleteAll());
  EXPECT_EQ(0, count("select count(*) from xcapContactsInfo"));
  // Rows of nobody else: the whole table goes; with a row of anyone else (another user, no
  // user, a number or a blob as user) only the user's rows go.
  struct Case {
    const char* other;  // the userId value of the foreign row, as SQL
  } cases[] = {{"'zoe@corp.example'"}, {"'a@corp.example'"}, {"NULL"}, {"42"}, {"x'6c69'"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    install({{"bob@corp.example", "Bob", ""}, {"ann@corp.example", "Ann", ""}});
    ASSERT_TRUE(LocalDb::instance()->execDML(
        std::string("insert into xcapContactsInfo (userId, contactId, fullName) values (") + c.other +
        ", 'eve@corp.example', 'organization/rd/eve@corp.example');"));
    EXPECT_TRUE(db()->deleteAll());
    EXPECT_EQ(1, count("select count(*) from xcapContactsInfo"));
    EXPECT_EQ(1, count("select count(*) from xcapContactsInfo where contactId = 'eve@corp.example'"));
    ASSERT_TRUE(LocalDb::instance()->execDML("delete from xcapContactsInfo;"));
  }
  LocalDb::instance()->execDML("DROP TABLE xcapContactsInfo;");
  IM_LogCapture cap;
  EXPECT_TRUE(search("bob").empty());
  EXPECT_TRUE(cap.contains("ContactDb::search, the query failed"));
  EXPECT_FALSE(db()->deleteAll());
}

// A book may list a contact twice at one place (the same entry twice in a unit): the second row
// is refused by the table's key, but the contact is stored, so the batch counts as stored. A
// failure of another kind in the same batch still does not.
TEST_F(ContactDbTest, AContactListedTwiceAtOnePlaceIsStored) {
  Sptr<INode> unit(new Group("organization/rd", "rd", Sptr<INode>(), 3));
  Sptr<INode> bob(new Contact("bob@corp.example", 2, "Bob", "", "organization/rd/bob@corp.example"));
  Sptr<INode> ann(new Contact("ann@corp.example", 2, "Ann", "", "organization/rd/ann@corp.example"));
  std::vector<CppSQLite3Command> batch{db()->insertContact(bob, unit), db()->insertContact(ann, unit),
                                       db()->insertContact(bob, unit)};
  EXPECT_TRUE(db()->flush(batch));
  EXPECT_EQ(2, count("select count(*) from xcapContactsInfo"));
  batch.push_back(CppSQLite3Command{"insert into noSuchTable values (?);", {1}});
  EXPECT_FALSE(db()->flush(batch));
}

// A stopped build abandons its refill, a finished one drops the table it replaces, and a login
// drops the last one's: each a table as large as the book. With the connection's secure_delete
// on (as some builds of SQLite have it by default), SQLite would overwrite every page a drop
// frees, writing the whole table once more, and a stop or the program's end would wait for it.
// Each of those drops writes a few pages only, and the connection's setting stays as it was.
TEST_F(ContactDbTest, DroppingATableOfTheBookWritesAFewPagesNotTheTableAgain) {
  ASSERT_TRUE(LocalDb::instance()->execDML("PRAGMA secure_delete=ON;"));
  const std::string wal = LocalDb::instance()->path() + "-wal";
  // The bytes the write-ahead log holds after `step`, started from an empty log.
  auto logged = [&](const std::function<void()>& step) -> long long {
    EXPECT_TRUE(LocalDb::instance()->execDML("PRAGMA wal_checkpoint(TRUNCATE);"));
    step();
    struct stat st;
    return stat(wal.c_str(), &st) == 0 ? st.st_size : -1;
  };
  Sptr<INode> unit(new Group("organization/rd", "研发部", Sptr<INode>(), 3));
  auto refill = [&] {
    ASSERT_TRUE(db()->beginRefill());
    std::vector<CppSQLite3Command> batch;
    for (int i = 0; i < 5000; ++i) {
      const std::string id = "p" + std::to_string(i) + "@corp.example";
      Sptr<INode> c(new Contact(id, 2, "张伟" + std::to_string(i), "e" + std::to_string(i), "organization/rd/" + id));
      batch.push_back(db()->refillContact(c, unit));
    }
    ASSERT_TRUE(db()->flush(batch));
  };
  const long long table = logged(refill);
  ASSERT_GT(table, 500 * 1024) << "the rows fill many pages";

  EXPECT_LT(logged([&] { db()->abandonRefill(); }), table / 10);
  EXPECT_EQ(0, count("select count(*) from sqlite_master where name='xcapContactsRefill'"));
  EXPECT_EQ(1, count("PRAGMA secure_delete;"));

  refill();
  ASSERT_TRUE(db()->finishRefill());
  ASSERT_EQ(5000, count("select count(*) from xcapContactsInfo"));
  refill();
  bool done = false;
  EXPECT_LT(logged([&] { done = db()->finishRefill(); }), table / 10) << "the replaced table";
  EXPECT_TRUE(done);
  EXPECT_EQ(5000, count("select count(*) from xcapContactsInfo"));
  EXPECT_EQ(1, count("PRAGMA secure_delete;"));

  EXPECT_LT(logged([&] { done = db()->init(user_); }), table / 10) << "a login";
  EXPECT_TRUE(done);
  EXPECT_EQ(0, count("select count(*) from xcapContactsInfo"));
  EXPECT_EQ(1, count("PRAGMA secure_delete;"));
}

// The user's file held by another connection (a second copy of the program on a shared
// documents folder, an SQLite tool): the open fails and the program goes on without the table.
// Nothing may then read as stored: the deletion and every batch say they failed, and a search
// logs its failure, apart from a search that simply finds no one (which logs nothing).
TEST_F(ContactDbTest, WithTheFileHeldElsewhereWritesFailAndTheSearchSaysSo) {
  install({{"bob@corp.example", "Bob Lee", ""}});
  {
    IM_LogCapture cap;
    EXPECT_EQ(std::vector<std::string>{"bob@corp.example"}, search("Bob"));
    EXPECT_TRUE(search("nobody").empty());
    EXPECT_FALSE(cap.contains("ContactDb::")) << "a search without hits is no failure";
  }
  std::vector<CppSQLite3Command> empty;
  EXPECT_TRUE(db()->flush(empty));

  const std::string file = LocalDb::instance()->path();
  LocalDb::instance()->close();
  HeldFile held(file);
  ASSERT_TRUE(held.ok());
  ASSERT_EQ(-1, LocalDb::instance()->open(user_));

  IM_LogCapture cap;
  EXPECT_FALSE(db()->deleteAll());
  Sptr<INode> unit(new Group("organization/rd", "rd", Sptr<INode>(), 3));
  Sptr<INode> ann(new Contact("ann@corp.example", 2, "Ann", "", "organization/rd/ann@corp.example"));
  std::vector<CppSQLite3Command> batch{db()->insertContact(ann, unit)};
  EXPECT_FALSE(db()->flush(batch));
  EXPECT_TRUE(search("Bob").empty());  // the model still has Bob: the table is what fails
  EXPECT_TRUE(cap.contains("ContactDb::search, the query failed"));
  EXPECT_TRUE(cap.contains("ContactDb::deleteAll"));
}

}  // namespace

namespace {

// The copy is made only from rows it can answer for exactly, and answers every keyword as the
// statement does; only a keyword that is not UTF-8 is left to the statement.
TEST(ContactSearchCopyTest, WhatTheCopyLeavesToTheStatement) {
  auto never = [] { return false; };
  struct {
    const char* what;
    std::vector<std::vector<std::string>> rows;  // id, display name, nick name
    bool made;
  } books[] = {
      {"plain rows", {{"a@corp.example", u8"张伟", "x"}, {"a@corp.example", u8"张伟", "y"}}, true},
      {"an overlong form", {{"a@corp.example", "\xC0\xAF", ""}}, false},
      {"a surrogate", {{"a@corp.example", "", "\xED\xA0\x80"}}, false},
      {"a stray continuation byte", {{"a\x80@corp.example", "", ""}}, false},
      {"a cut-off character", {{"a@corp.example", "\xE5\xBC", ""}}, false},
      {"one id, two display names", {{"a@corp.example", "A", ""}, {"a@corp.example", "B", ""}}, false},
  };
  for (const auto& book : books) {
    SCOPED_TRACE(book.what);
    ContactSearchCopy::Builder builder("li.lei@corp.example", "@corp.example");
    for (const auto& r : book.rows) builder.add(r[0], r[1], r[2]);
    EXPECT_EQ(book.made, builder.seal(never) != nullptr);
  }
  ContactSearchCopy::Builder spoiled("u", "");
  spoiled.add("a", "A", "");
  spoiled.spoil();
  EXPECT_FALSE(spoiled.seal(never));
  ContactSearchCopy::Builder stopped("u", "");
  stopped.add("a", "A", "");
  EXPECT_FALSE(stopped.seal([] { return true; }));

  ContactSearchCopy::Builder builder("li.lei@corp.example", "@corp.example");
  builder.add("ab@corp.example", "Ab", "");
  std::shared_ptr<const ContactSearchCopy> copy = builder.seal(never);
  ASSERT_TRUE(copy);
  struct {
    std::string keyword;
    bool taken;
    size_t hits;
  } keywords[] = {
      {"AB", true, 1},      {"", true, 1},       {"corp", true, 0},   {"b@corp", true, 1}, {"a%", true, 1},
      {"a_", true, 1},      {"_b_", true, 0},                             {"%b@%", true, 1},
      // SQLite reads a pattern up to its NUL: "%a", a text that ends in "a".
      {std::string("a\0b", 3), true, 0},       {std::string("b\0a", 3), true, 1},
      {"\xC0\xAF", false, 0},
      // Past SQLite's longest pattern the statement fails and finds nothing; so does the copy.
      {std::string(49990, 'a'), true, 0},       {std::string(49980, 'a'), true, 0},
  };
  for (const auto& k : keywords) {
    SCOPED_TRACE(k.keyword.substr(0, 10));
    std::vector<std::string_view> ids;
    EXPECT_EQ(k.taken, copy->find(k.keyword, ids));
    EXPECT_EQ(k.hits, ids.size());
  }
}

}  // namespace
