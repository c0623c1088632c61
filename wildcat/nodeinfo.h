// Node information file: NODEINFO.DAT in the configured NodeInfoDir, a file of 241-byte
// records of which only record 0 (the system-wide totals) is used.
//
//   offset 38  TotalCalls     i32
//   offset 42  TotalUsers     i32
//   offset 46  TotalFiles     i32
//   offset 50  TotalMessages  i32   raised by the messages a run posts
//   offset 58  AddedMessages  i32   raised by the messages a run posts
//   every other byte is carried unchanged.
//
// The start-up read takes no lock (the values only feed the macro tokens). The totals update
// that follows the closing of a message base is a locked read-modify-write of these 241
// bytes; it lives beside the message base, which owns the count of messages added.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "system/runcontext.h"
#include "wildcat/msgbase.h"

namespace bx::wildcat {

constexpr uint32_t kNodeInfoRecordSize = 241;
constexpr const char* kNodeInfoFileName = "NODEINFO.DAT";

struct NodeInfoRecord {
  static constexpr size_t kTotalCalls = 38;
  static constexpr size_t kTotalUsers = 42;
  static constexpr size_t kTotalFiles = 46;
  static constexpr size_t kTotalMessages = 50;
  static constexpr size_t kAddedMessages = 58;

  std::array<uint8_t, kNodeInfoRecordSize> bytes{};

  int32_t TotalCalls() const { return GetI32(&bytes[kTotalCalls]); }
  int32_t TotalUsers() const { return GetI32(&bytes[kTotalUsers]); }
  int32_t TotalFiles() const { return GetI32(&bytes[kTotalFiles]); }
  int32_t TotalMessages() const { return GetI32(&bytes[kTotalMessages]); }
  int32_t AddedMessages() const { return GetI32(&bytes[kAddedMessages]); }
  void SetTotalCalls(int32_t v) { PutI32(&bytes[kTotalCalls], v); }
  void SetTotalUsers(int32_t v) { PutI32(&bytes[kTotalUsers], v); }
  void SetTotalFiles(int32_t v) { PutI32(&bytes[kTotalFiles], v); }
  void SetTotalMessages(int32_t v) { PutI32(&bytes[kTotalMessages], v); }
  void SetAddedMessages(int32_t v) { PutI32(&bytes[kAddedMessages], v); }
};

// NodeInfoDir + "NODEINFO.DAT" (the name is appended directly; the directory string ends in
// its separator).
std::string NodeInfoPath(const system::RunContext& ctx);

// Reads record 0 into `record`. Fatal "Error opening NODEINFO.DAT." when the file cannot be
// opened; a record that cannot be read is fatal through ReadSharedRecord ("Error reading
// file " and the name; code 100 for an empty or short file).
void ReadNodeInfo(system::RunContext& ctx, NodeInfoRecord& record);

// Adds the base's addedCount to TotalMessages and AddedMessages of record 0, under the
// record's lock (30 attempts, 5 to 14 ms apart), and sets addedCount to 0. Failures end the
// run through MessageBaseFail ("Unable to open NODEINFO.DAT.", "Unable to lock
// NODEINFO.DAT.", "Unable to read from NODEINFO.DAT.", "Unable to write to NODEINFO.DAT.",
// "Error unlocking NODEINFO.DAT").
void AddNodeMessageTotals(MessageBase& base);

}  // namespace bx::wildcat
