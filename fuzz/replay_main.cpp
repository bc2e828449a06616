// A fuzz target's property checks over the files of the folders given, one
// input a file, without libFuzzer: for the compilers and targets that have
// none (GCC, the aarch64 cross build under qemu). CTest runs it over the
// committed corpus and the seeds with each kernel of the structural pass. A
// failed property prints itself and aborts; the input it failed on is named
// first.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The path of the input being run, for the abort handler.
std::string current_input;

extern "C" void name_input_and_abort(int signal) {
  constexpr char lead[] = "on input: ";
  (void)!write(STDERR_FILENO, lead, sizeof lead - 1);
  (void)!write(STDERR_FILENO, current_input.data(), current_input.size());
  (void)!write(STDERR_FILENO, "\n", 1);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    if (error) {
      std::fprintf(stderr, "cannot list %s: %s\n", argv[i], error.message().c_str());
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  std::signal(SIGABRT, name_input_and_abort);
  std::size_t bytes = 0;
  for (const std::filesystem::path& path : inputs) {
    current_input = path.string();
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::fprintf(stderr, "cannot read %s\n", current_input.c_str());
      return 2;
    }
    bytes += data.size();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  std::printf("%zu inputs, %zu bytes: every property holds\n", inputs.size(), bytes);
  return 0;
}
