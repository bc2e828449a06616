// The worker pool: every index done once, on the threads asked for; the stop
// check; no worker left running however run_pool is left; a crew's rounds,
// queued one behind another, and a stop among them; a worker that cannot
// start is a worker less.
#include "src/batch/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vespatil::filelist {
namespace {

using namespace std::chrono_literals;

const StopCheck never_stop = [] { return false; };

TEST(WorkerPool, DoesEveryIndexOnceOnTheThreadsAskedFor) {
  for (std::size_t jobs : {1, 2, 8}) {
    for (std::size_t count : {0, 1, 7, 1000, 5000}) {
      std::vector<std::atomic<int>> done(count);
      std::mutex mutex;
      std::set<std::size_t> workers;
      PoolJob job = [&](std::size_t worker, std::size_t index) {
        done[index].fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        workers.insert(worker);
      };
      PoolRun run = run_pool(count, jobs, job, never_stop, 1ms);
      EXPECT_EQ(run.end, PoolEnd::finished);
      EXPECT_EQ(run.workers, jobs);
      for (std::size_t index = 0; index < count; ++index) {
        EXPECT_EQ(done[index].load(), 1) << "index " << index << " of " << count;
      }
      for (std::size_t worker : workers) EXPECT_LT(worker, jobs);
    }
  }
}

// Jobs that wait until the stop check has run a few times, so the caller is
// certainly asked while the workers run.
TEST(WorkerPool, AsksTheCallerWhileTheWorkersRunAndStopsWhenTold) {
  std::atomic<int> checks{0};
  std::atomic<int> done{0};
  std::atomic<bool> returned{false};
  PoolJob job = [&](std::size_t, std::size_t) {
    EXPECT_FALSE(returned.load()) << "a job ran after run_pool returned";
    while (checks.load() < 3) std::this_thread::sleep_for(100us);
    done.fetch_add(1);
  };
  StopCheck third_stops = [&] { return checks.fetch_add(1) + 1 >= 3; };
  PoolRun run = run_pool(100000, 2, job, third_stops, 1ms);
  returned.store(true);
  EXPECT_EQ(run.end, PoolEnd::stopped);
  EXPECT_EQ(checks.load(), 3);
  EXPECT_GE(done.load(), 1);
  EXPECT_LT(done.load(), 100000);  // each worker ends after its current index
}

// A stop check that leaves by unwinding (as the interpreter ends a thread
// that asks for its lock at exit): the workers are stopped and joined on the
// way out, so nothing of the pool runs afterwards.
TEST(WorkerPool, JoinsItsWorkersWhenTheStopCheckUnwinds) {
  std::atomic<int> running{0};
  std::atomic<int> started{0};
  PoolJob job = [&](std::size_t, std::size_t) {
    running.fetch_add(1);
    started.fetch_add(1);
    std::this_thread::sleep_for(200us);
    running.fetch_sub(1);
  };
  StopCheck unwinds = [&]() -> bool {
    while (started.load() == 0) std::this_thread::sleep_for(100us);
    throw std::runtime_error("the thread ends");
  };
  EXPECT_THROW(run_pool(1000000, 4, job, unwinds, 1ms), std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  int after = started.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(started.load(), after) << "a worker went on after the call was left";
  EXPECT_LT(after, 1000000);
}

// ---- a crew over many rounds -----------------------------------------------------

// Each round is started while the one before still runs, as the batch does;
// when a round is waited for, every index of it is done, once.
TEST(WorkerCrew, RunsRoundsQueuedBehindTheRunningOneEachIndexOnce) {
  WorkerCrew crew(3);
  ASSERT_EQ(crew.workers(), 3u);
  const std::vector<std::size_t> counts = {5, 0, 1, 4000, 64, 3, 10000, 2};
  std::vector<std::vector<std::atomic<int>>> done;
  for (std::size_t count : counts) done.emplace_back(count);
  std::vector<PoolJob> jobs;
  for (std::size_t round = 0; round < counts.size(); ++round) {
    jobs.push_back([&done, round](std::size_t worker, std::size_t index) {
      EXPECT_LT(worker, 3u);
      done[round][index].fetch_add(1);
    });
  }
  crew.start(counts[0], jobs[0]);
  for (std::size_t round = 0; round < counts.size(); ++round) {
    if (round + 1 < counts.size()) crew.start(counts[round + 1], jobs[round + 1]);
    ASSERT_EQ(crew.wait(never_stop, 1ms), PoolEnd::finished);
    for (std::size_t index = 0; index < counts[round]; ++index) {
      ASSERT_EQ(done[round][index].load(), 1) << "round " << round << ", index " << index;
    }
  }
  // Nothing left to wait for: no wait.
  EXPECT_EQ(crew.wait(never_stop, 1ms), PoolEnd::finished);
}

TEST(WorkerCrew, AStopEndsTheRunningRoundAndTheQueuedOne) {
  WorkerCrew crew(2);
  std::atomic<int> done{0};
  PoolJob slow = [&](std::size_t, std::size_t) {
    std::this_thread::sleep_for(100us);
    done.fetch_add(1);
  };
  crew.start(100000, slow);
  crew.start(100000, slow);
  StopCheck stop = [] { return true; };
  EXPECT_EQ(crew.wait(stop, 1ms), PoolEnd::stopped);
  int after = done.load();
  EXPECT_LT(after, 200000);
  // The queued round counts as waited for, and later rounds do nothing.
  EXPECT_EQ(crew.wait(never_stop, 1ms), PoolEnd::stopped);
  crew.start(10, slow);
  EXPECT_EQ(crew.wait(never_stop, 1ms), PoolEnd::stopped);
  EXPECT_EQ(done.load(), after);
}

// ---- thread start-up under an address-space cap -------------------------------

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESPATIL_NO_ADDRESS_SPACE_CAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESPATIL_NO_ADDRESS_SPACE_CAP 1
#endif

#ifndef VESPATIL_NO_ADDRESS_SPACE_CAP

// The process's address space in bytes.
std::size_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// Runs 64 jobs in a child whose address space may grow by `room` bytes;
// the child exits 0 when the run ended as `expected` with fewer workers than
// asked for (and with every index done when any started). Whether none can
// start depends on the stacks the C library keeps for reuse, so that case
// is left to the Python tests of a fresh process.
void expect_capped_run(std::size_t room, PoolEnd expected) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<std::atomic<int>> done(1000);
    PoolJob job = [&](std::size_t, std::size_t index) { done[index].fetch_add(1); };
    std::size_t cap = address_space_in_use() + room;
    rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    PoolRun run = run_pool(done.size(), 64, job, never_stop, 1ms);
    bool all_done = true;
    for (auto& count : done) all_done = all_done && count.load() == 1;
    bool good = run.end == expected && run.workers < 64 &&
                (run.end == PoolEnd::no_worker ? run.workers == 0 : all_done);
    if (!good) {
      std::fprintf(stderr, "ended %d with %zu workers, %s\n", static_cast<int>(run.end),
                   run.workers, all_done ? "all done" : "not all done");
    }
    _exit(good ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

TEST(WorkerPool, AThreadThatCannotStartIsAWorkerLess) {
#ifdef VESPATIL_NO_ADDRESS_SPACE_CAP
  GTEST_SKIP() << "address-space caps do not work under the sanitizers";
#else
  // Room for a few stacks of the workers, not for 64 (nor for 64 with the
  // stacks that the C library keeps from ended threads, at most 40 MiB).
  expect_capped_run(8 * worker_stack_bytes, PoolEnd::finished);
#endif
}

// Signals sent to the process go to the caller's threads, never to a worker
// (where an interpreter's main thread would not see them until the batch
// ended); faults stay deliverable on the workers; the caller's own mask is
// as it was.
TEST(WorkerPool, WorkersBlockTheProcessSignalsButNotFaults) {
  sigset_t callers, before;
  sigemptyset(&callers);
  sigaddset(&callers, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &callers, &before), 0);
  std::mutex mutex;
  std::vector<sigset_t> masks;
  PoolJob job = [&](std::size_t, std::size_t) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::lock_guard<std::mutex> lock(mutex);
    masks.push_back(mask);
  };
  run_pool(16, 2, job, never_stop, 1ms);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, &before, &after);
  ASSERT_EQ(masks.size(), 16u);
  for (const sigset_t& mask : masks) {
    for (int signal :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE})
      EXPECT_EQ(sigismember(&mask, signal), 1) << "signal " << signal;
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
      EXPECT_EQ(sigismember(&mask, fault), 0) << "signal " << fault;
  }
  for (int signal = 1; signal < SIGRTMIN; ++signal)
    EXPECT_EQ(sigismember(&after, signal), signal == SIGUSR2 ? 1 : 0) << "signal " << signal;
}

}  // namespace
}  // namespace vespatil::filelist
