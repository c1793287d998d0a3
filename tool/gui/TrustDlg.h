// The first contact over the TLS link: the server's certificate shown by its fingerprint and
// trusted only when the administrator says so.
#pragma once

class QWidget;

namespace vyr {

// True when the host settings' link may be used: the plain link, a certificate trusted
// already (a changed one is refused by the exchange itself, which says how to accept it),
// a server that cannot be reached (the exchange reports why), or a certificate the
// administrator trusts now, which is remembered. False when it was not trusted.
bool TrustHost(QWidget* parent);

}  // namespace vyr
