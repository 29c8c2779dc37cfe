// Reading ISF files: the JSON header, the inputs and their packed layout, the unsupported
// features, and the process-wide parse cache.
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "isf/isf.h"
#include "isf/isf_internal.h"
#include "platform/atomic_file.h"
#include "platform/utf8.h"

namespace kv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The pointer refers into `header` and is valid only while that lives. A key whose value is JSON
// null still gives a non-null pointer, so callers check the type themselves.
const json* member(const json& header, const char* key) {
  if (!header.is_object()) return nullptr;
  const auto it = header.find(key);
  return it == header.end() ? nullptr : &*it;
}

// A value of the wrong type counts as absent, so a caller's value_or fallback covers both:
// "LABEL": 5 leaves the input labelled with its name.
std::optional<std::string> string_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A bare number and an array are both accepted: "MIN": 0.5 gives {0.5}, and "MIN": [0, 1] gives
// {0, 1}.
std::vector<float> floats_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value == nullptr ? std::vector<float>{} : json_to_floats(*value);
}

float value_or(const std::vector<float>& values, std::size_t index, float fallback) {
  return index < values.size() ? values[index] : fallback;
}

// nlohmann's messages start with an internal tag ("[json.exception.parse_error.101] ").
std::string json_reader_message(const json::exception& e) {
  std::string message = e.what();
  if (message.starts_with("[json.exception.")) {
    const auto end = message.find("] ");
    if (end != std::string::npos) message.erase(0, end + 2);
  }
  return message;
}

// JSON integers in the signed 64-bit range (large unsigned ones are stored apart).
bool fits_int64(const json& v) {
  // The unsigned test must come first, because is_number_integer is also true for unsigned values.
  // 9223372036854775808 is refused here, one above the signed maximum; fractions such as 1.5 fail
  // the second test.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return v.is_number_integer();
}

// Builds the kind and defaults of one input from its header element.
void read_kind(const json& element, const std::string& type, IsfInput& input) {
  const std::vector<float> def = floats_member(element, "DEFAULT");
  if (type == "float") {
    IsfInputKind::Float range;
    range.min = value_or(floats_member(element, "MIN"), 0, 0.0f);
    range.max = value_or(floats_member(element, "MAX"), 0, 1.0f);
    // An empty or reversed range is widened before the midpoint is taken. MIN 5 with no MAX starts
    // as 5 to 1, becomes 5 to 6, and gives a default of 5.5. A DEFAULT from the header is not
    // clamped to the range.
    if (!(range.max > range.min)) range.max = range.min + 1.0f;
    input.default_values = {value_or(def, 0, (range.min + range.max) / 2.0f)};
    input.kind.data = range;
  } else if (type == "bool") {
    input.kind.data = IsfInputKind::Bool{};
    input.default_values = {value_or(def, 0, 0.0f)};
  } else if (type == "event") {
    input.kind.data = IsfInputKind::Event{};
    input.default_values = {value_or(def, 0, 0.0f)};
  } else if (type == "long") {
    IsfInputKind::Long choices;
    if (const json* values = member(element, "VALUES"); values != nullptr && values->is_array()) {
      for (const json& v : *values) {
        if (fits_int64(v)) choices.values.push_back(v.get<std::int64_t>());
      }
    }
    if (const json* labels = member(element, "LABELS"); labels != nullptr && labels->is_array()) {
      for (const json& l : *labels) {
        if (l.is_string()) choices.labels.push_back(l.get<std::string>());
      }
    }
    // The default is one of the values, not an index into them: VALUES [3, 5, 7] without a DEFAULT
    // gives 3. It is taken before `choices` is moved away below.
    const float first_value = choices.values.empty() ? 0.0f : static_cast<float>(choices.values.front());
    input.default_values = {value_or(def, 0, first_value)};
    input.kind.data = std::move(choices);
  } else if (type == "color") {
    input.kind.data = IsfInputKind::Color{};
    // A DEFAULT with fewer than four numbers is dropped whole, not padded: [1, 0, 0] gives four
    // ones. Extra numbers are cut off, which keeps the length equal to value_count().
    input.default_values = def.size() >= 4 ? std::vector<float>(def.begin(), def.begin() + 4)
                                           : std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f};
  } else if (type == "point2D") {
    IsfInputKind::Point2D range;
    const std::vector<float> min = floats_member(element, "MIN");
    const std::vector<float> max = floats_member(element, "MAX");
    // Each axis falls back by itself, so MIN [2] gives {2, 0}.
    range.min = {value_or(min, 0, 0.0f), value_or(min, 1, 0.0f)};
    range.max = {value_or(max, 0, 1.0f), value_or(max, 1, 1.0f)};
    // Without two default numbers the centre of the range is used: MIN [0, 0] and MAX [10, 4] give
    // {5, 2}.
    input.default_values = def.size() >= 2 ? std::vector<float>{def[0], def[1]}
                                           : std::vector<float>{(range.min[0] + range.max[0]) / 2.0f,
                                                                (range.min[1] + range.max[1]) / 2.0f};
    input.kind.data = range;
  } else if (type == "image") {
    // Images and unsupported types leave default_values empty, in step with their value_count() of
    // 0.
    input.kind.data = IsfInputKind::Image{};
  } else {
    input.kind.data = IsfInputKind::Unsupported{type};
  }
}

