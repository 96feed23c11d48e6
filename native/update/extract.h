#pragma once

#include "update/error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kivara::update {

struct ExtractLimits {
  std::uint64_t maxBytes = std::uint64_t{2} << 30;  // sum of the regular files' sizes
  std::uint64_t maxEntries = 100000;
};

// Unpacks the gzip-compressed tar `archive` into the folder `staging`, which
// must not exist yet; every entry lies under one top-level folder, whose name
// is dropped, so `staging` becomes that folder. Refused, with nothing left
// behind (`staging` removed): absolute paths, ".." anywhere, symbolic or hard
// links whose target lies outside the new folder, devices, FIFOs and
// sockets, entries outside the one top-level folder, writing through a link,
// more entries or more bytes than `limits`, an uncompressed archive, an
// archive without any entry below its top-level folder, and anything
// libarchive cannot read or write.
// Permission bits are kept without set-user-ID, set-group-ID and sticky;
// owners are not restored. Throws UpdateError.
void extractArchive(std::string_view archive, const std::filesystem::path& staging,
                    const ExtractLimits& limits = {});

}  // namespace kivara::update
