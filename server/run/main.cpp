/*
 * Hands the process's arguments to ServerMain and returns its result.
 */
#include "server/run/ServerMain.h"

int main(int argc, char** argv) { return vyr::ServerMain(argc, argv); }
