/*
 * Hands the command line to the bridge and returns its result as the exit status.
 */
#include "bridge/bridge.h"

int main(int argc, char** argv) { return quorvane::Bridge::main(argc, argv); }
