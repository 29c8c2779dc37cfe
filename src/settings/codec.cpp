/*
 * Reads a variant's name by exact, case-sensitive match and turns it into its position in the
 * list, then refuses a parenthesis after a variant that has no value.
 */
#include "settings/codec.h"

namespace kv::settings {

Result<std::size_t> read_variant_name(Reader& r, std::span<const std::string_view> names) {
  KV_SETTINGS_TRY(r.skip_blank());
  std::size_t at = r.position();
  auto name = r.identifier("a variant name");
  if (!name) return std::unexpected(name.error());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == *name) return i;
  return r.fail_at(at, "unknown variant `" + std::string(*name) + "`, expected one of " +
                           quoted_list(names));
}

Status refuse_payload(Reader& r, std::string_view variant) {
  KV_SETTINGS_TRY(r.skip_blank());
  // Peeks without consuming, so the caller's next token stays in place.
  if (r.peek() == '(') return r.fail("the variant `" + std::string(variant) + "` carries no value");
  return {};
}

}  // namespace kv::settings
