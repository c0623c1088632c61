/*
 * Turns a path into a host path in up to two passes over its components. The first pass joins them
 * as written and asks the view once whether the result exists. Only when it does not does the
 * second pass walk down from the same base, listing a directory wherever the exact name is absent.
 * A result of 3 leaves *hostPath untouched. The remaining functions work on the strings alone.
 */
#include "platform/paths.h"

#include <algorithm>

#include "platform/cp437.h"

namespace bx {
namespace {

// What ends a directory in a path the program builds (see paths.h).
constexpr std::string_view kBuiltPathSeparators = "\\/:";

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Empty components are dropped, so "/WC//MSGS/" gives "WC" and "MSGS"; "." and ".." are left to
// the caller.
std::vector<std::string> Components(std::string_view rest) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    if (j > i) parts.emplace_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

std::string DriveSettingOf(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return "";
  char letter = AsciiUpper(path[0]);
  if (letter < 'A' || letter > 'Z') return "";
  return std::string("BULLETIX_DRIVE_") + letter;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string HostParentDirectory(const std::string& hostPath) {
  size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return "";
  // For "/A" the cut below would give "", which stands for a bare name's directory, not the root.
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

bool EndsInSeparator(std::string_view path) {
  return !path.empty() && kBuiltPathSeparators.find(path.back()) != std::string_view::npos;
}

std::string WithSeparator(std::string_view dir, char separator) {
  std::string d(dir);
  if (!d.empty() && !EndsInSeparator(d)) d += separator;
  return d;
}

std::string FileNamePart(std::string_view path) {
  size_t cut = path.find_last_of(kBuiltPathSeparators);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string DirectoryPart(std::string_view path) {
  size_t cut = path.find_last_of(kBuiltPathSeparators);
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

int ResolvePath(std::string_view path, const PathView& view, std::string* hostPath) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');

  std::string base;       // host directory the components hang below ("" = current)
  bool underDrive = false;
  std::string_view rest = p;
  if (std::string setting = DriveSettingOf(p); !setting.empty()) {
    std::optional<std::string> root = view.getEnv ? view.getEnv(setting) : std::nullopt;
    if (!root || root->empty()) return 3;
    base = *root;
    underDrive = true;
    rest.remove_prefix(2);
  } else if (!p.empty() && p[0] == '/') {
    base = "/";
  }

  std::vector<std::string> parts = Components(rest);

  // The common case: the path exists exactly as written.
  std::string literal = base;
  int depth = 0;
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      // The climb is judged from the text before any lookup: "C:A/../.." goes to depth 1, back to
      // 0, and fails at the second "..". Without a drive, depth may go negative harmlessly.
      if (underDrive && depth == 0) return 3;
      --depth;
    } else {
      ++depth;
    }
    literal = Join(literal, part);
  }
  // A path such as "." leaves no components to join; an empty path stays empty.
  if (literal.empty() && !p.empty()) literal = ".";
  if (!view.exists || parts.empty() || view.exists(literal)) {
    *hostPath = literal;
    return 0;
  }

  std::string current = base;
  bool missing = false;  // once a component is missing, nothing below it can exist
  for (const std::string& part : parts) {
    if (part == ".") continue;
    std::string exact = Join(current, part);
    // No listing holds "..", as the host's view skips it, so it is joined unmatched.
    if (part == ".." || missing || view.exists(exact)) {
      current = exact;
      continue;
    }
    std::optional<std::vector<std::string>> entries =
        view.list ? view.list(current) : std::nullopt;
    const std::string* best = nullptr;
    if (entries) {
      for (const std::string& entry : *entries) {
        // Listing order is arbitrary, so the smallest name is kept: for "msg1", "MSG1" wins over
        // "Msg1" whichever comes first.
        if (SameNameIgnoringCase(entry, part) && (!best || entry < *best)) best = &entry;
      }
    }
    if (best) {
      current = Join(current, *best);
    } else {
      current = exact;
      missing = true;
    }
  }
  if (current.empty()) current = ".";
  *hostPath = current;
  return 0;
}

}  // namespace bx
