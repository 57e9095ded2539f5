// Learning, writing, reading and generating on a whole book, measured beside `wc -w` on the
// same files in the same run so that the ratios do not depend on the machine.
#include "generator.h"
#include "learner.h"
#include "memory_format.h"
#include "merge.h"
#include "reference_model.h"
#include "tables.h"
#include "word_table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare environ. It has to stand at global scope: inside the
// unnamed namespace the same line would declare a different variable.
extern char** environ;

namespace {
// Bytes malloc has handed out and not had back, from its arenas and its own mappings.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The target of bench/README.md's table that this program's figures are judged on.
constexpr double kTargetBytesPerFollower = 32;

struct CpuTimes {
    unsigned long long busy = 0;
    unsigned long long total = 0;
};

// Per core of the set, from /proc/stat: idle and iowait are its idle time, the rest busy.
std::map<int, CpuTimes> ReadCpuTimes(const cpu_set_t& cores) {
    std::map<int, CpuTimes> times;
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        int cpu = -1;
        unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
        if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user,
                        &nice, &system, &idle, &iowait, &irq, &softirq, &steal) != 9 ||
            cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(static_cast<std::size_t>(cpu), &cores))
            continue;
        const unsigned long long busy = user + nice + system + irq + softirq + steal;
        times[cpu] = {busy, busy + idle + iowait};
    }
    return times;
}

// As bench/load.sh does for the scripts: over one second in which this program only sleeps,
// how many of the cores it may run on other work kept busy; a warning on standard error when
// more than a quarter of them were. The load average alone would count this program's own
// runs and a build just before it.
void WarnIfLoaded(const char* figures) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) != 0)
        return;
    const std::map<int, CpuTimes> before = ReadCpuTimes(cores);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::map<int, CpuTimes> after = ReadCpuTimes(cores);
    double busy = 0;
    double total = 0;
    int counted = 0;
    for (const auto& [cpu, end] : after)
        if (const auto start = before.find(cpu); start != before.end()) {
            busy += static_cast<double>(end.busy - start->second.busy);
            total += static_cast<double>(end.total - start->second.total);
            ++counted;
        }
    const int allowed = CPU_COUNT(&cores);
    const double busyCores = total > 0 ? counted * busy / total : 0;
    if (busyCores <= allowed / 4.0)
        return;
    std::string load = "?";
    std::ifstream("/proc/loadavg") >> load;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "warning: other work kept %.1f of the %d cores this may run on busy over a "
                 "second (1-minute load average %s): the figures %s may be off\n",
                 busyCores, allowed, load.c_str(), figures);
}
} // namespace

namespace {

using namespace parrotix;
using test::Tables;

// main sets these three before any benchmark runs, and the benchmark functions read them because
// their signature leaves no room for arguments of their own. The file at g_memoryPath is also
// rewritten while the benchmarks run, by BM_WriteMemory.
std::string g_textPath;
std::string g_memoryPath;
std::string g_slice; // the start of the text, for the comparison with a linear walk

// Returns the whole file as bytes, with the buffer sized once from the end position. A file that
// cannot be opened ends the program with status 2, so callers have no error to handle.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        std::exit(2);
    }
    std::string text;
    in.seekg(0, std::ios::end);
    text.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// Measures by reading the file through ReadFile, so an unreadable file ends the program here too.
std::size_t FileSize(const std::string& path) {
    return ReadFile(path).size();
}

// Reading the file is part of the work: wc has to read it as well, so timing both steps keeps the
// comparison even.
void LearnFile(Tables& t, const std::string& path) {
    const std::string text = ReadFile(path);
    LearnText(text, t.first, t.mid, t.last);
}

// Runs one `wc -w` to its end with its output thrown away. The time includes starting the process.
void RunWc(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is the child's standard output; the count must not land in the middle of the
    // benchmark table.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // argv wants writable char pointers, so the words live in named strings that outlast the spawn
    // call.
    std::string wc = "wc", flag = "-w", file = path;
    char* argv[] = {wc.data(), flag.data(), file.data(), nullptr};
    // The child gets this program's environment without its locale settings, and LC_ALL=C in their
    // place, so that wc counts by the same rules whatever locale the caller has.
    std::vector<std::string> env = {"LC_ALL=C"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0)
            env.emplace_back(*e);
    // Pointers are taken only once env is complete: a growing vector moves its strings, and a
    // short string keeps its characters inside itself, so earlier pointers would dangle.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    // The array has no length of its own; the null pointer marks its end.
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "wc", &actions, nullptr, argv, envp.data()) != 0) {
        std::cerr << "cannot run wc\n";
        std::exit(2);
    }
    int status = 0;
    // Waiting puts the child's whole run inside the timed iteration and lets the system drop its
    // process entry before the next one.
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
}

