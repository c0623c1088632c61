// The message base reader of bulletix-inspect: what it lists and which damage it reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/bytes.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "tools/messages.h"
#include "tools/sample_home.h"

namespace bx::tools {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using wildcat::MessageHeader;

// Writes MSG1.IX / MSG1.DAT of a sample home with the given headers (text "hi\r" each).
void WriteBase(const std::string& home, std::vector<MessageHeader> headers, uint16_t next) {
  std::string ix(6, '\0'), dat;
  wildcat::PutIndexHeader(reinterpret_cast<uint8_t*>(ix.data()), {6, uint16_t(headers.size()), next});
  for (MessageHeader& h : headers) {
    std::string entry(6, '\0');
    // The offset is the data size before this message is appended, which is where its header will
    // start.
    wildcat::PutIndexEntry(reinterpret_cast<uint8_t*>(entry.data()), {h.MessageNumber(), int32_t(dat.size())});
    ix += entry;
    // "hi\r" is 3 bytes; the length must match the text appended below.
    h.SetTextLength(3);
    dat += std::string(reinterpret_cast<const char*>(h.data()), h.bytes.size()) + "hi\r";
  }
  WriteFile(home + "/msgs/MSG1.IX", ix);
  WriteFile(home + "/msgs/MSG1.DAT", dat);
}

MessageHeader Header(uint16_t number, uint16_t prev, uint16_t next) {
  MessageHeader h;
  h.SetHeaderMagic(wildcat::kHeaderMagic);
  h.SetMessageNumber(number);
  h.SetFromName("PAT SYSOP");
  h.SetToName("JOHN DOE");
  h.SetSubject("Hello");
  h.SetPrevToUser(prev);
  h.SetNextToUser(next);
  return h;
}

TEST(InspectMessages, ListsASoundBaseAndReportsDamage) {
  TempDir tmp;
  SampleHome made;
  std::string error;
  ASSERT_TRUE(BuildSampleHome(SystemHost(), tmp / "bbs", SampleOptions{}, &made, &error)) << error;
  const std::string home = tmp / "bbs";

  // Messages 1 and 2 name each other, a ring of two, and 5 stands alone with links of 0. The gap
  // from 2 to 5 is allowed: numbers need only ascend and stay below the next number, 6.
  WriteBase(home, {Header(1, 2, 2), Header(2, 1, 1), Header(5, 0, 0)}, 6);
  std::string out, err;
  EXPECT_EQ(InspectMessages(SystemHost(), home, 1, true, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("1\tPAT SYSOP\tJOHN DOE\tHello\t0x0000\t0x0000\t3\t-\t2\t2\n    | hi\n"), std::string::npos) << out;
  EXPECT_NE(out.find(": 3 messages, next number 6, sound\n"), std::string::npos) << out;

  MessageHeader bad = Header(3, 0, 0);
  bad.SetHeaderMagic(0);
  // Four faults in one base: message 2 links to itself and not back to 1, entry 3 has no magic,
  // entry 4 repeats number 3, and the next number 3 is not above 3.
  WriteBase(home, {Header(1, 2, 2), Header(2, 2, 2), bad, Header(3, 0, 0)}, 3);
  MessageBaseView view;
  ASSERT_TRUE(ReadMessageBase(SystemHost(), home, 1, &view, &error)) << error;
  const std::vector<std::string> want = {
      "entry 3 (message 3): header without its magic",
      "entry 4 (message 3): numbers do not ascend",
      "index header: NextMessageNumber is not above every number",
      "message 1: ring links do not agree with its neighbours'",
  };
  // Compares the whole list, so order counts and extra findings fail. Message 2's own links agree
  // with each other, so only message 1 is named for the ring.
  EXPECT_EQ(view.violations, want);
  out.clear();
  EXPECT_EQ(InspectMessages(SystemHost(), home, 1, false, &out, &err), 1);

  err.clear();
  // Without its index the base cannot be read at all, which is code 2 and no longer code 1 for
  // damage.
  std::remove((home + "/msgs/MSG1.IX").c_str());
  EXPECT_EQ(InspectMessages(SystemHost(), home, 1, false, &out, &err), 2);
  EXPECT_NE(err.find("MSG1.IX: cannot be read"), std::string::npos) << err;
  EXPECT_EQ(InspectMessages(SystemHost(), home, 9, false, &out, &err), 2);
  EXPECT_NE(err.find("CONFDESC.DAT: no description of conference 9"), std::string::npos) << err;
}

}  // namespace
}  // namespace bx::tools
