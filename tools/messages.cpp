/*
 * Loads one conference's message base into memory and reports where it breaks its own rules.
 * ReadMessageBase goes from MAKEWILD.DAT to CONFDESC.DAT to the base's .IX and .DAT, since each
 * step supplies what is needed to find the next. A failure in that chain ends the read with an
 * error, while damage inside the base becomes a line in the view's violations and the walk goes
 * on. CheckRings runs last because it needs the stored messages together. InspectMessages prints
 * the resulting view and takes its exit code from the violations.
 */
#include "tools/messages.h"

#include <map>

#include "platform/bytes.h"
#include "system/records.h"
#include "tools/inspect.h"

namespace bx::tools {
namespace {

using wildcat::MessageHeader;

// Returns 0 or the DOS error code. A file that shrinks or reads short is not an error here: the
// caller sees it by the size of *bytes. If the open fails, *bytes is left as it was.
int ReadWhole(Host& host, const std::string& path, std::string* bytes) {
  FileHandle h = kNoHandle;
  if (int e = host.Open(path, Access::kReadOnly, &h)) return e;
  int64_t size = 0;
  int e = host.Size(h, &size);
  if (e == 0) {
    bytes->assign(size_t(size), '\0');
    size_t done = 0;
    e = host.Read(h, bytes->data(), bytes->size(), &done);
    // The buffer was sized from Size; cutting it to what was read keeps the filler zeros from
    // passing for file content.
    bytes->resize(done);
  }
  host.Close(h);
  return e;
}

const uint8_t* At(const std::string& s, size_t offset) { return reinterpret_cast<const uint8_t*>(s.data() + offset); }

std::string Hex4(uint16_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s += kDigits[(v >> shift) & 0xF];
  return s;
}

// A ring holds when the message before n names n as its next and the message after n names n as
// its previous. With messages 3 and 7 in a ring of two, both links of 3 are 7 and both links of 7
// are 3. The map points into view->messages, so that vector must not change here; only violations
// grows.
void CheckRings(MessageBaseView* view) {
  std::map<uint16_t, const MessageHeader*> byNumber;
  for (const StoredMessage& m : view->messages) byNumber[m.header.MessageNumber()] = &m.header;
  for (const StoredMessage& m : view->messages) {
    const MessageHeader& h = m.header;
    const uint16_t n = h.MessageNumber(), prev = h.PrevToUser(), next = h.NextToUser();
    // Two zeros mean the message is in no ring. A single zero is looked up as a message number
    // like other values.
    if (prev == 0 && next == 0) continue;
    auto p = byNumber.find(prev), q = byNumber.find(next);
    if (p == byNumber.end() || q == byNumber.end()) {
      view->violations.push_back("message " + std::to_string(n) + ": ring link to a message that is not stored");
      continue;
    }
    if (q->second->PrevToUser() != n || p->second->NextToUser() != n) {
      view->violations.push_back("message " + std::to_string(n) + ": ring links do not agree with its neighbours'");
    }
  }
}

}  // namespace

bool ReadMessageBase(Host& host, const std::string& home, uint16_t conference, MessageBaseView* view,
                     std::string* error) {
  *view = MessageBaseView{};
  std::string dir = home;
  // An empty home and one ending in ':' get no separator, as adding one would turn a current
  // directory into a root.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\' && dir.back() != ':') dir += '/';
  std::string makeWild, confDesc;
  // The size test protects the fixed-size copy below. A file that reads without error but is too
  // short has no code of its own, so kDosShortRead is shown for it.
  if (int e = ReadWhole(host, dir + "MAKEWILD.DAT", &makeWild); e != 0 || makeWild.size() < MakeWildConfig::kSize) {
    *error = dir + "MAKEWILD.DAT: cannot be read (DOS error " + std::to_string(e ? e : kDosShortRead) + ")";
    return false;
  }
  MakeWildConfig mw;
  std::copy_n(makeWild.begin(), mw.bytes.size(), mw.bytes.begin());
  // The step between descriptions depends on the bit count held in MAKEWILD.DAT, which is why that
  // file is read first.
  const size_t stride = ConfDescStride(mw.ConfDescBitCount());
  const size_t at = size_t(conference) * stride;
  if (int e = ReadWhole(host, dir + "CONFDESC.DAT", &confDesc);
      e != 0 || confDesc.size() < at + ConferenceDesc::kSize) {
    *error = dir + "CONFDESC.DAT: no description of conference " + std::to_string(conference);
    return false;
  }
  ConferenceDesc cd;
  std::copy_n(confDesc.begin() + std::ptrdiff_t(at), cd.bytes.size(), cd.bytes.begin());
  view->baseName = wildcat::MessageBaseName(cd.MessageDir(), conference);

  std::string ix, dat;
  if (int e = ReadWhole(host, view->baseName + ".IX", &ix)) {
    *error = view->baseName + ".IX: cannot be read (DOS error " + std::to_string(e) + ")";
    return false;
  }
  if (int e = ReadWhole(host, view->baseName + ".DAT", &dat)) {
    *error = view->baseName + ".DAT: cannot be read (DOS error " + std::to_string(e) + ")";
    return false;
  }
  // The header fills the first index record, so this must hold before GetIndexHeader touches the
  // bytes.
  if (ix.size() < wildcat::kIndexRecordSize) {
    *error = view->baseName + ".IX: shorter than its header";
    return false;
  }
  view->index = wildcat::GetIndexHeader(At(ix, 0));
  auto violation = [&](const std::string& text) { view->violations.push_back(text); };
  if (view->index.recordSize != wildcat::kIndexRecordSize) violation("index header: RecordSize is not 6");
  // The header takes one 6-byte record: three entries need 24 bytes, and (24 - 6) / 6 gives 3. The
  // remainder test catches a partly written record, which the division would hide.
  if ((ix.size() - 6) / 6 != view->index.messageCount || ix.size() % 6 != 0) {
    violation("index: " + std::to_string(ix.size()) + " bytes for " + std::to_string(view->index.messageCount) +
              " entries");
  }
  uint16_t last = 0;
  // Entry k starts at 6 * k because the header is record 0. The size condition ends the walk at
  // the file's end even when the header claims more entries.
  for (size_t k = 1; k <= view->index.messageCount && 6 * k + 6 <= ix.size(); ++k) {
    StoredMessage m;
    m.entry = wildcat::GetIndexEntry(At(ix, 6 * k));
    const std::string where = "entry " + std::to_string(k) + " (message " + std::to_string(m.entry.messageNumber) + ")";
    // Since last starts at 0, a message numbered 0 is reported as well as a repeated or falling
    // number.
    if (m.entry.messageNumber <= last) violation(where + ": numbers do not ascend");
    last = m.entry.messageNumber;
    // The sign is tested first, as a negative offset would become a huge size_t. The entry is then
    // left out of messages, so ring links to it are reported by CheckRings too.
    if (m.entry.headerOffset < 0 || size_t(m.entry.headerOffset) + wildcat::kMessageHeaderSize > dat.size()) {
      violation(where + ": no whole header at offset " + std::to_string(m.entry.headerOffset));
      continue;
    }
    const size_t off = size_t(m.entry.headerOffset);
    std::copy_n(dat.begin() + std::ptrdiff_t(off), wildcat::kMessageHeaderSize, m.header.bytes.begin());
    if (m.header.HeaderMagic() != wildcat::kHeaderMagic) violation(where + ": header without its magic");
    if (m.header.MessageNumber() != m.entry.messageNumber) violation(where + ": the header holds another number");
    const size_t textAt = off + wildcat::kMessageHeaderSize;
    if (textAt + m.header.TextLength() > dat.size()) violation(where + ": text runs past the end of the data file");
    // The header check above puts textAt at or before the end of dat, so substr cannot throw; it
    // shortens a text that runs past the end.
    m.text = dat.substr(textAt, m.header.TextLength());
    view->messages.push_back(m);
  }
  if (view->index.nextMessageNumber <= last) violation("index header: NextMessageNumber is not above every number");
  CheckRings(view);
  return true;
}

int InspectMessages(Host& host, const std::string& home, uint16_t conference, bool withText, std::string* out,
                    std::string* err) {
  MessageBaseView view;
  std::string error;
  if (!ReadMessageBase(host, home, conference, &view, &error)) {
    *err += "bulletix-inspect: " + error + "\n";
    return 2;
  }
  *out += "# number\tfrom\tto\tsubject\tflags\tnetmail\ttext\tattach\tprev\tnext\n";
  for (const StoredMessage& m : view.messages) {
    const MessageHeader& h = m.header;
    std::string attach = h.AttachName().empty() ? "-" : ShowBytes(h.AttachName()) + "=" + ShowBytes(h.AttachSourceName());
    *out += std::to_string(h.MessageNumber()) + "\t" + ShowBytes(h.FromName()) + "\t" + ShowBytes(h.ToName()) + "\t" +
            ShowBytes(h.Subject()) + "\t" + Hex4(h.MessageFlags()) + "\t" + Hex4(h.NetMailFlags()) + "\t" +
            std::to_string(h.TextLength()) + "\t" + attach + "\t" + std::to_string(h.PrevToUser()) + "\t" +
            std::to_string(h.NextToUser()) + "\n";
    if (withText) {
      size_t b = 0;
      // A text ending in a CR gives no extra empty line, but two CRs in a row do give one:
      // "A\r\rB\r" prints A, an empty line and B.
      while (b < m.text.size()) {
        size_t e = m.text.find('\r', b);
        if (e == std::string::npos) e = m.text.size();
        *out += "    | " + ShowBytes(m.text.substr(b, e - b)) + "\n";
        b = e + 1;
      }
    }
  }
  for (const std::string& v : view.violations) *out += v + "\n";
  *out += "# " + view.baseName + ": " + std::to_string(view.messages.size()) +
          (view.messages.size() == 1 ? " message" : " messages") + ", next number " +
          std::to_string(view.index.nextMessageNumber) +
          (view.violations.empty() ? ", sound" : ", " + std::to_string(view.violations.size()) + " violations") + "\n";
  return view.violations.empty() ? 0 : 1;
}

}  // namespace bx::tools
