// The administration link: the command cipher, pair text and the one-call send, shared by
// the server and the administration tool.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/StringTable.h"

namespace vyr {

class CSocket;

// Size of every receive buffer of the link, terminating zero included.
inline constexpr size_t kLinkBufferSize = 16536;
// Largest message: one octet is kept for the terminating zero.
inline constexpr size_t kLinkMaxMessage = kLinkBufferSize - 1;

// The names LIST_USERS gives when the request names no limit, and at most.
inline constexpr size_t kListUsersDefault = 1000;
inline constexpr size_t kListUsersMost = 100000;

// The pair that carries the version of a table or user record, sent with it and sent back
// with a write based on it, and the version of one that does not exist.
inline constexpr char kLinkVersionKey[] = "_Version";
inline constexpr char kLinkNoVersion[] = "none";

// The fixed 16-octet vector both programs mix into the keystream (no zero octets).
extern const unsigned char kLinkVector[16];

enum class PairForm { Equals, Ampersand };

// Octets of a command word that the enciphering buffer holds (one more keeps its zero).
inline constexpr size_t kLinkMaxWord = 255;
// Octets of a command message that the deciphering buffer holds (one more keeps its zero).
inline constexpr size_t kLinkMaxCommand = 127;

// Enciphering form (tool): the command message for a command word under the secret. The
// word counts up to its first zero octet and at most kLinkMaxWord octets; the message
// ends at its first zero octet, so it may be shorter than the word.
std::string LinkCipher(const std::string& word, const std::string& secret);
// Deciphering form (server): the command word of a received command message; a text that
// matches no command word when the secret or message is wrong. The message counts up to
// its first zero octet; only its first kLinkMaxCommand octets are deciphered.
std::string LinkDecipher(const std::string& message, const std::string& secret);

// Every command word of the link: those the tools send, and "STOP_ADMIN", which the server
// knows only to refuse.
extern const char* const kCommandWords[22];
// True when the plain link carries the word under the secret: its command message
// deciphers back to the word. Where a keystream octet equals the word's own octet the
// message ends there, and the word cannot be sent with that secret at all.
bool PlainLinkCarries(const std::string& word, const std::string& secret);
// True when the plain link carries every command word under the secret.
bool PlainLinkCarriesEveryWord(const std::string& secret);

// Appends the map as pair text ("%s=%s;" or "%s&%s;"), empty sides written as " ". Keys
// and values count up to their first zero octet. False (and nothing appended) when *out
// would grow past the kLinkMaxMessage limit.
bool PairsToText(const StringTable& pairs, PairForm form, std::string* out);
// The octets PairsToText would append for the map, limit or not.
size_t PairTextOctets(const StringTable& pairs);
// Adds the pairs of a text (up to its first zero octet) to the map (not cleared first); a
// later pair replaces an earlier one with the same key, a final key without value is
// dropped, nothing is trimmed.
void TextToPairs(const std::string& text, PairForm form, StringTable* pairs);
// True when each piece of the text between ";" (empty pieces skipped) holds exactly one
// separator of the form. A key or value that held the separator or ";" when it was written
// (but for a ";" at its end) breaks this, and TextToPairs would read it cut or split into
// other keys; what must be stored as it was sent is refused instead.
bool IsWellFormedPairText(const std::string& text, PairForm form);

// True for the names of the lines a user record sets itself, the head of a user file:
// "Updated", "user-name" or "username", "password" or "user-password", in any case. An
// attribute of such a name would be read back as the record's own line, not as an
// attribute, so neither the tool nor the server stores one.
bool IsUserRecordField(const std::string& name);

// The TLS link. Every message is one frame: a four-octet length (network order), then
// that many octets, at most kLinkMaxMessage.
std::string FrameMessage(std::string_view text);
// Takes the first whole frame off the front of *buffer into *message: 1 then, 0 while the
// frame is incomplete, -1 when its length is over the limit.
int TakeFrame(std::string* buffer, std::string* message);
// The server's first frame: this word, a blank and its challenge (hex of 32 random octets).
inline constexpr const char* kLinkGreeting = "VYRADMIN/1";
// The keying material both ends export from the TLS session for the proof.
inline constexpr const char* kLinkExporterLabel = "EXPORTER-VyrRadius-admin-link";
inline constexpr size_t kLinkExporterLength = 32;
// The client's command frame is the word, a blank and this proof: HMAC-SHA-256 under the
// shared secret (hex) of the greeting word, the challenge, the exported material (hex)
// and the word, one a line. The challenge is fresh for every connection and the material
// belongs to the one TLS session, so a recorded proof is worth nothing in another.
std::string LinkProof(const std::string& secret, const std::string& challengeHex,
                      const std::string& exporterHex, const std::string& word);

// True for a line of a user record's attributes that sets one attribute: a name, "=" and a
// value, blanks around the line aside, the name neither empty, nor beginning with "#" (a
// comment), nor holding a blank or tab (no attribute's name does, and a blank before the
// "=" would be read as part of the name). Any other
// line would be stored as it came, text of another file's form, so neither the tool nor
// the server stores one. A blank line is not an attribute line; callers pass it over.
bool IsAttributeLine(std::string_view line);

// One send call of the text up to its first zero octet; 0 on success, -1 when the call
// fails or takes fewer octets.
int SendText(const std::string& text, CSocket& sock);

}  // namespace vyr
