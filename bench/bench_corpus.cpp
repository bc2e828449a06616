#include "bench/bench_corpus.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

namespace filelist_bench {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

PaddedValues read_json_lines(const std::string& text) {
  PaddedValues values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) values.add(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  return values;
}

std::string as_text(const std::uint8_t* data, std::size_t length) {
  return length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

PaddedValues stored_forms(const HandlerInfo& info, const PaddedValues& input) {
  PaddedValues stored;
  for (std::size_t i = 0; i < input.count(); ++i) {
    CoerceResult result = info.coerce(input.data(i), input.size(i));
    stored.add(std::string_view(reinterpret_cast<const char*>(result.coerced), result.coerced_len));
    info.free_coerce_result(result);
  }
  return stored;
}

int load_corpus(const Options& options, const HandlerInfo& info, const std::string& name,
                CorpusData& corpus, OurOutputs& ours) {
  std::string path = options.corpus_dir + "/" + name + ".jsonl";
  std::optional<std::string> text = read_file(path);
  if (!text) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return exit_setup_failure;
  }
  corpus = CorpusData{name, read_json_lines(*text), {}, {}, {}};
  for (std::size_t i = 0; i < corpus.input.count(); ++i) {
    CoerceResult result = info.coerce(corpus.input.data(i), corpus.input.size(i));
    if (result.error != nullptr) {
      std::fprintf(stderr, "coerce failed on %s value %zu: %s\n", name.c_str(), i,
                   as_text(result.error, result.error_len).c_str());
      return exit_library_error;
    }
    std::string coerced = as_text(result.coerced, result.coerced_len);
    if (coerced != as_text(result.resolved, result.resolved_len)) {
      std::fprintf(stderr, "coerced and resolved differ on %s value %zu\n", name.c_str(), i);
      return exit_library_error;
    }
    info.free_coerce_result(result);
    corpus.stored.add(coerced);
    ours.coerced.push_back(std::move(coerced));
  }
  for (std::size_t i = 0; i < corpus.stored.count(); ++i) {
    RenderDisplayResult result = info.render_display(
        corpus.stored.data(i), corpus.stored.size(i),
        reinterpret_cast<const std::uint8_t*>(options.language.data()), options.language.size());
    if (result.error != nullptr) {
      std::fprintf(stderr, "render failed on %s value %zu: %s\n", name.c_str(), i,
                   as_text(result.error, result.error_len).c_str());
      return exit_library_error;
    }
    ours.rendered.push_back(as_text(result.display, result.display_len));
    info.free_render_display_result(result);
  }
  for (std::size_t i = 0; i < corpus.input.count(); ++i) {
    corpus.input_objects.push_back(PyBytes_FromStringAndSize(
        reinterpret_cast<const char*>(corpus.input.data(i)), corpus.input.size(i)));
    corpus.stored_objects.push_back(PyBytes_FromStringAndSize(
        reinterpret_cast<const char*>(corpus.stored.data(i)), corpus.stored.size(i)));
  }
  std::printf("\n%s: %zu values, %zu input bytes, %zu stored bytes\n", name.c_str(),
              corpus.input.count(), corpus.input.total_bytes(), corpus.stored.total_bytes());
  return 0;
}

}  // namespace filelist_bench
