/* A stand-in for varnolt.exe in the test of the README's batch file: it
   counts its runs in the file "runs" of the current folder, ends the first
   with status 255, as a run broken off with Ctrl-C does, and every later
   one with status 0. */
#include <stdio.h>

int main(void) {
    FILE* runs = fopen("runs", "a");
    if (runs == NULL) {
        return 1;
    }
    fseek(runs, 0, SEEK_END);
    const long before = ftell(runs);
    fputs("run\n", runs);
    fclose(runs);
    return before == 0 ? 255 : 0;
}
