// Where the messages of an administration connection end. The wire carries no lengths:
// TCP may join the command message with the data message that follows it, or split a
// large data message, so the server finds each end from what it knows of the message.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/LinkCodec.h"

namespace vyr {

// The command messages a peer holding the secret can send: the enciphered form of every
// command word whose form deciphers back to the word. A form cut short by a zero octet
// inside the word is left out: it deciphers to no command however it is framed.
std::vector<std::string> CommandForms(const std::string& secret);

enum class FrameResult {
  Complete,  // the text starts with a whole command message; *length is its length
  NeedMore,  // the text is a proper beginning of a command message and nothing else
  Unknown    // no command message begins the text: it is one message as received
};

// Frames the first message of a connection against the forms. When several forms start
// the text the longest wins.
FrameResult FrameCommand(std::string_view text, const std::vector<std::string>& forms,
                         size_t* length);

// True when the pair text holds every key with a value and its last pair is closed by
// ";": the data message of a user command ends there.
bool PairTextComplete(std::string_view text, PairForm form,
                      std::initializer_list<const char*> keys);

// True when the summary request holds the two ";" between user, month and year.
bool SummaryRequestComplete(std::string_view text);

}  // namespace vyr
