/* The game's launcher, as small as it gets: starts WorldOfTanks.exe from its
   own folder and ends. */
#include <windows.h>

int main(void) {
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    char cmd[] = "WorldOfTanks.exe";
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return 1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}
