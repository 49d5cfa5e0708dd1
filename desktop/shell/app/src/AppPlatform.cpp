// The platform calls the Win32 stand-in lacks, done the way this machine can.
#include "app/AppPlatform.h"

#include "log/IM_LogManager.h"
#include "util/ThreadSafety.h"
#include "win32/shellexecute.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <string>

namespace pwapp {

namespace {
// The test hooks and the instance names this process claimed.
struct Hooks {
  pw::Mutex lock;
  SaveFileDriver driver PW_GUARDED_BY(lock);
  int dialogCount PW_GUARDED_BY(lock) = 0;
  std::map<std::string, int> claimed PW_GUARDED_BY(lock);  // name -> its lock file (-1: none)
};
Hooks& hooks() {
  static Hooks* h = new Hooks();  // never freed: threads may outlive statics
  return *h;
}
std::string text(LPCSTR s) { return s ? s : ""; }
}  // namespace

BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) {
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
  SaveFileDriver d;
  {
    Hooks& h = hooks();
    pw::MutexGuard g(h.lock);
    d = h.driver;
    ++h.dialogCount;
  }
  if (!d) return FALSE;  // nobody to ask: as if the user cancelled
  if (!d(*ofn)) return FALSE;
  ofn->lpstrFile[ofn->nMaxFile - 1] = '\0';
  return ofn->lpstrFile[0] ? TRUE : FALSE;
}

HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT showCmd) {
  IM_LOG_INFO("ShellExecute, [verb = %s] [file = %s]", text(verb).c_str(), text(file).c_str());
  return ::ShellExecuteA(owner, verb, file, parameters, directory, showCmd);
}

DWORD GetVersion() { return 0x0106; }  // 6.1

LONG CoInitialize(LPVOID) { return 0; }
void CoUninitialize() {}

BOOL SetCurrentDirectoryA(LPCSTR path) { return path && ::chdir(path) == 0 ? TRUE : FALSE; }

bool claimInstanceName(const char* name) {
  // This process may claim again (the program's entry run a second time in one process);
  // the named mutex keeps two runs of one process apart.
  Hooks& h = hooks();
  pw::MutexGuard g(h.lock);
  if (h.claimed.count(name ? name : "")) return true;
  char folder[MAX_PATH] = {0};
  if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_LOCAL_APPDATA, TRUE) || !folder[0]) {
    h.claimed[name ? name : ""] = -1;
    return true;
  }
  std::string path = std::string(folder) + "/Postwing-instance-";
  for (const char* p = name; p && *p; ++p) path += (isalnum((unsigned char)*p) ? *p : '_');
  path += ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    h.claimed[name ? name : ""] = -1;
    return true;  // no lock file possible: the in-process guard alone decides
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  h.claimed[name ? name : ""] = fd;
  return true;  // fd stays open: the lock lives until it is released or the process ends
}

void releaseInstanceName(const char* name) {
  Hooks& h = hooks();
  pw::MutexGuard g(h.lock);
  auto it = h.claimed.find(name ? name : "");
  if (it == h.claimed.end()) return;
  if (it->second >= 0) ::close(it->second);  // closing the file gives its lock up
  h.claimed.erase(it);
}

void setSaveFileDriver(SaveFileDriver d) {
  Hooks& h = hooks();
  pw::MutexGuard g(h.lock);
  h.driver = std::move(d);
}
int saveFileDialogCount() {
  Hooks& h = hooks();
  pw::MutexGuard g(h.lock);
  return h.dialogCount;
}

}  // namespace pwapp
