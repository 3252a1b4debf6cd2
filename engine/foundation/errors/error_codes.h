// Engine error codes: a 16-bit number naming each engine failure; 0 means
// no error. The engine reports every failure by raising one of these through
// `TDataEngine::RaiseError`; the message and the name of each code are in
// engine_error.h.
//
// Codes 11299 to 11307 (server procedures and events) and 11315 (a
// configuration change the server refused, with the reason) have a message
// but no name, so they have no constant here either.
#pragma once

#include <cstdint>

namespace engine {

using TEngineErrorCode = uint16_t;

// GetEngineErrorCode gives this for a null exception pointer, and a cleared error context holds it
// as its Code. It is not a code to raise: an exception carrying 0 could not be told from the
// absence of a failure.
inline constexpr TEngineErrorCode DUVEZE_NONE = 0;
// From here on each value is larger than the one before, with gaps: 8707, for instance, has no
// constant. The numbers are written out, so adding a constant between two others shifts none of
// them. Keep each value unique, because an exception carries only the number, and two failures
// sharing one would also share their message text and name.
inline constexpr TEngineErrorCode DUVEZE_BOF = 8705;
inline constexpr TEngineErrorCode DUVEZE_EOF = 8706;
inline constexpr TEngineErrorCode DUVEZE_KEYORRECDELETED = 8708;
inline constexpr TEngineErrorCode DUVEZE_NOCURRREC = 8709;
inline constexpr TEngineErrorCode DUVEZE_RECNOTFOUND = 8710;
inline constexpr TEngineErrorCode DUVEZE_ENDOFBLOB = 8711;
inline constexpr TEngineErrorCode DUVEZE_HEADERCORRUPT = 8961;
inline constexpr TEngineErrorCode DUVEZE_FILECORRUPT = 8962;
inline constexpr TEngineErrorCode DUVEZE_MEMOCORRUPT = 8963;
inline constexpr TEngineErrorCode DUVEZE_INDEXCORRUPT = 8965;
inline constexpr TEngineErrorCode DUVEZE_READERR = 9217;
inline constexpr TEngineErrorCode DUVEZE_WRITEERR = 9218;
inline constexpr TEngineErrorCode DUVEZE_RECTOOBIG = 9477;
inline constexpr TEngineErrorCode DUVEZE_TABLEFULL = 9479;
inline constexpr TEngineErrorCode DUVEZE_DATABASEFULL = 9480;
inline constexpr TEngineErrorCode DUVEZE_INTERNALLIMIT = 9482;
inline constexpr TEngineErrorCode DUVEZE_INDEXLIMIT = 9487;
inline constexpr TEngineErrorCode DUVEZE_FLDLIMIT = 9492;
inline constexpr TEngineErrorCode DUVEZE_OPENBLOBLIMIT = 9494;
inline constexpr TEngineErrorCode DUVEZE_BLOBLIMIT = 9498;
// The raiser passes the names along with the code, as in RaiseError(DUVEZE_KEYVIOL, {.TableName =
// table, .IndexName = index}). A name left out is empty in the context, so a placeholder for it is
// replaced by nothing.
inline constexpr TEngineErrorCode DUVEZE_KEYVIOL = 9729;
inline constexpr TEngineErrorCode DUVEZE_MINVALERR = 9730;
inline constexpr TEngineErrorCode DUVEZE_MAXVALERR = 9731;
inline constexpr TEngineErrorCode DUVEZE_REQDERR = 9732;
inline constexpr TEngineErrorCode DUVEZE_OUTOFRANGE = 9985;
inline constexpr TEngineErrorCode DUVEZE_PRIMARYKEYREDEFINE = 9993;
inline constexpr TEngineErrorCode DUVEZE_INVALIDBLOBOFFSET = 9998;
inline constexpr TEngineErrorCode DUVEZE_INVALIDFLDTYPE = 10000;
inline constexpr TEngineErrorCode DUVEZE_INVALIDVCHKSTRUCT = 10006;
inline constexpr TEngineErrorCode DUVEZE_INDEXNAMEREQUIRED = 10010;
inline constexpr TEngineErrorCode DUVEZE_INVALIDPASSWORD = 10015;
inline constexpr TEngineErrorCode DUVEZE_INVALIDINDEXNAME = 10022;
inline constexpr TEngineErrorCode DUVEZE_INVALIDIDXDESC = 10023;
inline constexpr TEngineErrorCode DUVEZE_INVALIDKEY = 10026;
inline constexpr TEngineErrorCode DUVEZE_INDEXEXISTS = 10027;
inline constexpr TEngineErrorCode DUVEZE_INVALIDBLOBLEN = 10029;
inline constexpr TEngineErrorCode DUVEZE_INVALIDBLOBHANDLE = 10030;
inline constexpr TEngineErrorCode DUVEZE_TABLEOPEN = 10031;
inline constexpr TEngineErrorCode DUVEZE_INVALIDFIELDNAME = 10038;
inline constexpr TEngineErrorCode DUVEZE_NOSUCHFILTER = 10050;
inline constexpr TEngineErrorCode DUVEZE_INVALIDFILTER = 10051;
// The codes 10221 to 10230 form five pairs in which the unlock code is the lock code plus one:
// 10221 with 10222, up to 10229 with 10230. Keep both halves distinct, so that a handler can tell
// a failed acquire from a failed release.
inline constexpr TEngineErrorCode DUVEZE_LOCKREADLOCK = 10221;
inline constexpr TEngineErrorCode DUVEZE_LOCKREADUNLOCK = 10222;
inline constexpr TEngineErrorCode DUVEZE_LOCKWRITELOCK = 10223;
inline constexpr TEngineErrorCode DUVEZE_LOCKWRITEUNLOCK = 10224;
inline constexpr TEngineErrorCode DUVEZE_READLOCK = 10225;
inline constexpr TEngineErrorCode DUVEZE_READUNLOCK = 10226;
inline constexpr TEngineErrorCode DUVEZE_WRITELOCK = 10227;
inline constexpr TEngineErrorCode DUVEZE_WRITEUNLOCK = 10228;
inline constexpr TEngineErrorCode DUVEZE_TRANSLOCK = 10229;
inline constexpr TEngineErrorCode DUVEZE_TRANSUNLOCK = 10230;
inline constexpr TEngineErrorCode DUVEZE_LOCKED = 10241;
inline constexpr TEngineErrorCode DUVEZE_UNLOCKFAILED = 10242;
inline constexpr TEngineErrorCode DUVEZE_NEEDEXCLACCESS = 10253;
inline constexpr TEngineErrorCode DUVEZE_RECLOCKFAILED = 10258;
inline constexpr TEngineErrorCode DUVEZE_NOTSUFFTABLERIGHTS = 10498;
inline constexpr TEngineErrorCode DUVEZE_NOTABLOB = 10753;
// The codes from here to 11047 are engine numbers for operating system failures, the kind of value
// the context's OSErrorCode holds. Compare that field with these constants and not with errno
// values: a missing file is 11010 here, while ENOENT is 2.
inline constexpr TEngineErrorCode DUVEZE_OSENOENT = 11010;  // file or path not found
inline constexpr TEngineErrorCode DUVEZE_OSEMFILE = 11012;  // too many open files
// Several conditions share this code, so a handler cannot tell from the number alone whether a
// file was in use, forbidden or already there.
inline constexpr TEngineErrorCode DUVEZE_OSEACCES = 11013;  // access denied, sharing violation, exists
inline constexpr TEngineErrorCode DUVEZE_OSEBADF = 11014;  // invalid handle
inline constexpr TEngineErrorCode DUVEZE_OSENOMEM = 11016;  // not enough memory
inline constexpr TEngineErrorCode DUVEZE_OSENODEV = 11023;  // invalid drive
inline constexpr TEngineErrorCode DUVEZE_OSENOTSAM = 11025;  // not the same device
// GetEngineErrorCode also returns this for an exception that is not an EDUVEZEEngineError, so
// receiving it does not prove that the operating system failed. A std::bad_alloc, for example,
// comes back as 11047 and not as DUVEZE_OSENOMEM.
inline constexpr TEngineErrorCode DUVEZE_OSUNKNOWN = 11047;  // any other OS failure
inline constexpr TEngineErrorCode DUVEZE_REMOTECOMMLOST = 11276;
inline constexpr TEngineErrorCode DUVEZE_REMOTEENCRYPTREQ = 11277;
inline constexpr TEngineErrorCode DUVEZE_REMOTEUNKNOWN = 11279;
inline constexpr TEngineErrorCode DUVEZE_REMOTECONNECT = 11280;
inline constexpr TEngineErrorCode DUVEZE_REMOTENOLOGIN = 11281;
inline constexpr TEngineErrorCode DUVEZE_REMOTEMAXCONNECT = 11282;
inline constexpr TEngineErrorCode DUVEZE_REMOTEADDRESSBLOCK = 11283;
inline constexpr TEngineErrorCode DUVEZE_REMOTECALLBACK = 11284;
inline constexpr TEngineErrorCode DUVEZE_REMOTECALLBACKERR = 11285;
inline constexpr TEngineErrorCode DUVEZE_REMOTEVERSION = 11286;
inline constexpr TEngineErrorCode DUVEZE_REMOTEINVLOGIN = 11287;
inline constexpr TEngineErrorCode DUVEZE_REMOTENOTAUTH = 11288;
inline constexpr TEngineErrorCode DUVEZE_REMOTENOTADMIN = 11289;
inline constexpr TEngineErrorCode DUVEZE_REMOTEINVUSER = 11290;
inline constexpr TEngineErrorCode DUVEZE_REMOTENOUSER = 11291;
inline constexpr TEngineErrorCode DUVEZE_REMOTEDUPUSER = 11292;
inline constexpr TEngineErrorCode DUVEZE_REMOTEINVDB = 11293;
inline constexpr TEngineErrorCode DUVEZE_REMOTENODB = 11294;
inline constexpr TEngineErrorCode DUVEZE_REMOTEDUPDB = 11295;
inline constexpr TEngineErrorCode DUVEZE_REMOTEINVDBUSER = 11296;
inline constexpr TEngineErrorCode DUVEZE_REMOTENODBUSER = 11297;
inline constexpr TEngineErrorCode DUVEZE_REMOTEDUPDBUSER = 11298;
inline constexpr TEngineErrorCode DUVEZE_REMOTENOPROC = 11300;
inline constexpr TEngineErrorCode DUVEZE_REMOTEINVREQUEST = 11308;
inline constexpr TEngineErrorCode DUVEZE_IMPORTERROR = 11309;
inline constexpr TEngineErrorCode DUVEZE_EXPORTERROR = 11310;
inline constexpr TEngineErrorCode DUVEZE_LOADSTREAMERROR = 11312;
inline constexpr TEngineErrorCode DUVEZE_SAVESTREAMERROR = 11313;
inline constexpr TEngineErrorCode DUVEZE_TRIGGERERROR = 11314;
// A position in the source text travels in the context's Line and Column and not in the code; both
// stay 0 unless the raiser passes them.
inline constexpr TEngineErrorCode DUVEZE_SQLPARSE = 11949;
inline constexpr TEngineErrorCode DUVEZE_SQLEXEC = 11950;
inline constexpr TEngineErrorCode DUVEZE_OLDVERSION = 12035;
inline constexpr TEngineErrorCode DUVEZE_BADSIGNATURE = 12036;
inline constexpr TEngineErrorCode DUVEZE_SEARCHCOLREQD = 12292;
inline constexpr TEngineErrorCode DUVEZE_TABLEEXISTS = 13060;
inline constexpr TEngineErrorCode DUVEZE_COMPRESS = 15001;
inline constexpr TEngineErrorCode DUVEZE_UNCOMPRESS = 15002;
// A new constant must stay within 16 bits: 65536 would be reduced to 0 and become equal to
// DUVEZE_NONE. It also needs its entries in the message and name tables, since without them
// FormatErrorMessage gives the unknown error text and ErrorCodeToName an empty name.
inline constexpr TEngineErrorCode DUVEZE_CANNOTLOADLDDRV = 15878;

}  // namespace engine