// The two wc benchmarks are timed on the wall clock (UseRealTime where they are registered),
// their rates too: this process only waits for wc, so that its CPU time says nothing of wc's.
void BM_WcWordsText(benchmark::State& state) {
    for (auto _ : state)
        RunWc(g_textPath);
    // Iterations times file size gives the bytes per second column, comparable with that of
    // learning the same file.
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) *
                                                      FileSize(g_textPath)));
}

// Times reading and learning into fresh tables, then learns once more outside the timed loop to
// measure the memory the tables hold.
void BM_LearnText(benchmark::State& state) {
    for (auto _ : state) {
        auto t = std::make_unique<Tables>();
        LearnFile(*t, g_textPath);
        benchmark::DoNotOptimize(t->mid.GetCount());
        // Freeing the tables is kept off the clock; only building them is measured.
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) *
                                                      FileSize(g_textPath)));

    // Heap held by the tables once learned, as malloc counts it: the tables allocate both
    // through operator new and straight from realloc, and this sees both.
    const std::string text = ReadFile(g_textPath);
    malloc_trim(0);
    // The text is already loaded at this point and stays loaded until the function ends, so its
    // buffer is in both readings and cancels out of the difference.
    const std::size_t before = HeapInUse();
    // The Tables object itself is allocated on the heap after the first reading, so it counts as
    // held too.
    auto t = std::make_unique<Tables>();
    LearnText(text, t->first, t->mid, t->last);
    const std::size_t held = HeapInUse() - before;
    // A double, so that the divisions below keep their fractions.
    double followers = 0;
    for (const CWordTable* table : {&t->first, &t->mid, &t->last})
        for (const CWordEntry* e = table->GetHead(); e; e = e->GetNext())
            followers += e->GetFollowerCount();
    state.counters["entries"] = t->first.GetCount() + t->mid.GetCount() + t->last.GetCount();
    state.counters["followers"] = followers;
    state.counters["held_MB"] = static_cast<double>(held) / 1e6;
    state.counters["held_B_per_follower"] = static_cast<double>(held) / followers;
    // The follower index is built by what needs it (the dialog's next merge, say): what the
    // tables hold once it is there.
    for (CWordTable* table : {&t->first, &t->mid, &t->last})
        table->IndexFollowers();
    // Measured from the same starting point as held, so this is the tables and the index together,
    // not the index alone.
    state.counters["indexed_B_per_follower"] =
        static_cast<double>(HeapInUse() - before) / followers;
    t.reset();
}

// The tables are learned once, off the clock. Each iteration truncates the file and writes it
// anew, and the stream closes at the end of the loop body, so the final flush is timed. The last
// file written stays for the benchmarks that read it.
void BM_WriteMemory(benchmark::State& state) {
    Tables t;
    LearnFile(t, g_textPath);
    for (auto _ : state) {
        std::ofstream out(g_memoryPath, std::ios::binary | std::ios::trunc);
        if (!WriteMemory(out, t.first, t.mid, t.last))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) *
                                                      FileSize(g_memoryPath)));
}

// Needs the memory file to exist already; main writes it before the benchmarks start.
void BM_WcWordsMemory(benchmark::State& state) {
    for (auto _ : state)
        RunWc(g_memoryPath);
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) *
                                                      FileSize(g_memoryPath)));
}

// The memory file into new tables, sized from the file as both programs read it.
std::unique_ptr<Tables> ReadMemoryFile(benchmark::State& state) {
    auto t = std::make_unique<Tables>();
    std::ifstream in(g_memoryPath, std::ios::binary);
    // SkipWithError marks the run as failed but does not leave the function, so the tables are
    // returned either way.
    if (ReadMemory(in, t->first, t->mid, t->last, FileSize(g_memoryPath)) !=
        MemoryReadResult::Loaded)
        state.SkipWithError("read failed");
    return t;
}

