// The clients file (address and shared secret) and the NAS file (per-NAS reply defaults).
#pragma once

#include <string>

#include "common/StringTable.h"
#include "platform/Socket.h"
#include "server/config/ClientIndex.h"
#include "server/config/Tables.h"

namespace vyr {

// Empties the table, then reads "address secret" lines; 0 when read, 1 when not opened.
int ReadClientsFile(StringTable* clients, const std::string& path = kClientsFile);
// The shared secret of a client, or null when the sender is no client. The sender's text
// finds its entry in the table; otherwise the index finds an entry of its address written
// in another form, or the most specific network that holds it. An entry found without a
// secret means no client. Every reader of the clients table asks this.
const std::string* FindClientSecret(const StringTable& clients, const CClientIndex& index,
                                    const std::string& text, const CNetAddress& sender);
// The same for a sender known by its text only.
const std::string* FindClientSecret(const StringTable& clients, const CClientIndex& index,
                                    const std::string& text);
// A sender's address as the clients table knows it: an IPv4-mapped one as the IPv4 address.
CNetAddress ClientAddress(const CSocketAddress& sender);
// The text a sender is known by in the clients table: dotted decimal for IPv4 (an
// IPv4-mapped IPv6 sender included), the RFC 5952 text for IPv6.
std::string ClientAddressText(const CSocketAddress& sender);

// Empties the table, then reads "name = value" lines under "client = address" sections;
// 0 when read, 1 when not opened. An IPv6 address of a "client" line is kept in its
// RFC 5952 text, the text a request's NAS-IPv6-Address decodes to.
int ReadNasFile(StringTable* nas, const std::string& path = kNasFile);
// The NAS address of a decoded request, as the NAS file and the logs know it: its
// NAS-IP-Address ("4"), or where it has none its NAS-IPv6-Address ("95").
const std::string& NasAddressOf(const StringTable& request);

}  // namespace vyr
