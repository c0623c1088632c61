// The slot allocator, the headers and the four record operations (alloc.cpp); key 0 is the
// data file. Not for use outside the engine.
#pragma once

#include <cstdint>
#include <vector>

namespace bx::isam {

struct EngineState;
struct HeaderImage;
struct IsamTable;

// The data slots on the deleted chain, known once the chain has been walked (known); index =
// slot number. Dropped whenever header 0 is reread.
struct DeletedSlots {
  bool known = false;
  std::vector<bool> slots;
};

bool TakeSlot(EngineState& st, IsamTable& t, int key, int32_t* slot);
bool GiveBackSlot(EngineState& st, IsamTable& t, int key, int32_t slot);
bool ReadHeader(EngineState& st, IsamTable& t, int key, bool* updateOpen);
bool WriteHeader(EngineState& st, IsamTable& t, int key);
// The data header written back when it is dirty (always for a table that is not
// journaled); the second form then flushes the data file in a non-network or single-user
// engine, as a journaled table's record operations need.
bool WriteDataHeaderBack(EngineState& st, IsamTable& t);
bool WriteDataHeaderBackAndFlush(EngineState& st, IsamTable& t);
bool MarkModified(EngineState& st, IsamTable& t);
int32_t SlotPosition(const IsamTable& t, int key, int32_t slot);
void DoRecordAdd(EngineState& st, IsamTable& t, int32_t& recordNumber, const void* source);
void DoRecordRead(EngineState& st, IsamTable& t, int32_t recordNumber, void* destination);
void DoRecordWrite(EngineState& st, IsamTable& t, int32_t recordNumber, const void* source);
void DoRecordWritePart(EngineState& st, IsamTable& t, int32_t recordNumber, int32_t offset, const void* source,
                       int32_t length);
void DoRecordDelete(EngineState& st, IsamTable& t, int32_t recordNumber);

// Checks the counts of header `key` as loaded: false (status 10171) when one is out of range.
bool HeaderInRange(EngineState& st, const IsamTable& t, int key);
// Checks the table's files against its headers at open: each must hold every slot or group
// the headers count (status 10171 otherwise).
bool FilesHoldAllocation(EngineState& st, IsamTable& t);
// Forgets the table's set of deleted data slots (header 0 reread).
void ForgetDeletedSlots(IsamTable& t);
// The header of descriptor `key` as it would be stored (journaled, or written back).
HeaderImage CaptureHeader(const IsamTable& t, int key);
// Loads a header as stored (or as journaled) into descriptor `key`.
void LoadHeader(IsamTable& t, int key, const uint8_t* bytes);

}  // namespace bx::isam
