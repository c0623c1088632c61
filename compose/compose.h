// Chief header of message composition and delivery (message text, macro tokens, recipient
// modes, header composition, posting report). Filled in as those pieces land.
#pragma once
