// The address book of a large enterprise as a new user meets it, one size per process: 1,753
// units (12 divisions of 10 departments of 13 or 14 teams), Chinese names, 3% of the people in a
// second team (about 1.03 rows per person), served by the fake single sign-on and XCAP servers
// of the tests on 127.0.0.1, fetched, built into the model, stored in the contact table, shown
// in the recipient picker, and searched with one keystroke "张", then with keystrokes that match
// everyone.
//
// The servers run in the benchmark's process; the client runs in a fresh child process (this
// program started again with --addressbook_enterprise_child), so that its peak resident memory
// (VmHWM) is the client's alone and no size's peak mixes with another's. The child prints one
// line of results and ends without tearing down.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "EnterpriseServers.h"
#include "addressbook/AddressBookClient.h"
#include "addressbook/AddressBookDialog.h"
#include "addressbook/CheckTreeView.h"
#include "addressbook/ContactDb.h"
#include "addressbook/MutilSelectList.h"
#include "db/LocalDb.h"
#include "duilib/UIAutomation.h"
#include "duilib/UIlib.h"
#include "jobs/LongTimeTask.h"
#include "testing/FakeSsoServer.h"
#include "testing/FakeXcapServer.h"
#include "util/CodingTransform.h"
#include "util/Config.h"

namespace {

namespace A = DuiLib::Automation;
using Clock = std::chrono::steady_clock;

const char* const kUser = pwbench::BOOK_USER;
const char* const kPassword = pwbench::BOOK_PASSWORD;
const DWORD kDialogStyle = 0x96C80000;
const char* const kResultTag = "PWBENCH-ENTERPRISE";

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), or -1.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

