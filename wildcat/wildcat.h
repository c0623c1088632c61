// Chief header of the BBS's message and user databases: the record layouts the BBS keeps
// on disk and the operations on them.
#pragma once

#include "wildcat/basepeek.h"
#include "wildcat/homelock.h"
#include "wildcat/keyedtable.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"
#include "wildcat/netaddress.h"
#include "wildcat/nodeinfo.h"
#include "wildcat/userconf.h"
#include "wildcat/users.h"
#include "wildcat/usersdb.h"
