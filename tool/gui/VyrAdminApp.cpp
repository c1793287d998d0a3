#include "tool/gui/VyrAdminApp.h"

#include "tool/gui/VyrAdminDlg.h"

namespace vyr {

CVyrAdminApp::CVyrAdminApp(int& argc, char** argv) : QApplication(argc, argv) {
  // The per-user settings live under "VyrAdmin".
  setOrganizationName("VyrAdmin");
  setApplicationName("VyrAdmin");
  setWindowIcon(VyrAdminIcon());
}

int CVyrAdminApp::InitInstance() {
  CVyrAdminDlg dialog;
  dialog.exec();
  return 0;
}

}  // namespace vyr
