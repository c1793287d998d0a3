/*
 * Holds the single definitions of the run-control events, which live as long as the process, and
 * clears them one after another, not as one atomic step.
 */
#include "server/core/ControlEvents.h"

namespace vyr {

CEvent WakeEvent;
CEvent RestartAuthEvent;
CEvent RestartAcctEvent;
CEvent RestartAdminEvent;
CEvent StopAuthEvent;
CEvent StopAcctEvent;
CEvent StopAdminEvent;

void ResetControlEvents() {
  for (CEvent* e : {&WakeEvent, &RestartAuthEvent, &RestartAcctEvent, &RestartAdminEvent,
                    &StopAuthEvent, &StopAcctEvent, &StopAdminEvent}) {
    e->ResetEvent();
  }
}

}  // namespace vyr