// Keeps the first message and ignores later ones, so the order of the calls decides which feature
// a shader reports.
void record(std::optional<std::string>& error, std::string message) {
  if (!error) error = std::move(message);
}

void read_inputs(const json& header, IsfShader& shader) {
  const json* inputs = member(header, "INPUTS");
  if (inputs == nullptr || !inputs->is_array()) return;
  std::size_t offset = 0;
  for (const json& element : *inputs) {
    std::optional<std::string> name = string_member(element, "NAME");
    // An element without a text NAME is skipped before it takes an offset, so it leaves no gap in
    // the packed block.
    if (!name) continue;
    IsfInput input;
    input.name = std::move(*name);
    // The name has to be set by now, since it is the fallback label.
    input.label = string_member(element, "LABEL").value_or(input.name);
    const std::string type = string_member(element, "TYPE").value_or("float");
    read_kind(element, type, input);
    if (input.kind.is<IsfInputKind::Image>()) {
      if (input.name == "inputImage") {
        // "inputImage" goes to the front wherever the header lists it; the other images keep their
        // header order.
        shader.image_inputs.insert(shader.image_inputs.begin(), input.name);
      } else {
        shader.image_inputs.push_back(input.name);
      }
    } else if (input.kind.is<IsfInputKind::Unsupported>()) {
      record(shader.error, type + " inputs aren't supported yet");
    }
    // Values are packed with no padding: a float, a color and a point2D get offsets 0, 1 and 5,
    // for a total of 7. An image takes no place, so it shares its offset with the input after it.
    input.offset = offset;
    offset += input.kind.value_count();
    shader.inputs.push_back(std::move(input));
  }
  // Tested after the loop, so an unsupported type among the inputs is reported before this.
  // Exactly 32 values still pass.
  if (offset > kIsfMaxValues) record(shader.error, "more than " + std::to_string(kIsfMaxValues) + " input values");
}

bool is_multi_pass(const json& header) {
  const json* passes = member(header, "PASSES");
  if (passes == nullptr || !passes->is_array()) return false;
  // Two or more entries count whatever they hold. A single entry counts only with a TARGET, so
  // PASSES [{}] is still a single-pass shader.
  if (passes->size() >= 2) return true;
  for (const json& pass : *passes) {
    if (pass.is_object() && pass.contains("TARGET")) return true;
  }
  return false;
}

bool has_imported_images(const json& header) {
  const json* imported = member(header, "IMPORTED");
  return imported != nullptr && imported->is_object() && !imported->empty();
}

// For "a/b.fs" this looks for "a/b.vs" on disk. The error code form turns a failed lookup into
// false instead of an exception.
bool has_vertex_shader(const fs::path& path) {
  fs::path vs = path;
  vs.replace_extension("vs");
  std::error_code ec;
  return fs::exists(vs, ec);
}

std::vector<std::string> string_elements(const json& header, const char* key) {
  std::vector<std::string> out;
  const json* list = member(header, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const json& e : *list) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

Result<std::string> read_text(const fs::path& path) {
  // A folder is told in the system's own words; other things that are not files below.
  std::error_code ec;
  if (fs::is_directory(path, ec)) return fail("Can't read " + path.string() + ": " + std::strerror(EISDIR));
  // Only a regular file of a sane size: a pipe would hold the reading thread until a writer
  // comes, and a huge file would cost its size in memory for a header the scan needs.
  Result<std::string> text = platform::read_regular_file(path, kMaxIsfFileBytes);
  if (!text) return fail("Can't read " + path.string() + ": " + text.error());
  // Covers the GLSL body as well, which the JSON parser never sees.
  if (!platform::is_valid_utf8(*text)) return fail("Can't read " + path.string() + ": the file is not valid UTF-8 text");
  return text;
}

// Modification time at full resolution; the Unix epoch when the metadata can't be read.
fs::file_time_type modification_time(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type time = fs::last_write_time(path, ec);
  // A fixed time lets a file without readable metadata be cached like others; once its real time
  // can be read, the times differ and the file is read again.
  if (ec) return std::chrono::file_clock::from_sys(std::chrono::sys_seconds{});
  return time;
}

// The mutex guards `entries`. Entries are replaced but never removed, so the map grows with the
// number of distinct paths. Failed results are kept too, and two spellings such as "a.fs" and
// "./a.fs" are separate keys.
struct ParseCache {
  struct Entry {
    fs::file_time_type time;
    IsfParseResult result;
  };
  struct PathHash {
    std::size_t operator()(const fs::path& p) const { return fs::hash_value(p); }
  };
  std::mutex mutex;
  std::unordered_map<fs::path, Entry, PathHash> entries;
};

ParseCache& parse_cache() {
  static ParseCache cache;  // created empty on first use
  return cache;
}

}  // namespace

