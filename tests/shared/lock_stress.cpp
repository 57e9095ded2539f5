// Many processes take the memory file's lock in turn while a driver stops, continues and kills
// them at random and busy loops load the same cores. Each holder adds one to a counter kept in
// a file beside the memory file (read, pause, write) and logs its entry and exit to a log
// opened with O_APPEND; the driver logs its stops and kills to the same log. Then the log is
// checked: no entry while another holder is inside, and every value read from the counter is
// the one the holds before it left.
//
// Usage: lock_stress [--seconds S] [--holders N] [--cpus K] [--min-acquisitions A]
// Exit 0 when the check passes and the run took at least A locks, stopped and killed holders
// inside the lock; 1 otherwise.
#include "memory_lock.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <random>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using parrotix::CMemoryLock;
using Clock = std::chrono::steady_clock;

struct Paths {
    std::string memory;
    std::string counter;
    std::string log;
};

// One record a line, written with one write() to a file opened with O_APPEND, so that records
// of different processes never interleave and their order in the file is the order they were
// written.
void Log(int fd, const std::string& record) {
    const std::string line = record + '\n';
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(4);
}

long long ReadCounter(const std::string& path) {
    char text[32] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        _exit(5);
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        _exit(5);
    return std::atoll(text);
}

// Whole or not at all, whenever the writer is killed: written aside, then renamed over it.
void WriteCounter(const std::string& path, long long value) {
    const std::string aside = path + '.' + std::to_string(getpid());
    const std::string text = std::to_string(value) + '\n';
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        close(fd) != 0 || rename(aside.c_str(), path.c_str()) != 0)
        _exit(6);
}

// A holder: takes the lock some number of times, each with a wait of its own kind (none, a
// bounded one, one without end, with or without a notice), then ends by itself unless the
// driver kills it first.
[[noreturn]] void Holder(const Paths& paths, unsigned seed) {
    std::mt19937 random(seed);
    const int log = open(paths.log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log < 0)
        _exit(4);
    const QString memory = QString::fromStdString(paths.memory);
    const int holds = std::uniform_int_distribution<int>(20, 200)(random);
    const std::string pid = std::to_string(getpid());
    for (int sequence = 1; sequence <= holds;) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        const int timeoutMs = kind < 2   ? 0
                              : kind < 5 ? std::uniform_int_distribution<int>(1, 30)(random)
                                         : -1;
        const int noticeMs = std::uniform_int_distribution<int>(0, 5)(random);
        CMemoryLock lock(memory);
        const bool held = kind % 2 == 0 ? lock.Lock(
                                              timeoutMs, [](long long) {}, noticeMs)
                                        : lock.Lock(timeoutMs);
        if (!held) {
            if (!lock.TimedOut()) {
                Log(log, "F " + pid + ' ' + lock.ErrorString().toStdString());
                _exit(3);
            }
            Log(log, "T " + pid);
            usleep(std::uniform_int_distribution<unsigned>(0, 300)(random));
            continue;
        }
        const long long value = ReadCounter(paths.counter);
        const std::string hold = pid + ' ' + std::to_string(sequence);
        Log(log, "E " + hold + ' ' + std::to_string(value));
        // Long enough for another holder to come in, if the lock let one.
        const unsigned pauseUs = std::uniform_int_distribution<unsigned>(0, 300)(random);
        if (pauseUs % 2 == 0) {
            const Clock::time_point until = Clock::now() + std::chrono::microseconds(pauseUs);
            while (Clock::now() < until) {
            }
        } else {
            usleep(pauseUs);
        }
        WriteCounter(paths.counter, value + 1);
        Log(log, "X " + hold);
        lock.Unlock();
        ++sequence;
    }
    _exit(0);
}

[[noreturn]] void Hog() {
    volatile unsigned long spin = 0;
    for (;;)
        spin = spin + 1;
}

// The last count CPUs this process may run on, for itself and everything it starts.
int PinToCpus(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (std::size_t cpu = CPU_SETSIZE; cpu-- > 0 && taken < count;) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    if (taken > 0)
        sched_setaffinity(0, sizeof chosen, &chosen);
    return std::max(taken, 1);
}

struct Figures {
    long long acquisitions = 0; // entries logged
    long long completed = 0;    // holds whose exit is logged
    long long timedOut = 0;
    long long failures = 0;
    long long stops = 0;
    long long stopsInside = 0;
    long long kills = 0;
    long long killsInside = 0;
    long long killedAfterWriting = 0; // of killsInside, those whose counter write had landed
    long long overlaps = 0;
    long long counterErrors = 0;
    long long counter = 0;
};

