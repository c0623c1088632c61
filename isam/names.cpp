// Table name -> data, index and dialog file names.
//
// A table is named by one string. Spaces are removed (no DOS name holds one); the name
// splits at its first ";" into the data part and a remainder, whose piece before its own
// first ";" is the index part (without a ";" the index part is the data part; anything
// after a second ";" is ignored). A host path (the name starts with "/") may hold spaces
// that are part of a directory's name: there only the spaces at either end of each part go,
// so that /srv/My BBS/users/ALLUSERS names the files in that directory and no other.
//   data file   = data part  with extension DAT
//   index file  = index part with extension IX
//   dialog file = data part  with extension DIA
// Forcing an extension: if the part holds a "." after its last directory separator,
// everything after that "." is replaced, otherwise "." + extension is appended.
//
// Names are kept whole. DOS cut them to its 64-character path limit, which no valid DOS
// path reaches; a host path can be longer, and cut it would name another file: past 64
// characters the extensions fall off, and the data, index and dialog files become one.
//
// Directory separators are "\" and "/": DOS itself accepts both in a path, and host-form
// paths (/srv/wc.4/USERS) must not have a directory's dot taken for an extension.
#include "isam/internal/files.h"

namespace bx::isam {
namespace {

std::string ForceExtension(std::string_view part, std::string_view extension) {
  std::string name(part);
  size_t dot = name.rfind('.');
  size_t separator = name.find_last_of("\\/");
  if (dot != std::string::npos && (separator == std::string::npos || separator < dot)) {
    name.resize(dot + 1);
  } else {
    name += '.';
  }
  name += extension;
  return name;
}

}  // namespace

TableFileNames MakeTableFileNames(std::string_view name) {
  const size_t first = name.find_first_not_of(' ');
  const bool hostPath = first != std::string_view::npos && name[first] == '/';
  std::string compact;
  for (char c : name) {
    if (c != ' ' || hostPath) compact += c;
  }
  auto trim = [](std::string_view part) {
    const size_t from = part.find_first_not_of(' ');
    if (from == std::string_view::npos) return std::string_view();
    return part.substr(from, part.find_last_not_of(' ') - from + 1);
  };
  std::string_view all = compact;
  std::string_view dataPart = all;
  std::string_view indexPart = all;
  size_t semicolon = all.find(';');
  if (semicolon != std::string_view::npos) {
    dataPart = all.substr(0, semicolon);
    std::string_view rest = all.substr(semicolon + 1);
    indexPart = rest.substr(0, rest.find(';'));
  }
  dataPart = trim(dataPart);
  indexPart = trim(indexPart);
  return {ForceExtension(dataPart, "DAT"), ForceExtension(indexPart, "IX"),
          ForceExtension(dataPart, "DIA")};
}

}  // namespace bx::isam