// The one source of input sizes, used both to assign offsets and to pack values. Each alternative
// has its own overload, so a kind added to the variant does not compile until its size is given
// here.
std::size_t IsfInputKind::value_count() const {
  struct Counter {
    std::size_t operator()(const Float&) const { return 1; }
    std::size_t operator()(const Bool&) const { return 1; }
    std::size_t operator()(const Event&) const { return 1; }
    std::size_t operator()(const Long&) const { return 1; }
    std::size_t operator()(const Color&) const { return 4; }
    std::size_t operator()(const Point2D&) const { return 2; }
    std::size_t operator()(const Image&) const { return 0; }
    std::size_t operator()(const Unsupported&) const { return 0; }
  };
  return std::visit(Counter{}, data);
}

// Recurses into arrays: [[1, 2], true] gives {1, 2, 1}. An element that yields nothing leaves no
// hole, so [1, "x", 3] gives {1, 3} and later numbers move up.
std::vector<float> json_to_floats(const json& value) {
  if (value.is_boolean()) return {value.get<bool>() ? 1.0f : 0.0f};
  if (value.is_number()) return {static_cast<float>(value.get<double>())};
  std::vector<float> out;
  if (value.is_array()) {
    for (const json& element : value) {
      const std::vector<float> inner = json_to_floats(element);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

std::vector<float> pack_isf_values(const IsfShader& shader) {
  std::size_t n = 0;
  for (const IsfInput& input : shader.inputs) n = std::max(n, input.offset + input.kind.value_count());
  // Clamped before the block is allocated, so a shader that records too many values still packs
  // its first 32. A color at offset 31 then writes only its first component.
  n = std::min(n, kIsfMaxValues);
  std::vector<float> values(n, 0.0f);
  for (const IsfInput& input : shader.inputs) {
    // Takes the smaller count so that a short default list is not read past its end; the remaining
    // places stay zero.
    const std::size_t count = std::min(input.kind.value_count(), input.default_values.size());
    for (std::size_t i = 0; i < count && input.offset + i < n; ++i) values[input.offset + i] = input.default_values[i];
  }
  return values;
}

namespace isf_detail {

IsfParseResult parse_isf_text(const fs::path& path, std::string_view text) {
  const std::size_t open = text.find("/*");
  if (open == std::string_view::npos) return fail("Not an ISF file: no /*{ ... }*/ header");
  const std::size_t close = text.find("*/", open + 2);
  if (close == std::string_view::npos) return fail("Unterminated ISF header comment");

  json header;
  try {
    header = json::parse(text.substr(open + 2, close - open - 2));
  } catch (const json::exception& e) {
    // Not only syntax errors: a number too large for a double ("1e999") is an out_of_range.
    return fail("ISF header is not valid JSON: " + json_reader_message(e));
  }

  auto shader = std::make_shared<IsfShader>();
  shader->path = path;
  // Copied because `text` only views the caller's buffer, while the shader lives on in the cache.
  shader->glsl = std::string(text.substr(close + 2));
  // These four steps run in order of precedence for the error: a shader with an audio input and
  // two passes reports the audio input.
  read_inputs(header, *shader);
  if (is_multi_pass(header)) record(shader->error, "multi-pass shaders aren't supported yet");
  if (has_imported_images(header)) record(shader->error, "imported images aren't supported yet");
  if (has_vertex_shader(path)) record(shader->error, "shaders with their own vertex shader (.vs) aren't supported yet");

  const std::string stem = path.stem().string();
  shader->name = stem.empty() ? "ISF" : platform::utf8_lossy_per_byte(stem);
  shader->description = string_member(header, "DESCRIPTION").value_or("");
  shader->credit = string_member(header, "CREDIT").value_or("");
  shader->categories = string_elements(header, "CATEGORIES");
  // From here on the shader is reachable only as const, which is what lets threads share it
  // without a lock.
  return std::shared_ptr<const IsfShader>(std::move(shader));
}

}  // namespace isf_detail

IsfParseResult parse_isf(const fs::path& path) {
  // The time is taken before the text is read. If the file changes in between, the entry carries
  // the old time and the next call reads again; taken afterwards, old text could be stored under
  // the new time and stay.
  const fs::file_time_type time = modification_time(path);
  ParseCache& cache = parse_cache();
  {
    std::lock_guard lock(cache.mutex);
    const auto it = cache.entries.find(path);
    if (it != cache.entries.end() && it->second.time == time) return it->second.result;
  }
  // Read and parse outside the lock; two threads that miss together both parse, the later wins.
  Result<std::string> text = read_text(path);
  // A failure is cached like a success, so a broken file is not read again until its modification
  // time changes.
  IsfParseResult result = text ? isf_detail::parse_isf_text(path, *text) : IsfParseResult(std::unexpected(text.error()));
  std::lock_guard lock(cache.mutex);
  // Replaces a stale entry. Callers that hold the earlier shader keep it alive through their own
  // shared_ptr.
  cache.entries.insert_or_assign(path, ParseCache::Entry{time, result});
  return result;
}

}  // namespace kv
