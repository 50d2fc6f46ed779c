/*
 * Runs sondril::Main with the default extension and exits with its status.
 */
#include "cmd/sondril/command.h"

int main(int argc, char** argv) { return sondril::Main(argc, argv); }