class Told : public IAddrbookListener {
 public:
  void OnAddrbookUpdate(const std::vector<Sptr<INode>>&, int status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    told_ = true;
    cv_.notify_all();
  }
  // The status of the fetch, or -1 when it did not end within the deadline.
  int wait(std::chrono::seconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, deadline, [&] { return told_; })) return -1;
    return status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool told_ = false;
  int status_ = -1;
};

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The calling thread's own CPU time, in seconds.
double threadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The picker's actions, each as the UI thread's CPU time: "name_cpu_s=..." fields (the longest
// time of the actions of one name), and the longest of all.
class Actions {
 public:
  // `settle` runs after each action, inside its time: the window's queue handled and its layout
  // brought up to date, as the next paint would.
  explicit Actions(std::function<void()> settle) : settle_(std::move(settle)) {}
  void setSettle(std::function<void()> settle) { settle_ = std::move(settle); }
  template <class F>
  void run(const std::string& name, F action) {
    const double t0 = threadCpu();
    action();
    settle_();
    record(name, threadCpu() - t0);
  }
  void record(const std::string& name, double s) {
    double& longest = longest_[name];
    longest = std::max(longest, s);
  }
  std::string fields() const {
    std::ostringstream out;
    std::string name = "none";
    double max = 0;
    for (const auto& action : longest_) {
      out << " " << action.first << "_cpu_s=" << action.second;
      if (action.second > max) {
        max = action.second;
        name = action.first;
      }
    }
    out << " action_max_cpu_s=" << max << " action_max=" << name;
    return out.str();
  }

 private:
  std::function<void()> settle_;
  std::map<std::string, double> longest_;
};

// One size in one process: `sso` and `xcap` are the servers' host:port. Prints the result line
// (or one with "error=...") and returns the exit status.
int runChild(const std::string& sso, const std::string& xcap) {
  std::ostringstream out;
  out << kResultTag;
  auto fail = [&](const char* why) {
    std::printf("%s error=%s\n", kResultTag, why);
    std::fflush(stdout);
    return 1;
  };
  pwbench::TempFolder home;
  if (home.path().empty()) return fail("home");
  setenv("PW_HOME", home.path().c_str(), 1);
  DuiLib::CPaintManagerUI::SetResourcePath(PW_BENCH_SOURCE_DIR);
  Config* config = Config::instance();
  config->setValue("XCAP", "recvTimeout", "120");
  config->setValue("XCAP", "sendTimeout", "120");
  config->setValue("SSO", "httpTimeout", "10");
  config->setValue("SSO", "server", sso);
  config->setValue("XCAP", "server", xcap);
  if (LocalDb::instance()->open(kUser) != 0) return fail("database");
  if (LongTimeTask::instance()->open() != 0) return fail("jobs");
  Told told;
  AddressBookClient::instance()->addListener(&told);
  AddressBookClient::instance()->init(kUser, kPassword);
  const long startKiB = statusKiB("VmHWM");

  Clock::time_point t0 = Clock::now();
  if (AddressBookClient::instance()->update() != 0) return fail("update");
  if (told.wait(std::chrono::seconds(900)) != 0) return fail("fetch");
  const double fetch = secondsSince(t0);
  const long fetchKiB = statusKiB("VmHWM");
  long rows = 0;
  {
    CppSQLite3Query q;
    if (LocalDb::instance()->execQuery("select count(*) as n from xcapContactsInfo;", q) && !q.eof())
      rows = std::atol(q.textField("n").c_str());
  }

  t0 = Clock::now();
  const double openCpu0 = threadCpu();
  CAddressBookDialog* dialog = new CAddressBookDialog();
  dialog->Create(nullptr, "Postwing", kDialogStyle, 0);
  dialog->ShowWindow(true);
  A::Pump();
  const double open = secondsSince(t0);
  const double openCpu = threadCpu() - openCpu0;
  const long openKiB = statusKiB("VmHWM");

  DuiLib::CControlUI* edit = A::Find(*dialog, "keywordedit");
  CMutilSelectList* hitList = dynamic_cast<CMutilSelectList*>(A::Find(*dialog, "searchlst"));
  if (!edit || !hitList) return fail("picker");
  t0 = Clock::now();
  A::TypeText(edit, CodingTransform::utf8_to_gb2312(u8"张").c_str());
  A::Pump();
  const double key = secondsSince(t0);
  const int hits = hitList->GetEntryCount();
  // Keystrokes that match everyone: "e" (every id's local part "user..."), then "@" and each
  // letter typed after it (every id holds "@corp"), and back to the empty box; each from the
  // text before it, as a user types.
  const char* const wide[] = {"", "e", "", "@", "@c", "@co", "@cor", "@corp", ""};
  std::ostringstream wideTimes;
  double wideMax = 0;
  int wideHits = 0;
  for (const char* keyword : wide) {
    t0 = Clock::now();
    A::TypeText(edit, keyword);
    A::Pump();
    const double s = secondsSince(t0);
    wideMax = std::max(wideMax, s);
    if (*keyword) wideHits = std::max(wideHits, hitList->GetEntryCount());
    wideTimes << " key_" << (*keyword ? keyword : "empty") << "_s=" << s;
  }
  const long typedKiB = statusKiB("VmHWM");

  // Every action of a user over the whole book, as the UI thread's CPU time.
  Actions actions([&] {
    A::Pump();
    dialog->GetPaintManager().UpdateLayout();
  });
  actions.record("open", openCpu);
  auto type = [&](const std::string& text) { A::TypeText(edit, text.c_str()); };
  // Words typed a character at a time and erased again (GBK characters are two bytes).
  for (const char* word : {"user1", u8"张伟", "@corp", "zhang", "wang.wei@", "user_"}) {
    const std::string gbk = CodingTransform::utf8_to_gb2312(word);
    std::vector<size_t> ends;
    for (size_t i = 0; i < gbk.size(); i += static_cast<unsigned char>(gbk[i]) >= 0x80 ? 2 : 1)
      ends.push_back(std::min(gbk.size(), i + (static_cast<unsigned char>(gbk[i]) >= 0x80 ? 2 : 1)));
    for (size_t end : ends) actions.run("typed", [&] { type(gbk.substr(0, end)); });
    for (size_t k = ends.size(); k-- > 0;) actions.run("erased", [&] { type(k == 0 ? "" : gbk.substr(0, ends[k - 1])); });
  }
  // Single keys into the empty box.
  const std::pair<const char*, const char*> keys[] = {{"a", "a"}, {"e", "e"}, {"z", "z"}, {"0", "0"}, {"1", "1"},
                                                      {"@", "at"}, {".", "dot"}, {"_", "underscore"},
                                                      {"%", "percent"}, {u8"张", "zhang"}};
  for (const auto& key : keys) {
    actions.run(std::string("key_") + key.second, [&] { type(CodingTransform::utf8_to_gb2312(key.first)); });
    type("");
    A::Pump();
  }
  // "@": every person a hit. The hit list scrolled, every hit selected and added to each list.
  type("@");
  A::Pump();
  auto labelOf = [&](CMutilSelectList* l, int row) {
    return dialog->GetPaintManager().FindSubControlByName(l->GetItemAt(row), "listitem");
  };
  actions.run("end", [&] { hitList->EndDown(); });
  actions.run("home", [&] { hitList->HomeUp(); });
  actions.run("scrollbar", [&] { hitList->SetScrollPos(SIZE{0, hitList->GetScrollRange().cy / 2}); });
  actions.run("pagedown", [&] { hitList->PageDown(); });
  actions.run("wheel", [&] { A::Wheel(hitList->GetItemAt(0), 3); });
  auto selectAll = [&](const char* name) {
    hitList->HomeUp();
    A::Pump();
    actions.run("click", [&] { A::Select(labelOf(hitList, 0)); });
    actions.run(name, [&] {
      hitList->EndDown();
      A::Pump();
      A::HoldKey(*dialog, VK_SHIFT, true);
      A::Select(labelOf(hitList, hitList->GetCount() - 1));
      A::HoldKey(*dialog, VK_SHIFT, false);
    });
    actions.run("move", [&] { A::MouseMove(*dialog); });
  };
  selectAll("select_all");
  const int selected = hitList->GetSelectedCount();
  actions.run("add_to", [&] { A::Click(A::Find(*dialog, "reRightbtn")); });
  CMutilSelectList* to = dynamic_cast<CMutilSelectList*>(A::Find(*dialog, "reselectlist"));
  const int toEntries = to ? to->GetEntryCount() : -1;
  selectAll("select_all_again");
  actions.run("add_cc", [&] { A::Click(A::Find(*dialog, "ccRightbtn")); });
  selectAll("select_all_third");
  actions.run("add_bcc", [&] { A::Click(A::Find(*dialog, "bcRightbtn")); });
  if (to) actions.run("end_in_to", [&] { to->EndDown(); });
  actions.run("clear_to", [&] { A::Click(A::Find(*dialog, "recleanbtn")); });
  actions.run("clear_cc", [&] { A::Click(A::Find(*dialog, "cccleanbtn")); });
  actions.run("clear_bcc", [&] { A::Click(A::Find(*dialog, "bccleanbtn")); });
  // The whole company checked in the tree and added to Cc, then cleared.
  type("");
  A::Pump();
  CCheckTreeView* tree = dynamic_cast<CCheckTreeView*>(A::Find(*dialog, "addressbooklst"));
  CheckTreeNode* company = tree ? tree->GetChildNode(tree->GetRoot(), 0) : nullptr;
  if (!company || !company->checkBox) return fail("tree");
  actions.run("check_unit", [&] { A::Click(company->checkBox); });
  actions.run("add_unit", [&] { A::Click(A::Find(*dialog, "ccRightbtn")); });
  CMutilSelectList* cc = dynamic_cast<CMutilSelectList*>(A::Find(*dialog, "ccselectlist"));
  const int unitEntries = cc ? cc->GetEntryCount() : -1;
  if (cc) actions.run("end_in_cc", [&] { cc->EndDown(); });
  actions.run("clear_unit", [&] { A::Click(A::Find(*dialog, "cccleanbtn")); });
  // Every unit of the tree opened, from the company down (a unit's node holds no data, a
  // contact's its contact), then the tree scrolled over every person.
  std::vector<CheckTreeNode*> units{company};
  for (size_t k = 0; k < units.size(); ++k) {
    CheckTreeNode* unit = units[k];
    actions.run("open_unit", [&] { tree->ToggleExpand(unit, true); });
    for (CheckTreeNode* child : unit->children)
      if (!child->data) units.push_back(child);
  }
  const int treeNodes = tree->GetShownCount();
  actions.run("tree_end", [&] { tree->EndDown(); });
  const int treeRows = tree->GetCount();
  actions.run("tree_check", [&] {
    auto* last = reinterpret_cast<CheckTreeNode*>(tree->GetItemAt(tree->GetCount() - 1)->GetTag());
    A::Click(last->checkBox);
  });
  actions.run("tree_home", [&] { tree->HomeUp(); });
  actions.run("tree_scrollbar", [&] { tree->SetScrollPos(SIZE{0, tree->GetScrollRange().cy / 2}); });
  actions.run("tree_pagedown", [&] { tree->PageDown(); });
  actions.run("tree_wheel", [&] { A::Wheel(tree->GetItemAt(0), 3); });
  // The company checked with every unit open; the last person unchecked and checked again
  // (every unit above complete once more); the company unchecked.
  actions.run("tree_home", [&] { tree->HomeUp(); });
  actions.run("tree_check_unit", [&] { A::Click(company->checkBox); });
  actions.run("tree_end", [&] { tree->EndDown(); });
  CheckTreeNode* lastPerson = reinterpret_cast<CheckTreeNode*>(tree->GetItemAt(tree->GetCount() - 1)->GetTag());
  actions.run("tree_check", [&] { A::Click(lastPerson->checkBox); });
  actions.run("tree_check", [&] { A::Click(lastPerson->checkBox); });
  const bool unitWhole = company->checked;
  actions.run("tree_home", [&] { tree->HomeUp(); });
  actions.run("tree_check_unit", [&] { A::Click(company->checkBox); });
  actions.run("tree_collapse", [&] { tree->ToggleExpand(company, true); });
  actions.setSettle([] { A::Pump(); });
  actions.run("close", [&] {
    dialog->Close(1);
    A::Pump();
    delete dialog;
  });
  const long peakKiB = statusKiB("VmHWM");
  // The search's own part of the keystroke, run once more: the copy scanned and the hits taken
  // from the model.
  double search = 0;
  {
    std::vector<Sptr<INode>> found;
    t0 = Clock::now();
    ContactDb::instance()->search(CodingTransform::utf8_to_gb2312(u8"张"), found);
    search = secondsSince(t0);
  }
  // The search of "e" alone: its hits as the picker takes them (ids in order), and as
  // ContactDb::search gives them (every hit's contact taken from the model).
  double wideFind = 0, wideSearch = 0;
  {
    t0 = Clock::now();
    std::shared_ptr<const ContactHits> found = ContactDb::instance()->findHits("e");
    wideFind = secondsSince(t0);
  }
  {
    std::vector<Sptr<INode>> found;
    t0 = Clock::now();
    ContactDb::instance()->search("e", found);
    wideSearch = secondsSince(t0);
  }

  out << " fetch_s=" << fetch << " open_s=" << open << " key_s=" << key << " search_s=" << search << " hits=" << hits << " wide_max_s=" << wideMax
      << " wide_hits=" << wideHits << " wide_find_s=" << wideFind << " wide_search_s=" << wideSearch << wideTimes.str() << " rows=" << rows
      << " start_KiB=" << startKiB << " fetch_KiB=" << fetchKiB << " open_KiB=" << openKiB << " typed_KiB=" << typedKiB
      << " peak_KiB=" << peakKiB << " selected=" << selected << " to_entries=" << toEntries
      << " unit_entries=" << unitEntries << " tree_nodes=" << treeNodes << " tree_rows=" << treeRows << " tree_unit_whole=" << unitWhole << actions.fields()
      << " rss_KiB=" << statusKiB("VmRSS");
  std::printf("%s\n", out.str().c_str());
  std::fflush(stdout);
  std::_Exit(0);  // the window library, the job thread and the model are not torn down
}

// The child's result line as name -> value; empty when there was none.
std::map<std::string, std::string> runChildFor(const std::string& sso, const std::string& xcap) {
  std::map<std::string, std::string> result;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return result;
  self[n] = 0;
  const std::string command =
      std::string("'") + self + "' --addressbook_enterprise_child " + sso + " " + xcap + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char line[16384];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word != kResultTag) continue;
    while (words >> word) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) result[word.substr(0, eq)] = word.substr(eq + 1);
    }
  }
  pclose(pipe);
  return result;
}

