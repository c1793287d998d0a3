// The stream framing of RADIUS over TLS under libFuzzer: the input is a stream, its first
// octet the size of the pieces it arrives in. Whatever the pieces, the same packets come
// out in the same order, each as long as its Length field says, within 20 to 4096 octets,
// and together they are the front of the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/radius/Packet.h"
#include "server/radsec/RadSecStream.h"

namespace {

struct Outcome {
  std::vector<std::vector<unsigned char>> packets;
  bool malformed = false;
};

Outcome Feed(const uint8_t* data, size_t size, size_t piece) {
  vyr::CRadSecStream stream;
  Outcome out;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    stream.Append(data + at, n);
    const unsigned char* packet = nullptr;
    size_t length = 0;
    for (;;) {
      const vyr::CRadSecStream::Take take = stream.Next(&packet, &length);
      if (take == vyr::CRadSecStream::Take::NeedMore) break;
      if (take == vyr::CRadSecStream::Take::Malformed) {
        out.malformed = true;
        return out;
      }
      if (length < vyr::kPacketHeaderSize || length > vyr::kMaxPacketLength ||
          vyr::PacketLengthField(packet) != length) {
        std::abort();
      }
      out.packets.emplace_back(packet, packet + length);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  const Outcome whole = Feed(data + 1, size - 1, size);
  const Outcome pieces = Feed(data + 1, size - 1, piece);
  if (whole.packets != pieces.packets || whole.malformed != pieces.malformed) std::abort();
  size_t at = 1;
  for (const auto& packet : whole.packets) {
    if (std::memcmp(packet.data(), data + at, packet.size()) != 0) std::abort();
    at += packet.size();
  }
  return 0;
}
