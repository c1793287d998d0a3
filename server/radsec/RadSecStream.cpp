#include "server/radsec/RadSecStream.h"

#include "server/radius/Packet.h"

namespace vyr {

void CRadSecStream::Append(const void* data, size_t length) {
  if (m_bMalformed || length == 0) return;
  // The octets taken go before the buffer grows, so it holds one packet and what came
  // after it, not the connection's history.
  if (m_nStart > 0) {
    m_arrOctets.erase(m_arrOctets.begin(), m_arrOctets.begin() + static_cast<long>(m_nStart));
    m_nStart = 0;
  }
  const auto* octets = static_cast<const unsigned char*>(data);
  m_arrOctets.insert(m_arrOctets.end(), octets, octets + length);
}

CRadSecStream::Take CRadSecStream::Next(const unsigned char** packet, size_t* length) {
  if (m_bMalformed) return Take::Malformed;
  const size_t buffered = Buffered();
  if (buffered < 4) return Take::NeedMore;
  const unsigned char* front = m_arrOctets.data() + m_nStart;
  const size_t claimed = PacketLengthField(front);
  if (claimed < kPacketHeaderSize || claimed > kMaxPacketLength) {
    m_bMalformed = true;
    return Take::Malformed;
  }
  if (buffered < claimed) return Take::NeedMore;
  *packet = front;
  *length = claimed;
  m_nStart += claimed;
  return Take::Packet;
}

}  // namespace vyr
