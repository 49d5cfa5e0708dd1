// The real PostwingUI binary in an operating-system process of its own, against the fake
// servers of this test process: it starts from its pwu.conf, logs the remembered user in at
// once, fetches the address book, and serves the hook library of this process over loopback.
// The windows of our Win32 stand-in do not cross operating-system processes, so the hook
// library's poll (startHook, the desktop half of the hook library) runs here beside the
// simulated mail client; everything else of the desktop side is the other process.
#include "E2eSupport.h"

#include "hook/PostwingUiAgent.h"
#include "settings/UserSettings.h"
#include "testing/ChildProcess.h"
#include "testing/PrivateNetwork.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

using namespace e2e;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The program copied into a folder of its own with the given pwu.conf and the source skins.
std::string installProgram(const std::string& dir, const std::string& conf) {
  std::ofstream(dir + "/pwu.conf") << conf;
  std::string skin = std::string(PW_SOURCE_DIR) + "skin";
  EXPECT_EQ(0, symlink(skin.c_str(), (dir + "/skin").c_str()));
  std::string program = dir + "/PostwingUI";
  std::ofstream(program, std::ios::binary) << readAll(PW_POSTWINGUI);
  chmod(program.c_str(), 0700);
  return program;
}

// One run of the program; killed at the end of the test if it still runs.
class ProgramProcess : public pwtest::ChildProcess {
 public:
  ProgramProcess(const std::string& program, const std::string& home, const std::string& logPath)
      : ChildProcess(program, {}, {"PW_HOME=" + home, "APPDATA=" + home,
                                   "PW_LOG_LEVEL=debug"},  // the local server says when it posts a request
                     {}, logPath) {}
  bool waitLog(const std::string& fragment, int timeoutMs = 15000) const {
    return ChildProcess::waitLog(fragment, timeoutMs);
  }
  int waitExit(int timeoutMs = 20000) { return ChildProcess::waitExit(timeoutMs); }
};

// Alice logged in before and chose the automatic login: her settings in the program's home.
void rememberAlice(const std::string& home) {
  std::string ours = getenv("PW_HOME");
  setenv("PW_HOME", home.c_str(), 1);
  UserSettings s;
  s.open();
  s.userId = kAlice;
  s.saveUserId();
  s.setRememberPassword(true);
  s.setAutoLogin(true);
  s.setPassword(kAlicePassword);
  setenv("PW_HOME", ours.c_str(), 1);
}

int listenPortOf(const ProgramProcess& p) {
  if (!p.waitLog("PostwingServer, [status = listening, port = ")) return 0;
  std::string log = p.log();
  size_t at = log.find("status = listening, port = ") + std::strlen("status = listening, port = ");
  return std::atoi(log.c_str() + at);
}

// Sends one message to the program's local server as a hook would: `command`, with a compose
// window's handle when given. False when it could not be sent.
bool sendToProgram(int port, const char* command, const char* handle = nullptr) {
  RawPeer peer(port);
  if (!peer.ok()) return false;
  PW_Message message;
  message.setCommand(command);
  if (handle != nullptr) message.setField("handle", handle);
  return peer.send(message);
}

// The hook library's poll on a thread of its own (stopHook ends it).
class HookPoll {
 public:
  HookPoll() : thread_([] { startHook(); }) {}
  ~HookPoll() {
    stopHook();
    thread_.join();
  }

 private:
  std::thread thread_;
};

