/*
 * Turns lines of text into client records and later picks the record that a TLS connection has
 * proved itself to be. One line parser serves both the file reader and the check of the
 * administration table, and both run its result through a set of names and proofs that must not
 * repeat. Parsers answer with text, empty for success, and the first problem ends the work. The
 * lookup compares fingerprints in one spelling: upper case, without colons.
 */
#include "server/config/RadSecClientsFile.h"

#include <set>
#include <utility>

#include "common/Text.h"
#include "platform/Files.h"
#include "platform/Socket.h"

namespace vyr {

namespace {

// Takes "key=" off the front of the field into *value; false when the field is another.
bool TakeField(const std::string& field, const char* key, std::string* value) {
  const std::string prefix = std::string(key) + "=";
  if (field.compare(0, prefix.size(), prefix) != 0) return false;
  *value = field.substr(prefix.size());
  return true;
}

std::string ParseProof(const std::string& field, CRadSecClient* client) {
  std::string value;
  if (TakeField(field, "cert-sha256", &value)) {
    std::string octets;
    // The length is tested on its own because ParseHexOctets also serves keys of other lengths.
    // The decoded octets are dropped: the digits themselves are what the lookup compares.
    if (value.size() != 64 || !ParseHexOctets(value, &octets)) {
      return "cert-sha256 needs 64 hex digits";
    }
    client->proof = RadSecProof::Fingerprint;
    client->strMatch = ToUpper(value);
    return {};
  }
  if (TakeField(field, "cert-name", &value)) {
    if (value.empty()) return "cert-name needs a name";
    client->proof = RadSecProof::CertificateName;
    client->strMatch = value;
    return {};
  }
  if (TakeField(field, "psk", &value)) {
    // The identity may hold ":" itself; the key, hex, cannot.
    const size_t colon = value.rfind(':');
    // "ap:1:00ff" splits at index 4 into the identity "ap:1" and the key "00ff". An empty identity
    // is refused because the lookup reads one as no PSK used.
    if (colon == std::string::npos || colon == 0) return "psk needs <identity>:<key in hex>";
    std::string key;
    if (!ParseHexOctets(value.substr(colon + 1), &key)) return "psk key is not hex";
    if (key.size() < kRadSecMinPskOctets) return "psk key shorter than 16 octets";
    client->proof = RadSecProof::Psk;
    client->strMatch = value.substr(0, colon);
    client->strPskKey = std::move(key);
    return {};
  }
  // Only the part before "=" is quoted, so a value, perhaps a secret, stays out of the message.
  return "unknown field " + field.substr(0, field.find('='));
}

bool IsProofField(const std::string& field) {
  return field.starts_with("cert-sha256=") || field.starts_with("cert-name=") ||
         field.starts_with("psk=");
}

// What two clients may not share: a name, and the proof that finds the client.
class CUniqueness {
 public:
  std::string Add(const CRadSecClient& client) {
    if (!m_names.insert(client.strName).second) return "the name is listed twice";
    // Certificate names may repeat; FindRadSecClient then takes the first entry that matches.
    if (client.proof == RadSecProof::CertificateName) return {};
    const char* kind = client.proof == RadSecProof::Psk ? "psk identity" : "cert-sha256";
    // The kind in front keeps an identity spelled like a fingerprint from clashing with that
    // fingerprint.
    if (!m_proofs.insert(std::string(kind) + ":" + client.strMatch).second) {
      return std::string("the ") + kind + " is listed twice";
    }
    return {};
  }

