/* Measures a program's own memory as it exits, stopped there by ptrace: its
   peak resident memory (VmHWM, from /proc/PID/status), and its private
   dirty pages (Private_Dirty, from /proc/PID/smaps_rollup): the pages it
   wrote, its stack, data and heap, which no page cache or other process
   changes, where the peak counts the file pages it touched, which are
   resident or not as the machine's page cache has them. A child's ru_maxrss
   would not do: on Linux it includes the image of the process that forked
   it, before its exec. Runs the program once, with standard input
   /dev/null and standard output a regular file, and address randomization
   off, so that the pages its stack and data span are the same each run.

   usage: peak OUTPUT-FILE PROGRAM
   prints: its peak and its private dirty pages, in KiB */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

/* The figure in KiB that /proc/PID/file gives in field, or -1. */
static long FieldOf(pid_t pid, const char* file, const char* field)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, file);
    FILE* lines = fopen(path, "r");
    if (lines == NULL) {
        return -1;
    }
    char line[256];
    long kib = -1;
    const size_t length = strlen(field);
    while (fgets(line, sizeof line, lines) != NULL) {
        if (strncmp(line, field, length) == 0 && line[length] == ':') {
            kib = strtol(line + length + 1, NULL, 10);
        }
    }
    fclose(lines);
    return kib;
}

/* Runs program once and sets its peak and private dirty pages in KiB;
   returns -1 when it failed. */
static int RunOnce(const char* program, const char* output, long* peak, long* dirty)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open("/dev/null", O_RDONLY);
        const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || out < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0) {
            _exit(127);
        }
        personality(ADDR_NO_RANDOMIZE);
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execl(program, program, (char*)NULL);
        _exit(127);
    }
    int status;
    /* The stop at exec, then the stop as it exits, then its end. */
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        return -1;
    }
    ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)(long)PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    *peak = -1;
    *dirty = -1;
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int deliver = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            *peak = FieldOf(pid, "status", "VmHWM");
            *dirty = FieldOf(pid, "smaps_rollup", "Private_Dirty");
        } else {
            deliver = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, pid, NULL, (void*)(long)deliver);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && *peak >= 0 && *dirty >= 0 ? 0 : -1;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: peak OUTPUT-FILE PROGRAM\n");
        return 2;
    }
    long peak = 0;
    long dirty = 0;
    if (RunOnce(argv[2], argv[1], &peak, &dirty) != 0) {
        fprintf(stderr, "peak: %s failed\n", argv[2]);
        return 1;
    }
    printf("%ld %ld\n", peak, dirty);
    return 0;
}
