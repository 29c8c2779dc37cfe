/*
 * Reduces a composition to values that are cheap to compare. The structure hash walks the grid in
 * a fixed order, layer by layer and cell by cell, feeding counts, ids and clip contents into one
 * hasher, so moving a clip changes the input as much as editing it does. The JSON text is the full
 * counterpart, for comparing against what was saved.
 */
#include "app/change_detection.h"

#include <variant>

#include "platform/siphash.h"

namespace kv {
namespace {

// The byte 0xFF never occurs in valid UTF-8, so it marks where a text ends: "ab" then "c" feeds
// other bytes than "a" then "bc".
constexpr std::uint8_t kEndOfText = 0xFF;

void write_text(SipHasher13& hasher, std::string_view text) {
  hasher.write(text);
  hasher.write_u8(kEndOfText);
}

// What a clip shows beyond its kind: replacing a clip by another of the same name and kind
// but another file, shader or text is a change of the grid.
void write_source_payload(SipHasher13& hasher, const ClipSource& source) {
  std::visit(
      [&](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, Generator>) {
          hasher.write_u64_le(static_cast<std::uint64_t>(payload));
        } else if constexpr (std::is_same_v<T, CustomShader>) {
          write_text(hasher, payload.code);
        } else if constexpr (std::is_same_v<T, ImageFile> || std::is_same_v<T, VideoFile> ||
                             std::is_same_v<T, IsfClip>) {
          write_text(hasher, payload.path.native());
        } else if constexpr (std::is_same_v<T, TextClip>) {
          write_text(hasher, payload.text);
        }
      },
      static_cast<const ClipSource::variant&>(source));
}

}  // namespace

std::uint64_t structure_hash(const Composition& composition) {
  SipHasher13 hasher;
  hasher.write_u64_le(composition.columns);
  hasher.write_u64_le(composition.layers.size());
  for (const Layer& layer : composition.layers) {
    hasher.write_u64_le(layer.id);
    for (const std::optional<Clip>& cell : layer.clips) {
      // Empty cells are written too; otherwise a clip moved one column along would leave the hash
      // unchanged.
      hasher.write_u8(cell ? 1 : 0);
      if (!cell) continue;
      write_text(hasher, cell->name);
      // The kind goes in before the payload, so an image and a video with the same path differ.
      hasher.write_u64_le(static_cast<std::uint64_t>(cell->source.index()));
      write_source_payload(hasher, cell->source);
      hasher.write_u64_le(cell->effects.size());
    }
  }
  return hasher.finish();
}

std::string composition_json(const Composition& composition) {
  Result<std::string> json = composition.to_json();
  return json ? std::move(*json) : std::string();
}

}  // namespace kv
