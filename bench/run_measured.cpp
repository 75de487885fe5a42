// Runs one command and measures it: wall time, CPU time (user + system, with
// the children it reaped) and peak resident set. A process of its own, kept
// small, because a program started by exec carries the peak of the process
// it replaced, and the driver holds whole mailboxes.
//
// run_measured RESULT_FILE TIMEOUT_SECONDS COMMAND [ARGS...]
// The command runs in a process group of its own, which is killed by its id
// when the time runs out. RESULT_FILE receives
// "wall_s cpu_s maxrss_kb exit_code" (exit_code -1 for a signal or a time-out).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

volatile pid_t gChild = 0;
volatile sig_atomic_t gTimedOut = 0;

void OnAlarm(int)
{
    gTimedOut = 1;
    if (gChild > 0)
        kill(-gChild, SIGKILL);
}

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Seconds(const timeval &tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: run_measured RESULT_FILE TIMEOUT_SECONDS COMMAND [ARGS...]\n");
        return 2;
    }
    const unsigned timeout = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigaction(SIGALRM, &action, nullptr);

    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0)
        return 3;
    if (pid == 0) {
        setpgid(0, 0);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    setpgid(pid, pid);
    gChild = pid;
    alarm(timeout);
    int status = 0;
    rusage usage{};
    pid_t done = 0;
    do
        done = wait4(pid, &status, 0, &usage);
    while (done < 0 && errno == EINTR);
    const double wall = Now() - start;
    alarm(0);

    const int code = gTimedOut || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
    FILE *out = std::fopen(argv[1], "w");
    if (!out)
        return 3;
    std::fprintf(out, "%.6f %.6f %ld %d\n", wall, Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
                 usage.ru_maxrss, code);
    std::fclose(out);
    return 0;
}
