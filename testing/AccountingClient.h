// A NAS stand-in for accounting: RADIUS packets built octet by octet with the Request
// Authenticator of an Accounting-Request, the check of a reply, and a burst of
// Accounting-Requests with the tally of the detail records it left.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyr::testing {

// One attribute: Type, Length and the value octets as given.
std::string RadiusAttribute(unsigned char type, const std::string& value);
std::string IntegerAttribute(unsigned char type, uint32_t value);
// `dotted` must be a dotted-decimal address.
std::string AddressAttribute(unsigned char type, const std::string& dotted);

// A packet of `code` with the attributes; its authenticator is the MD5 of Code,
// Identifier, Length, sixteen zero octets, the attributes and the secret (what an
// Accounting-Request carries).
std::string AccountingRequest(unsigned char id, const std::string& attributes,
                              const std::string& secret, unsigned char code = 4);

// True when `reply` is a 20-octet Accounting-Response to `request`: code 5, the request's
// Identifier, Length 20 and the Response Authenticator over the request's authenticator
// and the secret.
bool IsAccountingResponse(const std::string& reply, const std::string& request,
                          const std::string& secret);

// Request number i of a burst: a Start (even i) or a Stop (odd i, with session time and
// octet counts) for user "user<i mod 1000>" on NAS 10.0.0.1, port i, session "burst-<i>".
std::string BurstRequest(size_t i, const std::string& secret);

struct CBurstResult {
  size_t sent = 0;        // datagrams the sockets took
  size_t answered = 0;    // distinct requests answered with a correct Accounting-Response
  size_t badReplies = 0;  // replies that answer no request of the burst
  size_t duplicateReplies = 0;
  size_t answeredStops = 0;
  std::vector<bool> isAnswered;  // by request number
  double sendSeconds = 0;        // until the last request was sent
  double seconds = 0;            // until the last reply arrived
};

// Sends `count` burst requests from `sockets` sockets on 127.0.0.1 as fast as they take
// them, with no window and no retries, while collecting replies; ends when no reply has
// come for `quiet` after the last request was sent.
CBurstResult RunAccountingBurst(uint16_t port, const std::string& secret, size_t count, int sockets,
                                std::chrono::milliseconds quiet);

// What a detail log (and its summary log) holds of a burst.
struct CBurstTally {
  size_t records = 0;          // burst records, complete or not
  size_t complete = 0;         // header and every attribute line exactly as sent
  size_t otherRecords = 0;     // records of no burst request (the start record, ...)
  size_t unterminated = 0;     // octets after the last empty line: a record cut short
  size_t duplicated = 0;       // requests with more than one record
  size_t answeredMissing = 0;  // answered requests without a record
  size_t unanswered = 0;       // recorded requests that got no answer
  size_t summaryLines = 0;     // summary lines of burst requests, each as expected
  size_t badSummaryLines = 0;  // other summary lines
};

CBurstTally TallyBurst(const std::string& detailText, const std::string& summaryText,
                       const CBurstResult& burst);

}  // namespace vyr::testing
