// The accounting side of the mode-2 listener.
#pragma once

#include "server/auth/RadiusThread.h"

namespace vyr {

class CAcctListener : public CAccountingLoop {
 public:
  void Run(CRadiusThread& listener, bool serve) override;
};

}  // namespace vyr
