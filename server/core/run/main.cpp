/*
 * Passes the command line to ServerMain, whose result becomes the exit code.
 */
#include "server/core/run/ServerMain.h"

int main(int argc, char** argv) { return vyr::ServerMain(argc, argv); }
