#include "tool/AdminClient.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/LinkCodec.h"
#include "platform/Socket.h"
#include "tool/HostSettings.h"

namespace vyr {

namespace {

constexpr size_t kCommandBufferSize = 256;

std::string UpToZero(const char* p, size_t len) {
  return std::string(p, static_cast<size_t>(std::find(p, p + len, '\0') - p));
}

// Receive calls until the peer closes or the buffer is full; false when one fails.
bool ReceiveUntilClosed(CSocket& sock, std::string* text) {
  std::vector<char> buf(kLinkBufferSize, '\0');
  size_t used = 0;
  while (used < kLinkMaxMessage) {
    long n = ReceiveBytes(sock, buf.data() + used, kLinkMaxMessage - used);
    // A server that closes without reading all that was sent resets the connection: that
    // too is the end of its reply.
    if (n < 0 && WasResetByPeer()) break;
    if (n < 0) return false;
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  *text = UpToZero(buf.data(), used);
  return true;
}

// The command message as the 256-octet sending buffer holds it.
std::string CommandText(const std::string& message) {
  std::string text = message.substr(0, kCommandBufferSize - 1);
  return UpToZero(text.data(), text.size());
}

}  // namespace

int ConnectToHost(CSocket* sock) {
  if (OpenTcpSocket(sock) != 0) return -1;
  if (ConnectSocket(*sock, g_strHostIP, g_nHostPort) != 0) {
    sock->Close();
    return -1;
  }
  return 0;
}

int AdminRequest(const std::string& message, std::string* reply) {
  reply->clear();
  CSocket sock;
  if (ConnectToHost(&sock) != 0) return -1;
  if (SendText(CommandText(message), sock) != 0) return -1;
  std::string text;
  if (!ReceiveUntilClosed(sock, &text)) return -1;
  *reply = std::move(text);
  return 0;
}

int AdminSendData(const std::string& message, const std::string& data) {
  CSocket sock;
  if (ConnectToHost(&sock) != 0) return -1;
  if (SendText(CommandText(message), sock) != 0) return -1;
  if (SendText(data, sock) != 0) return -1;
  return 0;
}

std::string ReceiveText(CSocket& sock) {
  std::vector<char> buf(kLinkBufferSize, '\0');
  long n = ReceiveBytes(sock, buf.data(), kLinkMaxMessage);
  if (n < 0) return "ERROR";
  return UpToZero(buf.data(), static_cast<size_t>(n));
}

std::string ReceiveReply(CSocket& sock) {
  std::string text;
  if (!ReceiveUntilClosed(sock, &text)) return "ERROR";
  return text;
}

}  // namespace vyr
