// Probe DLL for the Windows test host: counts the thread attach and detach
// notifications that the loader delivers to its DllMain. Loaded next to the
// block DLL, it shows that the notifications the block must ignore did reach
// the DLLs of the process.
#include <windows.h>

namespace {
volatile LONG g_thread_attach = 0;
volatile LONG g_thread_detach = 0;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_thread_attach);
  if (reason == DLL_THREAD_DETACH) InterlockedIncrement(&g_thread_detach);
  return TRUE;
}

extern "C" __declspec(dllexport) void vsi_probe_counts(long* attach, long* detach) {
  *attach = g_thread_attach;
  *detach = g_thread_detach;
}
