#pragma once

#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "update/update_offer.hpp"

namespace velmora::update {

// Fetches the offer's package into memory with the request settings of the
// check. A status outside 2xx fails with "`Download request failed with
// status: 404 Not Found`" (backticks included) before any body byte is kept; a
// package larger than the offer's limit fails too. A plain blocking call on
// the caller's thread, like the check.
Result<std::vector<std::uint8_t>> download(const UpdateOffer& offer);

}  // namespace velmora::update
