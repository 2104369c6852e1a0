#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorrel::logging {

// Texts for a fixed list of file descriptors, each text written whole to the outputs it names,
// in the order the texts were appended, so that all outputs agree on the order.
//
// A text appended while nobody writes is written at once by the appending thread, as a plain
// write would. A text appended while another thread writes is left for that writer; a
// background thread takes over such a backlog and writes it in batches, one write per output
// every `pause` at most, until a whole pause passes without new texts. Under load, many
// threads' texts thus cost one write per output between them instead of one each.
//
// Per text, the outputs are tried in order; a failed write skips the remaining outputs for
// that text only, and is reported when the text asked for it.
class BatchWriter {
 public:
  struct Output {
    int fd = -1;
    std::string name;
    bool closeOnDestruction = false;
    // A file opened by name, which ReopenFiles opens again under that name.
    bool reopenable = false;
  };
  // Called once for each text whose write to `output` failed with `error` (an errno).
  using FailureReport = std::function<void(const Output& output, int error)>;

  struct Options {
    // Between two batches of the background writer: how long texts may gather.
    std::chrono::microseconds pause{200};
    // Beyond this many pending bytes, appending waits for the writer; nothing is dropped.
    std::size_t maxPendingBytes = 8u << 20;
  };

  BatchWriter(std::vector<Output> outputs, FailureReport report);
  BatchWriter(std::vector<Output> outputs, FailureReport report, Options options);
  // Writes what is pending, then closes the outputs marked for it.
  ~BatchWriter();
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  static constexpr std::uint64_t kAllOutputs = ~std::uint64_t{0};

  // One text and the outputs it is for: those whose bit (1 << index) is set in `outputs`.
  struct Piece {
    std::string_view text;
    std::uint64_t outputs = kAllOutputs;
    bool reportFailures = false;
  };

  // Queues `text` for the outputs whose bit (1 << index) is set in `outputs`.
  void Append(std::string_view text, std::uint64_t outputs, bool reportFailures) {
    Append({Piece{text, outputs, reportFailures}});
  }
  // Queues the pieces in their order, under one taking of the lock: no other thread's text
  // falls between them, and a caller with several texts at once pays for one hand-over.
  void Append(std::initializer_list<Piece> pieces);
  // Returns once every text appended before the call has been written (or has failed).
  void Flush();
  // Opens the reopenable outputs again by their names (appending, created when missing) and
  // writes every later text to the new descriptors, closing the old ones: after a rename for
  // rotation, the lines go to a new file under the old name. The switch falls between two
  // batches, so no text is split between the files and none is lost; texts not yet written
  // go to the new file. An output that cannot be opened goes on writing to its old descriptor;
  // the first such is returned with its errno.
  std::optional<std::pair<std::string, int>> ReopenFiles();

 private:
  struct Batch {
    struct Text {
      std::size_t end;  // offset in data just past the text
      std::uint64_t outputs;
      bool report;
    };
    std::string data;
    std::vector<Text> texts;
    bool empty() const { return texts.empty(); }
    void clear() {
      data.clear();
      texts.clear();
    }
  };

  // Takes mutex_. Every thread holds it only to copy a text in or to swap batches, far less
  // than a sleep in the kernel and the wake that ends it cost: a contended lock is retried for
  // a moment before the thread blocks.
  std::unique_lock<std::mutex> acquire();
  void reacquire(std::unique_lock<std::mutex>& lock);

  void backgroundLoop();
  // Takes the pending batch and writes it; called by the one thread allowed to write, with
  // `lock` held, and returns with it held again.
  void writePending(std::unique_lock<std::mutex>& lock);
  void writeBatch(const Batch& batch);
  void writeToOutput(std::size_t index, const Batch& batch);

  std::vector<Output> outputs_;
  FailureReport report_;
  Options options_;

  std::mutex mutex_;
  std::condition_variable wake_;  // the background writer: a backlog handed over, or stop
  std::condition_variable done_;  // flushers and appenders waiting for room
  Batch pending_;
  std::uint64_t appended_ = 0;  // texts appended
  std::uint64_t written_ = 0;   // texts written (or failed)
  bool writing_ = false;        // some thread owns the right to write; else nothing is pending
  bool handedOver_ = false;     // the background writer owns it
  bool urgent_ = false;         // a flush is waiting: no pause before the next batch
  bool inBatch_ = false;        // a batch is being written, outside the lock
  bool stop_ = false;

  // Used only by the thread that owns the right to write.
  Batch spare_;
  std::vector<char> failed_;

  std::thread background_;
};

}  // namespace quorrel::logging
