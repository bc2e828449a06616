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

// One thread's start: the crew's state and the thread's number.
struct Worker {
  WorkerCrew::State* state;
  std::size_t which;
};

void* work(void* argument) noexcept;

}  // namespace

// What the workers of one crew share with its owner.
struct WorkerCrew::State {
  // A round: its job and count, set under `mutex` before `started` moves on
  // to it. Two slots: the round the workers are on, and the one queued
  // behind it, which they go on to without waiting for the caller.
  struct Round {
    const PoolJob* job = nullptr;
    std::size_t count = 0;
    // Indices are taken a run at a time: one shared counter bumped per
    // input would bounce between the cores for every small line, and the
    // outcomes of neighbouring inputs would be written from two cores at
    // once.
    std::size_t run_length = 1;
    std::atomic<std::size_t> next{0};
    std::size_t busy = 0;  // workers not yet done with it, under `mutex`
  };
  Round rounds[2];
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable round_started;
  std::condition_variable round_ended;
  std::size_t started = 0;   // rounds started (round r in slot r % 2), under `mutex`
  std::size_t finished = 0;  // rounds every worker is done with, under `mutex`
  std::size_t waited = 0;    // rounds the owner has waited for
  bool closing = false;      // the crew ends, under `mutex`
  std::vector<pthread_t> handles;
  std::vector<Worker> workers;  // never reallocated: the threads point into it
};

namespace {

// Takes runs of the round's indices until none is left or a stop is asked.
void run_round(WorkerCrew::State& state, WorkerCrew::State::Round& round,
               std::size_t which) noexcept {
  while (true) {
    std::size_t first = round.next.fetch_add(round.run_length, std::memory_order_relaxed);
    if (first >= round.count) return;
    std::size_t end = std::min(round.count, first + round.run_length);
    for (std::size_t index = first; index < end; ++index) {
      if (state.stop.load(std::memory_order_relaxed)) return;
      (*round.job)(which, index);
    }
  }
}

// Each worker does every round in turn; a round is finished when the last
// worker is done with it, and since each worker ends a round before it
// takes the next, rounds finish in order.
void* work(void* argument) noexcept {
  Worker& worker = *static_cast<Worker*>(argument);
  WorkerCrew::State& state = *worker.state;
  std::size_t done = 0;
  while (true) {
    WorkerCrew::State::Round* round = nullptr;
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.round_started.wait(lock, [&] { return state.closing || state.started != done; });
      if (state.closing) break;
      round = &state.rounds[done % 2];
    }
    run_round(state, *round, worker.which);
    ++done;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (--round->busy == 0) {
      state.finished = done;
      state.round_ended.notify_all();
    }
  }
  count_thread_cpu();
  return nullptr;
}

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

WorkerCrew::WorkerCrew(std::size_t jobs) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.handles.reserve(jobs);
  state.workers.reserve(jobs);
  Attributes attributes;
  ProcessSignalsBlocked blocked;
  while (state.handles.size() < jobs) {
    state.workers.push_back(Worker{&state, state.handles.size()});
    pthread_t handle;
    if (pthread_create(&handle, attributes.get(), &work, &state.workers.back()) != 0) {
      state.workers.pop_back();
      break;
    }
    state.handles.push_back(handle);
  }
}

WorkerCrew::~WorkerCrew() {
  State& state = *state_;
  state.stop.store(true, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.closing = true;
  }
  state.round_started.notify_all();
  for (pthread_t handle : state.handles) pthread_join(handle, nullptr);
}

std::size_t WorkerCrew::workers() const noexcept {
  return state_->handles.size();
}

void WorkerCrew::start(std::size_t count, const PoolJob& job) noexcept {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    State::Round& round = state.rounds[state.started % 2];
    round.job = &job;
    round.count = count;
    // Runs short enough that every worker gets a share many times over, so
    // that the last runs taken end together.
    round.run_length = std::clamp<std::size_t>(
        count / std::max<std::size_t>(state.handles.size(), 1) / 32, 1, max_run_length);
    round.next.store(0, std::memory_order_relaxed);
    round.busy = state.handles.size();
    ++state.started;
  }
  state.round_started.notify_all();
}

void WorkerCrew::stop() noexcept {
  state_->stop.store(true, std::memory_order_relaxed);
}

PoolEnd WorkerCrew::wait(const StopCheck& stop_requested, std::chrono::milliseconds poll_interval) {
  State& state = *state_;
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.waited == state.started) {
    return state.stop.load(std::memory_order_relaxed) ? PoolEnd::stopped : PoolEnd::finished;
  }
  std::size_t round = ++state.waited;
  auto ended = [&] { return state.finished >= round; };
  while (!state.round_ended.wait_for(lock, poll_interval, ended)) {
    lock.unlock();
    bool stop = stop_requested();
    lock.lock();
    if (stop) {
      state.stop.store(true, std::memory_order_relaxed);
      state.round_ended.wait(lock, [&] { return state.finished == state.started; });
      state.waited = state.started;
      return PoolEnd::stopped;
    }
  }
  return state.stop.load(std::memory_order_relaxed) ? PoolEnd::stopped : PoolEnd::finished;
}

PoolRun run_pool(std::size_t count, std::size_t jobs, const PoolJob& job,
                 const StopCheck& stop_requested, std::chrono::milliseconds poll_interval) {
  WorkerCrew crew(jobs);
  PoolRun run;
  run.workers = crew.workers();
  if (run.workers == 0) {
    run.end = PoolEnd::no_worker;
    return run;
  }
  crew.start(count, job);
  run.end = crew.wait(stop_requested, poll_interval);
  return run;
}

}  // namespace vespatil::filelist
