// The buttons of the service control dialog: what each asks, sends and reports.
#pragma once

#include <array>

namespace vyr {

struct ServiceCommand {
  const char* pszObjectName;     // of the dialog's button
  const char* pszConfirmation;   // asked with yes and no first; nullptr: none
  const char* pszWord;           // command word
  const char* pszRequestFailed;  // shown with an error icon when the request fails
  const char* pszNotSuccess;     // shown when the reply is not "SUCCESS"
};

const std::array<ServiceCommand, 6>& ServiceCommands();

}  // namespace vyr
