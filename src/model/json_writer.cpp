/*
 * Both of Composition's JSON writers return a failed Result, whatever the composition holds.
 */
#include "model/composition.h"

namespace kv {

Result<std::string> Composition::to_json_pretty() const { return fail("composition writer not available"); }
Result<std::string> Composition::to_json() const { return fail("composition writer not available"); }

}  // namespace kv
