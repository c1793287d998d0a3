// The main dialog: version, the four function buttons and the about box.
#pragma once

#include <QDialog>
#include <QIcon>

class QLineEdit;

namespace vyr {

// Shown as the main dialog's version text.
extern const char* const g_strVersion;

// The tool's icon, drawn once.
QIcon VyrAdminIcon();

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

class CVyrAdminDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CVyrAdminDlg(QWidget* parent = nullptr);

  void OnUserTools();
  void OnConfigure();
  void OnConfigureAdmin();
  void OnServices();
  void OnAbout();

 private:
  // Reads the host settings and fills a missing host address with this workstation's.
  void OnInitDialog();

  QString m_strVersion;
  QLineEdit* m_pVersion;
};

}  // namespace vyr
