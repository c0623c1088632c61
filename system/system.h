// Chief header of the BBS's configuration and system files: the run context, the
// configuration records and their readers, the door drop file, shared-file reading with
// retries, the error and run logs, and the character set of outside texts.
#pragma once

#include "system/charset.h"
#include "system/config.h"
#include "system/doorsys.h"
#include "system/errorlog.h"
#include "system/filecopy.h"
#include "system/records.h"
#include "system/retry.h"
#include "system/runcontext.h"
#include "system/sharedio.h"
#include "system/stop.h"
#include "system/text.h"
#include "system/version.h"
