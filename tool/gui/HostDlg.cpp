/*
 * Shows the session's host settings in a form and writes them back once OK has checked them. The
 * constructor fills the fields from the g_ globals; OnOK validates the fields, resolves a host
 * name if one was typed, and only then assigns the globals, saves them and closes. A refusal shows
 * a message and returns with the globals as they were. OnForgetCertificate stands apart from that
 * path: it acts at once on the host and TLS port in the fields, so Cancel does not bring the
 * certificate back.
 */
#include "tool/gui/HostDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Socket.h"
#include "tool/core/FieldChecks.h"
#include "tool/core/HostSettings.h"
#include "tool/gui/Exchange.h"
#include "tool/gui/MessageBoxes.h"
#include "tool/gui/SecretToggle.h"

namespace vyr {

CHostDlg::CHostDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("VyrAdministrator"));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(
      tr("Enter the IP Address and TCP Administrator port for the VyrRadius server."), this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* form = new QFormLayout;
  m_pHostIP = new QLineEdit(this);
  // The tests and the screenshot tool look controls up by object name, so a renamed one is no
  // longer found.
  m_pHostIP->setObjectName("hostIP");
  form->addRow(tr("Host IP Address:"), m_pHostIP);
  m_pPort = new QLineEdit(this);
  m_pPort->setObjectName("hostPort");
  form->addRow(tr("Host TCP Port:"), m_pPort);
  m_pTls = new QCheckBox(tr("Encrypt the link with &TLS"), this);
  m_pTls->setObjectName("tls");
  m_pTls->setToolTip(tr("Without TLS every password and secret crosses the network readable."));
  form->addRow(QString(), m_pTls);
  m_pTlsPort = new QLineEdit(this);
  m_pTlsPort->setObjectName("tlsPort");
  form->addRow(tr("Host TLS Port:"), m_pTlsPort);
  connect(m_pTls, &QCheckBox::toggled, m_pTlsPort, &QWidget::setEnabled);
  // On a row of its own: beside OK and Cancel it would widen the dialog past its fields.
  auto* forget = new QPushButton(tr("&Forget Trusted Certificate"), this);
  forget->setObjectName("forgetCertificate");
  // Push buttons in a QDialog are auto-default unless told otherwise, which would let this one
  // take the Enter key from OK.
  forget->setAutoDefault(false);
  forget->setToolTip(tr("The next contact shows the server's certificate and asks again."));
  form->addRow(QString(), forget);
  m_pSecret = new QLineEdit(this);
  m_pSecret->setObjectName("secret");
  m_pSecret->setEchoMode(QLineEdit::Password);
  AddShowToggle(m_pSecret);
  form->addRow(tr("Shared Secret:"), m_pSecret);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
  buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
  buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
  connect(forget, &QPushButton::clicked, this, &CHostDlg::OnForgetCertificate);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CHostDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  m_pHostIP->setText(QString::fromStdString(g_strHostIP));
  m_pPort->setText(QString::number(g_nHostPort));
  m_pTls->setChecked(g_bHostTls);
  m_pTlsPort->setText(QString::number(g_nHostTlsPort));
  // toggled fires only on a change, so a box that starts unticked and stays so would leave the
  // port field enabled without this line.
  m_pTlsPort->setEnabled(g_bHostTls);
  m_pSecret->setText(QString::fromStdString(g_strSecret));
}

void CHostDlg::OnForgetCertificate() {
  long long port = 0;
  // A field that does not hold a port in range falls back to the port in use: with 7443 in use,
  // "70000" here means 7443.
  if (!ReadIntegerField(m_pTlsPort->text().toStdString(), kMinPort, kMaxPort, &port)) {
    port = g_nHostTlsPort;
  }
  const std::string host = m_pHostIP->text().trimmed().toStdString();
  const uint16_t tlsPort = static_cast<uint16_t>(port);
  const CHostSettings settings;
  // The stored trust and the fingerprint lookup are both asked; only when neither has an entry is
  // there nothing to forget.
  if (settings.Trusted(host, tlsPort).empty() && TrustedFingerprint(host, tlsPort).empty()) {
    ShowMessage(
        this,
        tr("No certificate is trusted for %1:%2.").arg(QString::fromStdString(host)).arg(tlsPort));
    return;
  }
  settings.Trust(host, tlsPort, std::string());
  ShowMessage(this, tr("The certificate trusted for %1:%2 is forgotten. The next contact shows "
                       "the server's certificate and asks whether to trust it.")
                        .arg(QString::fromStdString(host))
                        .arg(tlsPort));
}

