// The host settings dialog: the server's address and port and the shared secret.
#pragma once

#include <QDialog>

class QLineEdit;

namespace vyr {

class CHostDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CHostDlg(QWidget* parent = nullptr);

 private:
  void OnOK();

  QLineEdit* m_pHostIP;
  QLineEdit* m_pPort;
  QLineEdit* m_pSecret;
};

}  // namespace vyr
