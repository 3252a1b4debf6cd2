/*
 * Sorts request codes into two classes with a single stateless switch: the listed kinds get no
 * limit of their own, and every other number, known or not, gets the small one.
 */
#include "engine/foundation/wire/request_body_limit.h"

#include "engine/foundation/core/request_codes.h"

namespace engine {

uint32_t RequestBodyLimit(uint16_t code) {
  switch (code) {
    case REQUEST_CREATETABLE:
    case REQUEST_ALTERTABLE:
    case REQUEST_SETINDEXNAME:
    case REQUEST_SETTOCURSOR:
    case REQUEST_GETCURRECORD:
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD:
    case REQUEST_SETTOBOOKMARK:
    case REQUEST_FIND:
    case REQUEST_LOCATE:
    case REQUEST_SETRANGE:
    case REQUEST_LOADFROMSTREAM:
    case REQUEST_PUTBLOB:
    case REQUEST_ADDEXPRFILTER:
    case REQUEST_CALLBACKRESPONSE:
    case REQUEST_PREPARESTMT:
    case REQUEST_EXECUTESTMT:
    case REQUEST_PROCEDURE:
    case REQUEST_READBOOKMARKRECORDBLOCK:
    case REQUEST_REFRESHRECORDBLOCK:
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK:
    case REQUEST_DELETERECORDBLOCK:
      return UINT32_MAX;
    // A new bulk kind left out of the list above lands here and is held to 1 << 20 = 1048576
    // bytes.
    default:
      return kSmallRequestBodyLimit;
  }
}

}  // namespace engine
