// Table create, open, close and close-all, and the engine's list of open tables (table.cpp).
// Not for use outside the engine.
#pragma once

#include <cstdint>
#include <string_view>

#include "isam/isam.h"

namespace bx::isam {

struct EngineState;
struct IsamTable;

void DoTableCreate(EngineState& st, std::string_view name, int32_t recordLength, int16_t keyCount,
                   const KeySpec keySpecs[kMaxKeys]);
void DoTableOpen(EngineState& st, IsamTable*& table, std::string_view name,
                 const OpenOptions& options);
void DoTableClose(EngineState& st, IsamTable*& table);
void CloseAllTables(EngineState& st);
IsamTable* FindOpenTable(EngineState& st, const IsamTable* t);  // nullptr when not open

}  // namespace bx::isam
