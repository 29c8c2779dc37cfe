/*
 * Keeps a map of texts in memory and, for the file store, turns it into lines of text and back.
 * FileKvStore::open() reads and parses the file once, get() and set() then touch only the map, and
 * flush() serializes the whole map again for write_file_atomic(). Line feeds inside texts are
 * escaped, so parse() can cut the file at raw line feeds before it unescapes anything. Whether
 * flush() writes depends on two flags: set() raises dirty_, and open() raises flush_refused_.
 */
#include "platform/kv_store.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace kv::platform {
namespace fs = std::filesystem;

namespace {

// parse() compares the first line with this text exactly, so changing it makes every store file
// already on disk count as unreadable.
constexpr std::string_view kHeader = "# Kavaleon key/value store, format 1";

// Only keys need "=" escaped, because the reader splits a line at its first unescaped one: key
// "a=b" with value "c=d" becomes a\=b=c=d.
void append_escaped(std::string& out, std::string_view text, bool is_key) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '=':
        if (is_key) {
          out += "\\=";
          break;
        }
        [[fallthrough]];
      default: out.push_back(c);
    }
  }
}

// Unescapes `text`; for a key, stops at the first unescaped "=" and reports where.
Result<std::string> unescape(std::string_view text, bool is_key, std::size_t* end) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (is_key && c == '=') {
      *end = i;
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // Steps onto the character after the backslash, so an escaped "=" is consumed here and never
    // ends the key.
    if (++i >= text.size()) return fail("a line ends in a lone backslash");
    switch (text[i]) {
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case '=':
        if (is_key) {
          out.push_back('=');
          break;
        }
        // In a value "\=" is an error, as append_escaped() writes a plain "=" there.
        [[fallthrough]];
      default: return fail("unknown escape \\" + std::string(1, text[i]));
    }
  }
  if (is_key) return fail("a line has no \"=\"");
  return out;
}

// Renames `file` to a name beside it that is not taken; gives the new name.
Result<fs::path> move_aside(const fs::path& file) {
  // The timestamp counts whole seconds, so files set aside within one second share this base and
  // get "-1" to "-99" appended.
  std::string base = file.string() + ".unreadable-" + file_name_timestamp();
  for (int n = 0; n < 100; ++n) {
    fs::path target = n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    // RENAME_NOREPLACE lets the kernel refuse a taken name with EEXIST instead of replacing an
    // older file kept there.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return target;
    if (errno == EINVAL) {  // a file system without RENAME_NOREPLACE
      std::error_code ec;
      // A name whose existence can't be determined is treated as taken.
      if (fs::exists(target, ec) || ec) continue;
      if (std::rename(file.c_str(), target.c_str()) == 0) return target;
    }
    // errno comes from whichever rename ran last. Only a taken name is worth another try with the
    // next suffix.
    if (errno != EEXIST) return fail(std::strerror(errno));
  }
  return fail("no free name to move it to");
}

}  // namespace

// ---- MemoryKvStore ----

std::optional<std::string> MemoryKvStore::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryKvStore::set(std::string_view key, std::string value) {
  entries_.insert_or_assign(std::string(key), std::move(value));
}

// ---- FileKvStore ----

fs::path FileKvStore::default_path() { return config_dir() / "settings.kv"; }

// The map is sorted by key, so equal entries give identical bytes. An empty map gives the header
// line alone, which parse() accepts.
std::string FileKvStore::serialize(const std::map<std::string, std::string, std::less<>>& entries) {
  std::string out(kHeader);
  out.push_back('\n');
  for (const auto& [key, value] : entries) {
    append_escaped(out, key, true);
    out.push_back('=');
    append_escaped(out, value, false);
    out.push_back('\n');
  }
  return out;
}

Result<std::map<std::string, std::string, std::less<>>> FileKvStore::parse(std::string_view text) {
  std::size_t newline = text.find('\n');
  // Without a line feed the whole text is compared, so a bare header is an empty store, while an
  // empty file is an error.
  if (text.substr(0, newline) != kHeader) return fail("it does not start with the store's header line");
  std::map<std::string, std::string, std::less<>> entries;
  std::size_t line_number = 1;
  std::size_t pos = newline == std::string_view::npos ? text.size() : newline + 1;
  while (pos < text.size()) {
    ++line_number;
    std::size_t end = text.find('\n', pos);
    // serialize() ends each line with a line feed, so a last line without one may have lost part
    // of its value and is refused.
    if (end == std::string_view::npos) return fail("line " + std::to_string(line_number) + " is cut off");
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    std::size_t eq = 0;
    // eq is a position in the escaped line: for a\=b=c it is 4, and the value starts at 5. A blank
    // line fails here because it has no "=".
    auto key = unescape(line, true, &eq);
    if (!key) return fail("line " + std::to_string(line_number) + ": " + key.error());
    auto value = unescape(line.substr(eq + 1), false, nullptr);
    if (!value) return fail("line " + std::to_string(line_number) + ": " + value.error());
    if (!entries.emplace(std::move(*key), std::move(*value)).second)
      return fail("line " + std::to_string(line_number) + " repeats a key");
  }
  return entries;
}

std::unique_ptr<FileKvStore> FileKvStore::open(fs::path file) {
  std::unique_ptr<FileKvStore> store(new FileKvStore(std::move(file)));
  std::error_code ec;
  // When the check itself fails, the code goes on to read the file, so that a file that may exist
  // isn't taken for a first run.
  if (!fs::exists(store->file_, ec) && !ec) return store;  // first run: an empty store

  std::string problem;
  if (auto text = read_file(store->file_)) {
    auto entries = parse(*text);
    if (entries) {
      store->entries_ = std::move(*entries);
      return store;
    }
    problem = entries.error();
  } else {
    problem = text.error();
  }
  auto moved = move_aside(store->file_);
  if (moved) {
    store->notice_ = "The settings file " + store->file_.string() + " could not be read (" + problem +
                     "); it was kept as " + moved->string() + " and the defaults are used.";
  } else {
    // The unread file still has its old name, so a later flush() would replace it.
    store->flush_refused_ = true;
    store->notice_ = "The settings file " + store->file_.string() + " could not be read (" + problem +
                     ") and could not be moved aside (" + moved.error() +
                     "); the defaults are used and settings are not saved in this run.";
  }
  return store;
}

std::optional<std::string> FileKvStore::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void FileKvStore::set(std::string_view key, std::string value) {
  auto it = entries_.find(key);
  // Setting an equal text leaves dirty_ alone, which spares the next flush() a write.
  if (it != entries_.end() && it->second == value) return;
  entries_.insert_or_assign(std::string(key), std::move(value));
  dirty_ = true;
}

Status FileKvStore::flush() {
  // Tested before dirty_, so a refused store reports failure even when nothing was set.
  if (flush_refused_)
    return fail("the settings file " + file_.string() + " could not be read at start and is left as it is");
  if (!dirty_) return {};
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return fail("Can't create " + file_.parent_path().string() + ": " + ec.message());
  auto written = write_file_atomic(file_, serialize(entries_));
  if (!written) return written;
  // Cleared only after a successful write; after a failure the next flush() tries again.
  dirty_ = false;
  return {};
}

}  // namespace kv::platform
