/*
 * Defines memberwise equality for the update settings, the stored release included.
 */
#include "update/settings.h"

namespace kv::update {

bool Available::operator==(const Available&) const = default;
bool Settings::operator==(const Settings&) const = default;

}  // namespace kv::update
