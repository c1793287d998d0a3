/*
 * Makes one trial request over TLS to learn whether the server's certificate is accepted, and
 * turns a certificate failure into a question to the administrator. The link itself keeps the
 * failure and the presented fingerprint, from which the question and the stored trust are taken.
 */
#include "tool/gui/TrustDlg.h"

#include <QObject>
#include <string>

#include "tool/core/AdminLink.h"
#include "tool/core/HostSettings.h"
#include "tool/gui/Exchange.h"
#include "tool/gui/MessageBoxes.h"

namespace vyr {

bool TrustHost(QWidget* parent) {
  if (!g_bHostTls || !TrustedFingerprint(g_strHostIP, g_nHostTlsPort).empty()) return true;
  // A link trusting nothing ends after the handshake, before anything is sent.
  CAdminLink probe(LinkTarget{g_strHostIP, g_nHostTlsPort, g_strSecret, true},
                   std::chrono::seconds(g_nTimeLimit));
  std::string reply;
  // The reply is never looked at: only the kind of failure left in the link decides.
  OffThread([&] { return probe.Request("READY", &reply); });
  if (probe.LastFailure() != LinkFailure::Certificate) return true;
  const QString text =
      QObject::tr(
          "The VyrRadius server at %1 presents a certificate this workstation does not "
          "trust yet:\r\n\r\nSHA256 %2\r\n\r\nCompare it with the fingerprint the server "
          "wrote at its first start (on its console, in the system log and in its "
          "administration log). Trust this certificate?")
          .arg(QString::fromStdString(TargetText(probe.Target())),
               QString::fromStdString(probe.PresentedFingerprint()));
  if (!AskYesNo(parent, text)) return false;
  // A failed save only warns; the function still returns true, so the caller goes on.
  if (!CHostSettings().Trust(g_strHostIP, g_nHostTlsPort, probe.PresentedFingerprint())) {
    ShowMessage(parent,
                QObject::tr("The trusted certificate could not be saved. It is trusted until "
                            "VyrAdmin is closed."),
                MsgIcon::Warning);
  }
  return true;
}

}  // namespace vyr