class ProgramProcessRoad : public Road {
 protected:
  // The program's pwu.conf against this test's fake servers.
  std::string programConf(int ssoTimeout = 5) const {
    std::ostringstream conf;
    conf << "[COMMON]\nappName = Postwing E2E\nlistenPort = 0\n"
         << "[SSO]\nserver = " << sso_.hostPort() << "\nhttpTimeout = " << ssoTimeout << "\n"
         << "[XCAP]\nserver = " << xcap_.hostPort() << "\nrecvTimeout = 5\nsendTimeout = 5\n"
         << "[VASTO]\nspaceServer = " << disk_.hostPort() << "\nhttpTimeout = 5\n";
    return conf.str();
  }
  // Login requests the single sign-on server received whose service holds `fragment`.
  size_t loginsFor(const std::string& fragment) const {
    size_t n = 0;
    for (const pwtest::HttpRequestRecord& r : sso_.requests())
      if (r.path == pwtest::FakeSsoServer::LOGIN_PATH && r.queryParam("service").find(fragment) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(ProgramProcessRoad, TheProgramLogsTheRememberedUserInServesTheHookAndEndsOnMailSrvStopped) {
  const std::string dir = freshDir("program");
  const std::string home = freshDir("program-home");
  const std::string program = installProgram(dir, programConf());
  rememberAlice(home);

  ProgramProcess p(program, home, home + "/out.log");
  ASSERT_GT(p.pid(), 0);
  ASSERT_TRUE(p.waitLog("login succeeded")) << p.log();
  const std::string buddys = std::string("/xcap/resource-lists/myusers/") + kAlice + "/buddys";
  EXPECT_TRUE(w32subst::waitUntil([&] { return xcap_.countRequests("GET", buddys) == 1; }, 10000))
      << "the address book was fetched";
  const int port = listenPortOf(p);
  ASSERT_GT(port, 0);

  // A compose window here asks the program there for the address book.
  HookPoll poll;
  PostwingUiAgent::setPortOverride(port);
  pwtest::ComposeWindow w = openFoxmail7();
  PostwingWind::Controls c = controlsOf(w);
  ASSERT_NE(c.button1, nullptr);
  w32subst::click(c.button1, 5, 5);
  ASSERT_TRUE(p.waitLog("PostwingServer, [status = open success]")) << p.log();
  ASSERT_TRUE(p.waitLog("PW_PostwingServer::PostMessage ShowDialog")) << p.log();

  // "mailSrvStopped" comes after the request in the main window's queue: the picker is open
  // when it arrives, and closes first, then the main window; the program ends normally.
  ASSERT_TRUE(sendToProgram(port, "mailSrvStopped"));
  EXPECT_EQ(0, p.waitExit()) << p.log();
  std::string log = p.log();
  EXPECT_NE(std::string::npos, log.find("close requested while 1 dialog(s) run")) << log;
  EXPECT_NE(std::string::npos, log.find("PostwingUI, [status = stopped]")) << log;
  mail_->close(w.root);
}

// The program ends at once when asked to, whatever the single sign-on server does (silent, or
// stalled after the first byte of its answer; its time-out is a minute), on each road that
// talks to it: the automatic login at start on the main window's thread, the ticket request
// of the address-book fetch on a job thread, and the login inside the upload dialog's listing
// on the net-disk task thread; by SIGTERM, and by "mailSrvStopped" for the login at start.
// No job is left running at the end.
TEST_F(ProgramProcessRoad, TheProgramEndsAtOnceWhileASingleSignOnExchangeIsHeld) {
  enum RoadKind { LOGIN_AT_START, ADDRESS_BOOK_TICKET, UPLOAD_LISTING };
  struct Case {
    RoadKind road;
    pwtest::FakeSsoServer::Fault fault;
    bool bySignal;  // SIGTERM, else "mailSrvStopped"
  } cases[] = {
      {LOGIN_AT_START, pwtest::FakeSsoServer::STALL, true},
      {LOGIN_AT_START, pwtest::FakeSsoServer::STALL_AFTER_BYTE, true},
      {LOGIN_AT_START, pwtest::FakeSsoServer::STALL, false},
      {ADDRESS_BOOK_TICKET, pwtest::FakeSsoServer::STALL, true},
      {ADDRESS_BOOK_TICKET, pwtest::FakeSsoServer::STALL_AFTER_BYTE, true},
      {UPLOAD_LISTING, pwtest::FakeSsoServer::STALL, true},
      {UPLOAD_LISTING, pwtest::FakeSsoServer::STALL_AFTER_BYTE, true},
  };
  const std::string login = pwtest::FakeSsoServer::LOGIN_PATH;
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "road " << c.road << ", fault " << c.fault
                                    << (c.bySignal ? ", SIGTERM" : ", mailSrvStopped"));
    ++run;
    const std::string dir = freshDir("program-held-" + std::to_string(run));
    const std::string home = freshDir("program-held-home-" + std::to_string(run));
    const std::string program = installProgram(dir, programConf(60));
    rememberAlice(home);
    sso_.clearRequests();
    sso_.setFault(pwtest::FakeSsoServer::NONE);
    // The login at start holds from its first request; the fetch's ticket is the login after it.
    if (c.road == LOGIN_AT_START) sso_.setFault(c.fault, -1, login);
    if (c.road == ADDRESS_BOOK_TICKET) sso_.setFault(c.fault, -1, login, 1);

    ProgramProcess p(program, home, home + "/out.log");
    ASSERT_GT(p.pid(), 0);
    const int port = listenPortOf(p);
    ASSERT_GT(port, 0) << p.log();
    if (c.road == LOGIN_AT_START) {
      ASSERT_TRUE(w32subst::waitUntil([&] { return loginsFor("/xcap/") == 1; }, 15000)) << p.log();
    } else if (c.road == ADDRESS_BOOK_TICKET) {
      ASSERT_TRUE(p.waitLog("login succeeded")) << p.log();
      ASSERT_TRUE(w32subst::waitUntil([&] { return loginsFor("/xcap/") == 2; }, 15000))
          << "the fetch asked for its ticket\n" << p.log();
    } else {
      ASSERT_TRUE(p.waitLog("login succeeded")) << p.log();
      ASSERT_TRUE(p.waitLog("address book updated")) << p.log();
      sso_.setFault(c.fault, -1, login);
      ASSERT_TRUE(sendToProgram(port, "showAttachDialog", "4242"));
      ASSERT_TRUE(w32subst::waitUntil([&] { return loginsFor("getSession") >= 1; }, 15000))
          << "the listing logs in at the net disk\n" << p.log();
    }
    EXPECT_EQ(-1, p.waitExit(50)) << "the program waits for the server";

    if (c.bySignal) {
      kill(p.pid(), SIGTERM);
    } else {
      ASSERT_TRUE(sendToProgram(port, "mailSrvStopped"));
    }
    // The server's time-out is a minute: only a stopped exchange ends in time.
    EXPECT_EQ(0, p.waitExit(15000)) << p.log();
    std::string log = p.log();
    EXPECT_NE(std::string::npos, log.find("PostwingUI, [status = stopped]")) << log;
    EXPECT_EQ(std::string::npos, log.find("jobs still running at the end")) << log;
    if (c.road == LOGIN_AT_START) {
      EXPECT_NE(std::string::npos, log.find("CLoginDialog, login stopped")) << log;
      EXPECT_EQ(std::string::npos, log.find("login succeeded")) << log;
    }
    sso_.setFault(pwtest::FakeSsoServer::NONE);
  }
}

// A book of `people` entries in units of 100 under the organization, Chinese names.
std::string largeBuddyDocument(int people) {
  std::string doc = u8"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    u8"<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><list name=\"organization\">"
                    u8"<display-name>示例公司</display-name>";
  for (int i = 0; i < people; ++i) {
    if (i % 100 == 0) doc += (i ? "</list>" : "") + std::string("<list name=\"u") + std::to_string(i / 100) + "\">";
    doc += "<entry uri=\"p" + std::to_string(i) + u8"@corp.example\"><display-name>张" + std::to_string(i) +
           "</display-name><nickname>e" + std::to_string(i) + "</nickname></entry>";
  }
  return doc + "</list></list></resource-lists>\n";
}

// SIGTERM during each phase of the fetch of a large book that comes after the transfer (whose
// stop the tests above show): the parse, and the model build with the contact table's refill.
// Each phase looks at the stop and ends there (its log says so); the program ends cleanly,
// with no job left running and the book of the login never reported.
TEST_F(ProgramProcessRoad, SigtermEndsEachPhaseOfALargeFetch) {
  const std::string buddys = std::string("resource-lists/myusers/") + kAlice + "/buddys";
  xcap_.putDocument(buddys, largeBuddyDocument(150000));
  struct Phase {
    const char* name;
    const char* startsWith;  // the log line after which the phase runs
    const char* endsWith;    // the log line of the phase's stop
    const char* orLater;     // a later phase's stop, when the close came after this one ended
  } phases[] = {
      {"parse", "enter ResourceListsAppUsage::decodeTreeStreamed", "Decode ResourceLists stopped",
       "ContactListAgent::OnUpdate, stopped"},
      // The build's trace scope opens once the fetch has ended well (its job has ended).
      {"model build and table refill", "enter ContactListAgent::OnUpdate", "ContactListAgent::OnUpdate, stopped",
       "ContactListAgent::OnUpdate, stopped"},
  };
  int run = 0;
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    ++run;
    const std::string dir = freshDir("program-large-" + std::to_string(run));
    const std::string home = freshDir("program-large-home-" + std::to_string(run));
    const std::string program = installProgram(dir, programConf(60));
    rememberAlice(home);
    ProgramProcess p(program, home, home + "/out.log");
    ASSERT_GT(p.pid(), 0);
    ASSERT_TRUE(p.waitLog(phase.startsWith, 120000)) << p.log();
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(0, p.waitExit(30000)) << p.log();
    std::string log = p.log();
    EXPECT_TRUE(log.find(phase.endsWith) != std::string::npos || log.find(phase.orLater) != std::string::npos)
        << log;
    EXPECT_NE(std::string::npos, log.find("PostwingUI, [status = stopped]")) << log;
    EXPECT_EQ(std::string::npos, log.find("jobs still running at the end")) << log;
    EXPECT_EQ(std::string::npos, log.find("address book updated, [status = 0]")) << log;
  }
  xcap_.putDocument(buddys, aliceBuddyDocument());
}

