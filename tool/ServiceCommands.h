// The buttons of the service control dialog: what each asks, sends and reports.
#pragma once

#include <array>
#include <string>

namespace vyr {

struct ServiceCommand {
  const char* pszObjectName;     // of the dialog's button
  const char* pszConfirmation;   // asked with yes and no first; nullptr: none
  const char* pszWord;           // command word
  const char* pszRequestFailed;  // shown with an error icon when the request fails
  const char* pszNotSuccess;     // shown when the reply is not "SUCCESS"
};

const std::array<ServiceCommand, 6>& ServiceCommands();

// Sends the command word enciphered and reads the reply; the result of AdminRequest.
int RunServiceCommand(const ServiceCommand& command, std::string* reply);

}  // namespace vyr
