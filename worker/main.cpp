/*
 * Hands the command line to worker_main and returns its result as the exit code.
 */
#include "worker/command_loop.h"

int main(int argc, char** argv) { return orvanta::worker::worker_main(argc, argv); }
