// The program's end on SIGTERM while it fetches a large address book. The real PostwingUI binary
// runs in an operating-system process of its own, installed in a folder of its own with a
// pwu.conf that points it at the fake single sign-on and XCAP servers of the tests (in this
// process, on 127.0.0.1); a fresh home that remembers the user with the automatic login, so that
// it logs in and fetches the enterprise book at once. Its log (debug level) tells where the
// fetch is:
//   the transfer    from "enter ResourceListsAppUsage::getBuddys" (the ticket and the request,
//                   then the body read)
//   the parse       from "enter ResourceListsAppUsage::decodeTreeStreamed"
//   the build       from "enter ContactListAgent::OnUpdate" (the model and the contact table's
//                   refill) to "address book updated"
// One run to the end measures each phase's length first; then, for each phase and each of a few
// moments inside it (its start, and fixed fractions of its length after it), a fresh process is
// sent SIGTERM at that moment and the time until it has exited (reaped) is measured.
//
// After a stop in the build, the contact table on disk is read: the login made it empty, so it
// holds no row when the refill was stopped, or the whole book when the refill had ended first,
// never a part, and the refill's own table is gone.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "EnterpriseServers.h"
#include "settings/UserSettings.h"
#include "testing/ChildProcess.h"
#include "testing/FakeSsoServer.h"
#include "testing/FakeXcapServer.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kUser = pwbench::BOOK_USER;
const char* const kPassword = pwbench::BOOK_PASSWORD;

const char* const kUpdated = "CLoginDialog, address book updated, [status = ";
const char* const kEnded = "PostwingUI, [status = stopped]";

// The phases in their order; each ends where the next begins, the last with the book's arrival.
struct Phase {
  const char* name;   // the counters' prefix
  const char* start;  // the log line it begins with
};
const Phase kPhases[] = {
    {"transfer", "enter ResourceListsAppUsage::getBuddys"},
    {"parse", "enter ResourceListsAppUsage::decodeTreeStreamed"},
    {"build", "enter ContactListAgent::OnUpdate"},
};
// The moments of each phase: after its first line, these fractions of its length measured first.
const double kFractions[] = {0.0, 0.3, 0.6, 0.9, 0.97, 0.99};

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A log file that grows, read from where the last read stopped.
class LogWatch {
 public:
  explicit LogWatch(std::string path) : path_(std::move(path)) {}
  // Reads what was added since.
  void read() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(text_.size()));
    std::ostringstream added;
    added << in.rdbuf();
    text_ += added.str();
  }
  bool has(const std::string& fragment) const { return text_.find(fragment) != std::string::npos; }
  // Reads every millisecond until `fragment` is in the log: true, with the time it was first
  // seen; false at the deadline or when the process has ended (`ended` says so).
  template <typename Ended>
  bool waitFor(const std::string& fragment, double timeoutS, Ended ended, Clock::time_point* seen) {
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(timeoutS));
    size_t from = 0;
    for (;;) {
      read();
      if (text_.find(fragment, from) != std::string::npos) {
        *seen = Clock::now();
        return true;
      }
      from = text_.size() > fragment.size() ? text_.size() - fragment.size() : 0;
      if (Clock::now() >= deadline || ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const std::string& text() const { return text_; }

 private:
  std::string path_;
  std::string text_;
};

// The program copied into `dir` beside its pwu.conf and a link to the source skins; "" on failure.
std::string installProgram(const std::string& dir, const std::string& conf) {
  std::ofstream(dir + "/pwu.conf") << conf;
  const std::string skin = std::string(PW_BENCH_SOURCE_DIR) + "skin";
  if (symlink(skin.c_str(), (dir + "/skin").c_str()) != 0) return "";
  const std::string program = dir + "/PostwingUI";
  std::error_code ec;
  std::filesystem::copy_file(PW_BENCH_POSTWINGUI, program, ec);
  if (ec || chmod(program.c_str(), 0700) != 0) return "";
  return program;
}

// The user logged in before, with the automatic login: the settings in `home`.
void rememberUser(const std::string& home) {
  const char* before = getenv("PW_HOME");
  const std::string ours = before ? before : "";
  setenv("PW_HOME", home.c_str(), 1);
  UserSettings s;
  s.open();
  s.userId = kUser;
  s.saveUserId();
  s.setRememberPassword(true);
  s.setAutoLogin(true);
  s.setPassword(kPassword);
  if (before)
    setenv("PW_HOME", ours.c_str(), 1);
  else
    unsetenv("PW_HOME");
}

// The rows of the contact table in the user's database under `home` and whether the refill's
// table is there; rows -1 when the file or the table could not be read.
struct TableState {
  long rows = -1;
  bool refillLeft = false;
};
TableState tableUnder(const std::string& home) {
  TableState state;
  std::string file;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == "Postwing.db") file = it->path().string();
  sqlite3* db = nullptr;
  if (file.empty() || sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return state;
  }
  auto count = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  state.rows = count("select count(*) from xcapContactsInfo;");
  state.refillLeft = count("select count(*) from sqlite_master where name='xcapContactsRefill';") > 0;
  sqlite3_close(db);
  return state;
}

