/*
 * Reports on the running process as metric families, from Linux's /proc, system limits and glibc's
 * allocator statistics. Both collectors read /proc/self/stat afresh at each collection, pass it
 * through ParseProcStat and convert the kernel's units to seconds and bytes where needed. They
 * keep no state between collections. Every step that can return an error comes before the first
 * push to out, so a collection that returns one has added no families.
 */
#include "platform/prometheus/process_collector.hpp"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorrel::prometheus {
namespace {

std::optional<std::string> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Files under /proc report a size of zero, so the text is read until the stream ends instead of
  // by length.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
bool parseNumber(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x", an empty text and a value too large for T all fail.
  return ec == std::errc() && end == text.data() + text.size();
}

// The fields are views into text, so they must not outlive it. Runs of blanks give no empty
// fields, and a newline counts as a blank, so the last field of a line comes out without it: " S
// 1\n" gives "S" and "1".
std::vector<std::string_view> splitBlanks(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n'))
      ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\n')
      ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

// Makes a family with exactly one sample and no labels. RuntimeCollector relies on that sample
// when it sets samples[0]; the type parameter lets a counter be built the same way.
FamilySnapshot gauge(std::string name, std::string help, double value,
                     MetricType type = MetricType::Gauge) {
  FamilySnapshot family;
  family.name = std::move(name);
  family.help = std::move(help);
  family.type = type;
  Sample sample;
  sample.value = value;
  family.samples.push_back(std::move(sample));
  return family;
}

base::Result<int> countOpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return base::Error::New("cannot open /proc/self/fd");
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Entries are named by descriptor number, so the test for a leading dot leaves out just "."
    // and "..".
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

class ProcessCollector final : public Collector {
 public:
  // The same names, in the same order, as Collect pushes below; a family added there needs its
  // name here too.
  std::vector<std::string> FamilyNames() const override {
    return {"process_cpu_seconds_total",  "process_max_fds",
            "process_open_fds",           "process_resident_memory_bytes",
            "process_start_time_seconds", "process_virtual_memory_bytes"};
  }

  base::Result<void> Collect(std::vector<FamilySnapshot>& out) const override {
    const auto statText = readFile("/proc/self/stat");
    const std::optional<ProcStat> stat = statText ? ParseProcStat(*statText) : std::nullopt;
    if (!stat) return base::Error::New("cannot read process statistics from /proc/self/stat");
    const auto systemStat = readFile("/proc/stat");
    const std::optional<long long> bootTime =
        systemStat ? ParseBootTime(*systemStat) : std::nullopt;
    if (!bootTime) return base::Error::New("cannot read the boot time from /proc/stat");
    const auto fds = countOpenFds();
    if (!fds) return fds.error();
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return base::Error::New("cannot read the open file limit");
    }

    // Both units are taken as doubles so that the divisions keep fractions. At 100 ticks a second,
    // 250 user and 50 system ticks make 3 seconds of CPU time.
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
    out.push_back(gauge("process_cpu_seconds_total",
                        "CPU time the process has used, user and system together, in seconds.",
                        static_cast<double>(stat->utimeTicks + stat->stimeTicks) / ticks,
                        MetricType::Counter));
    // rlim_cur is the soft limit, the one the kernel enforces.
    out.push_back(gauge("process_max_fds", "The most file descriptors the process may hold open.",
                        static_cast<double>(limit.rlim_cur)));
    out.push_back(gauge("process_open_fds", "File descriptors the process holds open.", *fds));
    out.push_back(gauge("process_resident_memory_bytes",
                        "Bytes of memory the process has resident in RAM.",
                        static_cast<double>(stat->residentPages) * pageSize));
    // The start time is counted in ticks from boot, so the boot time is added to reach the epoch:
    // boot at 1000 and 550 ticks at 100 a second give 1005.5.
    out.push_back(gauge(
        "process_start_time_seconds", "When the process started, in seconds since the Unix epoch.",
        static_cast<double>(*bootTime) + static_cast<double>(stat->startTicks) / ticks));
    out.push_back(gauge("process_virtual_memory_bytes",
                        "Bytes of virtual address space the process has mapped.",
                        static_cast<double>(stat->virtualBytes)));
    return {};
  }
};

class RuntimeCollector final : public Collector {
 public:
  std::vector<std::string> FamilyNames() const override {
    return {"runtime_build_info", "runtime_heap_free_bytes", "runtime_heap_inuse_bytes",
            "runtime_heap_system_bytes", "runtime_threads"};
  }

