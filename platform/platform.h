// Chief header of the host layer.
#pragma once

#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/textfile.h"