// Creating and filling the tables is timed; freeing them is not, as in BM_LearnText.
void BM_ReadMemory(benchmark::State& state) {
    for (auto _ : state) {
        auto t = ReadMemoryFile(state);
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) *
                                                      FileSize(g_memoryPath)));
}

// Adds up the length of what was really generated, since statements differ in size and no file
// gives the byte count. The tables are only read, so all iterations draw from the same ones.
void Generate1000Statements(benchmark::State& state, const Tables& t) {
    std::size_t bytes = 0;
    // A fixed seed gives both callers the same starting point. The source lives outside the loop,
    // so later iterations continue its sequence instead of repeating the same 1000 statements.
    CRandomSource random(12345);
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            bytes += GenerateText(kStyleStatement, t.first, t.mid, t.last, random).size();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Generate1000Statements(benchmark::State& state) {
    Tables t;
    LearnFile(t, g_textPath);
    Generate1000Statements(state, t);
}

// The same from tables learned in two halves and merged, as the dialog's second Process
// leaves them: merging puts each entry's followers side by side again, so that picking one by
// position takes constant time here too.
void BM_Generate1000StatementsAfterMerge(benchmark::State& state) {
    // The cut is by bytes, not words: a text of 1001 bytes gives halves of 500 and 501, and a word
    // lying across the middle is learned as two pieces.
    const std::string text = ReadFile(g_textPath);
    Tables t;
    LearnText(text.substr(0, text.size() / 2), t.first, t.mid, t.last);
    Tables rest;
    LearnText(text.substr(text.size() / 2), rest.first, rest.mid, rest.last);
    // The second half goes into the first: t is the target, and the statements are generated from
    // it.
    MergeTables(rest.first, rest.mid, rest.last, t.first, t.mid, t.last);
    Generate1000Statements(state, t);
}

// Merging what a text taught into a memory file of that text, as both programs do when
// they learn into a memory they loaded: every follower is looked for and found.
void BM_MergeIntoReadMemory(benchmark::State& state) {
    // Learned once and used as the source of each merge. The target is loaded afresh every time,
    // because a merge changes it and the next one would otherwise start from a different state.
    // Loading and freeing the target are off the clock.
    Tables learned;
    LearnFile(learned, g_textPath);
    for (auto _ : state) {
        state.PauseTiming();
        auto t = ReadMemoryFile(state);
        state.ResumeTiming();
        MergeTables(learned.first, learned.mid, learned.last, t->first, t->mid, t->last);
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
}

// The straightforward design, the tests' reference model: every lookup walks the list from
// the front, comparing each word it passes.
void BM_LearnSliceLinearWalk(benchmark::State& state) {
    // The model is built and destroyed inside the timed body, just as the tables are in
    // BM_LearnSliceIndexed, so the two times cover the same steps.
    for (auto _ : state) {
        test::ModelTables model;
        test::ModelLearn(g_slice, model);
        benchmark::DoNotOptimize(model.mid.entries.size());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * g_slice.size()));
}

void BM_LearnSliceIndexed(benchmark::State& state) {
    for (auto _ : state) {
        Tables t;
        LearnText(g_slice, t.first, t.mid, t.last);
        benchmark::DoNotOptimize(t.mid.GetCount());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * g_slice.size()));
}

// Collects each benchmark's time per iteration to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only when standard output is a terminal, so that redirected output holds no escape
    // codes.
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Only the "min" aggregate that main registers is kept, which is the best of the
            // repetitions. Renaming it there without changing it here would leave the ratios
            // unprinted.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min")
                continue;
            // The adjusted time is in the benchmark's own unit, so dividing by the unit's
            // multiplier gives seconds: 12.5 ms / 1000 = 0.0125 s.
            seconds[run.run_name.function_name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // Set by BM_LearnText alone. The statistic is applied to counters as well, so this is
            // the smallest value among the repetitions.
            if (const auto c = run.counters.find("held_B_per_follower"); c != run.counters.end())
                bytesPerFollower = c->second.value;
            if (const auto c = run.counters.find("indexed_B_per_follower"); c != run.counters.end())
                indexedBytesPerFollower = c->second.value;
        }
        // The base class prints the table; without this call the results would be collected but
        // not shown.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
    // Zero means that the benchmark which measures it did not run, and main then leaves its line
    // out.
    double bytesPerFollower = 0;
    double indexedBytesPerFollower = 0;
};

