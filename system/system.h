// Chief header of system/: the services one run uses from start to end, and the BBS's
// configuration the run reads. The configuration files carry a config_ prefix.
//
// The run's services
//   runcontext.h      RunContext, the state one run carries; RunEnd, how a run ends
//   errorlog.h        the error log and the run log beside the program; fatal errors
//   retry.h           the one retry policy for files another node holds, and its notice
//   sharedio.h        reading and creating files live nodes have open, retried
//   stop.h            ending a run cleanly on a stop signal
//   filecopy.h        copying an attachment with its time, attributes and permissions
//   screen_colours.h  the screen attributes the run writes in
//
// The configuration (read, never written by the program)
//   config.h          WCHOME and WCNODEID, and reading MAKEWILD.DAT, CONFDESC.DAT, SECLEVEL.DAT
//   config_records.h  the byte layouts of those records
//   config_doorsys.h  the node's door drop file, DOOR.SYS (the caller's name and calls)
//   config_charset.h  BULLETIX_CHARSET and BULLETIX_CASE_MAP: outside texts to code page 437
//
// Helpers of both
//   text.h            numbers and trimming for the readers and the command line
//   version.h         the product's version
#pragma once

#include "system/config.h"
#include "system/config_charset.h"
#include "system/config_doorsys.h"
#include "system/config_records.h"
#include "system/errorlog.h"
#include "system/filecopy.h"
#include "system/retry.h"
#include "system/runcontext.h"
#include "system/screen_colours.h"
#include "system/sharedio.h"
#include "system/stop.h"
#include "system/text.h"
#include "system/version.h"
