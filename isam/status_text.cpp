// What each status code means, in words for a sysop: the one list the tools print beside a
// number (and the README's table repeats).
#include "isam/isam.h"

namespace bx::isam {

// Turns a status code into fixed English text through one switch. Every return is a string
// literal, so the view stays valid for the whole run, nothing is allocated and no engine state is
// needed; a caller may keep the result without copying it. The parameter is a plain int, so any
// number is accepted, and a status constant added without a case here falls through to the default
// text. Two constants with the same value would not compile as separate cases.
std::string_view StatusMeaning(int status) {
  switch (status) {
    case kOk: return "success";
    case kPathNotFound: return "path not found";
    case kTooManyOpenFiles: return "too many open files";
    case kFileNotFound: return "file not found";
    case kInvalidHandle: return "invalid file handle";
    case kInvalidAccess: return "invalid access code";
    // PoolAllocate reports this when it ends up with fewer than 8 buffers: with 7 it frees them
    // all, fails with this code and returns 0. The 8 is typed into the text, so it has to change
    // together with that check.
    case kTooFewBuffers: return "fewer than 8 page buffers";
    case kRecordAddUndone: return "record add failed and was undone from the journal";
    case kRecordDeleteUndone: return "record delete failed and was undone from the journal";
    case kKeyAddUndone: return "key add failed and was undone from the journal";
    case kKeyRemoveUndone: return "key remove failed and was undone from the journal";
    // One code stands for either of two causes, so the text names both; the number alone does not
    // tell which one applies.
    case kTableUnusable:
      return "table unusable: index file damaged, or the data file was changed and not closed";
    case kRecordTooShort: return "record length below 21";
    case kNoDescriptorMemory: return "no memory for key descriptors";
    case kTooManyKeys: return "more than 10 keys";
    // The 35 is part of the literal, here and for kBadStoredKeyLength, as the 10 is in the two
    // texts about too many keys. A changed limit does not reach these texts by itself.
    case kBadKeyLength: return "key length outside 1 to 35";
    case kHeaderTooManyKeys: return "data file header claims more than 10 keys";
    case kReadOnlyTable: return "change asked of a table opened read-only";
    case kReadPastEnd: return "read past the end of a file";
    case kDiskFull: return "disk full";
    case kCloseNotOpen: return "close of a table that is not open";
    // Two codes share one text; only the number printed with it tells a failed create from a
    // failed open.
    case kCreateNoMemory:
    case kOpenNoMemory: return "not enough memory";
    case kDriveNotReady: return "drive not ready";
    // PoolGetPage also fails with this code when the item count read from a page is above
    // kMaxItems, as on a damaged tree or a free page.
    case kBadPageLength: return "index page length of a key does not fit";
    case kBadStoredKeyLength: return "index holds a key length outside 1 to 35";
    case kKeyTooLong: return "key longer than the key length";
    case kWriteRecordZero: return "write of record number 0";
    case kDeleteOutOfRange: return "delete of a record number outside the table";
    case kAlreadyDeleted: return "delete of a record already deleted";
    case kDosFailure: return "the operating system refused a file operation";
    case kFlushImpossible: return "flush impossible (no file handle free)";
    case kCloseFailed: return "close failed";
    case kBadKeyNumber: return "key number outside the table's keys";
    case kChainDamaged: return "chain of free records damaged";
    case kHeaderDamaged: return "table damaged: a header is out of range or does not fit its file";
    case kIndexDamaged:
      return "table damaged: an index entry names a record or page outside the table";
    case kJournalUnreadable: return "journal unreadable; the change could not be undone";
    case kKeyNotFound: return "key not found";
    case kSearchNoEntry: return "no entry at or after the key";
    case kRemoveNotFound: return "entry to remove not found";
    case kDuplicateEntry: return "entry already present";
    case kEndOfIndex: return "end of index";
    case kStartOfIndex: return "start of index";
    case kNoStationSlot: return "no free station slot in the dialog file";
    case kNoNetDriver: return "network driver not available";
    case kCloseUnlockFailed: return "the table's network lock could not be released at close";
    case kLockNotObtained: return "lock could not be obtained (another station holds it)";
    case kRegionLockRefused: return "a region lock was refused (another station holds it)";
    case kTableLockFailed: return "lock or unlock of the table failed";
    case kUnlockFailed: return "unlock failed";
    case kOpenUnlockFailed: return "the open lock could not be released";
    case kTableBusy: return "table busy (another station is opening or closing it)";
    case kNoNetStateMemory: return "no memory for the network state";
    case kNetDosError: return "file operation failed on a network or read-only table";
    case kNeedsWriteLock: return "operation needs the table's write lock";
    case kReadLockFailed: return "temporary read lock failed";
    case kUndoOnReadOnly: return "undo needed on a table opened read-only";
    case kDialogInconsistent: return "dialog file does not fit this open";
    case kNotATable: return "not an open table";
    case kAlreadyStarted: return "engine already started";
    case kNotStarted: return "engine not started";
    // Catches any number without a case, so that every path returns a text.
    default: return "unknown status";
  }
}

// Puts the number first, so a status without a text of its own can still be identified. For 10000,
// the status of a start with too few buffers, the result is "10000 (fewer than 8 page buffers)".
std::string StatusWithMeaning(int status) {
  // The view is copied into a std::string so that operator+ can join it; the returned string owns
  // all its characters.
  return std::to_string(status) + " (" + std::string(StatusMeaning(status)) + ")";
}

}  // namespace bx::isam
