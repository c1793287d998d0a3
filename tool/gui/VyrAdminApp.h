// The application object: names the settings and shows the main dialog.
#pragma once

#include <QApplication>

namespace vyr {

class CVyrAdminApp : public QApplication {
  Q_OBJECT

 public:
  CVyrAdminApp(int& argc, char** argv);
  // Shows the main dialog modally; the tool ends when it closes.
  int InitInstance();
};

}  // namespace vyr
