/*
 * Turns a list of Entry values into archive bytes, and a folder tree into a set of strings that
 * one comparison can check. makeArchive writes the entries in the order given and does not vet
 * their paths or link targets, so tests can build archives that extraction must refuse. snapshot
 * describes links by their target and uses readFile for file contents.
 */
#pragma once
// Archives written with libarchive and folder snapshots, shared by the
// extraction and installation tests.

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace kivara::update::test {
namespace fs = std::filesystem;

// An aggregate, so tests can write entries as brace lists and leave off trailing fields; content
// is ignored for kinds other than files and links.
struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice, BlockDevice };
  std::string path;
  Kind kind = File;
  std::string content;  // File: the data; Symlink, Hardlink: the target
  int mode = 0644;
};

// A gzip-compressed tar archive in memory, written with libarchive.
inline std::string makeArchive(const std::vector<Entry>& entries, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // No padding after the compressed data. With padding, a test that cuts the string in half might
  // remove nothing but filler.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        // Returning the full length tells libarchive the whole block was taken.
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header precedes the data and carries the size, so it must be set before the
        // header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::Hardlink:
        // A hard link names its target by the path within the archive, top-level folder included,
        // while a symbolic link's target is relative to the link's own folder.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case Entry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case Entry::BlockDevice:
        archive_entry_set_filetype(entry, AE_IFBLK);
        archive_entry_set_rdev(entry, makedev(7, 0));
        break;
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.path << ": " << archive_error_string(a);
    if (e.kind == Entry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor through the callback, so the string is complete only after
  // this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A file that cannot be opened reads as "", the same as an empty one.
inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every path under `root` with its kind and, for files, its content.
inline std::set<std::string> snapshot(const fs::path& root) {
  std::set<std::string> out;
  // The iterator does not descend into linked folders, so a link adds one line and cannot cause a
  // loop.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Not fs::relative: it would follow the links.
    std::string line = e.path().lexically_relative(root).string();
    // Links must be tested first, because is_regular_file follows them and would list a link to a
    // file as a file.
    if (e.is_symlink()) {
      line += " -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      line += " = " + readFile(e.path());
    } else {
      line += "/";
    }
    out.insert(line);
  }
  return out;
}

}  // namespace kivara::update::test
