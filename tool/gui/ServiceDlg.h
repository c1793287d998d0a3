// The service control dialog: restart or stop the server's services.
#pragma once

#include <QDialog>
#include <array>

class QLabel;
class QLayout;

namespace vyr {

struct ServiceCommand;

class CServiceDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CServiceDlg(QWidget* parent = nullptr);

  // Asks the command's confirmation (if any), sends it, and shows its outcome and the
  // services' states, or one message for a failure.
  void RunCommand(const ServiceCommand& command);

 protected:
  // The states as they are when the dialog appears.
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* AddStateLabel(QLayout* box, const char* name);
  void ShowStates();

  std::array<QLabel*, 3> m_pStates{};
  QLabel* m_pOutcome = nullptr;
};

}  // namespace vyr
