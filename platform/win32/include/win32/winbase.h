// Kernel side of our Win32 stand-in: last error, threads and their simulated processes,
// handles (threads, named mutexes, events), global memory, ticks, debug output and the code
// page conversions. The "ANSI code page" (CP_ACP) is 936 (GBK), converted through iconv.
// Every function may be called from any thread.
#pragma once

#include "win32/wintypes.h"

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_GBK 936
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_DDESHARE 0x2000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define CREATE_SUSPENDED 0x00000004
// A library's entry point (DllMain), with the reason of its call.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

extern "C" {

DWORD GetLastError(void);  // thread-local
void SetLastError(DWORD error);

DWORD GetCurrentProcessId(void);  // the calling thread's simulated process id
DWORD GetCurrentThreadId(void);   // a small number given to each thread on first use
// Starts a thread that carries its creator's simulated process id. When it ends (its routine
// returned, or FreeLibraryAndExitThread), the libraries mapped into its process hear of it on
// the thread itself (DLL_THREAD_DETACH), then its windows and hooks go, and only then is its
// handle signalled.
HANDLE CreateThread(SECURITY_ATTRIBUTES* sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID arg, DWORD flags, LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
void Sleep(DWORD ms);
DWORD GetTickCount(void);  // milliseconds of a steady clock
uint64_t GetTickCount64(void);

// Named mutexes live for the session: a second CreateMutexA of a name returns a handle to the
// same mutex and sets GetLastError() to ERROR_ALREADY_EXISTS (0 otherwise).
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* sa, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);
HANDLE CreateEventA(SECURITY_ATTRIBUTES* sa, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Threads (signalled when ended), mutexes (acquired) and events.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
BOOL CloseHandle(HANDLE handle);

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem);  // NULL on success

// Debug output goes to an in-memory ring (w32subst::debugLines), and to stderr when
// W32SUBST_DEBUG=1.
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

HMODULE GetModuleHandleA(LPCSTR name);  // NULL: the program's own module
DWORD GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD cap);
// References of a process to a library. Where a library came into a process through hooks
// from another process (w32subst.h, "hook libraries"), each reference keeps it mapped there
// after its hooks have gone, and the library leaves the process with the last reference and
// the last hook. Elsewhere the library is the process's own and stays whatever is counted.
// LoadLibraryA takes a reference to a module of this program by name (mapping it again where
// it had left); GetModuleHandleExA gives the module by name or, with
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, the one whose code lies at the address, taking a
// reference unless GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT; FreeLibrary gives one up
// (FALSE when the process holds none).
HMODULE LoadLibraryA(LPCSTR name);
BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module);
BOOL FreeLibrary(HMODULE module);
// Gives one reference up and ends the calling thread, which never returns into the library's
// code: how a thread of a library lets the library go. Only threads made with CreateThread.
[[noreturn]] void FreeLibraryAndExitThread(HMODULE module, DWORD exitCode);

// CP_ACP/936 (GBK) and CP_UTF8. srcLen -1 includes the NUL; dst NULL or cap 0 asks for the size.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int cap);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int cap,
                        LPCSTR defaultChar, LPBOOL usedDefault);
UINT GetACP(void);
int lstrlenA(LPCSTR s);
int lstrlenW(LPCWSTR s);

}  // extern "C"
