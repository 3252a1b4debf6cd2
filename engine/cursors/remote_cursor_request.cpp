#include "engine/cursors/remote_cursor_request.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/wire/frame.h"

namespace engine {

namespace {

// Requests after which a cursor keeps the header it sent: all but those
// that neither move the cursor nor read its records. Beginning one of these
// also ends the cursor's read-ahead.
bool KeepsRequestHeader(TRequestCode code) {
  switch (code) {
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_TEXTINDEXPARAMS:
    case REQUEST_ADDEXPRFILTER:
    case REQUEST_ADDCALLBACKFILTER:
    case REQUEST_CALLBACKRESPONSE:
      return false;
    default:
      return code < REQUEST_OPENBLOB || code > REQUEST_GETBLOBSIZE;
  }
}

// A callback of the request in flight: the one-way reports reach the
// cursor's hooks. A question no cursor request asks ends the exchange: the
// connection, whose server waits for an answer, goes, and the request
// fails with 11279 naming the server.
void ServeCallback(TDataSession& session, TDataCursor* cursor, uint16_t kind) {
  TFrame& reply = session.Reply;
  if (kind == ckProgress) {
    const uint16_t percent = reply.ReadU16();
    if (cursor) cursor->DoProgress(static_cast<uint8_t>(std::min<uint16_t>(percent, 100)));
  } else if (kind == ckSteppedProgress) {
    const std::string step = reply.ReadString();
    const uint16_t percent = reply.ReadU16();
    if (cursor) cursor->DoSteppedProgress(step, static_cast<uint8_t>(std::min<uint16_t>(percent, 100)));
  } else if (kind == ckLogMessage) {
    const std::string text = reply.ReadString();
    if (cursor) cursor->DoLogMessage(text);
  } else {
    session.Disconnect();
    session.Engine().RaiseError(DUVEZE_REMOTEUNKNOWN, {.RemoteName = session.RemoteServerName()});
  }
}

}  // namespace

void BeginCursorRequest(TDataSession& session, TRequestCode code, TDataCursor& cursor) {
  session.CheckConnected();
  if (KeepsRequestHeader(code)) DropReadAhead(cursor);
  session.SetRequestCode(code);
  session.BeginRequest();
  session.Request.WriteU32(cursor.RemoteHandle);
}

void Exchange(TDataSession& session, TDataCursor* cursor) {
  session.FinishRequest();
  if (cursor && KeepsRequestHeader(session.RequestCode())) {
    std::copy_n(session.Request.Bytes().data(), cursor->KeptRequestHeader.size(), cursor->KeptRequestHeader.begin());
  }
  uint16_t kind = session.SendAndReceive();
  while (session.ReplyCode() == kReplyCallback) {
    ServeCallback(session, cursor, kind);
    kind = session.ReceiveReply();
  }
  session.CheckReplyError();
}

void DropReadAhead(TDataCursor& cursor) {
  cursor.RecordBlockRequest = 0;
  cursor.RecordBlockPosition = 0;
  if (cursor.RecordBlock.capacity() > kFrameTrimSize) {
    std::vector<uint8_t>().swap(cursor.RecordBlock);
  } else {
    cursor.RecordBlock.clear();
  }
}

}  // namespace engine
