/* Runs one command and reports what it cost, as one JSON line appended to a file:
 *
 *   measure OUT -- PROGRAM [ARG...]
 *
 * wall_ms     from just before the fork to the reaping of the process
 * self_cpu_ms the process's own time on the CPU (user + system), its children excluded: the
 *             scheduler's run-time sum of the process, read from /proc/PID/schedstat while it
 *             is a zombie (waitid with WNOWAIT), before it is reaped
 * total_cpu_ms user + system time of the process and every child it waited for (wait4)
 * maxrss_kb   the largest resident set of the process or of any child it waited for (wait4)
 * threads     the number of threads the process had at its end (from /proc/PID/stat); the
 *             schedstat sum above is the main thread's, so it is the whole process's own
 *             time only when this is 1 and no other thread ran (the driver checks
 *             total_cpu_ms - self_cpu_ms against the children's own cost)
 * status      the exit status (128 + signal when killed)
 *
 * The command's standard streams are its own. Exit status: the command's.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static double tv_ms(struct timeval tv) {
    return (double)tv.tv_sec * 1e3 + (double)tv.tv_usec / 1e3;
}

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: measure OUT -- PROGRAM [ARG...]\n");
        return 125;
    }
    const char* out = argv[1];
    double start = now_ms();
    pid_t pid = fork();
    if (pid < 0) {
        perror("measure: fork");
        return 125;
    }
    if (pid == 0) {
        execv(argv[3], argv + 3);
        fprintf(stderr, "measure: cannot run %s: %s\n", argv[3], strerror(errno));
        _exit(127);
    }
    siginfo_t info;
    memset(&info, 0, sizeof info);
    while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) {
            perror("measure: waitid");
            return 125;
        }
    }
    double self_ns = -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", (int)pid);
    FILE* f = fopen(path, "r");
    if (f != NULL) {
        unsigned long long run = 0;
        if (fscanf(f, "%llu", &run) == 1) {
            self_ns = (double)run;
        }
        fclose(f);
    }
    long threads = -1;
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    f = fopen(path, "r");
    if (f != NULL) {
        char buf[2048];
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        buf[n] = '\0';
        char* p = strrchr(buf, ')');
        /* after ")": state(3) ppid(4) ... num_threads is field 20 */
        if (p != NULL) {
            int field = 2;
            for (char* tok = strtok(p + 1, " "); tok != NULL; tok = strtok(NULL, " ")) {
                if (++field == 20) {
                    threads = strtol(tok, NULL, 10);
                    break;
                }
            }
        }
        fclose(f);
    }
    int status = 0;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            perror("measure: wait4");
            return 125;
        }
    }
    double wall = now_ms() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* o = fopen(out, "a");
    if (o == NULL) {
        fprintf(stderr, "measure: cannot write %s: %s\n", out, strerror(errno));
        return 125;
    }
    fprintf(o,
            "{\"wall_ms\": %.3f, \"self_cpu_ms\": %.3f, \"total_cpu_ms\": %.3f, "
            "\"maxrss_kb\": %ld, \"threads\": %ld, \"status\": %d}\n",
            wall, self_ns < 0 ? -1.0 : self_ns / 1e6, tv_ms(ru.ru_utime) + tv_ms(ru.ru_stime),
            ru.ru_maxrss, threads, code);
    fclose(o);
    return code;
}
