/* Measures a program's own peak resident memory: its VmHWM, read from
   /proc/PID/status as it exits, stopped there by ptrace. A child's ru_maxrss
   would not do: on Linux it includes the image of the process that forked
   it, before its exec. Runs the program once, with standard input
   /dev/null and standard output a regular file.

   usage: peak OUTPUT-FILE PROGRAM
   prints: its peak in KiB */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

/* VmHWM of process pid in KiB, or -1. */
static long PeakOf(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    if (status == NULL) {
        return -1;
    }
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            kib = strtol(line + 6, NULL, 10);
        }
    }
    fclose(status);
    return kib;
}

/* Runs program once and returns its peak in KiB, or -1 when it failed. */
static long RunOnce(const char* program, const char* output)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open("/dev/null", O_RDONLY);
        const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || out < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0) {
            _exit(127);
        }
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
    long kib = -1;
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int deliver = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            kib = PeakOf(pid);
        } else {
            deliver = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, pid, NULL, (void*)(long)deliver);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kib : -1;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: peak OUTPUT-FILE PROGRAM\n");
        return 2;
    }
    const long kib = RunOnce(argv[2], argv[1]);
    if (kib < 0) {
        fprintf(stderr, "peak: %s failed\n", argv[2]);
        return 1;
    }
    printf("%ld\n", kib);
    return 0;
}
