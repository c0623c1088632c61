// Turning the paths the program builds into host paths.
//
// The configuration files hold DOS paths (C:\WC\MSGS\MSG1.IX). On this host:
// - "\" and "/" both separate components;
// - a leading drive "X:" is mapped through the environment setting BULLETIX_DRIVE_X (the
//   letter upper-cased; the value is a host directory, used as it stands). "X:\A" and the
//   drive-relative "X:A" both lie under that directory. An unmapped drive is path not found (3),
//   and so is a ".." that would climb above the drive's root (DOS has nothing above a root);
// - a path starting with "/" is a host absolute path; any other path is relative to the
//   current directory;
// - DOS names are case-blind, and the program upper-cases names it builds (WCHOME), so each
//   component is looked up case-insensitively when the exact name does not exist in its
//   directory: the exact name wins, else the first case-insensitive match in byte order. A
//   component with no match at all is kept as written, so a file about to be created gets
//   the name as written, and a failed open reports the usual not-found error.
//
// ResolvePath is a pure function of the path, an environment lookup and a directory view, so
// that it can be tested without touching the disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bx {

struct PathView {
  // Value of an environment setting, nullopt when unset.
  std::function<std::optional<std::string>(const std::string& name)> getEnv;
  // True when the host path names an existing entry (of any kind).
  std::function<bool(const std::string& hostPath)> exists;
  // The entry names of a host directory ("" is the current directory), nullopt when it
  // cannot be listed.
  std::function<std::optional<std::vector<std::string>>(const std::string& hostDir)> list;
};

// Resolves path into *hostPath. Returns 0, or 3 (path not found) for an unmapped drive or a
// climb above a drive's root.
int ResolvePath(std::string_view path, const PathView& view, std::string* hostPath);

// The environment setting that maps the drive of a DOS path: "BULLETIX_DRIVE_C" for "c:\WC"
// or "C:WC"; "" for a path without a drive letter.
std::string DriveSettingOf(std::string_view path);

// ASCII case-insensitive equality, as DOS compares file names.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The directory part of a host path ("" for a bare name, "/" for a name in the root).
std::string HostParentDirectory(const std::string& hostPath);

// ---- Paths as the program builds them, before the host resolves them.
//
// A name is put after a directory the way the BBS does it: "C:\WC\MSGS" + "\" + "MSG1".
// The directory may be in DOS form ("C:\WC\MSGS", "C:") or a host path ("/srv/wc/msgs");
// "\", "/" and a drive's ":" all end a directory ("C:" is the current directory of drive C,
// so "C:" + "MSG1" is a whole path). The helpers keep a path's bytes as given: they never
// change a separator that is there, as the paths built are shown and logged as built.

// True when a name can follow path directly: it ends in "\", "/" or ":".
bool EndsInSeparator(std::string_view path);

// dir as a name is put after it: dir and separator, unless dir is empty (the current
// directory stays "") or already EndsInSeparator. The caller chooses the separator, as the
// kind of path it builds decides it ("\" for a DOS path, "/" for a host path).
std::string WithSeparator(std::string_view dir, char separator);

// The file-name part: what follows the last "\", "/" or ":" ("C:\WC\MSG3.IX" -> "MSG3.IX",
// "A:X.ZIP" -> "X.ZIP"); the whole path when it has none.
std::string FileNamePart(std::string_view path);

// The directory part with its separator, the rest of FileNamePart: "C:\WC\" for
// "C:\WC\MSG3.IX", "A:" for "A:X.ZIP"; "" when the path has none.
std::string DirectoryPart(std::string_view path);

}  // namespace bx
