#include "cmd/sondril/entry.h"

int main(int argc, char** argv) { return sondril::Main(argc, argv); }
