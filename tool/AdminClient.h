// The tool's side of the administration link: one connection per command to g_strHostIP
// and g_nHostPort. None of these helpers shows anything; callers report in their own words.
#pragma once

#include <string>

namespace vyr {

class CSocket;

// Opens a TCP socket connected to the host settings; -1 (socket closed) on failure.
int ConnectToHost(CSocket* sock);

// Sends an enciphered command message (at most 255 octets) and reads the reply until the
// server closes the connection, at most 16535 octets. 0 with the reply text (empty when
// the server closed without answering); -1 when the socket, the connection, the send or a
// receive fails.
int AdminRequest(const std::string& message, std::string* reply);

// Sends the command message and, with a second send call right after it, the data text;
// reads nothing. 0 when both were sent, -1 otherwise.
int AdminSendData(const std::string& message, const std::string& data);

// The text of one receive call (at most 16535 octets, up to its first zero octet); "ERROR"
// when the receive call fails.
std::string ReceiveText(CSocket& sock);

// The whole reply of a server that closes after answering: receive calls until it closes
// or 16535 octets have come, so a reply split over several segments arrives whole. "ERROR"
// when a receive call fails.
std::string ReceiveReply(CSocket& sock);

}  // namespace vyr
