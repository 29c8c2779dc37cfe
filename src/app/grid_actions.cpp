// Applying the clip grid's requests, and the thumbnail key of a clip.
#include "app/grid_actions.h"

#include <bit>
#include <cmath>
#include <limits>
#include <variant>

#include "platform/siphash.h"
#include "platform/utf8.h"

namespace kv {
namespace {

// This byte never occurs in UTF-8, so it marks where a text ends: "ab" then "c" hashes differently
// from "a" then "bc".
constexpr std::uint8_t kEndOfText = 0xFF;
// Set in every clip key, which keeps the keys at 2^63 or above and leaves 63 bits of hash.
constexpr std::uint64_t kThumbnailKeyBit = std::uint64_t{1} << 63;

// The target becomes the selection in every case, even when the payload yields no clip and the
// cell stays as it was.
void apply_drop(App& app, const GridDrop& drop, const LibraryClips& library) {
  const GridCell target = drop.target;
  switch (drop.payload.kind) {
    case DragPayload::Kind::LibraryItem: {
      // Without a library lookup the cell is left alone; only a lookup that finds no clip empties
      // it.
      if (!library) break;
      // An index outside the built-in library names no clip, and the cell is emptied.
      std::optional<Clip> clip =
          drop.payload.library_index < kBuiltinLibrarySize ? library(drop.payload.library_index) : std::nullopt;
      if (clip) {
        app.put_clip(target, std::move(*clip));
      } else {
        app.clear_cell(target);
      }
      break;
    }
    case DragPayload::Kind::File:
      // A name that is not Unicode could never be saved, so it makes no clip either.
      if (platform::is_valid_utf8(drop.payload.path.native())) {
        if (std::optional<Clip> clip = app.media_clip(drop.payload.path)) app.put_clip(target, std::move(*clip));
      }
      break;
    case DragPayload::Kind::Cell: app.move_clip(drop.payload.cell, target); break;
  }
  app.selection = target;
}

void write_f32(SipHasher13& hasher, float value) { hasher.write_u32_le(std::bit_cast<std::uint32_t>(value)); }

void write_i32(SipHasher13& hasher, std::int32_t value) {
  hasher.write_u32_le(static_cast<std::uint32_t>(value));
}

void write_text(SipHasher13& hasher, std::string_view text) {
  hasher.write(text);
  hasher.write_u8(kEndOfText);
}

// A path as this platform hashes one: its bytes, then their count (64-bit little-endian).
void write_path(SipHasher13& hasher, const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  hasher.write(std::string_view(bytes));
  hasher.write_u64_le(bytes.size());
}

void write_source(SipHasher13& hasher, const ClipSource& source) {
  // The kind goes in first, so equal payloads of different kinds get different keys. It is the
  // position in the variant, so reordering the alternatives changes the keys.
  hasher.write_u8(static_cast<std::uint8_t>(source.index()));
  // A kind with no branch here would add only its index, so two clips of that kind could not be
  // told apart by their source. A new field that changes the picture has to be hashed here as
  // well.
  std::visit(
      [&](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, Generator>) {
          write_f32(hasher, static_cast<float>(static_cast<std::uint8_t>(payload)));
        } else if constexpr (std::is_same_v<T, CustomShader>) {
          write_text(hasher, payload.code);
        } else if constexpr (std::is_same_v<T, ImageFile> || std::is_same_v<T, VideoFile>) {
          write_path(hasher, payload.path);
        } else if constexpr (std::is_same_v<T, IsfClip>) {
          write_path(hasher, payload.path);
          for (float value : payload.values) write_i32(hasher, sixteenths(value));
        } else if constexpr (std::is_same_v<T, TextClip>) {
          write_text(hasher, payload.text);
          write_text(hasher, payload.font);
          write_f32(hasher, payload.size);
          hasher.write_u8(static_cast<std::uint8_t>(payload.align));
          hasher.write_u8(payload.bold ? 1 : 0);
          write_f32(hasher, payload.outline);
          hasher.write_u8(payload.shadow ? 1 : 0);
        }
      },
      static_cast<const ClipSource::variant&>(source));
}

}  // namespace

// The layer is deleted last because drops address cells by layer index, which the deletion would
// shift. Triggers run before drops, so they act on the clips that were in the grid before anything
// was dropped.
void apply_grid_action(App& app, const GridAction& action, const LibraryClips& library) {
  if (action.trigger_column) app.trigger_column(*action.trigger_column);
  if (action.trigger_cell) app.trigger_clip(*action.trigger_cell);
  for (const GridDrop& drop : action.drops) apply_drop(app, drop, library);
  if (action.delete_layer) app.delete_layer(*action.delete_layer);
}

// Counts a value in steps of 1/16: 0.5 gives 8, and -0.03125 scales to -0.5 and gives -1. NaN and
// out-of-range values, infinities included, are handled before the cast, which would be undefined
// for them.
std::int32_t sixteenths(float value) {
  if (std::isnan(value)) return 0;
  const double scaled = std::round(static_cast<double>(value) * 16.0);  // halves away from zero
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (scaled <= lo) return std::numeric_limits<std::int32_t>::min();
  if (scaled >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(scaled);
}

std::uint64_t clip_thumbnail_key(const Clip& clip) {
  SipHasher13 hasher;
  write_source(hasher, clip.source);
  write_i32(hasher, sixteenths(clip.param_a));
  write_i32(hasher, sixteenths(clip.param_b));
  for (float channel : clip.color) write_i32(hasher, sixteenths(channel));
  return hasher.finish() | kThumbnailKeyBit;
}

}  // namespace kv
