// What the reliability tests share: a sample home with users, made once and copied for
// every trial, and what a trial reads back from it (the stored message numbers, the node
// totals, the messages the run log reports).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/host.h"
#include "support/home.h"
#include "support/process.h"
#include "support/sample.h"
#include "support/tempdir.h"
#include "tools/home_check.h"
#include "tools/sample_home.h"
#include "tools/sample_users.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"
#include "wildcat/nodeinfo.h"

namespace bx::testing {

// The text the trials post, NEWS.TXT in the home: one macro, two lines.
inline const char kNewsText[] = "Dear @FIRST@,\r\nthe board moves on Sunday.\r\n";

inline void CopyTree(const std::string& from, const std::string& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// A sample home with the sample users and a text to post, made at tmp/home; it can be kept as
// a template and copied afresh for every trial (back to the path it was made at: its
// configuration names its own directories). The logs go to a directory of their own, so
// that "the home unchanged" can compare the whole home.
struct TrialHome {
  TempDir tmp;
  std::string home = tmp / "home";
  std::string templ = tmp / "home.template";
  std::string logs = tmp / "logs";
  tools::SampleHome made;

  explicit TrialHome(const tools::SampleOptions& options) {
    std::string error;
    if (!MakeUsersHome(home, options, &made, &error)) ADD_FAILURE() << error;
    WriteFile(home + "/NEWS.TXT", kNewsText);
    std::filesystem::create_directories(logs);
  }
  // The home as made becomes the template that CopyTemplate copies back.
  void KeepAsTemplate() { std::filesystem::rename(home, templ); }
  void CopyTemplate() { CopyTree(templ, home); }
  // An in-process run's host: the home's settings, WCHOME naming it.
  void Prepare(TestHost& host) const {
    for (const auto& [name, value] : made.env) host.SetEnv(name, value);
    host.SetEnv("WCHOME", home);
  }
  std::string ErrorLog() const { return ReadFile(logs + "/BULLETIX.err"); }
  std::string RunLog() const { return ReadFile(logs + "/BULLETIX.log"); }
};

// A sample home of `users` generated users and a text to post, for real runs of the built
// program: `options` run it in the home with the home's settings and the logs in a
// directory of their own.
struct GeneratedHome {
  TempDir tmp;
  std::string home = tmp / "home";
  std::string logs = tmp / "logs";
  ProcessOptions options;

  GeneratedHome(const tools::SampleOptions& sample, int users, int timeoutSeconds) {
    std::filesystem::create_directories(logs);
    tools::SampleHome made;
    std::string error;
    if (!tools::BuildSampleHome(SystemHost(), home, sample, &made, &error)) ADD_FAILURE() << error;
    tools::UsersJob job;
    job.generate = users;
    if (tools::BuildUsers(SystemHost(), home, job) != 0) ADD_FAILURE() << "users";
    WriteFile(home + "/NEWS.TXT", kNewsText);
    options.cwd = home;
    options.env = ProgramEnv(made.env);
    options.env["BULLETIX_LOG_DIR"] = logs;
    options.env["NO_COLOR"] = std::nullopt;
    options.timeoutSeconds = timeoutSeconds;
  }
};

// Sample options of a home whose stations share it over a network.
inline tools::SampleOptions NetworkedSample() {
  tools::SampleOptions options;
  options.networkKind = 2;
  return options;
}

// The message numbers of conference c, in index order, as MSGc.IX lists them (entries up
// to the end of the file, counted or not).
inline std::vector<uint16_t> StoredNumbers(const std::string& home, int c) {
  std::string ix = ReadFile(home + "/msgs/MSG" + std::to_string(c) + ".IX");
  std::vector<uint16_t> out;
  for (size_t at = 6; at + 6 <= ix.size(); at += 6) {
    out.push_back(GetU16(reinterpret_cast<const uint8_t*>(ix.data() + at)));
  }
  return out;
}

// What an entry of a conference index and its header say, for counting what a trial stored.
struct StoredEntry {
  uint16_t number;
  std::string subject;
  int32_t toUserId;
  std::string attachName;  // empty: none
};

// Every entry of conference c's index with what its header says.
inline std::vector<StoredEntry> ReadBase(const std::string& home, int c) {
  const std::string base = home + "/msgs/MSG" + std::to_string(c);
  const std::string ix = ReadFile(base + ".IX"), dat = ReadFile(base + ".DAT");
  std::vector<StoredEntry> out;
  for (size_t at = 6; at + 6 <= ix.size(); at += 6) {
    wildcat::MessageIndexEntry e = wildcat::GetIndexEntry(reinterpret_cast<const uint8_t*>(ix.data() + at));
    wildcat::MessageHeader h;
    if (e.headerOffset < 0 || size_t(e.headerOffset) + wildcat::kMessageHeaderSize > dat.size()) {
      ADD_FAILURE() << "entry " << e.messageNumber << " outside MSG" << c << ".DAT";
      continue;
    }
    std::copy_n(dat.begin() + e.headerOffset, wildcat::kMessageHeaderSize, h.bytes.begin());
    out.push_back({e.messageNumber, h.Subject(), h.ToUserId(), h.AttachName()});
  }
  return out;
}

inline int32_t NodeTotal(const std::string& home) {
  std::string ni = ReadFile(home + "/NODEINFO.DAT");
  if (ni.size() < wildcat::NodeInfoRecord::kTotalMessages + 4) return -1;
  return GetI32(reinterpret_cast<const uint8_t*>(ni.data() + wildcat::NodeInfoRecord::kTotalMessages));
}

// The numbers written after each `label` in text ("LockRetry #" 3 ...).
inline std::vector<int> NumbersAfter(const std::string& text, const std::string& label) {
  std::vector<int> out;
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    size_t p = at + label.size();
    while (p < text.size() && text[p] == ' ') ++p;
    int n = 0;
    bool digits = false;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p, digits = true) n = n * 10 + (text[p] - '0');
    if (digits) out.push_back(n);
  }
  return out;
}

// (conference, number) of every message the run log reports ("Number: 7      Conf:1").
inline std::vector<std::pair<int, int>> LoggedMessages(const std::string& runLog) {
  const std::vector<int> numbers = NumbersAfter(runLog, "Number:");
  const std::vector<int> conferences = NumbersAfter(runLog, "Conf:");
  EXPECT_EQ(numbers.size(), conferences.size());
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i < numbers.size() && i < conferences.size(); ++i) out.emplace_back(conferences[i], numbers[i]);
  return out;
}

// Every file under dir with its bytes, by path relative to dir: what "every file unchanged"
// compares.
inline std::map<std::string, std::string> FilesUnder(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      out[std::filesystem::relative(entry.path(), dir).string()] = ReadFile(entry.path().string());
    }
  }
  return out;
}

inline std::string CheckText(const tools::HomeCheck& r) {
  std::string s = r.ioError;
  for (const std::string& v : r.violations) s += "\n  " + v;
  return s;
}

}  // namespace bx::testing
