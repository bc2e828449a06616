// Runs a job over many inputs on several threads while the caller waits and
// is asked, at a fixed interval, whether to stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vespatil::filelist {

// How a run of the pool ended.
enum class PoolEnd {
  finished,   // every input was done
  stopped,    // the stop check asked to stop; the inputs not yet taken were not done
  no_worker,  // not one thread could be started; nothing was done
};

struct PoolRun {
  PoolEnd end = PoolEnd::finished;
  std::size_t workers = 0;  // the threads that ran
};

// Called on a worker thread for input `index` (each index once), `worker`
// naming the thread (0 to jobs - 1, so each can keep state of its own). It
// must not throw.
using PoolJob = std::function<void(std::size_t worker, std::size_t index)>;

// Called on the caller's thread every `poll_interval` while the workers run:
// true stops them at their next input. It may also end the caller's thread
// by unwinding (as the interpreter does at exit to a thread that asks for its
// lock), which stops and joins the workers on the way out; so neither it nor
// anything between it and the caller of run_pool may be noexcept.
using StopCheck = std::function<bool()>;

// Runs `job` for every index below `count` on up to `jobs` threads: a crew
// that runs this one round (see WorkerCrew). Returns when every worker has
// ended; no thread of the pool outlives the call, however the call is left.
// Throws only what reserving room for `jobs` thread handles throws, before
// any thread starts.
PoolRun run_pool(std::size_t count, std::size_t jobs, const PoolJob& job,
                 const StopCheck& stop_requested, std::chrono::milliseconds poll_interval);

// Threads that live for one call and run round after round of inputs, so
// that a call of many chunks starts its threads once, and the caller can do
// its own part of one chunk while the workers run the next. Each round's
// threads take the next run of indices (up to 64, shorter when there are
// few) from one counter. The threads block every signal but the faults, so
// that a signal sent to the process is handled on one of the caller's
// threads. A thread that cannot be started is a worker less. However the
// owner's frame is left, the destructor stops the workers at their next
// input and joins them: whatever a round reads must outlive the crew.
class WorkerCrew {
 public:
  // Starts up to `jobs` threads. Throws only what reserving room for their
  // handles throws, before any thread starts.
  explicit WorkerCrew(std::size_t jobs);
  ~WorkerCrew();
  WorkerCrew(const WorkerCrew&) = delete;
  WorkerCrew& operator=(const WorkerCrew&) = delete;

  // The threads that started: 0 when not one could.
  std::size_t workers() const noexcept;

  // Hands the workers a round of `job` over the indices below `count` and
  // returns at once; `job` must stay valid until the round is waited for.
  // One round may be queued behind the one running: the workers go on to it
  // as they end the first, so a caller that starts round k + 1 before it
  // waits for round k keeps them busy. Only with at most one round not yet
  // waited for, and on a crew with workers.
  void start(std::size_t count, const PoolJob& job) noexcept;

  // Asks the workers to end their rounds at their next input, and every
  // later round to do nothing; wait() still waits for them.
  void stop() noexcept;

  // Waits for the oldest round not yet waited for, asking `stop_requested`
  // every `poll_interval`. On a stop the workers end every round at their
  // next input and the call returns once they have (every round started
  // then counts as waited for); every later round then does nothing. May
  // unwind from `stop_requested` (see StopCheck).
  PoolEnd wait(const StopCheck& stop_requested, std::chrono::milliseconds poll_interval);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The CPU time that the pool's threads have spent, all of them since the
// process started, read by each thread as it ends: with the caller's own CPU
// time it tells how much of a run was done outside the workers.
std::uint64_t worker_cpu_nanoseconds() noexcept;

// The stack of each worker: the writers need about 20 KiB; the rest is room
// for sanitizer builds. Far below the usual 8 MiB default, so that many jobs
// fit in a capped address space.
inline constexpr std::size_t worker_stack_bytes = std::size_t{1} << 20;

}  // namespace vespatil::filelist
