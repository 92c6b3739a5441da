#pragma once

namespace tavirel {

// The batch tool's whole run; returns the exit status.
int runBatch(int argc, char **argv);

} // namespace tavirel
