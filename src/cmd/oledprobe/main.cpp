/*
 * Program entry that hands control to oledprobe::Run and returns its status.
 */
#include "cmd/oledprobe/oledprobe.h"

int main() { return oledprobe::Run(); }
