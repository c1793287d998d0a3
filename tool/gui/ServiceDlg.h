// The service control dialog: restart or stop the server's services.
#pragma once

#include <QDialog>

namespace vyr {

struct ServiceCommand;

class CServiceDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CServiceDlg(QWidget* parent = nullptr);

  // Asks the command's confirmation (if any), sends it and reports a failure.
  void RunCommand(const ServiceCommand& command);
};

}  // namespace vyr