// One run of the program in a fresh home under `root`.
class Run {
 public:
  Run(const std::string& program, const std::string& home)
      : home_(home),
        process_(program, {}, {"PW_HOME=" + home, "APPDATA=" + home, "PW_LOG_LEVEL=debug"}, {}, home + "/out.log"),
        log_(home + "/out.log") {}
  bool started() const { return process_.pid() > 0; }
  // Waits for a log line (at most 15 minutes: the whole fetch of a large book on a loaded
  // machine); false when it did not come or the program ended first.
  bool waitFor(const char* line, Clock::time_point* seen) {
    return log_.waitFor(line, 900, [this] { return ended(); }, seen);
  }
  // SIGTERM; the milliseconds until the process was reaped, or -1 when it did not end within a
  // minute or did not end well (exit status, its last log line).
  double stop() {
    log_.read();
    before_ = log_.text();
    const Clock::time_point t0 = Clock::now();
    kill(process_.pid(), SIGTERM);
    const int rc = getenv("PWBENCH_EXIT_TRACE") != nullptr ? waitExitTracing(t0) : process_.waitExit(60000);
    const double ms = msBetween(t0, Clock::now());
    log_.read();
    if (rc != 0 || !log_.has(kEnded)) return -1;
    return ms;
  }
  // waitExit, printing each log line written meanwhile with the milliseconds since `t0` at which
  // it was read (where the end waits); at most a minute.
  int waitExitTracing(Clock::time_point t0) {
    size_t shown = before_.size();
    int rc = -1;
    for (int i = 0; i < 60000 && rc == -1; ++i) {
      rc = process_.waitExit(0);
      log_.read();
      const double ms = msBetween(t0, Clock::now());
      for (size_t nl; (nl = log_.text().find('\n', shown)) != std::string::npos; shown = nl + 1)
        std::fprintf(stderr, "exit_bench: %8.1f ms %s\n", ms, log_.text().substr(shown, nl - shown).c_str());
      if (rc == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fprintf(stderr, "exit_bench: %8.1f ms reaped\n", msBetween(t0, Clock::now()));
    return rc;
  }
  // What the log said before the signal, and at the end.
  const std::string& logBefore() const { return before_; }
  const std::string& log() const { return log_.text(); }
  const std::string& home() const { return home_; }

 private:
  bool ended() { return kill(process_.pid(), 0) != 0 || exitedNow(); }
  bool exitedNow() {
    std::ifstream stat("/proc/" + std::to_string(process_.pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "Z";
  }

  std::string home_;
  pwtest::ChildProcess process_;
  LogWatch log_;
  std::string before_;
};

// The phase that the log before the signal shows under way: the index of the last phase whose
// first line is there (3: the book had arrived), -1 before the transfer.
int phaseAt(const std::string& log) {
  if (log.find(kUpdated) != std::string::npos) return 3;
  for (int i = 2; i >= 0; --i)
    if (log.find(kPhases[i].start) != std::string::npos) return i;
  return -1;
}

// The time is the longest of the stops; counters: `<phase>_ms` the longest stop of a phase,
// `<phase>_<percent>_ms` each moment's (the percent of the phase's length after its first line),
// `max_ms` the longest of all, `idle_ms` the stop of the program with the book fetched (the run
// that measures the phases), `<phase>_len_ms` the lengths of the phases, `book_rows` the contact
// table's rows with the whole book, `table_ok` 1 when every stop in the build left the contact
// table whole (no row, or the whole book) and no refill table behind. Each moment's stop, and
// where the log before the signal showed the fetch, are printed to stderr as they are taken.
void BM_Program_SigtermDuringFetch(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  pwbench::EnterpriseServers servers(people, kUser, kPassword);
  if (!servers.listening()) {
    state.SkipWithError("the servers did not start");
    return;
  }
  pwtest::FakeSsoServer& sso = servers.sso;
  pwtest::FakeXcapServer& xcap = servers.xcap;
  pwbench::TempFolder root;
  if (root.path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::ostringstream conf;
  conf << "[COMMON]\nappName = Postwing Bench\nlistenPort = 0\n"
       << "[SSO]\nserver = " << sso.hostPort() << "\nhttpTimeout = 120\n"
       << "[XCAP]\nserver = " << xcap.hostPort() << "\nrecvTimeout = 120\nsendTimeout = 120\n";
  const std::string dir = root.path() + "/program";
  std::filesystem::create_directory(dir);
  const std::string program = installProgram(dir, conf.str());
  if (program.empty()) {
    state.SkipWithError("the program could not be installed");
    return;
  }
  // One home at a time (the user's database with the whole book takes about 140 MiB with its log).
  const std::string home = root.path() + "/home";
  auto freshHome = [&] {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::filesystem::create_directory(home);
    rememberUser(home);
    return home;
  };

  for (auto _ : state) {
    // The phases' lengths: one run to the book's arrival, then the stop of the idle program.
    double length[3] = {0, 0, 0};
    double idle = 0;
    long bookRows = -1;  // the contact table with the whole book
    {
      Run run(program, freshHome());
      Clock::time_point at[4];
      for (int i = 0; i < 3; ++i)
        if (!run.started() || !run.waitFor(kPhases[i].start, &at[i])) {
          state.SkipWithError(("no phase " + std::string(kPhases[i].name) + " in the log").c_str());
          return;
        }
      if (!run.waitFor(kUpdated, &at[3]) || run.log().find(std::string(kUpdated) + "0]") == std::string::npos) {
        state.SkipWithError("the book was not fetched");
        return;
      }
      for (int i = 0; i < 3; ++i) length[i] = msBetween(at[i], at[i + 1]);
      idle = run.stop();
      bookRows = tableUnder(run.home()).rows;
      if (idle < 0 || bookRows <= 0) {
        state.SkipWithError("the program with its book did not end well, or its table could not be read");
        return;
      }
      std::fprintf(stderr, "exit_bench: %d people: transfer %.0f ms, parse %.0f ms, build %.0f ms; idle stop %.1f ms\n",
                   people, length[0], length[1], length[2], idle);
    }
    double longest = idle;
    bool tableOk = true;
    for (int i = 0; i < 3; ++i) {
      double phaseLongest = 0;
      for (double fraction : kFractions) {
        Run run(program, freshHome());
        Clock::time_point at;
        if (!run.started() || !run.waitFor(kPhases[i].start, &at)) {
          state.SkipWithError("a run did not reach its phase");
          return;
        }
        std::this_thread::sleep_until(at + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double, std::milli>(fraction * length[i])));
        const double ms = run.stop();
        if (ms < 0) {
          const std::string& log = run.log();
          std::fprintf(stderr, "%s\n", log.substr(log.size() > 8000 ? log.size() - 8000 : 0).c_str());
          state.SkipWithError("the program did not end well after SIGTERM");
          return;
        }
        const int during = phaseAt(run.logBefore());
        std::string where = during < 0 ? "before the fetch" : during == 3 ? "after the book arrived" : kPhases[during].name;
        if (i == 2) {
          const TableState table = tableUnder(run.home());
          // The refill may have replaced the table before the signal came and the book's arrival
          // been logged: the whole book is as good as none.
          const bool whole = table.rows == 0 || table.rows == bookRows;
          if (!whole || table.refillLeft) tableOk = false;
          where += ", table rows " + std::to_string(table.rows) + (table.refillLeft ? ", refill table left" : "");
        }
        std::fprintf(stderr, "exit_bench: %s +%.0f%% (%.0f ms): stop %.1f ms (%s)\n", kPhases[i].name,
                     fraction * 100, fraction * length[i], ms, where.c_str());
        const std::string name = std::string(kPhases[i].name) + "_" + std::to_string(std::lround(fraction * 100)) + "_ms";
        state.counters[name] = ms;
        phaseLongest = std::max(phaseLongest, ms);
      }
      state.counters[std::string(kPhases[i].name) + "_ms"] = phaseLongest;
      state.counters[std::string(kPhases[i].name) + "_len_ms"] = length[i];
      longest = std::max(longest, phaseLongest);
    }
    state.counters["idle_ms"] = idle;
    state.counters["book_rows"] = static_cast<double>(bookRows);
    state.counters["max_ms"] = longest;
    state.counters["table_ok"] = tableOk ? 1 : 0;
    state.SetIterationTime(longest / 1000.0);
  }
}
BENCHMARK(BM_Program_SigtermDuringFetch)->Arg(400000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
