#include "update/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kivara::update {
namespace fs = std::filesystem;
namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "a//b" and "./a" name the same entry as "a/b" and "a".
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool hasParentComponent(std::string_view path) {
  for (const std::string& c : components(path)) {
    if (c == "..") return true;
  }
  return false;
}

// The path below the top-level folder, checked the same way for entry names
// and hard-link targets. `top` is set by the first entry.
std::string belowTop(std::string_view path, std::optional<std::string>& top) {
  const std::string shown(path);
  if (path.empty()) throw UpdateError("cannot extract an entry without a name");
  if (path.front() == '/') throw UpdateError("cannot extract absolute path: " + shown);
  if (hasParentComponent(path)) throw UpdateError("cannot extract path with parent dir component");
  const std::vector<std::string> parts = components(path);
  if (parts.empty() || (top && parts.front() != *top)) {
    throw UpdateError("archive entries must all lie under one top-level folder: " + shown);
  }
  if (!top) top = parts.front();
  std::string rest;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) rest += '/';
    rest += parts[i];
  }
  return rest;
}

// Whether a symbolic link at `linkPath` (below the top-level folder) with
// the text `target` resolves inside the new folder. Judged by the text, so
// ".." may only lead the target: climbing from the link's own folder, which
// is a real folder (libarchive writes nothing through a link), then
// descending by names that are folders or links checked the same way. A ".."
// after a name could climb out of wherever a link led.
bool linkStaysInside(const std::string& linkPath, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t depth = components(linkPath).size() - 1;  // of the link's folder
  bool descending = false;
  for (const std::string& part : components(target)) {
    if (part != "..") {
      descending = true;
    } else if (descending || depth == 0) {
      return false;
    } else {
      --depth;
    }
  }
  return true;
}

void makeWritable(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
}

void removeTree(const fs::path& root) {
  std::error_code ec;
  makeWritable(root);  // folders the archive made read-only would stop the removal
  fs::remove_all(root, ec);
}

std::string readerError(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

void extractInto(std::string_view data, const fs::path& staging, const ExtractLimits& limits) {
  Reader reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK) {
    throw UpdateError("cannot read the archive: " + readerError(reader.get()));
  }

  Writer writer(archive_write_disk_new(), archive_write_free);
  // Our own checks below come first; these guard against what text checks
  // cannot see, such as writing through a link made by an earlier entry.
  // No ARCHIVE_EXTRACT_UNLINK: with it libarchive would quietly replace such
  // a link by a folder instead of refusing the archive.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  std::optional<std::string> top;
  std::uint64_t entries = 0, bytes = 0, written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) throw UpdateError("cannot read the archive: " + readerError(reader.get()));
    // libarchive always reads uncompressed input as well; releases are gzip.
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
      throw UpdateError("cannot read the archive: not gzip-compressed");
    }
    if (++entries > limits.maxEntries) {
      throw UpdateError("the archive has more than " + std::to_string(limits.maxEntries) + " entries");
    }

    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    const std::string rel = belowTop(name, top);
    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);

    if (hardlink) {
      const std::string target = belowTop(hardlink, top);
      if (target.empty()) throw UpdateError("cannot extract a link pointing outside the new folder: " + name);
      archive_entry_set_hardlink(entry, (staging / target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (rel.empty() || !target || !linkStaysInside(rel, target)) {
        throw UpdateError("cannot extract a link pointing outside the new folder: " + name);
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      throw UpdateError("cannot extract a device file, FIFO or socket: " + name);
    }
    if (rel.empty()) {
      // The top-level folder itself: `staging` stands for it.
      if (type != AE_IFDIR || hardlink) {
        throw UpdateError("archive entries must all lie under one top-level folder: " + name);
      }
      continue;
    }
    if (type == AE_IFREG && !hardlink) {
      const la_int64_t size = archive_entry_size(entry);
      bytes += size > 0 ? static_cast<std::uint64_t>(size) : 0;
      if (bytes > limits.maxBytes) {
        throw UpdateError("the archive unpacks to more than " + std::to_string(limits.maxBytes) + " bytes");
      }
    }

    archive_entry_set_pathname(entry, (staging / rel).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      throw UpdateError("cannot write " + name + ": " + readerError(writer.get()));
    }
    ++written;
    const void* block;
    size_t length;
    la_int64_t offset;
    for (;;) {
      const int d = archive_read_data_block(reader.get(), &block, &length, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) throw UpdateError("cannot read the archive: " + readerError(reader.get()));
      if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK) {
        throw UpdateError("cannot write " + name + ": " + readerError(writer.get()));
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      throw UpdateError("cannot write " + name + ": " + readerError(writer.get()));
    }
  }
  // Folder permissions and times are applied here, after their contents.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    throw UpdateError("cannot write the new folder: " + readerError(writer.get()));
  }
  if (written == 0) throw UpdateError("the archive holds no files");
}

}  // namespace

void extractArchive(std::string_view archive, const fs::path& stagingIn, const ExtractLimits& limits) {
  // libarchive refuses to write through any link on the way, so the staging
  // path is made free of links first (its parent must exist).
  std::error_code ec;
  const fs::path parent = fs::canonical(fs::absolute(stagingIn, ec).parent_path(), ec);
  if (ec) throw UpdateError("cannot use " + stagingIn.string() + " for the new folder: " + ec.message());
  const fs::path staging = parent / stagingIn.filename();
  if (!fs::create_directory(staging, ec)) {
    throw UpdateError("cannot create " + staging.string() + ": " + (ec ? ec.message() : "it exists already"));
  }
  try {
    extractInto(archive, staging, limits);
  } catch (...) {
    removeTree(staging);
    throw;
  }
}

}  // namespace kivara::update
