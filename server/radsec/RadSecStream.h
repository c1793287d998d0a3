// The packets of one RADIUS over TLS connection. A TLS connection is a stream: the RADIUS
// Length field alone says where one packet ends and the next begins (RFC 6613 section
// 2.1), so the octets received are gathered here and taken off packet by packet.
#pragma once

#include <cstddef>
#include <vector>

namespace vyr {

class CRadSecStream {
 public:
  enum class Take { Packet, NeedMore, Malformed };

  // Adds the octets received. Nothing more is taken once the stream was found malformed.
  void Append(const void* data, size_t length);
  // The first whole packet at the front: Packet with *packet and *length set (valid until
  // the next call of either operation), NeedMore while it has not all come. Malformed when
  // the Length field at the front is below 20 or above 4096: no packet can be found past
  // it, and every call answers so from then on; the packets taken before stand.
  Take Next(const unsigned char** packet, size_t* length);
  // Octets received and not yet taken.
  size_t Buffered() const { return m_arrOctets.size() - m_nStart; }

 private:
  std::vector<unsigned char> m_arrOctets;
  size_t m_nStart = 0;  // where the octets not yet taken begin
  bool m_bMalformed = false;
};

}  // namespace vyr
