// Sample homes as the sample tool makes them, with users, for the tests that post into a
// whole board (the built programs, the reliability runs, the recipient modes in process),
// and the messages of a conference read back straight from its files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/process.h"
#include "tools/sample_home.h"
#include "tools/sample_users.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"

namespace bx::testing {

// Five users over four levels (name, id, level, as the users tool reads them); enough for
// rings, small enough to loop over every write.
inline const char kSampleUsers[] =
    "Pat Sysop\t1\tSYSOP\n"
    "Mary Ann Smith\t10\tNORMAL\n"
    "John Doe\t11\tVIP\n"
    "Alice Zephyr\t12\tVIP\n"
    "Bob Brown\t13\tNEW\n";
constexpr int kSampleUserCount = 5;

// Makes a sample home in dir with the users of `users`, written to `usersFile` (empty:
// dir/users.txt) for the users tool to read; false with *error.
inline bool MakeUsersHome(const std::string& dir, const tools::SampleOptions& options, tools::SampleHome* made,
                          std::string* error, const std::string& users = kSampleUsers,
                          const std::string& usersFile = {}) {
  if (!tools::BuildSampleHome(SystemHost(), dir, options, made, error)) return false;
  tools::UsersJob job;
  job.usersFile = usersFile.empty() ? dir + "/users.txt" : usersFile;
  WriteFile(job.usersFile, users);
  if (tools::BuildUsers(SystemHost(), dir, job) != 0) {
    *error = "the users could not be added";
    return false;
  }
  return true;
}

struct StoredMessage {
  wildcat::MessageHeader header;
  std::string text;
};

// The messages of conference c of the home in index order, read straight from MSGc.IX and
// MSGc.DAT: the entries the index header counts, or (`allEntries`) every entry up to the end
// of the file, counted or not.
inline std::vector<StoredMessage> ReadMessages(const std::string& home, int c, bool allEntries = false) {
  const std::string base = home + "/msgs/MSG" + std::to_string(c);
  const std::string ix = ReadFile(base + ".IX"), dat = ReadFile(base + ".DAT");
  std::vector<StoredMessage> out;
  if (ix.size() < 6) return out;
  auto at = [](const std::string& s, size_t offset) { return reinterpret_cast<const uint8_t*>(s.data() + offset); };
  const wildcat::MessageIndexHeader h = wildcat::GetIndexHeader(at(ix, 0));
  for (size_t k = 1; (allEntries || k <= h.messageCount) && 6 * k + 6 <= ix.size(); ++k) {
    wildcat::MessageIndexEntry e = wildcat::GetIndexEntry(at(ix, 6 * k));
    StoredMessage m;
    std::copy_n(dat.begin() + e.headerOffset, wildcat::kMessageHeaderSize, m.header.bytes.begin());
    m.text = dat.substr(size_t(e.headerOffset) + wildcat::kMessageHeaderSize, m.header.TextLength());
    out.push_back(m);
  }
  return out;
}

}  // namespace bx::testing
