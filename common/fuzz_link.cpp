// Fuzz target: the command cipher in both directions, the pair text round trip and the TLS
// link's frames (the first octets a peer sends on the TLS port after its handshake).
// Input: one octet n, then a secret of n % 128 octets, then the message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/LinkCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t secretLength = std::min<size_t>(data[0] % 128, size - 1);
  const std::string secret(reinterpret_cast<const char*>(data + 1), secretLength);
  const std::string message(reinterpret_cast<const char*>(data + 1 + secretLength),
                            size - 1 - secretLength);

  const std::string word = vyr::LinkDecipher(message, secret);
  if (word.size() > vyr::kLinkMaxCommand) __builtin_trap();
  for (char c : word) {
    if (c == 0 || static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
  }

  // A word sent and received again comes back as a prefix of itself.
  const std::string sent = vyr::LinkCipher(message, secret);
  if (sent.size() > vyr::kLinkMaxWord) __builtin_trap();
  const std::string back = vyr::LinkDecipher(sent, secret);
  if (message.compare(0, back.size(), back) != 0) __builtin_trap();

  for (vyr::PairForm form : {vyr::PairForm::Equals, vyr::PairForm::Ampersand}) {
    vyr::StringTable pairs;
    vyr::TextToPairs(message, form, &pairs);
    std::string text;
    if (!vyr::PairsToText(pairs, form, &text)) continue;
    vyr::StringTable again;
    vyr::TextToPairs(text, form, &again);
    if (again != pairs) __builtin_trap();
  }
  // Frames taken off the input are within the limit and frame back to what they were.
  std::string buffer = message;
  std::string frame;
  for (;;) {
    const std::string before = buffer;
    const int taken = vyr::TakeFrame(&buffer, &frame);
    if (taken <= 0) {
      if (buffer != before) __builtin_trap();
      break;
    }
    if (frame.size() > vyr::kLinkMaxMessage) __builtin_trap();
    if (vyr::FrameMessage(frame) + buffer != before) __builtin_trap();
  }
  return 0;
}
