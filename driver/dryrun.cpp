// The dry run's sink and screen lines (see dryrun.h).
#include "driver/dryrun.h"

#include <string>

#include "system/errorlog.h"

namespace bx::driver {
namespace {

// What a real run does at its first add when it could not open the base: its first file
// operation on the index fails.
[[noreturn]] void BaseUnusable(system::RunContext& ctx, const wildcat::MessageBaseView& base) {
  FatalError(ctx, "Error seeking file " + base.indexName, kDosInvalidHandle);
}

std::string MessageLine(const wildcat::MessageHeader& h, bool refused) {
  std::string line = refused ? "Refused (the message base is full): to "
                             : "#" + std::to_string(h.MessageNumber()) + " to ";
  line += h.ToName() + " (id " + std::to_string(h.ToUserId()) + "), " + std::to_string(h.TextLength()) + " bytes";
  if (!h.AttachSourceName().empty()) line += ", attachment " + h.AttachSourceName();
  return line;
}

}  // namespace

void ReadDryRunSetting(system::RunContext& ctx) {
  const std::string value = ctx.host.GetEnv(kDryRunSetting).value_or("");
  // The comparison is on the exact text, so "00" is not taken for 0 and goes on to the error
  // below.
  if (value.empty() || value == "0") return;
  // Set before the value is checked, so that the fatal error for a bad value already runs under
  // the dry run's no-log rule.
  ctx.dryRun = true;
  if (value != "1") FatalError(ctx, std::string(kDryRunSetting) + " must be 0 or 1, not " + value, 0);
}

void ViewDryRunBase(system::RunContext& ctx, uint16_t conference, DryRunState& state) {
  wildcat::ViewMessageBase(ctx, conference, state.base);
  state.nextNumber = state.base.header.nextMessageNumber;
  state.refused = 0;
}

// The store function keeps a reference to state, which must therefore outlive the delivery.
void UseDryRun(compose::Delivery& d, DryRunState& state) {
  d.progress.Quiet();
  d.sink.attach = compose::CheckAttachmentFor;
  d.sink.store = [&state](compose::Delivery& dd, const compose::Recipient&) {
    wildcat::MessageHeader& h = dd.header;
    // Tested at each store and not when the base is viewed, so a bad base stops the run only once
    // a message is ready to be added.
    if (!state.base.usable) BaseUnusable(dd.ctx, state.base);
    // A refusal leaves nextNumber where it is, so all later messages are refused too: starting at
    // 65534, three messages give one number and two refusals.
    const bool refused = state.nextNumber == wildcat::kBaseFullNumber;
    if (refused) {
      ++state.refused;
    } else {
      h.SetHeaderMagic(wildcat::kHeaderMagic);
      h.SetMessageNumber(state.nextNumber++);
    }
    dd.progress.Line(MessageLine(h, refused));
    // A view into the shared text buffer, not a copy; RunShutdown empties that buffer, so an
    // observer must copy what it wants to keep.
    const std::string_view text(reinterpret_cast<const char*>(dd.text.buffer.data()), h.TextLength());
    // RunBulletix catches this end, so the end time and the total line are skipped while the exit
    // steps still run.
    if (state.observer && state.observer(dd.ctx, h, text, refused)) throw system::RunEnd{0};
    return !refused;
  };
}

void ShowDryRunTotal(system::RunContext& ctx, const DryRunState& state, uint16_t messages) {
  std::string line = "Dry run: " + std::to_string(messages) + (messages == 1 ? " message" : " messages") +
                     " would be added to conference " + std::to_string(ctx.conference.ConferenceNumber());
  if (state.refused > 0) line += "; the full message base would refuse " + std::to_string(state.refused);
  ctx.host.Screen().WriteLine(line);
}

}  // namespace bx::driver
