#include "src/batch/worker_pool.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vespatil::filelist {

namespace {

constexpr std::size_t max_run_length = 64;

std::atomic<std::uint64_t> spent_by_workers{0};

// Adds the calling thread's CPU time to what the workers spent.
void count_thread_cpu() noexcept {
  timespec spent{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent) != 0) return;
  spent_by_workers.fetch_add(static_cast<std::uint64_t>(spent.tv_sec) * 1'000'000'000u +
                                 static_cast<std::uint64_t>(spent.tv_nsec),
                             std::memory_order_relaxed);
}

// What the workers of one run share with the caller.
struct Shared {
  const PoolJob* job;
  std::size_t count;
  // Indices are taken a run at a time: one shared counter bumped per input
  // would bounce between the cores for every small line, and the outcomes
  // of neighbouring inputs would be written from two cores at once.
  std::size_t run_length = 1;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable all_ended;
  std::size_t running = 0;  // workers started and not yet ended, under `mutex`
};

// What one thread is given at its start.
struct Worker {
  Shared* shared;
  std::size_t which;
};

void* work(void* argument) noexcept {
  Worker& worker = *static_cast<Worker*>(argument);
  Shared& shared = *worker.shared;
  bool stopped = false;
  while (!stopped) {
    std::size_t first = shared.next.fetch_add(shared.run_length, std::memory_order_relaxed);
    if (first >= shared.count) break;
    std::size_t end = std::min(shared.count, first + shared.run_length);
    for (std::size_t index = first; index < end; ++index) {
      if (shared.stop.load(std::memory_order_relaxed)) {
        stopped = true;
        break;
      }
      (*shared.job)(worker.which, index);
    }
  }
  count_thread_cpu();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (--shared.running == 0) shared.all_ended.notify_all();
  return nullptr;
}

// The started threads. However the caller's frame is left, by a return or
// by the unwinding that ends its thread, the destructor stops the workers at
// their next input and joins them, so none is left running on the caller's
// data or joinable.
class Threads {
 public:
  Threads(Shared& shared, std::size_t jobs) : shared_(shared) {
    handles_.reserve(jobs);
    workers_.reserve(jobs);
  }
  ~Threads() {
    shared_.stop.store(true, std::memory_order_relaxed);
    for (pthread_t handle : handles_) pthread_join(handle, nullptr);
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Starts worker number size(); false when the system refuses a thread.
  // Nothing here allocates: both vectors were reserved in full.
  bool start(const pthread_attr_t* attributes) noexcept {
    workers_.push_back(Worker{&shared_, handles_.size()});
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      ++shared_.running;
    }
    pthread_t handle;
    if (pthread_create(&handle, attributes, &work, &workers_.back()) != 0) {
      workers_.pop_back();
      std::lock_guard<std::mutex> lock(shared_.mutex);
      --shared_.running;
      return false;
    }
    handles_.push_back(handle);
    return true;
  }
  std::size_t size() const noexcept { return handles_.size(); }

 private:
  Shared& shared_;
  std::vector<pthread_t> handles_;
  std::vector<Worker> workers_;  // never reallocated: the threads point into it
};

// Thread attributes with the workers' stack size; the system's default when
// they cannot be set.
class Attributes {
 public:
  Attributes() noexcept {
    valid_ = pthread_attr_init(&attributes_) == 0;
    if (valid_) pthread_attr_setstacksize(&attributes_, worker_stack_bytes);
  }
  ~Attributes() {
    if (valid_) pthread_attr_destroy(&attributes_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  const pthread_attr_t* get() const noexcept { return valid_ ? &attributes_ : nullptr; }

 private:
  pthread_attr_t attributes_;
  bool valid_;
};

// Blocks, on the calling thread and for its lifetime, every signal that is
// sent to the process rather than raised by a fault, and restores the
// thread's own mask after; threads started meanwhile keep the blocked mask.
// The workers never take a signal meant for the process: its handler would
// run on a thread of ours, where an interpreter's main thread, waiting
// uninterruptibly for the batch's caller, would only see it when the whole
// batch had ended. Faults stay deliverable, so a host's crash handler still
// runs on a worker that faults.
class ProcessSignalsBlocked {
 public:
  ProcessSignalsBlocked() noexcept {
    sigset_t blocked;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
    restore_ = pthread_sigmask(SIG_BLOCK, &blocked, &previous_) == 0;
  }
  ~ProcessSignalsBlocked() {
    if (restore_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  ProcessSignalsBlocked(const ProcessSignalsBlocked&) = delete;
  ProcessSignalsBlocked& operator=(const ProcessSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
  bool restore_;
};

}  // namespace

std::uint64_t worker_cpu_nanoseconds() noexcept {
  return spent_by_workers.load(std::memory_order_relaxed);
}

PoolRun run_pool(std::size_t count, std::size_t jobs, const PoolJob& job,
                 const StopCheck& stop_requested, std::chrono::milliseconds poll_interval) {
  Shared shared;
  shared.job = &job;
  shared.count = count;
  // Runs short enough that every worker gets a share many times over, so
  // that the last runs taken end together.
  shared.run_length =
      std::clamp<std::size_t>(count / std::max<std::size_t>(jobs, 1) / 32, 1, max_run_length);
  Attributes attributes;
  Threads threads(shared, jobs);
  {
    ProcessSignalsBlocked blocked;
    while (threads.size() < jobs && threads.start(attributes.get())) {
    }
  }
  PoolRun run;
  run.workers = threads.size();
  if (run.workers == 0) {
    run.end = PoolEnd::no_worker;
    return run;
  }
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (!shared.all_ended.wait_for(lock, poll_interval, [&] { return shared.running == 0; })) {
    lock.unlock();
    bool stop = stop_requested();
    lock.lock();
    if (stop) {
      shared.stop.store(true, std::memory_order_relaxed);
      run.end = PoolEnd::stopped;
      break;
    }
  }
  lock.unlock();
  return run;
}

}  // namespace vespatil::filelist