void PrintRatio(const RatioReporter& r, const char* label, const std::string& a,
                const std::string& b) {
    const auto x = r.seconds.find(a);
    const auto y = r.seconds.find(b);
    if (x == r.seconds.end() || y == r.seconds.end())
        return;
    const double ratio = x->second / y->second;
    std::printf("%-48s %7.3f ms / %7.3f ms = %6.2fx (best runs)\n", label, x->second * 1e3,
                y->second * 1e3, ratio);
}

// Judged as printed, so that the verdict agrees with the figure beside it.
void PrintBytesPerFollower(const char* label, double bytes) {
    if (bytes > 0)
        std::printf("%-48s %6.1f B   target <= %.0f B: %s\n", label, bytes, kTargetBytesPerFollower,
                    std::round(bytes * 10) / 10 <= kTargetBytesPerFollower ? "met" : "not met");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--text=", 7) == 0)
            g_textPath = argv[i] + 7;
        else
            args.push_back(argv[i]);
    }
    if (g_textPath.empty()) {
        std::cerr << "usage: core_bench --text=FILE [benchmark options]\n";
        return 2;
    }
    if (!std::filesystem::is_regular_file(g_textPath)) {
        std::cerr << "core_bench: no text file at " << g_textPath << "\n";
        return 2;
    }
    char memoryTemplate[] = "/tmp/parrotix-bench-XXXXXX";
    const int fd = mkstemp(memoryTemplate);
    if (fd < 0)
        return 2;
    close(fd);
    g_memoryPath = memoryTemplate;
    g_slice = ReadFile(g_textPath).substr(0, 128 * 1024);
    {
        Tables t;
        LearnFile(t, g_textPath);
        std::ofstream out(g_memoryPath, std::ios::binary);
        WriteMemory(out, t.first, t.mid, t.last);
    }

    // Each is run several times and judged by its best run: on a shared machine the slower
    // runs measure the neighbours.
    const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
        {"learn_text_file", BM_LearnText},
        {"wc_w_text_file", BM_WcWordsText},
        {"write_memory_file", BM_WriteMemory},
        {"read_memory_file", BM_ReadMemory},
        {"wc_w_memory_file", BM_WcWordsMemory},
        {"generate_1000_statements", BM_Generate1000Statements},
        {"generate_1000_statements_after_merge", BM_Generate1000StatementsAfterMerge},
        {"merge_into_read_memory", BM_MergeIntoReadMemory},
        {"learn_128k_linear_walk", BM_LearnSliceLinearWalk},
        {"learn_128k_indexed", BM_LearnSliceIndexed},
    };
    for (const auto& [name, function] : benchmarks) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, function);
        if (function == BM_WcWordsText || function == BM_WcWordsMemory)
            b->UseRealTime();
        b->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->DisplayAggregatesOnly(true)
            ->ComputeStatistics("min", [](const std::vector<double>& v) {
                return *std::min_element(v.begin(), v.end());
            });
    }

    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    WarnIfLoaded("below");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    PrintRatio(reporter, "learning the text vs wc -w on it", "learn_text_file", "wc_w_text_file");
    PrintRatio(reporter, "reading the memory file vs wc -w on it", "read_memory_file",
               "wc_w_memory_file");
    PrintRatio(reporter, "generating after a merge vs after one text",
               "generate_1000_statements_after_merge", "generate_1000_statements");
    PrintRatio(reporter, "merging it into its memory file vs learning it", "merge_into_read_memory",
               "learn_text_file");
    PrintRatio(reporter, "linear walk vs indexed tables (128 KiB)", "learn_128k_linear_walk",
               "learn_128k_indexed");
    PrintBytesPerFollower("held_B_per_follower (the tables as learned)", reporter.bytesPerFollower);
    PrintBytesPerFollower("indexed_B_per_follower (follower index built)",
                          reporter.indexedBytesPerFollower);
    WarnIfLoaded("above");
    std::remove(g_memoryPath.c_str());
    benchmark::Shutdown();
    return 0;
}