// The program knows its servers by host name only, in a private network whose name server
// answers the names the test lets it and holds the other lookups, as one whose packets are
// lost. SIGTERM ends the program at once while a lookup is held (it would hold half a minute),
// on each road that asks for a name: the login at start with no name answered at all, the
// address-book fetch's ticket and its request to the XCAP server, and the upload listing's
// login at the single sign-on server and its request to the net disk. No job is left running.
class NamedServersRoad : public ::testing::Test {
 protected:
  static constexpr const char* kSso = "sso.postwing.test";
  static constexpr const char* kXcap = "xcap.postwing.test";
  static constexpr const char* kDisk = "disk.postwing.test";

  void SetUp() override {
    if (!net_.available()) GTEST_SKIP() << "no private network namespace can be made here: " << net_.why();
    ASSERT_TRUE(net_.run([this] {
      sso_.reset(new pwtest::FakeSsoServer);
      xcap_.reset(new pwtest::FakeXcapServer(sso_.get()));
      disk_.reset(new pwtest::FakeNetDiskServer(sso_.get()));
    }));
    sso_->addUser(kAlice, kAlicePassword);
    xcap_->requireSso(true);
    xcap_->putDocument(std::string("resource-lists/myusers/") + kAlice + "/buddys", aliceBuddyDocument());
  }
  void TearDown() override {
    disk_.reset();
    xcap_.reset();
    sso_.reset();
  }
  static std::string named(const char* name, const std::string& hostPort) {
    return name + hostPort.substr(hostPort.rfind(':'));
  }
  // Time-outs of a minute: only a stopped exchange ends in time.
  std::string programConf() const {
    std::ostringstream conf;
    conf << "[COMMON]\nappName = Postwing E2E\nlistenPort = 0\n"
         << "[SSO]\nserver = " << named(kSso, sso_->hostPort()) << "\nhttpTimeout = 60\n"
         << "[XCAP]\nserver = " << named(kXcap, xcap_->hostPort()) << "\nrecvTimeout = 60\nsendTimeout = 60\n"
         << "[VASTO]\nspaceServer = " << named(kDisk, disk_->hostPort()) << "\nhttpTimeout = 60\n";
    return conf.str();
  }
  size_t logins() const {
    size_t n = 0;
    for (const pwtest::HttpRequestRecord& r : sso_->requests())
      if (r.path == pwtest::FakeSsoServer::LOGIN_PATH) ++n;
    return n;
  }

