/*
 * Program entry that hands control to panelprobe::Run and returns its status.
 */
#include "cmd/panelprobe/panelprobe.h"

int main() { return panelprobe::Run(); }
