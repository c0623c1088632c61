// Chief header of message composition and delivery: the message text, the macro tokens and
// their date and time pictures.
#pragma once

#include "compose/macros.h"
#include "compose/message_text.h"
#include "compose/pictures.h"
