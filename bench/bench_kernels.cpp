#include "bench/bench_kernels.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string_view>

#include "bench/bench_corpus.h"

namespace filelist_bench {

std::vector<KernelName> kernel_names() {
  __builtin_cpu_init();
  return {
      {"scalar", true},
      {"sse", __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("ssse3")},
      {"avx2", __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul")},
  };
}

int run_kernel_server(const Options& options, const HandlerInfo& info) {
  std::map<std::string, std::pair<PaddedValues, PaddedValues>> corpora;  // input, stored
  for (const std::string& name : options.corpora) {
    std::optional<std::string> text = read_file(options.corpus_dir + "/" + name + ".jsonl");
    if (!text) return exit_setup_failure;
    auto& [input, stored] = corpora[name];
    input = read_json_lines(*text);
    stored = stored_forms(info, input);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof(line), stdin) != nullptr) {
    char job[16];
    char corpus[128];
    if (std::sscanf(line, "%15s %127s", job, corpus) != 2 || corpora.count(corpus) == 0) break;
    const auto& [input, stored] = corpora[corpus];
    Sample sample = std::string_view(job) == "coerce"
                        ? timed([&] { return our_coerce_pass(info, input); })
                        : timed([&] { return our_render_pass(info, stored, options.language); });
    std::printf("sample %.9f %.9f %zu %d\n", sample.seconds, sample.cpu_seconds,
                sample.output_bytes, first_failure ? 1 : 0);
    std::fflush(stdout);
  }
  return first_failure ? first_failure->exit_code : 0;
}

std::unique_ptr<KernelChild> KernelChild::start(const Options& options, const char* kernel) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return nullptr;
  self[length] = '\0';
  std::vector<std::string> args = {
      self, "--kernel-server", "--corpus-dir", options.corpus_dir, "--language", options.language};
  std::string corpora;
  for (const std::string& name : options.corpora) corpora += name + ",";
  args.insert(args.end(), {"--corpora", corpora});
  for (const std::string& dir : options.site_dirs) args.insert(args.end(), {"--site-dir", dir});
  int to_child[2];
  int from_child[2];
  // Close-on-exec: a later child must not hold this child's pipes open.
  if (pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(from_child, O_CLOEXEC) != 0) return nullptr;
  pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    close(to_child[1]);
    close(from_child[0]);
    setenv("VESPATIL_SIMD", kernel, 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(self, argv.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  auto child = std::unique_ptr<KernelChild>(
      new KernelChild(pid, fdopen(to_child[1], "w"), fdopen(from_child[0], "r")));
  char line[64];
  if (std::fgets(line, sizeof(line), child->from_) == nullptr ||
      std::string_view(line) != "ready\n") {
    return nullptr;
  }
  return child;
}

KernelChild::~KernelChild() {
  std::fclose(to_);
  std::fclose(from_);
  waitpid(pid_, nullptr, 0);
}

Sample KernelChild::pass(const std::string& job, const std::string& corpus) {
  std::fprintf(to_, "%s %s\n", job.c_str(), corpus.c_str());
  std::fflush(to_);
  char line[256];
  Sample sample;
  int failed = 1;
  if (std::fgets(line, sizeof(line), from_) == nullptr ||
      std::sscanf(line, "sample %lf %lf %zu %d", &sample.seconds, &sample.cpu_seconds,
                  &sample.output_bytes, &failed) != 4 ||
      failed != 0) {
    fail(exit_library_error, "a kernel row's child failed on " + job + " " + corpus);
  }
  return sample;
}

std::optional<KernelChildren> start_kernel_children(const Options& options) {
  KernelChildren kernel_children;
  if (options.kernel_rows) {
    for (const KernelName& kernel : kernel_names()) {
      std::shared_ptr<KernelChild> child;
      if (kernel.runnable) {
        child = KernelChild::start(options, kernel.name);
        if (!child) {
          std::fprintf(stderr, "could not start the %s kernel's child\n", kernel.name);
          return std::nullopt;
        }
      }
      kernel_children.emplace_back(kernel, std::move(child));
    }
  }
  return kernel_children;
}

}  // namespace filelist_bench
