/* Times runs of two programs, alternated, each with standard input
   /dev/null and standard output a regular file, and reports for each the
   median wall time of a run (start to end, as seen by the parent). Their
   peak memory is peak.c's.

   usage: wall RUNS OUTPUT-FILE PROGRAM-A PROGRAM-B
   prints: two lines "median_us", for A then B */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int Compare(const void* a, const void* b)
{
    const long x = *(const long*)a;
    const long y = *(const long*)b;
    return (x > y) - (x < y);
}

static long Median(long* values, int count)
{
    qsort(values, (size_t)count, sizeof values[0], Compare);
    return values[count / 2];
}

/* Runs program once; stores its wall time in microseconds. */
static int RunOnce(const char* program, const char* output, long* micros)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {(char*)program, NULL};

    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    if (posix_spawn(&pid, program, &actions, NULL, argv, environ) != 0) {
        return -1;
    }
    int status;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);

    *micros = (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000L;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: wall RUNS OUTPUT-FILE PROGRAM-A PROGRAM-B\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    long* times[2] = {calloc((size_t)runs, sizeof(long)), calloc((size_t)runs, sizeof(long))};
    if (runs <= 0 || !times[0] || !times[1]) {
        return 2;
    }
    for (int run = 0; run < runs; ++run) {
        /* Each takes the first turn every other run: neither always starts cold. */
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (run + turn) % 2;
            if (RunOnce(argv[3 + which], argv[2], &times[which][run]) != 0) {
                fprintf(stderr, "wall: %s failed\n", argv[3 + which]);
                return 1;
            }
        }
    }
    for (int which = 0; which < 2; ++which) {
        printf("%ld\n", Median(times[which], runs));
    }
    return 0;
}
