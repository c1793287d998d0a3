#include "common/LinkCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/Md5.h"
#include "common/Text.h"
#include "platform/Socket.h"
#include "platform/Tls.h"

namespace vyr {

// Both programs must hold the same values: changing one octet changes the key for every secret.
const unsigned char kLinkVector[16] = {0x5A, 0x3C, 0x96, 0xE1, 0x27, 0xB4, 0x6D, 0x19,
                                       0xC8, 0x72, 0x0F, 0xA5, 0x43, 0xDE, 0x81, 0x3B};

namespace {

// Every text of the link ends at its first zero octet.
std::string_view UpToZero(const std::string& s) {
  // The view borrows from s, so s must outlive it.
  return std::string_view(s.data(), std::min(s.size(), std::strlen(s.c_str())));
}

// Without a zero in the buffer, all `room` octets are returned.
std::string UpToZero(const unsigned char* p, size_t room) {
  const size_t n = static_cast<size_t>(std::find(p, p + room, 0) - p);
  return std::string(reinterpret_cast<const char*>(p), n);
}

// K = MD5 of the secret followed by the link vector, fresh for every command message.
void LinkKeystream(const std::string& secret, unsigned char key[16]) {
  // A secret with a zero octet inside gives the same key as the part before it.
  const std::string_view s = UpToZero(secret);
  std::vector<unsigned char> input(s.begin(), s.end());
  input.insert(input.end(), kLinkVector, kLinkVector + sizeof kLinkVector);
  MD5Digest(key, input.data(), static_cast<uint32_t>(input.size()));
  std::fill(input.begin(), input.end(), 0);
}

}  // namespace

std::string LinkCipher(const std::string& word, const std::string& secret) {
  unsigned char out[kLinkMaxWord + 1] = {};
  // The key is laid down first and the word XORed over it. Behind a 4-octet word up to 12 key
  // octets therefore stay in the message; LinkDecipher XORs them with themselves, which gives
  // zeros and ends the word there.
  LinkKeystream(secret, out);
  const std::string_view w = UpToZero(word);
  const size_t n = std::min(w.size(), kLinkMaxWord);
  for (size_t i = 0; i < n; ++i) out[i] ^= static_cast<unsigned char>(w[i]);
  return UpToZero(out, sizeof out);
}

std::string LinkDecipher(const std::string& message, const std::string& secret) {
  unsigned char buf[kLinkMaxCommand + 1] = {};
  const std::string_view m = UpToZero(message);
  const size_t n = std::min(m.size(), kLinkMaxCommand);
  std::memcpy(buf, m.data(), n);

  unsigned char key[16];
  LinkKeystream(secret, key);
  // Stops at n, because XORing the zeros behind a short message would add key octets to the word.
  for (size_t i = 0; i < std::min<size_t>(n, 16); ++i) buf[i] ^= key[i];
  std::memset(key, 0, sizeof key);

  // Octets of 0x80 and above never belong to a command word: the word ends before them.
  for (size_t i = 0; i < sizeof buf && buf[i] != 0; ++i) {
    if (buf[i] >= 0x80) buf[i] = 0;
  }
  return UpToZero(buf, sizeof buf);
}

const char* const kCommandWords[22] = {"READY",
                                       "GENERATION",
                                       "SERVICE_STATUS",
                                       "SEND_CONFIG",
                                       "WRITE_CONFIG",
                                       "SEND_CLIENTS",
                                       "WRITE_CLIENTS",
                                       "ADD_USER",
                                       "EDIT_USER",
                                       "REMOVE_USER",
                                       "USER_SUMMARY",
                                       "LIST_USERS",
                                       "RESTART_ALL",
                                       "RESTART_AUTH",
                                       "RESTART_ACCT",
                                       "STOP_AUTH",
                                       "STOP_ACCT",
                                       "STOP_ADMINSVC",
                                       "SHUTDOWN",
                                       "STOP_ADMIN",
                                       "SEND_RADSEC_CLIENTS",
                                       "WRITE_RADSEC_CLIENTS"};

bool PlainLinkCarries(const std::string& word, const std::string& secret) {
  return LinkDecipher(LinkCipher(word, secret), secret) == word;
}

bool PlainLinkCarriesEveryWord(const std::string& secret) {
  return std::all_of(std::begin(kCommandWords), std::end(kCommandWords),
                     [&](const char* word) { return PlainLinkCarries(word, secret); });
}

bool PairsToText(const StringTable& pairs, PairForm form, std::string* out) {
  const char separator = form == PairForm::Equals ? '=' : '&';
  // Built apart from *out, so a refusal leaves *out untouched.
  std::string text;
  for (const auto& [key, value] : pairs) {
    const std::string_view k = UpToZero(key);
    const std::string_view v = UpToZero(value);
    // An empty side still takes one octet: key "a" with an empty value gives "a= ;".
    text += k.empty() ? std::string_view(" ") : k;
    text += separator;
    text += v.empty() ? std::string_view(" ") : v;
    text += ';';
  }
  // The first test keeps the subtraction from wrapping below zero. With 35 octets of new text,
  // *out may hold at most 16500.
  if (text.size() > kLinkMaxMessage || out->size() > kLinkMaxMessage - text.size()) return false;
  out->append(text);
  return true;
}

size_t PairTextOctets(const StringTable& pairs) {
  size_t octets = 0;
  for (const auto& [key, value] : pairs) {
    octets +=
        std::max<size_t>(UpToZero(key).size(), 1) + std::max<size_t>(UpToZero(value).size(), 1) + 2;
  }
  return octets;
}

void TextToPairs(const std::string& text, PairForm form, StringTable* pairs) {
  const std::vector<std::string> pieces =
      SplitTokens(UpToZero(text), form == PairForm::Equals ? "=;" : "&;");
  // Pieces pair up by position alone: "a=1;b" sets a to 1 and drops b.
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) (*pairs)[pieces[i]] = pieces[i + 1];
}

