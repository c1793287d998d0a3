// The service control dialog: restart or stop the server's services.
#pragma once

#include <QDialog>
#include <array>
#include <string>

class QLabel;
class QLayout;
class QTimer;

namespace vyr {

struct ServiceCommand;

class CServiceDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CServiceDlg(QWidget* parent = nullptr);

  // Asks the command's confirmation (if any), sends it, and shows its outcome and the
  // services' states as the server reports them once it has acted (as far as the tool
  // knows them from a server that does not report them), or one message for a failure.
  void RunCommand(const ServiceCommand& command);
  // Asks the server for the services' states and shows them; a server that does not
  // report them leaves the states as the tool knows them when it answers READY, and a
  // server that cannot be reached or takes not the secret leaves them not known, with why.
  // Nothing while an exchange runs; true when the server answered.
  // A limit in milliseconds other than 0 bounds the question instead of the host settings'.
  bool AskStates(int limitMs = 0);

 protected:
  // The states as they are when the dialog appears; the server is asked right after.
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* AddStateLabel(QLayout* box, const char* name);
  void ShowStates();

  std::array<QLabel*, 3> m_pStates{};
  QLabel* m_pOutcome = nullptr;
  // After a command without an answer: the states are asked again until the server answers.
  QTimer* m_pRetry = nullptr;
  // The server's last report in this dialog; empty where it reported nothing.
  std::array<std::string, 3> m_reported;
  bool m_bBusy = false;
};

}  // namespace vyr