  pwtest::PrivateNetwork net_;
  std::unique_ptr<pwtest::FakeSsoServer> sso_;
  std::unique_ptr<pwtest::FakeXcapServer> xcap_;
  std::unique_ptr<pwtest::FakeNetDiskServer> disk_;
};

TEST_F(NamedServersRoad, SigtermEndsTheProgramAtOnceWhileAServersNameIsBeingLookedUp) {
  enum RoadKind { LOGIN_AT_START, FETCH_TICKET, FETCH_REQUEST, LISTING_LOGIN, LISTING_REQUEST };
  const char* const roadNames[] = {"the login at start", "the fetch's ticket", "the fetch's XCAP request",
                                   "the listing's login", "the listing's net-disk request"};
  int run = 0;
  for (RoadKind road : {LOGIN_AT_START, FETCH_TICKET, FETCH_REQUEST, LISTING_LOGIN, LISTING_REQUEST}) {
    SCOPED_TRACE(roadNames[road]);
    ++run;
    const std::string dir = freshDir("program-named-" + std::to_string(run));
    const std::string home = freshDir("program-named-home-" + std::to_string(run));
    const std::string program = installProgram(dir, programConf());
    rememberAlice(home);
    sso_->clearRequests();
    // Each road's name is held from its lookup on; the names before it are answered.
    const char* held = road == FETCH_REQUEST ? kXcap : road == LISTING_REQUEST ? kDisk : kSso;
    const int before = net_.lookups(held);
    int target = before + (road == FETCH_TICKET ? 2 : 1);  // the lookup that is held
    for (const char* name : {kSso, kXcap, kDisk}) net_.answer(name, road == LOGIN_AT_START ? 0 : -1);
    if (road == FETCH_TICKET) net_.answer(kSso, before + 1);  // the login at start, then the ticket
    if (road == FETCH_REQUEST) net_.answer(kXcap, 0);

    std::unique_ptr<ProgramProcess> p;
    ASSERT_TRUE(net_.run([&] { p.reset(new ProgramProcess(program, home, home + "/out.log")); }));
    ASSERT_GT(p->pid(), 0);
    const int port = listenPortOf(*p);
    ASSERT_GT(port, 0) << p->log();
    if (road == LISTING_LOGIN || road == LISTING_REQUEST) {
      ASSERT_TRUE(p->waitLog("address book updated")) << p->log();
      net_.answer(held, 0);
      target = net_.lookups(held) + 1;
      ASSERT_TRUE(net_.run([&] { ASSERT_TRUE(sendToProgram(port, "showAttachDialog", "4242")); }));
    }
    ASSERT_TRUE(net_.waitLookups(held, target, 30000)) << p->log();
    EXPECT_EQ(-1, p->waitExit(50)) << "the program waits for the name";

    kill(p->pid(), SIGTERM);
    EXPECT_EQ(0, p->waitExit(15000)) << p->log();
    std::string log = p->log();
    EXPECT_NE(std::string::npos, log.find("PostwingUI, [status = stopped]")) << log;
    EXPECT_EQ(std::string::npos, log.find("jobs still running at the end")) << log;
    if (road == LOGIN_AT_START) {
      EXPECT_NE(std::string::npos, log.find("CLoginDialog, login stopped")) << log;
      EXPECT_EQ(0u, logins()) << "nothing reached the server";
    }
    if (road == FETCH_TICKET) {
      EXPECT_EQ(1u, logins()) << "the login at start only";
    }
    // The stopped exchange's caller ended before the program did.
    if (road == FETCH_TICKET || road == FETCH_REQUEST) {
      EXPECT_NE(std::string::npos, log.find("reason = Network Error, request = getBuddys")) << log;
    }
    if (road == LISTING_LOGIN || road == LISTING_REQUEST) {
      EXPECT_NE(std::string::npos, log.find("GetSpaceInfo errorcode is")) << log;
    }
  }
}

}  // namespace
