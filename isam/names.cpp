// Table name -> data, index and dialog file names.
//
// A table is named by one string. Spaces are removed; the name splits at its first ";" into
// the data part and a remainder, whose piece before its own first ";" is the index part
// (without a ";" the index part is the data part; anything after a second ";" is ignored).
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
  std::string compact;
  for (char c : name) {
    if (c != ' ') compact += c;
  }
  std::string_view all = compact;
  std::string_view dataPart = all;
  std::string_view indexPart = all;
  size_t semicolon = all.find(';');
  if (semicolon != std::string_view::npos) {
    dataPart = all.substr(0, semicolon);
    std::string_view rest = all.substr(semicolon + 1);
    indexPart = rest.substr(0, rest.find(';'));
  }
  return {ForceExtension(dataPart, "DAT"), ForceExtension(indexPart, "IX"),
          ForceExtension(dataPart, "DIA")};
}

}  // namespace bx::isam
