// Search, navigation, insertion and removal in one key's B-tree (btree.cpp). The bodies run
// inside the operation frame of engine.cpp. Not for use outside the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bx::isam {

struct EngineState;
struct IsamTable;
struct Item;

void DoKeyFind(EngineState& st, IsamTable& t, int key, int32_t& recordNumber, std::string_view k);
void DoKeySearch(EngineState& st, IsamTable& t, int key, int32_t& recordNumber, std::string& k);
void DoKeyNext(EngineState& st, IsamTable& t, int key, int32_t& recordNumber, std::string& k);
void DoKeyPrev(EngineState& st, IsamTable& t, int key, int32_t& recordNumber, std::string& k);
void DoKeyReset(EngineState& st, IsamTable& t, int key);
// Whole operation sequence including the journaled finish (undo -> 10003/10004, commit).
void DoKeyAdd(EngineState& st, IsamTable& t, int key, int32_t recordNumber, std::string_view k);
void DoKeyRemove(EngineState& st, IsamTable& t, int key, int32_t recordNumber, std::string_view k);
// Entry order of the index: -1, 0, 1 for probe before, equal to, after the item.
int CompareEntry(std::string_view probeKey, int32_t probeRecord, const Item& item,
                 bool allowDuplicates);

}  // namespace bx::isam
