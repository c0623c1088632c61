// Chief header of message composition and delivery: the request, the conference rules, the
// message text, the macro tokens with their date and time pictures, the recipient modes with
// the recipient of each message, the header of each message and the posting report.
#pragma once

#include "compose/delivery.h"
#include "compose/macros.h"
#include "compose/message_text.h"
#include "compose/pictures.h"
#include "compose/request.h"
#include "compose/rules.h"
