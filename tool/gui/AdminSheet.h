// The configuration sheet: the pages "Configuration", "Logging" and "Clients" and the
// commands sent when the sheet goes away.
#pragma once

#include "tool/core/ConfigTables.h"
#include "tool/gui/PropertySheet.h"

class QLineEdit;
class QRadioButton;
class QTreeWidget;

namespace vyr {

// "Configuration": addresses, ports and the user store.
class CConfig : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CConfig(QWidget* parent = nullptr);
  bool Validate() override;
  void OnApply() override;
  // The "Text" and "ODBC" click actions: mark the page changed and enable the store's fields.
  void OnTextOption();
  void OnOdbcOption();
  // The IP Address applied when it differs from the one fetched, else empty.
  std::string NewAddress() const;

 protected:
  void CreateControls() override;
  void OnInitDialog() override;

 private:
  void EnableStoreFields(bool odbc);
  void TransferToControls();
  void TransferFromControls();
  QLineEdit* FieldOf(const std::string& key) const;

  CConfigFields m_fields;
  CConfigFields m_loaded;  // as fetched
  std::string m_strFetchedIP;
  std::string m_strBroken;  // FirstBrokenPair of the fetched configuration
  QLineEdit* m_pIPAddress = nullptr;
  QLineEdit* m_pAuth = nullptr;
  QLineEdit* m_pAcct = nullptr;
  QRadioButton* m_pText = nullptr;
  QRadioButton* m_pOdbc = nullptr;
  QLineEdit* m_pUserPath = nullptr;
  QLineEdit* m_pDSN = nullptr;
  QLineEdit* m_pDSNUser = nullptr;
  QLineEdit* m_pDSNPass = nullptr;
  QLineEdit* m_pTable = nullptr;
  QLineEdit* m_pUsernameField = nullptr;
  QLineEdit* m_pPasswordField = nullptr;
  QLineEdit* m_pAttributesField = nullptr;
};

// "Logging": log path, extension and logged attributes.
class CLogCfg : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CLogCfg(QWidget* parent = nullptr);
  bool Validate() override;
  void OnApply() override;

 protected:
  void CreateControls() override;
  void OnInitDialog() override;

 private:
  void TransferFromControls();

  CLogFields m_fields;
  CLogFields m_loaded;
  std::string m_strBroken;
  QLineEdit* m_pLogFilePath = nullptr;
  QLineEdit* m_pLogExtension = nullptr;
  QLineEdit* m_pLogAttributes = nullptr;
  QLineEdit* m_pLogSummaryAttributes = nullptr;
};

// "Clients": the NAS units and their secrets.
class CClients : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CClients(QWidget* parent = nullptr);
  bool Validate() override;
  // Sends the clients table when it differs from the one fetched.
  void OnApply() override;
  void OnAdd();
  void OnRemove();

 protected:
  void CreateControls() override;
  void OnInitDialog() override;
  // Enter in the address or secret field adds the entry instead of closing the sheet.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InsertItem(const std::string& address, const std::string& secret);
  // The list shows the table afresh.
  void ShowTable();

  CClientsTable m_table;
  std::string m_strBroken;
  static constexpr int m_nColumns = 2;
  QLineEdit* m_pAddress = nullptr;
  QLineEdit* m_pSecret = nullptr;
  QTreeWidget* m_pList = nullptr;
};

class CAdminSheet : public CPropertySheet {
  Q_OBJECT

 public:
  explicit CAdminSheet(QWidget* parent = nullptr);
  // Sends "WRITE_CONFIG" when a value changed; when a change is pending asks whether to
  // restart, restarts and reports whether the server came back.
  ~CAdminSheet() override;

 private:
  CConfig* m_pConfig;
  CLogCfg* m_pLogCfg;
  CClients* m_pClients;
};

}  // namespace vyr
