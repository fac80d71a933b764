/* The game: writes the prefix it runs in to game-started.txt and runs until
   stop.txt appears in its folder. */
#include <windows.h>
#include <stdio.h>

int main(void) {
    char prefix[2048] = "";
    GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
    FILE* f = fopen("game-started.tmp", "wb");
    if (!f) return 1;
    fprintf(f, "%s\n", prefix);
    fclose(f);
    MoveFileA("game-started.tmp", "game-started.txt");
    for (int i = 0; i < 3000; ++i) { /* at most five minutes */
        if (GetFileAttributesA("stop.txt") != INVALID_FILE_ATTRIBUTES) break;
        Sleep(100);
    }
    return 0;
}
