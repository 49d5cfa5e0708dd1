// The library's hold on a mail-client process.
#include "LibraryHold.h"

#include "DebugLine.h"

#include <memory>

namespace {
// The library's own code, whose address names the library to GetModuleHandleExA.
void anchor() {}

// A reference to the library for the calling process; null when none could be taken.
HMODULE takeReference() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)(void*)&anchor, &module)) {
    pwhook::debugf("LibraryHold. GetModuleHandleEx error:%u", (unsigned)GetLastError());
    return nullptr;
  }
  return module;
}
}  // namespace

struct LibraryHold::Farewell {
  LibraryHold* hold;
  HMODULE own;  // the thread's own reference, given up as it ends
  std::function<void()> work;
};

LibraryHold& LibraryHold::instance() { return w32subst::ProcessLocal<LibraryHold>::get(); }

LibraryHold::LibraryHold() : idle_(mutex_.native()) {}

LibraryHold::Frame::Frame(HWND window) : hold_(LibraryHold::instance()) {
  pw::MutexGuard g(hold_.mutex_);
  hold_.running_++;
  if (window) hold_.procThreads_[GetCurrentThreadId()] = window;
}

LibraryHold::Frame::~Frame() {
  pw::MutexGuard g(hold_.mutex_);
  if (--hold_.running_ == 0) hold_.idle_.broadcast();
}

void LibraryHold::objectAdded() {
  {
    pw::MutexGuard g(mutex_);
    objects_++;
    if (reference_) return;
  }
  // Taken without the mutex, which the entry point takes under the loader's lock.
  HMODULE taken = takeReference();
  {
    pw::MutexGuard g(mutex_);
    if (!reference_) {
      reference_ = taken;
      taken = nullptr;
    }
  }
  if (taken) FreeLibrary(taken);  // another object's took it meanwhile
}

void LibraryHold::objectGone() {
  bool last;
  {
    pw::MutexGuard g(mutex_);
    last = --objects_ == 0;
  }
  if (last && !startThread(nullptr)) OutputDebugStringA("LibraryHold. no thread to let the library go");
}

bool LibraryHold::startThread(std::function<void()> work) {
  // The thread's own reference keeps the library's code there until the thread has ended.
  HMODULE own = takeReference();
  if (!own) return false;
  Farewell* farewell = new Farewell{this, own, std::move(work)};
  HANDLE thread = CreateThread(nullptr, 0, &LibraryHold::farewellThread, farewell, 0, nullptr);
  if (!thread) {
    delete farewell;
    FreeLibrary(own);
    return false;
  }
  CloseHandle(thread);
  return true;
}

DWORD WINAPI LibraryHold::farewellThread(LPVOID arg) {
  HMODULE own;
  {
    std::unique_ptr<Farewell> farewell(static_cast<Farewell*>(arg));
    own = farewell->own;
    if (farewell->work) farewell->work();
    farewell->hold->giveUpWhenDue();
  }
  // Nothing of the library is left on this thread's stack to return into.
  FreeLibraryAndExitThread(own, 0);
}

namespace {
BOOL CALLBACK firstWindow(HWND window, LPARAM found) {
  *(HWND*)found = window;
  return FALSE;
}

// The thread has taken a message since it last returned from a window procedure of the
// library (a thread that takes none within a while is hung outside the library's code).
void waitOutOfLibrary(DWORD thread, HWND window) {
  if (thread == GetCurrentThreadId()) return;
  HWND target = IsWindow(window) && GetWindowThreadProcessId(window, nullptr) == thread ? window : nullptr;
  if (!target) EnumThreadWindows(thread, firstWindow, (LPARAM)&target);
  if (!target) return;  // no window left: the thread takes no message of a window procedure
  DWORD_PTR result = 0;
  SendMessageTimeoutA(target, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
}
}  // namespace

void LibraryHold::giveUpWhenDue() {
  HMODULE module = nullptr;
  std::map<DWORD, HWND> threads;
  {
    pw::MutexGuard g(mutex_);
    while (running_ > 0) idle_.wait();
    if (objects_ == 0) {
      module = reference_;
      reference_ = nullptr;
      threads.swap(procThreads_);
    }
  }
  if (!module) return;
  for (auto& t : threads) waitOutOfLibrary(t.first, t.second);
  FreeLibrary(module);  // the thread's own reference keeps the library meanwhile
}