// Reads the log in the order it was written. A holder is inside from its entry to its exit,
// or to its death when the driver logged the kill while it was inside: the driver logs a kill
// after the holder is seen stopped and before the signal, and a stopped holder still holds the
// lock, so a correct lock lets no entry in before the kill record.
Figures Check(const std::string& logPath, long long counter) {
    Figures figures;
    figures.counter = counter;
    struct Inside {
        std::string pid;
        std::string sequence;
        long long value = 0;
        bool killed = false;
    };
    std::optional<Inside> inside;
    // What the next entry must read: exactly value, or value or value + 1 after a holder that
    // was killed between its entry and its exit.
    long long expected = 0;
    bool eitherOrNext = false;
    const auto settle = [&](long long read) {
        if (read == expected + 1 && eitherOrNext)
            ++figures.killedAfterWriting;
        else if (read != expected)
            ++figures.counterErrors;
    };
    FILE* log = std::fopen(logPath.c_str(), "r");
    if (!log) {
        figures.counterErrors = 1;
        return figures;
    }
    char line[512];
    while (std::fgets(line, sizeof line, log)) {
        char kind = 0;
        char pid[32] = {};
        char sequence[32] = {};
        long long value = 0;
        const int fields = std::sscanf(line, "%c %31s %31s %lld", &kind, pid, sequence, &value);
        if (fields < 2)
            continue;
        switch (kind) {
        case 'E':
            ++figures.acquisitions;
            if (inside && !inside->killed)
                ++figures.overlaps;
            settle(value);
            inside = Inside{pid, sequence, value, false};
            expected = value;
            eitherOrNext = false;
            break;
        case 'X':
            if (!inside || inside->pid != pid || inside->sequence != sequence) {
                ++figures.overlaps;
                break;
            }
            ++figures.completed;
            expected = inside->value + 1;
            inside.reset();
            break;
        case 's':
            ++figures.stops;
            if (inside && inside->pid == pid)
                ++figures.stopsInside;
            break;
        case 'k':
            ++figures.kills;
            if (inside && inside->pid == pid) {
                ++figures.killsInside;
                inside->killed = true;
                eitherOrNext = true;
            }
            break;
        case 'T':
            ++figures.timedOut;
            break;
        case 'F':
            ++figures.failures;
            std::fprintf(stderr, "lock failure: %s", line);
            break;
        default:
            break;
        }
    }
    std::fclose(log);
    if (inside && !inside->killed)
        ++figures.overlaps; // the run ended with a holder inside that nobody killed
    settle(counter);
    return figures;
}

int IntOption(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = IntOption(argc, argv, "--seconds", 20);
    const int holderCount = IntOption(argc, argv, "--holders", 8);
    const int minAcquisitions = IntOption(argc, argv, "--min-acquisitions", 1000);
    const int cpus = PinToCpus(IntOption(argc, argv, "--cpus", 3));

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "lock_stress: no temporary folder\n");
        return 1;
    }
    const std::string folder = dir.path().toStdString();
    const Paths paths{folder + "/parrotix.dat", folder + "/counter", folder + "/log"};
    const int log = open(paths.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0)
        return 1;
    WriteCounter(paths.counter, 0);

    std::vector<pid_t> hogs;
    for (int i = 0; i < cpus; ++i) {
        const pid_t pid = fork();
        if (pid == 0)
            Hog();
        if (pid > 0)
            hogs.push_back(pid);
    }

    std::mt19937 random(static_cast<unsigned>(getpid()) ^
                        static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    std::vector<pid_t> holders;
    const auto startHolder = [&] {
        const unsigned seed = static_cast<unsigned>(random());
        const pid_t pid = fork();
        if (pid == 0)
            Holder(paths, seed);
        if (pid > 0)
            holders.push_back(pid);
    };
    const auto forget = [&](pid_t pid) {
        holders.erase(std::remove(holders.begin(), holders.end(), pid), holders.end());
    };
    // Stops a holder and waits until it is stopped: false when it ended first.
    const auto stop = [&](pid_t pid) {
        kill(pid, SIGSTOP);
        int status = 0;
        while (waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (WIFSTOPPED(status))
            return true;
        forget(pid);
        return false;
    };
    const auto killStopped = [&](pid_t pid) {
        Log(log, "k " + std::to_string(pid));
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        forget(pid);
    };

    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        for (pid_t done; (done = waitpid(-1, nullptr, WNOHANG)) > 0;)
            forget(done);
        while (static_cast<int>(holders.size()) < holderCount)
            startHolder();
        usleep(std::uniform_int_distribution<unsigned>(200, 3000)(random));
        if (holders.empty())
            continue;
        const pid_t pid =
            holders[std::uniform_int_distribution<std::size_t>(0, holders.size() - 1)(random)];
        if (!stop(pid))
            continue;
        Log(log, "s " + std::to_string(pid));
        // Stopped for a while, so that the others wait when it holds the lock.
        usleep(std::uniform_int_distribution<unsigned>(0, 20000)(random));
        if (std::uniform_int_distribution<int>(0, 3)(random) == 0)
            killStopped(pid);
        else
            kill(pid, SIGCONT);
    }
    for (const pid_t pid : std::vector<pid_t>(holders)) {
        if (stop(pid))
            killStopped(pid);
    }
    for (const pid_t pid : hogs) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(log);

    const Figures f = Check(paths.log, ReadCounter(paths.counter));
    std::printf("%d s on %d CPUs with %d busy loops, %d holders at a time\n"
                "acquisitions %lld, completed %lld, timed out %lld, failed %lld\n"
                "stops %lld (%lld inside the lock), kills %lld (%lld inside the lock, %lld of "
                "them after their counter write)\n"
                "counter %lld = completed %lld + killed after writing %lld\n"
                "overlaps %lld, counter errors %lld\n",
                seconds, cpus, cpus, holderCount, f.acquisitions, f.completed, f.timedOut,
                f.failures, f.stops, f.stopsInside, f.kills, f.killsInside, f.killedAfterWriting,
                f.counter, f.completed, f.killedAfterWriting, f.overlaps, f.counterErrors);
    const bool exclusive = f.overlaps == 0 && f.counterErrors == 0 && f.failures == 0 &&
                           f.counter == f.completed + f.killedAfterWriting;
    const bool exercised =
        f.acquisitions >= minAcquisitions && f.stopsInside > 0 && f.killsInside > 0;
    if (!exercised)
        std::printf("too little happened to show anything (at least %d acquisitions, a stop and "
                    "a kill inside the lock)\n",
                    minAcquisitions);
    return exclusive && exercised ? 0 : 1;
}
