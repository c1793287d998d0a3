/*
 * Builds the application object on the stack and returns InitInstance's result as the exit code.
 */
#include "tool/gui/VyrAdminApp.h"

int main(int argc, char** argv) {
  vyr::CVyrAdminApp app(argc, argv);
  return app.InitInstance();
}
