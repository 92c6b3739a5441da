/*
 * Makes runBatch's result the exit status of the process.
 */
#include "cli/batch.h"

int main(int argc, char **argv) { return tavirel::runBatch(argc, argv); }
