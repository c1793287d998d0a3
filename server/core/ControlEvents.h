// The seven run-control events, all manual-reset. The administration worker and the
// service manager set them; only the controllers (the console loop or each service) act on
// them and reset them. WakeEvent is always set last.
#pragma once

#include "platform/Event.h"

namespace vyr {

extern CEvent WakeEvent;
extern CEvent RestartAuthEvent;
extern CEvent RestartAcctEvent;
extern CEvent RestartAdminEvent;
extern CEvent StopAuthEvent;
extern CEvent StopAcctEvent;
extern CEvent StopAdminEvent;

// Clears all seven (start-up creates them not signalled).
void ResetControlEvents();

}  // namespace vyr