bool IsWellFormedPairText(const std::string& text, PairForm form) {
  const char separator = form == PairForm::Equals ? '=' : '&';
  const std::string_view all = UpToZero(text);
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find(';', at);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view pair = all.substr(at, end - at);
    // Without a final ";" this passes the end of the text, which ends the loop.
    at = end + 1;
    if (pair.empty()) continue;
    const size_t sep = pair.find(separator);
    // "a=1;;b=2" passes, while "a" has no separator and "a=1=2" has two, so both fail.
    if (sep == std::string_view::npos || pair.find(separator, sep + 1) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

int SendText(const std::string& text, CSocket& sock) {
  const std::string_view t = UpToZero(text);
  const long sent = SendBytes(sock, t.data(), t.size());
  // The sign is tested first, since a negative count would turn into a huge size_t.
  return sent < 0 || static_cast<size_t>(sent) != t.size() ? -1 : 0;
}

bool IsUserRecordField(const std::string& name) {
  // The name is lowered first, so the names compared below must be written in lower case.
  const std::string lower = ToLower(name);
  return lower == "updated" || lower == "user-name" || lower == "username" || lower == "password" ||
         lower == "user-password";
}

namespace {
constexpr size_t kFrameHeader = 4;
}  // namespace

std::string FrameMessage(std::string_view text) {
  const auto len = static_cast<uint32_t>(text.size());
  std::string frame(kFrameHeader, '\0');
  for (size_t i = 0; i < kFrameHeader; ++i) {
    frame[i] = static_cast<char>((len >> (8 * (kFrameHeader - 1 - i))) & 0xFF);
  }
  frame.append(text);
  return frame;
}

int TakeFrame(std::string* buffer, std::string* message) {
  if (buffer->size() < kFrameHeader) return 0;
  uint32_t len = 0;
  for (size_t i = 0; i < kFrameHeader; ++i) {
    len = (len << 8) | static_cast<unsigned char>((*buffer)[i]);
  }
  if (len > kLinkMaxMessage) return -1;
  if (buffer->size() < kFrameHeader + len) return 0;
  message->assign(*buffer, kFrameHeader, len);
  buffer->erase(0, kFrameHeader + len);
  return 1;
}

std::string LinkProof(const std::string& secret, const std::string& challengeHex,
                      const std::string& exporterHex, const std::string& word) {
  return HexText(HmacSha256(
      secret, std::string(kLinkGreeting) + "\n" + challengeHex + "\n" + exporterHex + "\n" + word));
}

bool IsAttributeLine(std::string_view line) {
  const std::string_view text = TrimView(line);
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  // Readers take the name as it stands before the "=": a blank there would be part of it.
  const std::string_view name = text.substr(0, eq);
  return !name.empty() && name[0] != '#' && name.find_first_of(" \t") == std::string_view::npos;
}

}  // namespace vyr
