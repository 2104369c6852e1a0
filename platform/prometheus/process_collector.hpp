#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/prometheus/collector.hpp"

namespace quorrel::prometheus {

// The fields of /proc/<pid>/stat that the process metrics use, in the kernel's units.
struct ProcStat {
  unsigned long long utimeTicks = 0;
  unsigned long long stimeTicks = 0;
  long long threads = 0;
  unsigned long long startTicks = 0;  // after boot
  unsigned long long virtualBytes = 0;
  long long residentPages = 0;
};

// Parses the one line of /proc/<pid>/stat. The command name in parentheses may itself hold
// blanks and parentheses, so the fields are counted from the last ")".
std::optional<ProcStat> ParseProcStat(std::string_view text);

// The "btime" line of /proc/stat: the boot time in seconds since the epoch.
std::optional<long long> ParseBootTime(std::string_view procStat);

// process_cpu_seconds_total, process_resident_memory_bytes, process_virtual_memory_bytes,
// process_open_fds, process_max_fds and process_start_time_seconds, read from /proc at every
// collection. Collection fails when /proc cannot be read.
std::shared_ptr<const Collector> NewProcessCollector();

// Statistics of this process's own runtime: its threads, the allocator's heap, and the build.
std::shared_ptr<const Collector> NewRuntimeCollector();

}  // namespace quorrel::prometheus
