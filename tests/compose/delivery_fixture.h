// What the compose tests run a delivery over: a temporary home with a run context, an
// engine on its host, and every part a Delivery refers to.
#pragma once

#include <functional>
#include <string>

#include "compose/delivery.h"
#include "isam/isam.h"
#include "support/home.h"
#include "support/run_end.h"
#include "wildcat/nodeinfo.h"

namespace bx::testing {

struct DeliveryFixture : TestHome {
  explicit DeliveryFixture(const std::string& folder = {}) : TestHome(folder) {}

  isam::Engine engine{host};
  compose::PostRequest request;
  compose::MessageText text;
  compose::Sender sender;
  system::SecurityLevel level;
  compose::Recipient addressee;
  wildcat::UsersDatabase users{ctx, engine};
  wildcat::MessageBase base;
  wildcat::NodeInfoRecord nodeInfo;
  uint16_t added = 0;
  compose::Delivery d{ctx, request, text, sender, addressee, users, base, nodeInfo, added};

  // Runs a step of delivery; the exit code of a run it ended, else -1.
  int Step(const std::function<void()>& step) { return EndOf(step); }
};

}  // namespace bx::testing
