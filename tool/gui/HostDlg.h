// The host settings dialog: the server's address and port and the shared secret.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace vyr {

class CHostDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CHostDlg(QWidget* parent = nullptr);

 private:
  void OnOK();
  void OnForgetCertificate();

  QLineEdit* m_pHostIP;
  QLineEdit* m_pPort;
  QCheckBox* m_pTls;
  QLineEdit* m_pTlsPort;
  QLineEdit* m_pSecret;
};

}  // namespace vyr
