#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "update/update_check.hpp"

namespace velmora::update {

// The fetch of the release JSON runs in a process of its own (see
// check_process.hpp) and reports back in one JSON document: the fetch's
// error text (and whether the network failed), no release (204), or the
// release JSON with its endpoint.
std::string encodeCheckAnswer(const Result<FetchedManifest>& fetched);

// Reads the answer back. A fetch that failed gives its own error text; an
// answer that is not one of the three forms fails with "the update check
// answered …".
Result<FetchedManifest> decodeCheckAnswer(std::string_view answer);

// An answer carries a release JSON of at most kMaxManifestBytes, which JSON
// escaping can grow sixfold.
inline constexpr std::size_t kMaxCheckAnswerBytes = 6 * kMaxManifestBytes + 64 * 1024;

}  // namespace velmora::update
