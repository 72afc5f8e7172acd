/*
 * Starts the platform, then passes the arguments to MAIN.
 */
#include "platform/env.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  platform::Startup();
  // Falling through here returns 0.
  MAIN(argc, argv);
}
