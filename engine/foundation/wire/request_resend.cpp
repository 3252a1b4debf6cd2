#include "engine/foundation/wire/request_resend.h"

#include <algorithm>
#include <iterator>

namespace engine {

namespace {

struct ResendRow {
  TRequestCode code;
  TRequestResend resend;
};

constexpr TRequestResend S = TRequestResend::kSafe;
constexpr TRequestResend N = TRequestResend::kNever;

// Every named code, ascending. Notes on the less obvious rows:
// - LOGIN: a second login on a session that is logged in is refused, so
//   the client would be told a refusal for a login that succeeded.
// - OPENDATADIR, CREATECURSOR, OPENCURSOR, OPENBLOB, ADD*FILTER, CREATESTMT,
//   PREPARESTMT: each makes a server object (a prepared SELECT its result
//   cursor) whose handle only the lost reply carried.
// - GETNEXTRECORD, GETPRIORRECORD, READNEXT/PRIORRECORDBLOCK: a second run
//   steps again and the client would skip records.
// - LOCK*/UNLOCK*: locks are counted; a second run counts twice.
// - GETCURRECORD: with its lock flag set it locks the record; a second run
//   finds the record locked and fails, and the client, told the failure,
//   never gives back the lock the first run took.
// - CANCELRECORD: it ends an edit as APPEND/MODIFY/DELETERECORD do, giving
//   back the edit's record lock; like them it is never sent twice.
// - CLOSE*, FREE*, DROPFILTER, DEACTIVATEFILTER: giving an
//   object back twice leaves it given back; except CLOSEDATADIR and
//   FREEBLOB, which give back one use of an object opened as often as it
//   was asked for: a second run would close a directory, or drop a BLOB
//   with its changes, that another use still holds.
// - SESSIONPARAMS, ADD/DELPASSWORD, SETINDEXNAME, SET*RANGE, ACTIVATEFILTER:
//   they set a state, not add to one.
// - FLUSHBUFFERS, FLUSHOSBUFFERS: a second flush writes nothing new.
// - EXPORTTABLE, BACKUP: they write files on the server; BACKUPINFO goes
//   once like the backup and restore it belongs with (every request from
//   STARTTRANS to RESTORE does).
constexpr ResendRow kResendRows[] = {
    {REQUEST_CONNECTPARAMS, N},
    {REQUEST_PING, S},
    {REQUEST_RECONNECT, N},
    {REQUEST_LOGIN, N},
    {REQUEST_LOGOUT, N},
    {REQUEST_SESSIONPARAMS, S},
    {REQUEST_DELALLMEMTABLES, N},
    {REQUEST_GETTABLENAMES, S},
    {REQUEST_OPENDATADIR, N},
    {REQUEST_CLOSEDATADIR, N},
    {REQUEST_ADDPASSWORD, S},
    {REQUEST_DELPASSWORD, S},
    {REQUEST_DELALLPASSWORDS, S},
    {REQUEST_STARTTRANS, N},
    {REQUEST_COMMITTRANS, N},
    {REQUEST_ROLLBACKTRANS, N},
    {REQUEST_BACKUP, N},
    {REQUEST_BACKUPINFO, N},
    {REQUEST_RESTORE, N},
    {REQUEST_CREATECURSOR, N},
    {REQUEST_OPENCURSOR, N},
    {REQUEST_CLOSECURSOR, S},
    {REQUEST_FREECURSOR, S},
    {REQUEST_SETINDEXNAME, S},
    {REQUEST_SETTOBEGIN, S},
    {REQUEST_SETTOEND, S},
    {REQUEST_SETTORECNO, S},
    {REQUEST_SETTOCURSOR, S},
    {REQUEST_GETCURRECORD, N},
    {REQUEST_CLONECURRECORD, S},
    {REQUEST_GETNEXTRECORD, N},
    {REQUEST_GETPRIORRECORD, N},
    {REQUEST_APPENDRECORD, N},
    {REQUEST_MODIFYRECORD, N},
    {REQUEST_DELETERECORD, N},
    {REQUEST_CANCELRECORD, N},
    {REQUEST_FLUSHBUFFERS, S},
    {REQUEST_FLUSHOSBUFFERS, S},
    {REQUEST_REFRESH, S},
    {REQUEST_SETTOBOOKMARK, S},
    {REQUEST_FIND, S},
    {REQUEST_LOCATE, S},
    {REQUEST_SETRANGE, S},
    {REQUEST_RESETRANGE, S},
    {REQUEST_LOCKTABLE, N},
    {REQUEST_UNLOCKTABLE, N},
    {REQUEST_UNLOCKRECORD, N},
    {REQUEST_LOCKSEMAPHORE, N},
    {REQUEST_UNLOCKSEMAPHORE, N},
    {REQUEST_GETDATAHEADER, S},
    {REQUEST_TABLEEXISTS, S},
    {REQUEST_TABLESIZE, S},
    {REQUEST_CREATETABLE, N},
    {REQUEST_ALTERTABLE, N},
    {REQUEST_REPAIRTABLE, N},
    {REQUEST_UPGRADETABLE, N},
    {REQUEST_EMPTYTABLE, N},
    {REQUEST_DELETETABLE, N},
    {REQUEST_RENAMETABLE, N},
    {REQUEST_OPTIMIZETABLE, N},
    {REQUEST_COPYTABLE, N},
    {REQUEST_IMPORTTABLE, N},
    {REQUEST_EXPORTTABLE, N},
    {REQUEST_LOADFROMSTREAM, N},
    {REQUEST_SAVETOSTREAM, S},
    {REQUEST_ADDPRIMARYINDEX, N},
    {REQUEST_ADDSECONDARYINDEX, N},
    {REQUEST_DELETEINDEX, N},
    {REQUEST_DELETEALLINDEXES, N},
    {REQUEST_OPENBLOB, N},
    {REQUEST_FREEBLOB, N},
    {REQUEST_FREEALLBLOBS, S},
    {REQUEST_GETBLOB, S},
    {REQUEST_PUTBLOB, N},
    {REQUEST_TRUNCATEBLOB, N},
    {REQUEST_GETBLOBSIZE, S},
    {REQUEST_TEXTINDEXPARAMS, N},
    {REQUEST_ADDEXPRFILTER, N},
    {REQUEST_ADDCALLBACKFILTER, N},
    {REQUEST_DROPFILTER, S},
    {REQUEST_ACTIVATEFILTER, S},
    {REQUEST_DEACTIVATEFILTER, S},
    {REQUEST_GETFILTEROPTIMIZELEVEL, S},
    {REQUEST_CALLBACKRESPONSE, N},
    {REQUEST_CREATESTMT, N},
    {REQUEST_PREPARESTMT, N},
    {REQUEST_EXECUTESTMT, N},
    {REQUEST_FREESTMT, S},
    {REQUEST_SAVERESULT, N},
    {REQUEST_GETUSERNAMES, S},
    {REQUEST_ADDUSER, N},
    {REQUEST_MODIFYUSER, N},
    {REQUEST_DELETEUSER, N},
    {REQUEST_GETUSER, S},
    {REQUEST_GETDBNAMES, S},
    {REQUEST_GETPROCNAMES, S},
    {REQUEST_ADDDB, N},
    {REQUEST_ADDPROC, N},
    {REQUEST_MODIFYDB, N},
    {REQUEST_MODIFYPROC, N},
    {REQUEST_DELETEDB, N},
    {REQUEST_DELETEPROC, N},
    {REQUEST_GETDB, S},
    {REQUEST_GETPROC, S},
    {REQUEST_GETDBUSERNAMES, S},
    {REQUEST_GETPROCUSERNAMES, S},
    {REQUEST_ADDDBUSER, N},
    {REQUEST_ADDPROCUSER, N},
    {REQUEST_MODIFYDBUSER, N},
    {REQUEST_MODIFYPROCUSER, N},
    {REQUEST_DELETEDBUSER, N},
    {REQUEST_DELETEPROCUSER, N},
    {REQUEST_GETDBUSER, S},
    {REQUEST_GETPROCUSER, S},
    {REQUEST_GETEVENTNAMES, S},
    {REQUEST_ADDEVENT, N},
    {REQUEST_MODIFYEVENT, N},
    {REQUEST_DELETEEVENT, N},
    {REQUEST_GETEVENT, S},
    {REQUEST_MODIFYCONFIG, N},
    {REQUEST_GETCONFIG, S},
    {REQUEST_GETLOGCOUNT, S},
    {REQUEST_GETLOGRECORD, S},
    {REQUEST_GETSERVERNAME, S},
    {REQUEST_GETSERVERDESC, S},
    {REQUEST_STARTSERVER, N},
    {REQUEST_STOPSERVER, N},
    {REQUEST_GETUPTIME, S},
    {REQUEST_GETMEMORYUSAGE, S},
    {REQUEST_GETMAINPORT, S},
    {REQUEST_GETADMINPORT, S},
    {REQUEST_GETMAINADDRESS, S},
    {REQUEST_GETMAINTHREADCACHESIZE, S},
    {REQUEST_GETADMINADDRESS, S},
    {REQUEST_GETADMINTHREADCACHESIZE, S},
    {REQUEST_GETSESSIONS, S},
    {REQUEST_GETCONNECTEDSESSIONS, S},
    {REQUEST_GETSESSIONINFO, S},
    {REQUEST_DISCONNECTSESSION, N},
    {REQUEST_REMOVESESSION, N},
    {REQUEST_GETDATETIME, S},
    {REQUEST_GETUTCDATETIME, S},
    {REQUEST_PROCEDURE, N},
    {REQUEST_READNEXTRECORDBLOCK, N},
    {REQUEST_READPRIORRECORDBLOCK, N},
    {REQUEST_READFIRSTRECORDBLOCK, S},
    {REQUEST_READLASTRECORDBLOCK, S},
    {REQUEST_READABSOLUTERECORDBLOCK, S},
    {REQUEST_READBOOKMARKRECORDBLOCK, S},
    {REQUEST_REFRESHRECORDBLOCK, S},
    {REQUEST_ADDRECORDBLOCK, N},
    {REQUEST_UPDATERECORDBLOCK, N},
    {REQUEST_DELETERECORDBLOCK, N},
};

static_assert(std::is_sorted(std::begin(kResendRows), std::end(kResendRows),
                             [](const ResendRow& a, const ResendRow& b) { return a.code < b.code; }));

}  // namespace

TRequestResend RequestResend(TRequestCode code) {
  const auto* row = std::lower_bound(std::begin(kResendRows), std::end(kResendRows), code,
                                     [](const ResendRow& entry, TRequestCode wanted) { return entry.code < wanted; });
  if (row == std::end(kResendRows) || row->code != code) return TRequestResend::kUnknown;
  return row->resend;
}

}  // namespace engine