  base::Result<void> Collect(std::vector<FamilySnapshot>& out) const override {
    const auto statText = readFile("/proc/self/stat");
    const std::optional<ProcStat> stat = statText ? ParseProcStat(*statText) : std::nullopt;
    if (!stat) return base::Error::New("cannot read process statistics from /proc/self/stat");
    // The word struct is required, because a function of the same name hides the type.
    const struct mallinfo2 heap = mallinfo2();

    FamilySnapshot build =
        gauge("runtime_build_info",
              "A constant 1, labelled with the compiler that built the process.", 1);
    // The facts are in the labels and the value stays 1. Names and values pair up by position, so
    // both lists must keep the same order and length.
    build.labelNames = {"compiler", "cxx_standard"};
    build.samples[0].labelValues = {compilerName(), std::to_string(__cplusplus)};
    out.push_back(std::move(build));
    out.push_back(gauge("runtime_heap_free_bytes",
                        "Bytes the allocator holds free in its heap arenas.",
                        static_cast<double>(heap.fordblks)));
    // hblkhd counts blocks mapped directly with mmap, which uordblks and arena leave out, so it is
    // added to both the in-use and the system figure.
    out.push_back(gauge("runtime_heap_inuse_bytes",
                        "Bytes of heap memory allocated and not yet freed.",
                        static_cast<double>(heap.uordblks + heap.hblkhd)));
    out.push_back(gauge("runtime_heap_system_bytes",
                        "Bytes of heap memory the allocator obtained from the operating system.",
                        static_cast<double>(heap.arena + heap.hblkhd)));
    out.push_back(gauge("runtime_threads", "Number of operating-system threads in the process.",
                        static_cast<double>(stat->threads)));
    return {};
  }

 private:
  // Clang defines __GNUC__ as well, so it has to be tested first or it would be reported as gcc.
  static std::string compilerName() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "gcc " __VERSION__;
#else
    return "unknown";
#endif
  }
};

}  // namespace

std::optional<ProcStat> ParseProcStat(std::string_view text) {
  // For "7 (a) b) S 1" the search from the end finds the bracket after b, and the rest starts at
  // the state S.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // Field 3 (the state) is the first after the command name.
  const std::vector<std::string_view> f = splitBlanks(text.substr(close + 1));
  // f[n] is field n + 3 of the line: f[11] and f[12] are fields 14 and 15, the CPU times, and
  // f[21] is field 24, the resident pages. That is the last one used, hence at least 22 entries;
  // later fields are ignored.
  if (f.size() < 22) return std::nullopt;
  ProcStat stat;
  const bool ok = parseNumber(f[11], stat.utimeTicks) && parseNumber(f[12], stat.stimeTicks) &&
                  parseNumber(f[17], stat.threads) && parseNumber(f[19], stat.startTicks) &&
                  parseNumber(f[20], stat.virtualBytes) && parseNumber(f[21], stat.residentPages);
  // One unreadable number rejects the whole line, so callers do not get a partly filled ProcStat.
  if (!ok) return std::nullopt;
  return stat;
}

std::optional<long long> ParseBootTime(std::string_view procStat) {
  std::size_t pos = 0;
  while (pos < procStat.size()) {
    std::size_t end = procStat.find('\n', pos);
    // A last line without a newline is still examined; pos then moves past the end and the loop
    // stops.
    if (end == std::string_view::npos) end = procStat.size();
    const std::string_view line = procStat.substr(pos, end - pos);
    if (line.starts_with("btime ")) {
      const std::vector<std::string_view> fields = splitBlanks(line);
      long long seconds = 0;
      // A malformed btime line ends the search with no value; later lines are not tried.
      if (fields.size() == 2 && parseNumber(fields[1], seconds)) return seconds;
      return std::nullopt;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::shared_ptr<const Collector> NewProcessCollector() {
  return std::make_shared<ProcessCollector>();
}

std::shared_ptr<const Collector> NewRuntimeCollector() {
  return std::make_shared<RuntimeCollector>();
}

}  // namespace quorrel::prometheus
