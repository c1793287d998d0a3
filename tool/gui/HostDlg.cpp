/*
 * Lets the administrator edit the server's address, port and shared secret, starting from the
 * values in use. The constructor builds the form and fills it from the globals g_strHostIP,
 * g_nHostPort and g_strSecret; OnOK checks the entries and, once they all pass, writes them back
 * to the globals and saves them. A host name is looked up through OffThread, so the windows keep
 * repainting meanwhile. Cancel closes the dialog without touching the globals.
 */
#include "tool/gui/HostDlg.h"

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
  m_pHostIP->setObjectName("hostIP");
  form->addRow(tr("Host IP Address:"), m_pHostIP);
  m_pPort = new QLineEdit(this);
  m_pPort->setObjectName("hostPort");
  form->addRow(tr("Host TCP Port:"), m_pPort);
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
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CHostDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  m_pHostIP->setText(QString::fromStdString(g_strHostIP));
  m_pPort->setText(QString::number(g_nHostPort));
  m_pSecret->setText(QString::fromStdString(g_strSecret));
}

// Checks port, then address, then secret, and stops at the first bad entry with a message and the
// dialog still open. The globals change after the last check, so a refusal leaves the settings in
// use as they were.
void CHostDlg::OnOK() {
  long long port = 0;
  if (!ReadIntegerField(m_pPort->text().toStdString(), kMinPort, kMaxPort, &port)) {
    ShowMessage(this, QString::fromStdString(IntegerRangeMessage(kMinPort, kMaxPort)),
                MsgIcon::Warning);
    m_pPort->setFocus();
    return;
  }
  std::string address = m_pHostIP->text().trimmed().toStdString();
  if (!IsDottedQuad(address)) {
    // A host name stands for the address it resolves to, which is what is kept.
    in_addr resolved{};
    // An entry of digits and dots alone, such as 10.0.1, is refused without a lookup; localhost
    // goes to ResolveIPv4. The lambda may hold references to locals because OffThread returns
    // after the worker has ended.
    const bool found = !address.empty() &&
                       address.find_first_not_of("0123456789.") != std::string::npos &&
                       OffThread([&] { return ResolveIPv4(address, &resolved); });
    if (!found) {
      ShowMessage(this,
                  address.empty() || address.find_first_not_of("0123456789.") == std::string::npos
                      ? tr("Invalid IP!")
                      : tr("Invalid IP!") + "\r\n\r\n" +
                            tr("The host name %1 could not be resolved to an address.")
                                .arg(QString::fromStdString(address)),
                  MsgIcon::Error);
      m_pHostIP->setFocus();
      return;
    }
    address = FormatIPv4(resolved);
    // If the secret is refused next, the field keeps the address in place of the typed name.
    m_pHostIP->setText(QString::fromStdString(address));
  }
  // Not trimmed, unlike the address: spaces are part of the secret.
  const std::string secret = m_pSecret->text().toStdString();
  if (secret.empty()) {
    ShowMessage(this, tr("Invalid Secret!"), MsgIcon::Error);
    return;
  }
  g_strHostIP = address;
  // The range check has passed, so the remainder changes nothing: 65535 % 65536 is still 65535.
  g_nHostPort = static_cast<uint16_t>(port % 65536);
  g_strSecret = secret;
  // The settings still hold for this session; the administrator should know they will
  // not be there at the next start.
  if (!CHostSettings().Save(address, port, secret)) {
    ShowMessage(this,
                tr("The settings could not be saved. They are used until VyrAdmin is closed."),
                MsgIcon::Warning);
  }
  accept();
}

}  // namespace vyr