 private:
  std::set<std::string> m_names;
  std::set<std::string> m_proofs;
};

bool SameName(const std::string& a, const std::string& b) { return ToLower(a) == ToLower(b); }

}  // namespace

void SplitRadSecClientLine(const std::string& text, std::string* name, std::string* rest) {
  const std::string_view line = TrimView(text);
  const size_t end = line.find_first_of(" \t");
  *name = std::string(line.substr(0, end));
  *rest = end == std::string_view::npos ? std::string() : Trim(line.substr(end));
}

// On failure *client may be partly filled, so use it only when the text returned is empty.
std::string ParseRadSecClientLine(const std::string& text, CRadSecClient* client) {
  *client = CRadSecClient();
  const std::vector<std::string> fields = SplitTokens(text, " \t");
  if (fields.empty()) return "no name";
  client->strName = fields[0];
  if (IsProofField(client->strName)) return "the line begins with no name";
  bool proven = false;
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string value;
    if (TakeField(fields[i], "nas", &value)) {
      in_addr address{};
      if (!ParseIPv4(value, &address)) return "nas needs an IPv4 address";
      if (!client->strNas.empty()) return "nas is given twice";
      client->strNas = FormatIPv4(address);
      continue;
    }
    // nas fields have been dealt with above, so once there is a proof, whatever comes here is
    // refused, a second proof of the same kind too.
    if (proven) {
      return IsProofField(fields[i]) ? "more than one of cert-sha256, cert-name and psk"
                                     : "unknown field " + fields[i].substr(0, fields[i].find('='));
    }
    std::string problem = ParseProof(fields[i], client);
    if (!problem.empty()) return problem;
    proven = true;
  }
  if (!proven) return "none of cert-sha256, cert-name and psk";
  return {};
}

int ReadRadSecClientsFile(std::vector<CRadSecClient>* clients, std::string* error,
                          const std::string& path) {
  clients->clear();
  const std::string shown = path.substr(path.find_last_of('/') + 1);
  CUniqueness unique;
  CLineReader reader(path);
  if (!reader.IsOpen()) {
    *error = "cannot open " + shown;
    return 1;
  }
  // Line numbers count every line, as an editor shows them.
  std::string raw;
  for (size_t number = 1; reader.Next(&raw); ++number) {
    const std::string text = Trim(raw);
    if (IsSkippedLine(text)) continue;
    CRadSecClient client;
    std::string problem = ParseRadSecClientLine(text, &client);
    if (problem.empty()) problem = unique.Add(client);
    if (!problem.empty()) {
      *error = shown + " line " + std::to_string(number) + ": " + problem;
      // Clients read before the bad line are dropped too, so a caller cannot run on half a list.
      clients->clear();
      return 1;
    }
    clients->push_back(std::move(client));
  }
  return 0;
}

const std::string* RadSecClientsProblem(const StringTable& entries) {
  CUniqueness unique;
  for (const auto& [name, rest] : entries) {
    CRadSecClient client;
    // Name and rest are joined and parsed as a line of the file would be. A key "ap 1" yields the
    // name "ap", which differs from the key and is refused.
    if (!ParseRadSecClientLine(name + " " + rest, &client).empty() || client.strName != name ||
        !unique.Add(client).empty()) {
      return &name;
    }
  }
  return nullptr;
}

// The first match in list order wins, and the pointer is good only while the vector stays
// unchanged. A PSK identity rules out both certificate kinds, even if it matches no entry.
const CRadSecClient* FindRadSecClient(const std::vector<CRadSecClient>& clients,
                                      const std::string& pskIdentity,
                                      const std::string& fingerprint,
                                      const std::vector<std::string>& names, bool chainVerified) {
  std::string pin;
  for (const char c : fingerprint) {
    if (c != ':') pin += static_cast<char>(c);
  }
  pin = ToUpper(pin);
  for (const CRadSecClient& client : clients) {
    switch (client.proof) {
      case RadSecProof::Psk:
        if (!pskIdentity.empty() && client.strMatch == pskIdentity) return &client;
        break;
      case RadSecProof::Fingerprint:
        if (pskIdentity.empty() && !pin.empty() && client.strMatch == pin) return &client;
        break;
      case RadSecProof::CertificateName:
        // This break leaves the switch, not the loop: later entries are still tried.
        if (!pskIdentity.empty() || !chainVerified) break;
        for (const std::string& name : names) {
          if (SameName(name, client.strMatch)) return &client;
        }
        break;
    }
  }
  return nullptr;
}

}  // namespace vyr