// One iteration: one child process over the book of `people`; the time is the fetch's (loopback
// HTTP to the table filled); counters: fetch_s, open_s (the picker's open), key_s (the keystroke
// "张" to its hits shown), hits, search_s (the search of "张" alone), then the keystrokes that
// match everyone, each from the text before it: key_e_s ("e" typed into the empty box),
// key_@_s, key_@c_s ... key_@corp_s (from the empty box again, "@" and a letter after it at a
// time), key_empty_s (back to the empty box), wide_max_s (the longest of those and of the
// empty boxes between them), wide_hits (their hits), wide_find_s (the search of "e" alone, as
// the picker takes its hits), wide_search_s (the same through ContactDb::search, every hit's
// contact taken from the model); rows (the contact table's), peak_MiB (the child's VmHWM at the
// end), KB_per_person (peak_MiB over the people, in 1,024-byte KB), fetch_peak_MiB and
// open_peak_MiB (VmHWM after the fetch and after the open), base_MiB (VmHWM before the fetch).
void BM_AddressBook_Enterprise(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  pwbench::EnterpriseServers servers(people, kUser, kPassword);
  if (!servers.listening()) {
    state.SkipWithError("the servers did not start");
    return;
  }
  pwtest::FakeSsoServer& sso = servers.sso;
  pwtest::FakeXcapServer& xcap = servers.xcap;
  std::map<std::string, std::string> r;
  for (auto _ : state) {
    r = runChildFor(sso.hostPort(), xcap.hostPort());
    if (r.empty() || r.count("error")) {
      state.SkipWithError(r.empty() ? "the child printed no result" : ("the child failed: " + r["error"]).c_str());
      return;
    }
    state.SetIterationTime(std::atof(r["fetch_s"].c_str()));
  }
  auto num = [&](const char* k) { return std::atof(r[k].c_str()); };
  state.counters["fetch_s"] = num("fetch_s");
  state.counters["open_s"] = num("open_s");
  state.counters["key_s"] = num("key_s");
  state.counters["search_s"] = num("search_s");
  state.counters["hits"] = num("hits");
  state.counters["wide_max_s"] = num("wide_max_s");
  state.counters["wide_hits"] = num("wide_hits");
  state.counters["wide_find_s"] = num("wide_find_s");
  state.counters["wide_search_s"] = num("wide_search_s");
  for (const char* k : {"key_e_s", "key_@_s", "key_@c_s", "key_@co_s", "key_@cor_s", "key_@corp_s", "key_empty_s"})
    state.counters[k] = num(k);
  state.counters["rows"] = num("rows");
  // Every action of the picker as the UI thread's CPU time, and the longest.
  for (const auto& field : r)
    if (field.first.size() > 6 && field.first.compare(field.first.size() - 6, 6, "_cpu_s") == 0)
      state.counters[field.first] = num(field.first.c_str());
  state.counters["selected"] = num("selected");
  state.counters["to_entries"] = num("to_entries");
  state.counters["unit_entries"] = num("unit_entries");
  state.counters["tree_nodes"] = num("tree_nodes");
  state.counters["tree_rows"] = num("tree_rows");
  state.counters["tree_unit_whole"] = num("tree_unit_whole");
  state.counters["typed_peak_MiB"] = num("typed_KiB") / 1024.0;
  state.counters["base_MiB"] = num("start_KiB") / 1024.0;
  state.counters["fetch_peak_MiB"] = num("fetch_KiB") / 1024.0;
  state.counters["open_peak_MiB"] = num("open_KiB") / 1024.0;
  state.counters["peak_MiB"] = num("peak_KiB") / 1024.0;
  state.counters["KB_per_person"] = num("peak_KiB") / people;
}
BENCHMARK(BM_AddressBook_Enterprise)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

// main: `--addressbook_enterprise_child <sso host:port> <xcap host:port>` runs one child.
int pwbenchAddressBookEnterpriseChild(int argc, char** argv) {
  if (argc < 4) return 2;
  return runChild(argv[2], argv[3]);
}
