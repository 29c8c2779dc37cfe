/*
 * Answers each parse_composition_json call with an error, whatever the text.
 */
#include "model/composition.h"

namespace kv {

Result<Composition> parse_composition_json(std::string_view) { return fail("composition reader not available"); }

}  // namespace kv
