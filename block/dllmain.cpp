// Windows load handler: accepts every notification and does nothing, so
// loading never fails and no notification touches the block's state.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
#endif
