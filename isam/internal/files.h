// The engine's file primitives (files.cpp) and table file names (names.cpp). Not for use
// outside the engine.
//
// Result convention inside the engine: a function that can fail returns bool; on false it
// has set the status through EngineState::Fail (the first failure sets it; callers do not
// overwrite it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace bx::isam {

struct EngineState;
struct IsamTable;

// One of a table's files as the engine holds it.
struct FileSlot {
  FileHandle handle = kNoHandle;
  std::string path;  // as opened
  bool IsOpen() const { return handle != kNoHandle; }
};

// Each sets the status on failure (mapping of host errors: open 2->9903 3->9900 4->9901
// 12->9908 else 10140; create 3->9900 4->9901 else 10140; delete 2->9903 3->9900 else 10140;
// others 6->9904 else 10140; short read 10070, short write 10075).
bool FileOpen(EngineState& st, FileSlot& f, std::string_view path, bool readOnly);
bool FileCreate(EngineState& st, FileSlot& f, std::string_view path);
bool FileClose(EngineState& st, FileSlot& f);
bool FileDelete(EngineState& st, std::string_view path);
bool FileSeek(EngineState& st, FileSlot& f, int32_t offset);
bool FileRead(EngineState& st, FileSlot& f, void* buffer, int32_t n);   // at current position
bool FileWrite(EngineState& st, FileSlot& f, const void* buffer, int32_t n);
bool FileReadAt(EngineState& st, FileSlot& f, int32_t offset, void* buffer, int32_t n);
bool FileWriteAt(EngineState& st, FileSlot& f, int32_t offset, const void* buffer, int32_t n);
// Writes n bytes at the current end of the file (journal entries).
bool FileAppend(EngineState& st, FileSlot& f, const void* buffer, int32_t n);
bool FileSize(EngineState& st, FileSlot& f, int32_t* size);
bool FileZeroFill(EngineState& st, FileSlot& f, int32_t offset, int32_t n);
// Writing 0 bytes at an offset cuts the file there (the DOS way to truncate).
bool FileTruncateAt(EngineState& st, FileSlot& f, int32_t offset);
// Forces the file to disk; `isDialog` keeps the append position at the end on reopen.
bool FileFlush(EngineState& st, IsamTable* t, FileSlot& f, bool isDialog);

struct TableFileNames {
  std::string data, index, dialog;
};
TableFileNames MakeTableFileNames(std::string_view name);

}  // namespace bx::isam
