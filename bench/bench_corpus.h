// The corpora: JSON Lines files read into values stored with simdjson's
// padding, our stored form of each, and the same as Python objects for the
// Python peers.
#pragma once

#include <Python.h>
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_options.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace filelist_bench {

// Values, each followed by simdjson's padding so that simdjson can read them in
// place: its parse (bench_peers.cpp) copies nothing, which makes it the stricter
// peer.
class PaddedValues {
 public:
  void add(std::string_view value) {
    offsets_.push_back(storage_.size());
    lengths_.push_back(value.size());
    storage_.append(value);
    storage_.append(simdjson::SIMDJSON_PADDING, '\0');
  }
  std::size_t count() const { return offsets_.size(); }
  const std::uint8_t* data(std::size_t i) const {
    return reinterpret_cast<const std::uint8_t*>(storage_.data() + offsets_[i]);
  }
  std::size_t size(std::size_t i) const { return lengths_[i]; }
  std::string_view view(std::size_t i) const {
    return {storage_.data() + offsets_[i], lengths_[i]};
  }
  std::size_t total_bytes() const {
    std::size_t total = 0;
    for (std::size_t length : lengths_) total += length;
    return total;
  }

 private:
  std::string storage_;
  std::vector<std::size_t> offsets_;
  std::vector<std::size_t> lengths_;
};

std::optional<std::string> read_file(const std::string& path);

// One value per line; a final line feed is optional.
PaddedValues read_json_lines(const std::string& text);

std::string as_text(const std::uint8_t* data, std::size_t length);

// Our coerce's output of each value, untimed: what render reads.
PaddedValues stored_forms(const HandlerInfo& info, const PaddedValues& input);

struct CorpusData {
  std::string name;
  PaddedValues input;
  PaddedValues stored;  // our coerce's output of each input value
  std::vector<PyObject*> input_objects;
  std::vector<PyObject*> stored_objects;
};

// Our outputs over a corpus, kept only for the output check: coerce's text of
// each input value and render's text of each stored form.
struct OurOutputs {
  std::vector<std::string> coerced;
  std::vector<std::string> rendered;
};

// Reads corpus `name` from the corpus folder with our outputs of each value
// (coerced and resolved must be the same text), with the interpreter lock
// held; 0, or the exit status of the failure it printed.
int load_corpus(const Options& options, const HandlerInfo& info, const std::string& name,
                CorpusData& corpus, OurOutputs& ours);

}  // namespace filelist_bench
