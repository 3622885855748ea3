/*
 * Forwards both generators to the domain unit and keeps no state of its own.
 */
#include "store/ids.h"

#include "domain/ids.h"
#include "domain/tokens.h"

namespace tamrisk::store {

std::string new_id() { return domain::new_id(); }

std::string random_hex_token() { return domain::random_hex_token(); }

}  // namespace tamrisk::store
