// The settings block kept inside the program's own executable, and the /N operation that
// rewrites it.
//
//   ExeConfigBlock (22 bytes, identical in memory and in the executable file):
//     0   ExeIdentifier    length byte 8, then the 8 characters of the product name
//     9   ProgramFileName  length byte (0 to 12), then up to 12 characters; default
//                          "bulletix", the file name the build gives the executable
//
// The block is initialised data of the program (exeblock.cpp), so it is loaded with the
// program; its identifier occurs exactly once in the built file and is the search key for
// finding the block on disk. No other copy of the identifier exists anywhere in the code:
// the search always uses the bytes of the block itself. The run keeps a copy of the block;
// /N changes the copy and writes the whole copy back over the block in the file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "system/runcontext.h"

namespace bx::execonfig {

struct ExeConfigBlock {
  static constexpr size_t kSize = 22;
  static constexpr size_t kIdentifierSize = 9;
  static constexpr size_t kProgramFileName = 9;
  static constexpr size_t kProgramFileNameCap = 12;

  std::array<uint8_t, kSize> bytes{};

  const uint8_t* Identifier() const { return bytes.data(); }
  std::string ProgramFileName() const;
  void SetProgramFileName(std::string_view name);  // cut to 12 characters
};

// A copy of the block as the program was loaded with it.
ExeConfigBlock LoadedExeConfig();

// True when path names an existing entry that is not a directory.
bool FileExists(Host& host, std::string_view path);

struct PathSearch {
  bool found = false;
  std::string fullPath;  // the path found, or the name itself when not found
};
// Looks for `name` as given (relative to the current directory unless it holds one), then in
// the program's own directory, then in every component of PATH (separated by ":").
PathSearch FindOnPath(Host& host, std::string_view name);

// A patch object on one file. On this system a running executable cannot be opened for
// writing, so the patch is made on a fresh copy beside the file (same directory, a unique
// name) that Close puts in the original's place, keeping its mode and size; until Close
// succeeds the original is untouched, and a patcher destroyed without a successful Close
// removes its copy.
//
// Date modes (the stamp the file has after Close): 0 the stamp found at opening; 1 that
// stamp's time of day with today's date; 2 whatever the close produces.
//
// Last error: 0; 8 when the buffer cannot be had; the I/O error when opening failed; 10000 +
// the I/O error for a failed seek, read or write.
class ExePatcher {
 public:
  explicit ExePatcher(Host& host);
  ~ExePatcher();
  ExePatcher(const ExePatcher&) = delete;
  ExePatcher& operator=(const ExePatcher&) = delete;

  // False (and no patch object) when the buffer cannot be had, the file cannot be opened,
  // is read-only, or its copy cannot be made.
  bool Open(std::string_view path, int dateMode, size_t bufferSize);
  // Searches backwards from the end of the file (less `skip` bytes) in chunks of the buffer
  // size that overlap by `count` bytes; the chunk nearest the end that holds the identifier
  // wins, and within it the earliest occurrence.
  bool FindIdentifier(const uint8_t* id, size_t count, int32_t skip);
  int32_t FoundPosition() const { return lastError_ != 0 ? 0 : found_; }
  void Store(int32_t position, const uint8_t* bytes, size_t count);
  // Reads count bytes at position without touching the last error; false when they cannot
  // all be read.
  bool Peek(int32_t position, uint8_t* into, size_t count);
  int TakeLastError();
  // Sets the stamp, closes, and puts the patched copy in place of the original.
  void Close();

 private:
  void Discard();
  int Replace();
  Host& host_;
  std::string path_;
  std::string copyPath_;
  FileHandle copy_ = kNoHandle;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferSize_ = 0;
  FileStamp stamp_;
  uint32_t mode_ = 0;
  int dateMode_ = 0;
  int32_t found_ = 0;
  int lastError_ = 0;
};

// Writes `block` over the block in the program's executable, found under its
// ProgramFileName. Every failure is fatal with code 0.
void SaveExeConfig(system::RunContext& ctx, const ExeConfigBlock& block);

// The /N operation: takes the file-name part of `argument` (after the last "\", ":" or "/"),
// stores at most 12 characters of it as ProgramFileName, saves the block, reports
// "Name change was successful!" and ends the run with exit code 0. A dry run saves nothing:
// it shows "Dry run: the program file name would be changed to <name>" and ends the same way.
[[noreturn]] void ChangeProgramName(system::RunContext& ctx, ExeConfigBlock& block, std::string_view argument);

}  // namespace bx::execonfig