void CHostDlg::OnOK() {
  long long port = 0;
  // The plain port is checked even with TLS ticked, and even if the address brings a port of its
  // own.
  if (!ReadIntegerField(m_pPort->text().toStdString(), kMinPort, kMaxPort, &port)) {
    ShowMessage(this, QString::fromStdString(PortRangeMessage("Host TCP Port")), MsgIcon::Warning);
    m_pPort->setFocus();
    return;
  }
  // Starts from the port in use: with TLS unticked the disabled field is not read, and the earlier
  // TLS port is saved again.
  long long tlsPort = g_nHostTlsPort;
  if (m_pTls->isChecked() &&
      !ReadIntegerField(m_pTlsPort->text().toStdString(), kMinPort, kMaxPort, &tlsPort)) {
    ShowMessage(this, QString::fromStdString(PortRangeMessage("Host TLS Port")), MsgIcon::Warning);
    m_pTlsPort->setFocus();
    return;
  }
  std::string address = m_pHostIP->text().trimmed().toStdString();
  // "[2001:db8::1]:7443": the port goes to the link chosen.
  std::string typed;
  long long typedPort = 0;
  if (SplitHostAndPort(address, &typed, &typedPort)) {
    address = typed;
    // Zero means that no port came with the address, and the field's value stands.
    if (typedPort != 0) {
      (m_pTls->isChecked() ? tlsPort : port) = typedPort;
      (m_pTls->isChecked() ? m_pTlsPort : m_pPort)->setText(QString::number(typedPort));
    }
  }
  if (!IsIPAddress(address)) {
    // A host name stands for the address it resolves to, which is what is kept; a text
    // meant as an address ("127.1", "0x7f.1") is never looked up as one.
    std::string resolved;
    const bool name = !address.empty() && !LooksLikeAddress(address);
    // The && skips the thread when there is no name to look up. Capturing locals by reference
    // holds because OffThread returns only after the work has ended.
    const bool found = name && OffThread([&] { return ResolveHostAddress(address, &resolved); });
    if (!found) {
      ShowMessage(this,
                  !name ? tr("Invalid IP!")
                        : tr("Invalid IP!") + "\r\n\r\n" +
                              tr("The host name %1 could not be resolved to an address.")
                                  .arg(QString::fromStdString(address)),
                  MsgIcon::Error);
      m_pHostIP->setFocus();
      return;
    }
    address = resolved;
  }
  // From here the field shows the bare address, so a refusal of the secret below leaves the
  // resolved address in the dialog, not the name typed.
  m_pHostIP->setText(QString::fromStdString(address));
  const std::string secret = m_pSecret->text().toStdString();
  if (secret.empty()) {
    ShowMessage(this, tr("Invalid Secret!"), MsgIcon::Error);
    return;
  }
  // No check can refuse the entries past this point, so these five globals change together or not
  // at all.
  g_strHostIP = address;
  g_nHostPort = static_cast<uint16_t>(port % 65536);
  g_strSecret = secret;
  g_bHostTls = m_pTls->isChecked();
  g_nHostTlsPort = static_cast<uint16_t>(tlsPort);
  // The settings still hold for this session; the administrator should know they will
  // not be there at the next start.
  if (!CHostSettings().Save(address, port, secret, g_bHostTls, tlsPort)) {
    ShowMessage(this,
                tr("The settings could not be saved. They are used until VyrAdmin is closed."),
                MsgIcon::Warning);
  }
  accept();
}

}  // namespace vyr
