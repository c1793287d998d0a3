#include "server/auth/AuthLog.h"
#include "server/auth/RadiusThread.h"
#include "server/radius/Packet.h"

namespace vyr {

int CRadiusThread::ProcessAccessRequest() {
  if (ReceivePacket()) {
    WriteAuthLog("AUTH_SHUTDOWN", nullptr, false);
    return 3;
  }
  WriteAuthLog("NO-REQUEST", nullptr, false);
  return 3;
}

void CRadiusThread::SendAccessReply(int result) {
  StringTable reply;
  size_t length = EncodeReply(m_abWork.get(), static_cast<unsigned char>(result), reply,
                              Lookup(Tables().ClientSecrets, PeerAddress()), Tables().Dictionary);
  SendWork(length);
}

void CRadiusThread::BuildReplyAttributes(StringTable* /*reply*/) {}

void CRadiusThread::WriteAuthLog(const std::string& message, const StringTable* reply,
                                 bool withAttributes) {
  WriteAuthLogLine(AuthLogFileName(Tables().ConfigTable),
                   FormatAuthLogLine(message, m_mapRequest, reply, withAttributes,
                                     m_strLogAttributes, Tables().Dictionary));
}

}  // namespace vyr
