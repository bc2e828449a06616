// Runs one kernel of the structural pass over a file as the scanner does,
// in windows of StopWindow::capacity blocks (the last bytes padded with
// spaces), once; kernel_instructions.sh counts the instructions it executes
// inside the kernel's own functions under qemu-user.
//   kernel_instructions KERNEL FILE
//   kernel_instructions --list       the kernels this CPU runs, one a line
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "json/structural.h"

using vespatil::json::structural::block_size;
using vespatil::json::structural::Carry;
using vespatil::json::structural::Kernel;
using vespatil::json::structural::StopWindow;

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    for (const Kernel* kernel : vespatil::json::structural::runnable_kernels()) {
      std::printf("%s\n", kernel->name);
    }
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: kernel_instructions KERNEL FILE | --list\n");
    return 2;
  }
  const Kernel& kernel = vespatil::json::structural::kernel_for(argv[1]);
  if (std::string_view(kernel.name) != argv[1]) {
    std::fprintf(stderr, "no kernel %s on this CPU\n", argv[1]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  text.append(block_size - text.size() % block_size, ' ');
  std::size_t blocks = text.size() / block_size;
  // Every mask is folded into the output, so that none is left unused.
  std::uint64_t folded = 0;
  Carry carry;
  for (std::size_t first = 0; first < blocks; first += StopWindow::capacity) {
    std::size_t count = std::min(StopWindow::capacity, blocks - first);
    StopWindow masks;
    kernel.scan_stops(text.data() + first * block_size, count, masks, 0, carry);
    for (std::size_t i = 0; i < count; ++i) folded ^= masks.string_stop[i] + masks.non_blank[i];
  }
  std::printf("%s: %zu blocks, UTF-8 %s, masks folded to %016llx\n", kernel.name, blocks,
              carry.utf8_error ? "broken" : "well-formed", static_cast<unsigned long long>(folded));
  return 0;
}
