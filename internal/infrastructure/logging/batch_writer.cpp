#include "internal/infrastructure/logging/batch_writer.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace quorrel::logging {

BatchWriter::BatchWriter(std::vector<Output> outputs, FailureReport report)
    : BatchWriter(std::move(outputs), std::move(report), Options{}) {}

BatchWriter::BatchWriter(std::vector<Output> outputs, FailureReport report, Options options)
    : outputs_(std::move(outputs)), report_(std::move(report)), options_(options) {
  background_ = std::thread([this] { backgroundLoop(); });
}

BatchWriter::~BatchWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  background_.join();
  // Whoever wrote last has finished: nothing can be pending now.
  for (const Output& output : outputs_) {
    if (output.closeOnDestruction) ::close(output.fd);
  }
}

namespace {

// Tries before a contended lock blocks, each after a short busy pause: together about as long
// as a few holders' turns.
constexpr int kLockTries = 64;

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

std::unique_lock<std::mutex> BatchWriter::acquire() {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  reacquire(lock);
  return lock;
}

void BatchWriter::reacquire(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < kLockTries; ++i) {
    if (lock.try_lock()) return;
    pauseBriefly();
  }
  lock.lock();
}

void BatchWriter::Append(std::initializer_list<Piece> pieces) {
  std::unique_lock<std::mutex> lock = acquire();
  if (pending_.data.size() >= options_.maxPendingBytes) {
    // Full implies that someone writes (nothing is pending otherwise), so room will come.
    urgent_ = true;
    wake_.notify_one();
    done_.wait(lock, [&] { return pending_.data.size() < options_.maxPendingBytes; });
  }
  for (const Piece& piece : pieces) {
    pending_.data.append(piece.text);
    pending_.texts.push_back(
        Batch::Text{pending_.data.size(), piece.outputs, piece.reportFailures});
    ++appended_;
  }
  if (writing_) return;  // the current writer takes it with its next batch

  writing_ = true;
  writePending(lock);
  if (pending_.empty()) {
    writing_ = false;
  } else {
    // Others appended while this thread wrote: the background writer takes over, so that no
    // request's thread keeps writing for everybody.
    handedOver_ = true;
    wake_.notify_one();
  }
}

void BatchWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t target = appended_;
  if (written_ >= target) return;
  urgent_ = true;
  wake_.notify_one();
  done_.wait(lock, [&] { return written_ >= target; });
}

std::optional<std::pair<std::string, int>> BatchWriter::ReopenFiles() {
  std::vector<std::pair<std::size_t, int>> opened;
  std::optional<std::pair<std::string, int>> failure;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (!outputs_[i].reopenable) continue;
    const int fd =
        ::open(outputs_[i].name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (!failure) failure.emplace(outputs_[i].name, errno);
      continue;
    }
    opened.emplace_back(i, fd);
  }
  std::vector<int> old;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Between batches: the writer holds no descriptor while the lock is held and no batch is
    // out, and the next batch cannot start without the lock.
    done_.wait(lock, [&] { return !inBatch_; });
    for (const auto& [index, fd] : opened) {
      old.push_back(outputs_[index].fd);
      outputs_[index].fd = fd;
    }
  }
  for (int fd : old)
    ::close(fd);
  return failure;
}

void BatchWriter::backgroundLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return handedOver_ || stop_; });
    if (!handedOver_) return;  // stopped with the right to write unclaimed: nothing pending
    for (;;) {
      writePending(lock);
      if (stop_ && pending_.empty()) break;
      // Let texts gather; a flush, a full buffer or the end cut the pause short.
      wake_.wait_for(lock, options_.pause, [&] { return urgent_ || stop_; });
      urgent_ = false;
      if (pending_.empty()) break;
    }
    handedOver_ = false;
    writing_ = false;
    if (stop_) return;
  }
}

void BatchWriter::writePending(std::unique_lock<std::mutex>& lock) {
  while (!pending_.empty()) {
    std::swap(pending_, spare_);
    const std::uint64_t count = spare_.texts.size();
    done_.notify_all();  // room for appenders that waited
    inBatch_ = true;
    lock.unlock();
    writeBatch(spare_);
    spare_.clear();
    // A huge batch should not pin its memory for the rest of the run.
    if (spare_.data.capacity() > 1u << 20) spare_ = Batch{};
    reacquire(lock);
    inBatch_ = false;
    written_ += count;
    done_.notify_all();
    if (!handedOver_) return;  // a request's thread writes one batch only
  }
}

void BatchWriter::writeBatch(const Batch& batch) {
  failed_.assign(batch.texts.size(), 0);
  for (std::size_t i = 0; i < outputs_.size(); ++i)
    writeToOutput(i, batch);
}

// Writes the texts of `batch` meant for output `index` and not failed on an earlier output,
// gathered into as few writes as possible. A failed write marks the text it was in as failed
// and goes on with the next one.
void BatchWriter::writeToOutput(std::size_t index, const Batch& batch) {
  const Output& output = outputs_[index];
  const std::uint64_t bit = index < 64 ? std::uint64_t{1} << index : 0;
  const std::size_t count = batch.texts.size();
  const auto selected = [&](std::size_t t) {
    return (batch.texts[t].outputs & bit) != 0 && failed_[t] == 0;
  };
  const auto beginOf = [&](std::size_t t) { return t == 0 ? 0 : batch.texts[t - 1].end; };

  constexpr int kMaxParts = 64;
  std::size_t next = 0;
  while (next < count) {
    // The selected texts from `next` on, adjacent ones joined, at most kMaxParts pieces.
    iovec parts[kMaxParts];
    int used = 0;
    std::size_t last = next;  // one past the last text gathered
    for (; last < count; ++last) {
      if (!selected(last)) continue;
      const std::size_t begin = beginOf(last);
      const std::size_t end = batch.texts[last].end;
      if (used > 0 &&
          static_cast<const char*>(parts[used - 1].iov_base) + parts[used - 1].iov_len ==
              batch.data.data() + begin) {
        parts[used - 1].iov_len += end - begin;
        continue;
      }
      if (used == kMaxParts) break;
      parts[used++] = iovec{const_cast<char*>(batch.data.data() + begin), end - begin};
    }
    if (used == 0) return;

    std::size_t done = 0;  // bytes of this gathering written
    int first = 0;         // the first part not fully written
    int error = 0;
    while (first < used) {
      ssize_t n = ::writev(output.fd, parts + first, used - first);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (n == 0) {
        error = EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
      auto left = static_cast<std::size_t>(n);
      while (first < used && left >= parts[first].iov_len) {
        left -= parts[first].iov_len;
        ++first;
      }
      if (left > 0) {
        parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
        parts[first].iov_len -= left;
      }
    }
    if (error == 0) {
      next = last;
      continue;
    }
    // The text the failure fell in: the first selected one not wholly written.
    std::size_t through = 0;
    std::size_t t = next;
    for (; t < last; ++t) {
      if (!selected(t)) continue;
      through += batch.texts[t].end - beginOf(t);
      if (through > done) break;
    }
    failed_[t] = 1;
    if (batch.texts[t].report && report_) report_(output, error);
    next = t + 1;
  }
}

}  // namespace quorrel::logging
