// Peak memory of one entry call on a 256 MB file list, as a multiple of the
// input. Not a unit test: the test command runs it once per entry and prints
// the figures; it exits 1 only when a call fails or the peak passes the
// ceiling given on the command line.
//
// Usage: large_input_memory coerce|coerce-stored|render [megabytes] [ceiling]
//   coerce: a list of file objects as clients send them (a few keys each,
//           titles, path strings among them) is coerced; each grows to a
//           complete object, so the two output texts are each about twice
//           the input.
//   coerce-stored: a stored form of that size (complete objects) is coerced.
//   render: a stored form of that size is rendered.
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/entries/entries.h"

namespace {

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
}

void append_client_object(std::string& out, std::size_t i) {
  char text[512];
  if (i % 5 == 4) {
    std::snprintf(text, sizeof text, R"("uploads/%03zu/scan-%zu.tiff")", i % 997, i);
  } else {
    std::snprintf(text, sizeof text,
                  R"({"name":"photo-%zu.jpg","url":"https://files.example.org/%zu/photo.jpg",)"
                  R"("size":%zu,"type":"image/jpeg","title":{"en":{"direction":"ltr",)"
                  R"("value":"Photo %zu"},"de":["ltr","Foto %zu"]},"accepted":true})",
                  i, i, i * 1031, i, i);
  }
  out += text;
}

void append_stored_object(std::string& out, std::size_t i) {
  char text[768];
  std::snprintf(text, sizeof text,
                R"({"accepted":true,"alt_text":null,"attribution":null,"content":null,)"
                R"("description":null,"file_id":"f%zu","index":%zu,"last_modified":null,)"
                R"("name":"photo-%zu.jpg","path":null,"renderer":null,"selected":false,)"
                R"("size":%zu,"status":"uploaded","title":{"de":{"direction":"ltr",)"
                R"("value":"Foto %zu"},"en":{"direction":"ltr","value":"Photo %zu"}},)"
                R"("type":"image/jpeg","url":"https://files.example.org/%zu/photo.jpg"})",
                i, i, i, i * 1031, i, i, i);
  out += text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s coerce|coerce-stored|render [megabytes] [ceiling]\n", argv[0]);
    return 2;
  }
  std::string_view mode = argv[1];
  bool client_objects = mode == "coerce";
  bool coerce = client_objects || mode == "coerce-stored";
  if (!coerce && mode != "render") return 2;
  std::size_t target = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256) << 20;
  double ceiling = argc > 3 ? std::strtod(argv[3], nullptr) : 0;

  std::string input;
  input.reserve(target + 1024);
  input += '[';
  std::size_t elements = 0;
  while (input.size() < target) {
    if (elements > 0) input += ',';
    client_objects ? append_client_object(input, elements) : append_stored_object(input, elements);
    ++elements;
  }
  input += ']';
  double before = peak_rss_bytes();

  auto start = std::chrono::steady_clock::now();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  bool ok;
  std::size_t output_size;
  if (coerce) {
    CoerceResult result = coerce_filelist(bytes, input.size());
    ok = result.error == nullptr;
    output_size = ok ? result.coerced_len + result.resolved_len : result.error_len;
    if (!ok) std::fprintf(stderr, "%.*s\n", static_cast<int>(result.error_len), result.error);
    vespatil_free_coerce_result(result);
  } else {
    RenderDisplayResult result = render_filelist_display(bytes, input.size(), nullptr, 0);
    ok = result.error == nullptr;
    output_size = ok ? result.display_len : result.error_len;
    if (!ok) std::fprintf(stderr, "%.*s\n", static_cast<int>(result.error_len), result.error);
    vespatil_free_render_display_result(result);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double peak = peak_rss_bytes();

  double size = static_cast<double>(input.size());
  std::printf(
      "%s: input %.1f MB (%zu elements), output %.1f MB, %.2f s; peak RSS %.1f MB = %.2fx the "
      "input (before the call %.2fx: the input itself and the program)\n",
      argv[1], size / 1048576, elements, static_cast<double>(output_size) / 1048576, seconds,
      peak / 1048576, peak / size, before / size);
  if (!ok) return 1;
  if (ceiling > 0 && peak / size >= ceiling) {
    std::fprintf(stderr, "%s: peak memory %.2fx the input reaches the ceiling of %.1fx\n", argv[1],
                 peak / size, ceiling);
    return 1;
  }
  return 0;
}
