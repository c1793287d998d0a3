// What the lanes of one RADIUS listener share: the bound socket(s) with their address and
// port, the table of answered requests, the count of discarded datagrams and the stop.
// Every lane receives from it and sends through it; the state it holds for all of them is
// reached through a few operations, each taking its lock once for a whole receive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Socket.h"
#include "server/radius/DiscardTally.h"
#include "server/radius/DuplicateTable.h"

namespace vyr {

class CListenerSocket {
 public:
  CListenerSocket() = default;
  CListenerSocket(const CListenerSocket&) = delete;
  CListenerSocket& operator=(const CListenerSocket&) = delete;

  // Binds a UDP socket to each address at the port, or takes over the one of `held` bound
  // to just these (BindOrTakeOver); 0 on success, 1 when no socket could be opened, 2 when
  // a bind failed (then none is kept, and *failed names the address, LastSocketError the
  // reason). What `held` keeps is let go either way.
  int Bind(const std::vector<std::string>& addresses, uint16_t port,
           std::vector<CBoundSocket>* held, std::string* failed);
  // The first address and the port bound; port 0 while unbound. The port is set after the
  // address, so another thread that finds a port finds the address complete.
  const std::string& Address() const { return m_strAddress; }
  uint16_t Port() const { return m_nPort.load(); }
  bool IsOpen() const;

  // Waits on every bound socket and the stop, and takes the datagrams waiting on one of
  // the sockets into `batch`; which one in *socket. The count taken, -1 when the receive
  // failed, CDatagramBatch::kWoken once the stop is asked (nothing taken then).
  int Receive(CDatagramBatch& batch, size_t* socket);
  // Sends the replies queued in `batch` from socket `socket`, the one their requests came
  // to; the number that could not be sent.
  int Send(CDatagramBatch& batch, size_t socket);

  // Asks every lane to stop: a wait in Receive ends, and StopAsked reads true. Safe from
  // any thread, any number of times.
  void AskStop() { m_stop.Signal(); }
  bool StopAsked() const { return m_stop.IsSignalled(); }
  // False when no wake-up could be made: only ShutdownReceive ends a wait then.
  bool CanWake() const { return m_stop.Fd() >= 0; }
  // Where the stop cannot wake a wait (no wake-up could be made): ends the receives while
  // sends still go out.
  void ShutdownReceive();
  void Close();
  // The bound sockets, for the listener that replaces this one (none where they were
  // shut down). Only once no lane receives any more.
  std::vector<CBoundSocket> Release();

  // The table of answered requests for the window (none for 0 seconds).
  void KeepAnswers(std::chrono::seconds window);
  bool KeepsAnswers() const { return m_pAnswered != nullptr; }
  // Finds the repeats among the claims of one receive and claims the new ones
  // (CDuplicateTable::ClaimAll).
  void Claim(CDuplicateTable::Claim* claims, size_t count);
  // Stores the answers of the claims handled, and forgets those left unanswered
  // (CDuplicateTable::SettleAll).
  void Settle(CDuplicateTable::Claim* claims, size_t count);
  // The requests held as answered or being handled (none without a table).
  size_t KeptRequests();

  // Counts one datagram discarded from `address` in `minute`; the counts of an earlier
  // minute are moved into *lines for the caller to log (CDiscardTally::Count).
  void CountDiscard(CDiscardTally::Reason reason, const CNetAddress& address, long long minute,
                    CDiscardTally::Lines* lines, size_t* taken);
  // Moves the counts kept into *lines, with `all` every one (at the stop), else only those
  // of a minute before `minute`; their number.
  size_t TakeDiscards(bool all, long long minute, CDiscardTally::Lines* lines);

 private:
  // One socket for each address of IPAddress.
  std::vector<CSocket> m_sockets;
  std::vector<std::string> m_arrAddresses;
  std::vector<CSocket*> m_receiveFrom;
  // What the replies of a listener that never bound are flushed to: nothing goes out.
  CSocket m_none;
  std::string m_strAddress;
  std::atomic<uint16_t> m_nPort{0};
  CWakeSignal m_stop;
  std::unique_ptr<CDuplicateTable> m_pAnswered;
  CDiscardTally m_discards;
  std::mutex m_discardsLock;
};

}  // namespace vyr
