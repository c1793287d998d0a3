// The handlers behind the RADIUS over TLS listener: those of the authentication and the
// accounting listener, made by the very factories those listeners started with, so a
// request over TLS is decided, logged and recorded as it is over UDP. The one place that
// knows both the listener of this folder and the handler interface of server/radius.
#pragma once

#include <memory>

#include "server/radius/RadiusHandler.h"
#include "server/radsec/RadSecThread.h"

namespace vyr {

// The dispatcher of one lane, its handlers made by the factories (started).
std::unique_ptr<CRadSecDispatcher> MakeRadSecHandlers(
    std::shared_ptr<CRadiusHandlerFactory> authentication,
    std::shared_ptr<CRadiusHandlerFactory> accounting);

}  // namespace vyr
