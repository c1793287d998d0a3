// The administration link: the command cipher, pair text and the one-call send, shared by
// the server and the administration tool.
#pragma once

#include <cstddef>
#include <string>

#include "common/StringTable.h"

namespace vyr {

class CSocket;

// Size of every receive buffer of the link, terminating zero included.
inline constexpr size_t kLinkBufferSize = 16536;
// Largest message: one octet is kept for the terminating zero.
inline constexpr size_t kLinkMaxMessage = kLinkBufferSize - 1;

// The fixed 16-octet vector both programs mix into the keystream (no zero octets).
extern const unsigned char kLinkVector[16];

enum class PairForm { Equals, Ampersand };

// Enciphering form (tool): the command message for a command word under the secret.
std::string LinkCipher(const std::string& word, const std::string& secret);
// Deciphering form (server): the command word of a received command message; a text that
// matches no command word when the secret or message is wrong. At most 127 octets count.
std::string LinkDecipher(const std::string& message, const std::string& secret);

// Appends the map as pair text ("%s=%s;" or "%s&%s;"), empty sides written as " ". False
// (and nothing appended) when the text would exceed the 16535-octet message limit.
bool PairsToText(const StringTable& pairs, PairForm form, std::string* out);
// Adds the pairs of a text to the map (not cleared first).
void TextToPairs(const std::string& text, PairForm form, StringTable* pairs);

// One send call of the whole text; 0 on success, -1 on failure.
int SendText(const std::string& text, CSocket& sock);

}  // namespace vyr
